/*
 * Finds a text by its English form in the translator cached for the locale, and returns the
 * English when there is no translator or no entry. The cache is the only shared mutable state and
 * is guarded by its mutex. The two-argument helpers translate the format first and substitute
 * afterwards, because the lookup must see the placeholders exactly as the key has them.
 */
#include "Core/Localizer.h"

#include <QTranslator>

#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace {

constexpr char kContext[] = "Localizable";

// One translator per locale asked for, loaded once and kept for the life of the process, so a
// lookup never waits for a file after the first. A locale without a file keeps an empty slot.
class TranslatorCache {
public:
    // The pointer stays valid after the lock is released: slots are never removed, and a map
    // insertion does not move existing ones.
    const QTranslator* forLocale(const QLocale& locale)
    {
        // Script and territory are part of the key, so Simplified and Traditional Chinese get
        // separate slots.
        const auto key = std::make_tuple(locale.language(), locale.script(), locale.territory());
        // Held during loading too, so threads asking for the same new locale load it once, while
        // lookups for other locales wait.
        std::lock_guard lock(m_mutex);
        auto found = m_translators.find(key);
        if (found == m_translators.end()) {
            auto translator = std::make_unique<QTranslator>();
            // Qt tries the locale's names from specific to general, so es_MX can end at
            // varnel_es.qm.
            if (translator->load(locale, QStringLiteral("varnel"), QStringLiteral("_"), QStringLiteral(":/i18n")))
                translator->moveToThread(nullptr); // read from every thread, owned by none
            else
                translator.reset();
            found = m_translators.emplace(key, std::move(translator)).first;
        }
        return found->second.get();
    }

private:
    std::mutex m_mutex;
    std::map<std::tuple<QLocale::Language, QLocale::Script, QLocale::Territory>, std::unique_ptr<QTranslator>>
        m_translators;
};

TranslatorCache& translators()
{
    static TranslatorCache cache;
    return cache;
}

QString formatted(LocaleKey key, const QLocale& locale, const QString& first, const QString& second)
{
    return fillPositionalArguments(localizedString(key, locale), {first, second});
}

} // namespace

QString localizedString(LocaleKey key, const QLocale& locale)
{
    return localizedText(rawValue(key), locale);
}

QString localizedText(const QString& english, const QLocale& locale)
{
    if (english.isEmpty())
        return english;
    const QTranslator* translator = translators().forLocale(locale);
    if (!translator)
        return english;
    const QString translated = translator->translate(kContext, english.toUtf8().constData());
    // QTranslator returns an empty string for a text it does not have.
    return translated.isEmpty() ? english : translated;
}

QString fillPositionalArguments(const QString& format, const QStringList& arguments)
{
    QString result;
    result.reserve(format.size());
    qsizetype i = 0;
    // A single pass over the format: inserted arguments are not scanned again, so an argument that
    // itself contains "%2$@" appears literally.
    while (i < format.size()) {
        // %N$@ with one digit N from 1 to 9.
        if (format[i] == u'%' && i + 3 < format.size() && format[i + 1] >= u'1' && format[i + 1] <= u'9'
            && format[i + 2] == u'$' && format[i + 3] == u'@') {
            // With two arguments, "%2$@" gives index 1 and is replaced. "%3$@" gives index 2,
            // which is out of range, so its characters are copied one by one.
            const qsizetype position = format[i + 1].unicode() - u'1';
            if (position < arguments.size()) {
                result += arguments[position];
                i += 4;
                continue;
            }
        }
        result += format[i];
        ++i;
    }
    return result;
}

QString toCharactersText(const QString& minimum, const QString& maximum, const QLocale& locale)
{
    return formatted(LocaleKey::toCharacters, locale, minimum, maximum);
}

QString toBytesOfUtf8Text(const QString& minimum, const QString& maximum, const QLocale& locale)
{
    return formatted(LocaleKey::toBytesOfUtf8, locale, minimum, maximum);
}

QString pinLengthErrorText(const QString& minimum, const QString& maximum, const QLocale& locale)
{
    return formatted(LocaleKey::pinLengthMustBeToCharacters, locale, minimum, maximum);
}

QString pinLengthInBytesErrorText(const QString& minimum, const QString& maximum, const QLocale& locale)
{
    return formatted(LocaleKey::pinLengthMustBeToBytesOfUtf8, locale, minimum, maximum);
}

QString validFromToText(const QString& from, const QString& to, const QLocale& locale)
{
    return formatted(LocaleKey::validFromTo, locale, from, to);
}
