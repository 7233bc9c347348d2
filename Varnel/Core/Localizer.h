#pragma once

#include "Core/LocaleKey.h"

#include <QLocale>
#include <QString>
#include <QStringList>

// Text lookup in the locale the caller passes, never the process locale. Translations are the
// embedded files :/i18n/varnel_<language>.qm (one per language, keyed by the English text in the
// context "Localizable"); a text without a translation for the locale shows in English.
// Thread-safe: the work queue builds message texts with it.
QString localizedString(LocaleKey key, const QLocale& locale);

// The same lookup for a key given as its English text (a literal key of the table, which need not
// be a LocaleKey case); a text without a translation comes back unchanged.
QString localizedText(const QString& english, const QLocale& locale);

// Replaces each %1$@ .. %9$@ with the argument at that position, so a translation may reorder
// them; a position without an argument stays as it is.
QString fillPositionalArguments(const QString& format, const QStringList& arguments);

// "%1$@ to %2$@ characters" in the locale, minimum first.
QString toCharactersText(const QString& minimum, const QString& maximum, const QLocale& locale);

// "%1$@ to %2$@ bytes of UTF-8" in the locale: a length limit counted in UTF-8 bytes.
QString toBytesOfUtf8Text(const QString& minimum, const QString& maximum, const QLocale& locale);
// "PIN length must be %1$@ to %2$@ characters" in the locale, minimum first.
QString pinLengthErrorText(const QString& minimum, const QString& maximum, const QLocale& locale);
// "PIN length must be %1$@ to %2$@ bytes of UTF-8" in the locale: a limit counted in UTF-8 bytes.
QString pinLengthInBytesErrorText(const QString& minimum, const QString& maximum, const QLocale& locale);

// "Valid from %1$@ to %2$@" in the locale: the validity period of a certificate.
QString validFromToText(const QString& from, const QString& to, const QLocale& locale);
