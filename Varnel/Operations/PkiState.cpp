// The view model's PKI state that the core keeps: settings, the selected token, the ATR test.
#include "Operations/MainViewModel.h"

#include "Communication/PcscMonitor.h"
#include "Core/Localizer.h"
#include "Operations/ThreadRules.h"

#include <QPointer>
#include <QSettings>

#include <algorithm>

void MainViewModel::loadSettings()
{
    settings = PkiSettings();
    QSettings store;
    loadPkiPreferences(store, settings);
    // The default PINs come from the keyring, which may take its time (an unlock prompt): the
    // page is busy until both reads answered.
    m_keyringUnreadable = false;
    m_keyringReadsPending = 2;
    for (const char* account : {PkiSettingKeys::defaultSoPin, PkiSettingKeys::defaultUserPin}) {
        const QString name = QString::fromLatin1(account);
        keyringCallStarted();
        secretStore->read(name, [self = QPointer<MainViewModel>(this), name](SecretStore::ReadResult result) {
            if (self)
                self->applyStoredPin(name, std::move(result));
        });
    }
}

void MainViewModel::applyStoredPin(const QString& account, SecretStore::ReadResult result)
{
    const bool so = account == QLatin1String(PkiSettingKeys::defaultSoPin);
    SecretBytes& value = so ? settings.defaultSoPin : settings.defaultUserPin;
    Published<SecretBytes>& shown = so ? pkiIntDefaultSoPin : pkiIntDefaultUserPin;
    QSettings store;
    if (result.found == SecretStore::Found::value) {
        m_storedSecrets[account] = result.value.copy();
        value = std::move(result.value);
        shown.set(value.copy());
        store.remove(account); // the store's value wins over any clear-text copy
    } else {
        // Worth a word only when a typed default PIN is in use, which is then missing.
        const bool typedInUse = !(so ? settings.useDefaultSoPin : settings.useDefaultUserPin);
        m_keyringUnreadable |= result.found == SecretStore::Found::unreachable && typedInUse;
        if (store.contains(account)) {
            // Left in clear by an earlier version or a hand edit: moved into the store, and the
            // clear text removed only once the store holds it.
            value = readSecretSetting(store, account);
            shown.set(value.copy());
            saveDefaultPin(account, value);
        }
    }
    if (--m_keyringReadsPending == 0 && m_keyringUnreadable) {
        // Said once, whichever of the two reads failed.
        postMessage(LocaleKey::defaultSettings, rawValue(LocaleKey::defaultPinsNotReadFromKeyring), false);
    }
    keyringCallEnded();
}

void MainViewModel::keyringCallStarted()
{
    if (m_keyringCalls++ == 0)
        setBusy(true);
}

