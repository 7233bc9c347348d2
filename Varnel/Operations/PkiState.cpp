// The view model's PKI state that the core keeps: settings, the selected token, the ATR test.
#include "Operations/MainViewModel.h"

#include "Communication/PcscMonitor.h"
#include "Operations/ThreadRules.h"

#include <QSettings>

void MainViewModel::loadSettings()
{
    settings = PkiSettings();
    QSettings store;
    loadPkiPreferences(store, settings);
    const struct {
        const char* account;
        SecretBytes& value;
    } secrets[] = {
        {PkiSettingKeys::defaultSoPin, settings.defaultSoPin},
        {PkiSettingKeys::defaultUserPin, settings.defaultUserPin},
    };
    for (const auto& secret : secrets) {
        const QString account = QString::fromLatin1(secret.account);
        if (std::optional<SecretBytes> stored = secretStore->read(account)) {
            m_storedSecrets[account] = stored->copy();
            secret.value = std::move(*stored);
            store.remove(account); // the store's value wins over any clear-text copy
            continue;
        }
        if (!store.contains(account))
            continue;
        // Left in clear by an earlier version or a hand edit: moved into the store, and the clear
        // text removed only once the store holds it.
        std::string clear = store.value(account).toString().toStdString();
        secret.value = SecretBytes::takeText(clear);
        if (saveDefaultPin(account, secret.value))
            store.remove(account);
    }
}

void MainViewModel::applySettings()
{
    loadSettings();
    m_isUserMode.set(settings.isUserMode);
    settings.isUserMode = m_isUserMode.get();
    saveSettings();
    updatePkiNavVisibility();
    setCurPage(NavPage::home);
    pkiAppendSerialNumber.set(settings.appendSerialNumber);
    pkiMaxRetryCount.set(settings.maxRetryCount);
    pkiUseDefaultTokenName.set(settings.useDefaultTokenName);
    pkiUseDefaultSoPin.set(settings.useDefaultSoPin);
    pkiUseDefaultUserPin.set(settings.useDefaultUserPin);
    pkiIntDefaultTokenName.set(settings.defaultTokenName);
    pkiIntDefaultSoPin.set(settings.defaultSoPin.copy());
    pkiIntDefaultUserPin.set(settings.defaultUserPin.copy());
}

void MainViewModel::saveSettings()
{
    QSettings store;
    savePkiPreferences(store, settings);
    for (const auto& [account, value] : {std::pair{PkiSettingKeys::defaultSoPin, &settings.defaultSoPin},
             std::pair{PkiSettingKeys::defaultUserPin, &settings.defaultUserPin}}) {
        const QString name = QString::fromLatin1(account);
        const auto known = m_storedSecrets.find(name);
        // A value the store already holds is not written again, so that a locked keyring asks
        // for nothing at start-up; an empty value that was never stored needs no item either.
        const bool unchanged = known != m_storedSecrets.end() ? known->second == *value : value->empty();
        if (!unchanged)
            saveDefaultPin(name, *value);
        // A clear-text copy goes once the store holds the value.
        if (m_storedSecrets.count(name) && m_storedSecrets[name] == *value)
            store.remove(name);
    }
}

bool MainViewModel::saveDefaultPin(const QString& account, const SecretBytes& value)
{
    if (secretStore->write(account, value)) {
        m_storedSecrets[account] = value.copy();
        return true;
    }
    // The value stays in memory for this run; the user hears that it was not kept.
    postMessage(LocaleKey::defaultSettings, rawValue(LocaleKey::defaultPinNotSavedInKeyring), false);
    return false;
}

void MainViewModel::onSelectedPkiItemChanged()
{
    const auto& token = selectedPkiItem();
    if (token)
        savedPkiItem = token;
    pkiTokenName.set(token ? token->displayLabel() : QString());
    updatePkiNavVisibility();
}

bool MainViewModel::matchPkiAtr(const std::string& reader, bool present)
{
    Bytes atr;
    if (present) {
        std::shared_ptr<CardHandler> handler;
        {
            const auto lock = lockReaders();
            if (pcscMonitor) {
                const auto entry = pcscMonitor->readers().find(reader);
                if (entry != pcscMonitor->readers().end())
                    handler = entry->second;
            }
        }
        if (!handler)
            return false;
        atr = hexToBytes(handler->getAtr().value_or(std::string()));
        if (!atr.empty())
            pkiSavedAtrs[reader] = atr;
    } else {
        const auto saved = pkiSavedAtrs.find(reader);
        if (saved != pkiSavedAtrs.end()) {
            atr = std::move(saved->second);
            pkiSavedAtrs.erase(saved);
        }
    }
    return !atr.empty() && matchesPkiAtr(atr, pkiAtrTable);
}
