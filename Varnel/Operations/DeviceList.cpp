// The device list and the selected key.
#include "Communication/Ctap2.h"
#include "Operations/MainViewModel.h"
#include "Operations/ThreadRules.h"

#include <algorithm>

namespace {

// Sets the visibility of the items whose page has an entry in the map. An item whose page is not
// in the map keeps the visibility it had, so a caller must name each page it wants to change.
void showPages(const NavItemList& items, const std::map<NavPage, bool>& shown)
{
    for (const NavItemRef& item : items) {
        const auto entry = shown.find(item->page());
        if (entry != shown.end())
            item->setVisible(entry->second);
    }
}

// The listed entry a departing key leaves: a reader's by name; a USB key's by its device, or by
// its port when the device is not listed and the port is known, so that keys whose port is
// unknown never stand in for each other.
DeviceItemRef departedEntry(const std::vector<DeviceItemRef>& list, const Device& departed)
{
    // The first match in list order wins, and no match gives a null entry.
    const auto find = [&](auto matches) {
        const auto entry = std::find_if(list.begin(), list.end(), matches);
        return entry == list.end() ? nullptr : *entry;
    };
    if (!departed.isHid())
        return find([&](const DeviceItemRef& item) { return item->device == departed; });
    if (DeviceItemRef same
        = find([&](const DeviceItemRef& item) { return item->device.isHid() && item->device.hid() == departed.hid(); }))
        return same;
    if (departed.loc() == kUnknownLocation)
        return nullptr;
    return find(
        [&](const DeviceItemRef& item) { return item->device.isHid() && item->device.loc() == departed.loc(); });
}

} // namespace

// A key added while nothing is selected becomes the selection. Otherwise the selection stays and
// just the FIDO navigation is worked out again.
void MainViewModel::addDeviceItem(const DeviceItemRef& item)
{
    assertOnMainThread();
    std::vector<DeviceItemRef> list = deviceList.get();
    list.push_back(item);
    // The longer list must be in place before the code below runs, because updateFidoNavItems
    // reads deviceList to see whether it is empty.
    deviceList.set(std::move(list));
    if (!selectedDeviceItem())
        setSelectedDeviceItem(item);
    else
        updateFidoNavItems();
}

void MainViewModel::removeDevice(const Device& device)
{
    assertOffMainThread();
    // The call waits until the main thread is done, so capturing the caller's device by reference
    // is sound.
    toMainSync([&] { removeDeviceItem(device); });
}

void MainViewModel::removeDeviceItem(const Device& device)
{
    assertOnMainThread();
    const DeviceItemRef departed = departedEntry(deviceList.get(), device);
    if (!departed)
        return;
    std::vector<DeviceItemRef> list = deviceList.get();
    // Compares with the entry found, not with the device passed in: after a match by port the two
    // differ, and the passed device would erase nothing.
    std::erase_if(list, [&](const DeviceItemRef& item) { return item->device == departed->device; });
    deviceList.set(list);
    const DeviceItemRef& selected = selectedDeviceItem();
    // When another key than the selected one left, the selection and the current page stay as they
    // are.
    if (!selected || selected->device != departed->device) {
        updateFidoNavItems();
        return;
    }
    // The page is changed before the selection moves on. Home, PKI initialization and about stay
    // open when a key leaves.
    const NavPage main = mainPage();
    if (isFidoSelected() && main != NavPage::home && main != NavPage::pkiInitialization && main != NavPage::about)
        setCurPage(NavPage::home);
    // The first key still listed takes over; an empty list clears the selection.
    setSelectedDeviceItem(list.empty() ? nullptr : list.front());
}

