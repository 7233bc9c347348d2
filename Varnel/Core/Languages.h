#pragma once

#include <QString>
#include <QStringList>

// The languages the language page offers, as short codes in their order: EN, CN, JP, ES.
const QStringList& languages();

// "en" -> "EN", "zh-Hans" -> "CN", "ja" -> "JP", "es" -> "ES"; any other identifier -> "EN".
QString languageShortCode(const QString& identifier);

// "EN" -> "en", "CN" -> "zh-Hans", "JP" -> "ja", "ES" -> "es"; any other code -> "en".
QString languageIdentifier(const QString& shortCode);
