/*
 * Answers two questions through fontconfig: which installed family suits a locale's language, and
 * whether a named family can show it. Both build a pattern, let bestMatch run the system's
 * substitutions and selection, then check the result, because fontconfig returns its nearest font
 * even when that font misses the request. Patterns are held by unique_ptr and so are freed on
 * every path.
 */
#include "Platform/LanguageFonts.h"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace {

struct PatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// fontconfig's language names: the language alone, but Chinese with its territory (zh-cn,
// zh-tw), whose Han forms differ.
QByteArray fontconfigLanguage(const QLocale& locale)
{
    QString tag = QLocale::languageToCode(locale.language());
    if (locale.language() == QLocale::Chinese)
        tag += QLatin1Char('-') + QLocale::territoryToCode(locale.territory()).toLower();
    return tag.toUtf8();
}

// The pointer aims into the byte array, so the array has to outlive its use; a temporary lasts
// until the end of the calling expression.
const FcChar8* fcText(const QByteArray& text)
{
    return reinterpret_cast<const FcChar8*>(text.constData());
}

// The installed font fontconfig chooses for the pattern, after the system's substitutions.
Pattern bestMatch(FcPattern* pattern)
{
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    return Pattern(FcFontMatch(nullptr, pattern, &result));
}

QString familyOf(const FcPattern* font)
{
    FcChar8* name = nullptr;
    if (FcPatternGetString(font, FC_FAMILY, 0, &name) != FcResultMatch)
        return {};
    return QString::fromUtf8(reinterpret_cast<const char*>(name));
}

bool covers(const FcPattern* font, const QByteArray& language)
{
    // Owned by the font pattern, so it is not freed here. A territory-only difference still counts
    // as covered.
    FcLangSet* languages = nullptr;
    if (FcPatternGetLangSet(font, FC_LANG, 0, &languages) != FcResultMatch)
        return false;
    return FcLangSetHasLang(languages, fcText(language)) != FcLangDifferentLang;
}

} // namespace

QString preferredFontFamily(const QLocale& locale)
{
    const QByteArray language = fontconfigLanguage(locale);
    Pattern wanted(FcPatternCreate());
    FcPatternAddString(wanted.get(), FC_LANG, fcText(language));
    const Pattern font = bestMatch(wanted.get());
    return font && covers(font.get(), language) ? familyOf(font.get()) : QString();
}

bool familyCoversLanguage(const QString& family, const QLocale& locale)
{
    const QByteArray language = fontconfigLanguage(locale);
    Pattern wanted(FcPatternCreate());
    FcPatternAddString(wanted.get(), FC_FAMILY, fcText(family.toUtf8()));
    const Pattern font = bestMatch(wanted.get());
    // A family that is not installed is replaced by another one, so the name has to match as well.
    return font && familyOf(font.get()).compare(family, Qt::CaseInsensitive) == 0 && covers(font.get(), language);
}
