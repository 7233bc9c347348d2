// The setters that do more than store.
#include "Operations/MainViewModel.h"

#include <algorithm>

void MainViewModel::setCurPage(NavPage page)
{
    toMainSync([this, page] {
        const NavPage old = m_curPage;
        m_curPage = pageForSelectedPkiToken(page);
        onPageChanged(old, m_curPage);
    });
}

void MainViewModel::setSelectedMainNavItem(NavItemRef item)
{
    if (item && item->page() != m_curPage)
        setCurPage(item->page());
    storeSelectedMainNavItem(std::move(item));
}

void MainViewModel::storeSelectedMainNavItem(NavItemRef item)
{
    // The entry of a page that the selected token does not open stays unselected: the page
    // change went elsewhere and selected that page's entry.
    if (item && pageForSelectedPkiToken(item->page()) != item->page())
        return;
    m_selectedMainNavItem.set(std::move(item));
}

void MainViewModel::setIsFidoSelected(bool selected)
{
    m_isFidoSelected.set(selected);
    onFidoSelectedChanged();
}

void MainViewModel::setIsUserMode(bool userMode)
{
    m_isUserMode.set(userMode);
    settings.isUserMode = userMode;
    saveSettings();
    updatePkiNavVisibility();
    setCurPage(NavPage::home);
}

void MainViewModel::setSelectedDeviceItem(DeviceItemRef item)
{
    const auto deviceOf = [](const DeviceItemRef& key) { return key ? std::optional(key->device) : std::nullopt; };
    // The live codes' slot numbers belong to the key they were read from.
    if (otpPasswordTimer && deviceOf(m_selectedDeviceItem.get()) != deviceOf(item))
        stopOtpPasswordTimer();
    m_selectedDeviceItem.set(std::move(item));
    selectDevice(m_selectedDeviceItem.get());
}

void MainViewModel::setSelectedPkiItem(std::shared_ptr<PkiItem> item)
{
    m_selectedPkiItem.set(std::move(item));
    onSelectedPkiItemChanged();
}

void MainViewModel::setAuthOtpAdminKey(SecretBytes key)
{
    // Characters, not bytes: UTF-8 continuation bytes do not count.
    const size_t characters = utf8CharacterCount(key);
    // The flag first: observers of the announcement read it with the key.
    otpAdminKeyInputDone = characters == 32;
    m_authOtpAdminKey.set(std::move(key));
}

void MainViewModel::setOtpCounter(uint64_t seconds)
{
    if (seconds == 30 && m_otpCounter.get() != 30)
        postOtpRound();
    m_otpCounter.set(seconds);
}

void MainViewModel::applySelectAll(
    bool selectAll, NavPage listPage, const std::atomic<bool>& guard, const std::function<void(bool)>& applyToRows)
{
    if (m_curPage == listPage && guard)
        applyToRows(selectAll);
}

void MainViewModel::setSelectAllRpItems(bool selectAll)
{
    m_selectAllRpItems.set(selectAll);
    applySelectAll(selectAll, NavPage::keySlotMain, updateRpChecked, [this](bool checked) {
        // Rows are values: each one is written through the list, and each write is announced.
        const size_t count = rpList.get().size();
        for (size_t row = 0; row < count; ++row)
            rpList.modify([&](std::vector<RpItem>& list) { list[row].isChecked = checked; });
    });
}

void MainViewModel::setSelectAllFpItems(bool selectAll)
{
    m_selectAllFpItems.set(selectAll);
    applySelectAll(selectAll, NavPage::fingerprintMain, updateFpChecked, [this](bool checked) {
        for (const auto& item : m_fpList.get())
            item->isChecked = checked;
    });
}

void MainViewModel::setSelectAllOtpItems(bool selectAll)
{
    // The rows take the value before it is announced: observers see the flag and the ticks agree.
    m_selectAllOtpItems.modify([&](bool& stored) {
        stored = selectAll;
        applySelectAll(selectAll, NavPage::otpMain, updateOtpChecked, [this](bool checked) {
            for (const auto& item : m_otpList.get())
                item->isChecked = checked;
        });
    });
}

void MainViewModel::setSelectAllPkiCertItems(bool selectAll)
{
    m_selectAllPkiCertItems.set(selectAll);
    applySelectAll(selectAll, NavPage::pkiCertMain, updatePkiCertChecked, [this](bool checked) {
        for (const auto& item : m_certInfoList.get())
            item->isCertificateSelected = checked;
    });
}

void MainViewModel::setFpList(std::vector<FpItemRef> list)
{
    m_fpList.set(std::move(list));
    syncSelectAllFpItems();
}

void MainViewModel::setOtpList(std::vector<OtpItemRef> list)
{
    m_otpList.set(std::move(list));
    syncSelectAllOtpItems();
}

void MainViewModel::setCertInfoList(std::vector<CertificateInfoRef> list)
{
    m_certInfoList.set(std::move(list));
    syncSelectAllPkiCerts();
}

void MainViewModel::setLoadingFpList(bool loading)
{
    m_loadingFpList.set(loading);
    updateFingerprintCountInfo();
}

void MainViewModel::setCurrentOtpPin(SecretBytes pin)
{
    storeOtpPin(m_currentOtpPin, std::move(pin));
}

void MainViewModel::setNewOtpPin(SecretBytes pin)
{
    storeOtpPin(m_newOtpPin, std::move(pin));
}

void MainViewModel::setConfirmOtpPin(SecretBytes pin)
{
    storeOtpPin(m_confirmOtpPin, std::move(pin));
}

void MainViewModel::setAuthOtpPin(SecretBytes pin)
{
    storeOtpPin(m_authOtpPin, std::move(pin));
}

void MainViewModel::storeOtpPin(Published<SecretBytes>& field, SecretBytes pin)
{
    // The flag follows before the write is announced: observers read both as they are now.
    field.modify([&](SecretBytes& stored) {
        stored = std::move(pin);
        updateOtpPinInputDone();
    });
}

void MainViewModel::updateOtpPinInputDone()
{
    otpPinInputDone = otpPinInputComplete();
}

void MainViewModel::setPkiDefaultTokenName(QString name)
{
    pkiIntDefaultTokenName.set(std::move(name));
}

void MainViewModel::setPkiDefaultSoPin(SecretBytes pin)
{
    filterDefaultPin(pin);
    pkiIntDefaultSoPin.set(std::move(pin));
}

void MainViewModel::setPkiDefaultUserPin(SecretBytes pin)
{
    filterDefaultPin(pin);
    pkiIntDefaultUserPin.set(std::move(pin));
}
