// The view model's PKI state that the core keeps: settings, the selected token, the ATR test.
#include "Operations/MainViewModel.h"

#include "Communication/PcscMonitor.h"
#include "Operations/ThreadRules.h"

void MainViewModel::applySettings()
{
    loadPkiPreferences(settings);
    m_isUserMode.set(settings.isUserMode);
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
    savePkiPreferences(settings);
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
