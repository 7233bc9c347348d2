/*
 * Translates between identifiers and short codes by searching one table, which keeps both
 * directions and the offered list in step. Row order is the order shown, and the first row doubles
 * as the fallback.
 */
#include "Core/Languages.h"

#include <array>

namespace {

struct Language {
    const char* identifier;
    const char* shortCode;
};

// The first row is the answer for anything not in the table.
constexpr std::array<Language, 4> kLanguages{{
    {"en", "EN"},
    {"zh-Hans", "CN"},
    {"ja", "JP"},
    {"es", "ES"},
}};

} // namespace

const QStringList& languages()
{
    // Filled by the first call; later calls return a reference to the same list.
    static const QStringList codes = [] {
        QStringList list;
        for (const Language& language : kLanguages)
            list << QString::fromLatin1(language.shortCode);
        return list;
    }();
    return codes;
}

QString languageShortCode(const QString& identifier)
{
    for (const Language& language : kLanguages) {
        // The match is exact and case-sensitive: "zh-Hans" gives "CN", but "zh" or "zh-hans"
        // reaches the fallback "EN".
        if (identifier == QLatin1String(language.identifier))
            return QString::fromLatin1(language.shortCode);
    }
    return QString::fromLatin1(kLanguages.front().shortCode);
}

QString languageIdentifier(const QString& shortCode)
{
    for (const Language& language : kLanguages) {
        if (shortCode == QLatin1String(language.shortCode))
            return QString::fromLatin1(language.identifier);
    }
    return QString::fromLatin1(kLanguages.front().identifier);
}