void MainViewModel::selectDevice(const DeviceItemRef& item)
{
    assertOnMainThread();
    // An empty selection counts only when no key is listed. While there are keys, it is ignored
    // and the queue keeps the key it has.
    if (!item && !deviceList.get().empty())
        return;
    updateFidoNavItems();
    updateAppNavItems();
    // The queue owns the selected key's transport and Ctap2's key values; setting them there
    // orders them after the exchange that may be running and before every later one.
    if (!item) {
        post(ViewModelOperation::selectDevice, [this] {
            savedDeviceItem.get() = nullptr;
            currentDevicePath.get().reset();
            dropPinToken();
        });
        return;
    }
    post(ViewModelOperation::selectDevice, [this, item] {
        // A token belongs to the key it came from.
        if (savedDeviceItem.get() != item)
            dropPinToken();
        // Must come after the comparison above, which would otherwise find the new item already
        // saved and keep the old key's token.
        savedDeviceItem.get() = item;
        currentDevicePath.get() = item->device;
        // The key's settings go in before the wink, because winkDevice sends on ctap2->cid.
        applyDeviceToCtap2(*item);
        winkDevice();
    });
}

void MainViewModel::applyDeviceToCtap2(const DeviceItem& item)
{
    assertOffMainThread();
    ctap2->applyKeySettings(
        {item.cid, item.pinProtocol, item.fido2Pre, item.pinUvAuthToken, item.credentialManagementCommand});
}

// Reports success whatever becomes of the WINK command, whose own result is not looked at.
void MainViewModel::winkDevice()
{
    assertOffMainThread();
    withSelectedKey([this] {
        // Over NFC there is no WINK: the session itself is all that happens.
        if (ctap2->hidHelper)
            ctap2->sendCommand(ctap2->cid, CTAPHID::WINK, {});
        return kIOReturnSuccess;
    });
}

void MainViewModel::updateFidoNavItems()
{
    assertOnMainThread();
    // The result is dereferenced below even when nothing is selected, so deviceItemOrDefault must
    // hand back an item in that case too.
    const DeviceItemRef key = deviceItemOrDefault();
    const bool enabled = isFidoSelected() && !deviceList.get().empty() && selectedDeviceItem();
    if (enabled) {
        showPages(navLists.mainFidoNavItems,
            {{NavPage::application, true}, {NavPage::keySlot, key->hasCredMgmt},
                {NavPage::fingerprint, key->hasFingerprint}, {NavPage::otp, key->hasOtp}});
    } else {
        // Hides the whole list, including entries for pages that the map above does not name.
        for (const NavItemRef& item : navLists.mainFidoNavItems)
            item->setVisible(false);
    }
    // Stands outside the branch: the OTP reset entry follows hasOtp alone, whether or not FIDO is
    // selected.
    showPages(navLists.factoryResetNavItems, {{NavPage::otpReset, key->hasOtp}});
}

void MainViewModel::updateAppNavItems()
{
    assertOnMainThread();
    noteOperation(ViewModelOperation::updateAppNavItems);
    const DeviceItemRef key = deviceItemOrDefault();
    // Setting and changing the PIN exclude each other: with pinPresent true the change entry shows
    // and the set entry is hidden.
    showPages(navLists.appNavItems,
        {{NavPage::setLumoraPin, !key->pinPresent}, {NavPage::changeLumoraPin, key->pinPresent},
            {NavPage::changeOtpPin, key->hasOtp}});
}

void MainViewModel::onFidoSelectedChanged()
{
    assertOnMainThread();
    noteOperation(ViewModelOperation::onFidoSelectedChanged);
    updatePkiNavVisibility();
    updateFidoNavItems();
    const NavItemRef& main = selectedMainNavItem();
    const bool keepsPage = main
        && (main->page() == NavPage::home || main->page() == NavPage::pkiInitialization
            || main->page() == NavPage::about);
    // The reload is posted to the queue, so the main thread does not wait for it.
    if (!isFidoSelected())
        post(ViewModelOperation::reloadPkiLibrary, [this] { reloadPkiLibrary(); });
    // A page is kept just when FIDO was switched off, and then the title alone is refreshed.
    // Switching FIDO on leads to home from any page.
    if (!isFidoSelected() && keepsPage)
        navigationTitle.set(navigationTitleForSelection());
    else
        setCurPage(NavPage::home);
}
