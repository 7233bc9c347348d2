#pragma once

#include <QLocale>
#include <QString>

// The system's font choice for a language, by fontconfig: Han characters take the forms of the
// language (Japanese or Chinese) only in a family made for it.

// The family the system prefers for text in the locale's language; empty when it has none that
// covers the language.
QString preferredFontFamily(const QLocale& locale);

// Whether the family is installed and has the letters of the locale's language.
bool familyCoversLanguage(const QString& family, const QLocale& locale);
