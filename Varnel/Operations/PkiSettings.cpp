/*
 * Converts the PKI preferences between PkiSettings and texts in QSettings, and reads secrets kept
 * there. Loading overwrites only the fields whose stored text is accepted, so the caller must pass
 * settings that already hold their defaults. The two default PINs take no part in loading or
 * saving the preferences; readSecretSetting fetches such a value by its key.
 */
#include "Operations/PkiSettings.h"

#include "Platform/QtWipe.h"

#include <QSettings>

namespace {

// The build setting the token module takes its factory user PIN from, so the two never differ.
constexpr char kDefaultFactoryPin[] = VARNEL_FACTORY_PIN_DEFAULT;
constexpr unsigned kMinRetryCount = 1;
constexpr unsigned kMaxRetryCount = 15;

// The match is exact: "True", "1" or a missing key, which reads as empty text, leaves the value as
// the caller set it.
void readFlag(const QSettings& store, const char* key, bool& value)
{
    const QString text = store.value(key).toString();
    if (text == QLatin1String("true") || text == QLatin1String("false"))
        value = text == QLatin1String("true");
}

QString flagText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

std::optional<unsigned> parsePkiRetryCount(const QString& text)
{
    QStringView digits(text);
    if (digits.startsWith(QLatin1Char('+')))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return std::nullopt;
    uint64_t value = 0;
    // "16" passes 1, then reaches 16 and is refused; "008" gives 8. A second sign, a space or a
    // digit outside ASCII fails the range test.
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        // Anything above the limit is refused anyway; stop before it could overflow.
        value = value * 10 + uint64_t(c.unicode() - '0');
        if (value > kMaxRetryCount)
            return std::nullopt;
    }
    if (value < kMinRetryCount)
        return std::nullopt;
    return unsigned(value);
}

void loadPkiPreferences(const QSettings& store, PkiSettings& settings)
{
    using namespace PkiSettingKeys;
    readFlag(store, isUserMode, settings.isUserMode);
    readFlag(store, appendSerialNumber, settings.appendSerialNumber);
    if (const auto count = parsePkiRetryCount(store.value(maxRetryCount).toString()))
        settings.maxRetryCount = *count;
    readFlag(store, useDefaultTokenName, settings.useDefaultTokenName);
    readFlag(store, useDefaultSoPin, settings.useDefaultSoPin);
    readFlag(store, useDefaultUserPin, settings.useDefaultUserPin);
    // Asking for the key first tells a stored empty name, which is taken over, from a missing one.
    if (store.contains(defaultTokenName))
        settings.defaultTokenName = store.value(defaultTokenName).toString();
}

// The default PINs are not written here, so saving the preferences puts neither into the settings
// file.
void savePkiPreferences(QSettings& store, const PkiSettings& settings)
{
    using namespace PkiSettingKeys;
    store.setValue(isUserMode, flagText(settings.isUserMode));
    store.setValue(appendSerialNumber, flagText(settings.appendSerialNumber));
    store.setValue(maxRetryCount, QString::number(settings.maxRetryCount));
    store.setValue(useDefaultTokenName, flagText(settings.useDefaultTokenName));
    store.setValue(useDefaultSoPin, flagText(settings.useDefaultSoPin));
    store.setValue(useDefaultUserPin, flagText(settings.useDefaultUserPin));
    store.setValue(defaultTokenName, settings.defaultTokenName);
}

SecretBytes readSecretSetting(const QSettings& store, const QString& key)
{
    return secretFromText(store.value(key).toString());
}

SecretBytes readFactoryPin()
{
    const QSettings store;
    const QString key = QStringLiteral("factoryPin");
    // Presence decides, not content: a stored but empty setting still takes precedence over the
    // build's PIN.
    return store.contains(key) ? readSecretSetting(store, key) : SecretBytes::fromText(kDefaultFactoryPin);
}
