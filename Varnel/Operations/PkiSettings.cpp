#include "Operations/PkiSettings.h"

#include <QSettings>

namespace {

constexpr char kGroup[] = "pki";
// The build setting the token module takes its factory user PIN from, so the two never differ.
constexpr char kDefaultFactoryPin[] = VARNEL_FACTORY_PIN_DEFAULT;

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

void loadPkiPreferences(PkiSettings& settings)
{
    QSettings store;
    store.beginGroup(kGroup);
    readFlag(store, "isUserMode", settings.isUserMode);
    readFlag(store, "appendSerialNumber", settings.appendSerialNumber);
    readFlag(store, "useDefaultTokenName", settings.useDefaultTokenName);
    readFlag(store, "useDefaultSoPin", settings.useDefaultSoPin);
    readFlag(store, "useDefaultUserPin", settings.useDefaultUserPin);
    bool ok = false;
    const unsigned count = store.value("maxRetryCount").toString().toUInt(&ok);
    if (ok)
        settings.maxRetryCount = count;
    if (store.contains("defaultTokenName"))
        settings.defaultTokenName = store.value("defaultTokenName").toString();
}

void savePkiPreferences(const PkiSettings& settings)
{
    QSettings store;
    store.beginGroup(kGroup);
    store.setValue("isUserMode", flagText(settings.isUserMode));
    store.setValue("appendSerialNumber", flagText(settings.appendSerialNumber));
    store.setValue("maxRetryCount", QString::number(settings.maxRetryCount));
    store.setValue("useDefaultTokenName", flagText(settings.useDefaultTokenName));
    store.setValue("useDefaultSoPin", flagText(settings.useDefaultSoPin));
    store.setValue("useDefaultUserPin", flagText(settings.useDefaultUserPin));
    store.setValue("defaultTokenName", settings.defaultTokenName);
}

SecretBytes readFactoryPin()
{
    std::string pin = QSettings().value("factoryPin", QString::fromLatin1(kDefaultFactoryPin)).toString().toStdString();
    return SecretBytes::takeText(pin);
}