void MainViewModel::keyringCallEnded()
{
    if (--m_keyringCalls == 0)
        setBusy(false);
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

void MainViewModel::saveSettings(const char* defaultPinAccount, std::function<void()> then)
{
    QSettings store;
    savePkiPreferences(store, settings);
    for (const char* account : {PkiSettingKeys::defaultSoPin, PkiSettingKeys::defaultUserPin}) {
        const QString name = QString::fromLatin1(account);
        if (m_storedSecrets.count(name))
            store.remove(name); // a clear-text copy goes once the store holds the value
    }
    // Only the PIN this save is about is written, and only when the store does not hold it
    // already, so that a locked keyring asks for nothing more and a missing one is said once.
    if (defaultPinAccount) {
        const QString name = QString::fromLatin1(defaultPinAccount);
        const SecretBytes& value
            = name == QLatin1String(PkiSettingKeys::defaultSoPin) ? settings.defaultSoPin : settings.defaultUserPin;
        const auto known = m_storedSecrets.find(name);
        // An empty value that was never stored needs no item either.
        const bool unchanged = known != m_storedSecrets.end() ? known->second == value : value.empty();
        if (!unchanged) {
            saveDefaultPin(name, value, [then = std::move(then)](bool) {
                if (then)
                    then();
            });
            return;
        }
    }
    if (then)
        then();
}

void MainViewModel::saveDefaultPin(const QString& account, const SecretBytes& value, std::function<void(bool)> done)
{
    keyringCallStarted();
    auto kept = std::make_shared<SecretBytes>(value.copy());
    // "Varnel Default Settings: SO PIN", in the language of the moment.
    const auto text = [locale = currentLocale.get()](LocaleKey key) { return localizedString(key, locale); };
    const QString label
        = QStringLiteral("Varnel %1: %2")
              .arg(text(LocaleKey::defaultSettings),
                  text(account == QLatin1String(PkiSettingKeys::defaultSoPin) ? LocaleKey::soPin : LocaleKey::userPin));
    secretStore->write(account, label, value,
        [self = QPointer<MainViewModel>(this), account, kept, done = std::move(done)](bool stored) {
            if (!self)
                return;
            if (stored) {
                self->m_storedSecrets[account] = std::move(*kept);
                QSettings().remove(account); // a clear-text copy goes once the store holds the value
            } else {
                // The value stays in memory for this run; the user hears that it was not kept.
                self->postMessage(LocaleKey::defaultSettings, rawValue(LocaleKey::defaultPinNotSavedInKeyring), false);
            }
            self->keyringCallEnded();
            if (done)
                done(stored);
        });
}

void MainViewModel::onSelectedPkiItemChanged(SelectionCause cause)
{
    const auto& token = selectedPkiItem();
    const std::shared_ptr<PkiItem> previous = savedPkiItem;
    if (token)
        savedPkiItem = token;
    // The name field starts from the label of the token selected; a reload of the list that keeps
    // that token leaves what the user may be typing there.
    if (cause == SelectionCause::user || previous != token)
        pkiTokenName.set(token ? token->displayLabel() : QString());
    updatePkiNavVisibility();
    withdrawStaleBlankWarning();
    // A PIN page closes when the token it was opened for left, and the SO PIN page of an
    // initialisation when the token now selected is blank (it needs no PIN): nothing there is
    // left to act on. Any other page that needs PINs does not stay open over a blank token,
    // also when the selected token itself was read again as blank.
    const bool another = previous && previous != token;
    const auto& list = pkiList.get();
    const bool previousLeft = another && std::find(list.begin(), list.end(), previous) == list.end();
    const bool blankOnSoPinPage
        = another && m_curPage == NavPage::authPkiSoPinInitToken && token && token->maxPinLen() == 0;
    if (isPkiPinPage(m_curPage) && (previousLeft || blankOnSoPinPage))
        setCurPage(lastPage.value_or(NavPage::home));
    else if (pageForSelectedPkiToken(m_curPage) != m_curPage)
        setCurPage(m_curPage);
}

bool MainViewModel::isPkiPinPage(NavPage page)
{
    switch (page) {
    case NavPage::changePkiSoPin:
    case NavPage::changePkiUserPin:
    case NavPage::authPkiSoPinInitToken:
    case NavPage::authPkiSoPinUnblockUserPin:
    case NavPage::authPkiUserPinRename:
    case NavPage::authPkiUserPinCert:
        return true;
    default:
        return false;
    }
}

void MainViewModel::withdrawStaleBlankWarning()
{
    if (m_blankWarningSerial == 0 || m_messageBoxInfo.serial != m_blankWarningSerial)
        return;
    const auto warned = m_blankWarningToken.lock();
    const auto& list = pkiList.get();
    const bool listed = warned && std::find(list.begin(), list.end(), warned) != list.end();
    if (listed && selectedPkiItem() == warned)
        return;
    // The card the warning was about left or is no longer selected: the box goes, as cancelled.
    closeMessageBox(false);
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
            pkiSavedAtrs.get()[reader] = atr;
    } else {
        const auto saved = pkiSavedAtrs.get().find(reader);
        if (saved != pkiSavedAtrs.get().end()) {
            atr = std::move(saved->second);
            pkiSavedAtrs.get().erase(saved);
        }
    }
    return !atr.empty() && matchesPkiAtr(atr, pkiAtrTable);
}
