// The OTP slots of the selected key: the list, add, rename, delete and the Select All rules.
#include "Communication/Config.h"
#include "Communication/Ctap2.h"
#include "Operations/MainViewModel.h"
#include "Operations/ThreadRules.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

constexpr int kOtpNameLimit = 50;
// The rename frame carries the slot number and the name in at most 255 bytes.
constexpr qsizetype kOtpNameBytes = 254;
// D9 01 00 Lc, then slot, type, flags, digits, period and algorithm: a frame no longer than
// this carries no secret.
constexpr size_t kWriteFrameWithoutSecret = 10;

} // namespace

void MainViewModel::postOtpMessage(LocaleKey title, LocaleKey message, bool result)
{
    postMessage(title, rawValue(message), result);
}

void MainViewModel::openTargetPage()
{
    toMainSync([this] {
        if (targetPage)
            setCurPage(*targetPage);
    });
}

void MainViewModel::loadOtpList()
{
    assertOffMainThread();
    if (!currentDevicePath.get())
        return;
    setBusy(true);
    otpListKey.get() = currentDevicePath.get();
    unreadOtpSlots.get().clear();
    otpHotpRoundDue.get() = true;
    // Each read fills the list from empty: a second read queued behind this one adds no row twice.
    toMainSync([this] {
        m_otpList.set({});
        syncSelectAllOtpItems();
    });
    withSelectedKey([this] { return listOtpSlots(); });
    toMainAsync([this] { loadingOtpList.set(false); });
    setBusy(false);
}

IoReturn MainViewModel::listOtpSlots()
{
    const auto [count, exchange] = ctap2->sendOtpFrame(buildReadOtpSlotFrame(kOtpAllSlots));
    // A key that does not answer at all is not probed slot by slot.
    if (exchange != kIOReturnSuccess)
        return exchange;
    int last = 255;
    if (count.size() == 2 && count[0] == 0x90) {
        otpMaxSlots = count[1];
        last = count[1];
    }
    IoReturn result = kIOReturnSuccess;
    for (int slot = 1; slot <= last; ++slot) {
        std::shared_ptr<OtpSetting> setting;
        IoReturn transport = kIOReturnSuccess;
        result = ctap2->getOtpSlot(static_cast<uint8_t>(slot), setting, &transport);
        if (transport != kIOReturnSuccess) {
            unreadOtpSlots.get().insert(slot);
            return transport;
        }
        if (result == kIOReturnSuccess) {
            auto item = std::make_shared<OtpItem>(setting, slot);
            toMainSync([this, &item] {
                m_otpList.modify([&](std::vector<OtpItemRef>& list) { list.push_back(item); });
                syncSelectAllOtpItems();
            });
        } else if (result == kIOReturnOverrun) {
            otpMaxSlots = slot - 1;
            break;
        } else if (result != kIOReturnNotFound) {
            // Unknown, so possibly used: never offered to an add.
            unreadOtpSlots.get().insert(slot);
        }
    }
    return result;
}

void MainViewModel::addOtpSlot()
{
    assertOnMainThread();
    std::vector<int> used;
    for (const OtpItemRef& item : otpList())
        used.push_back(item->slot);
    post(ViewModelOperation::addOtpSlot,
        [this, used = std::move(used), setting = newOtpSetting.get()->copy()] { addOtpSlotToKey(used, setting); });
}

void MainViewModel::addOtpSlotToKey(std::vector<int> used, const std::shared_ptr<OtpSetting>& setting)
{
    assertOffMainThread();
    used.insert(used.end(), unreadOtpSlots.get().begin(), unreadOtpSlots.get().end());
    int freeSlot = 0;
    for (int slot = 1; slot <= otpMaxSlots && freeSlot == 0; ++slot) {
        if (std::find(used.begin(), used.end(), slot) == used.end())
            freeSlot = slot;
    }
    if (freeSlot == 0) {
        postOtpMessage(LocaleKey::addNewSlot, LocaleKey::noEmptySlotAvailable, false);
        return;
    }
    if (!currentDevicePath.get())
        return;

    const IoReturn result = *withSelectedKey([&] { return writeOtpSlot(static_cast<uint8_t>(freeSlot), *setting); });
    // The row never carries the secret; slot reads never return it either.
    setting->secretCodeBaseX.clear();
    if (result != kIOReturnSuccess) {
        postOtpMessage(LocaleKey::addNewSlot, LocaleKey::failedToAddNewOtpSetting, false);
        return;
    }
    // The list is read again on its page, which calculates the new slot's first code.
    needUpdateOtpList = true;
    toMainAsync([this, setting, freeSlot] {
        // The key holds the secret now; the page's record lets it go.
        newOtpSetting.get()->secretCodeBaseX.clear();
        m_otpList.modify(
            [&](std::vector<OtpItemRef>& list) { list.push_back(std::make_shared<OtpItem>(setting, freeSlot)); });
        syncSelectAllOtpItems();
    });
    postOtpMessage(LocaleKey::addNewSlot, LocaleKey::newOtpSettingIsAdded, true);
    openTargetPage();
}

IoReturn MainViewModel::writeOtpSlot(uint8_t slot, const OtpSetting& setting)
{
    // Both frames are built first: a secret that does not decode, decodes to nothing or does not
    // fit, or a name that does not fit, sends nothing at all.
    const SecretBytes write = buildWriteOtpSlotFrame(slot, setting);
    const Bytes rename = buildRenameOtpSlotFrame(slot, setting.name);
    if (write.size() <= kWriteFrameWithoutSecret || rename.empty())
        return kIOReturnInvalid;

    // A slot is written only when the key itself says that it is empty.
    std::shared_ptr<OtpSetting> current;
    const IoReturn read = ctap2->getOtpSlot(slot, current);
    if (read != kIOReturnNotFound)
        return read == kIOReturnSuccess ? kIOReturnPortExists : read;

    const IoReturn written = ctap2->otpExchange(write.bytes());
    if (written != kIOReturnSuccess)
        return written;
    const IoReturn named = ctap2->otpExchange(rename);
    // The slot is written but unnamed: the list shows it after the next load.
    if (named != kIOReturnSuccess)
        needUpdateOtpList = true;
    return named;
}

void MainViewModel::renameOtpSlot()
{
    assertOnMainThread();
    if (!selectedOtpItem)
        return;
    post(ViewModelOperation::renameOtpSlot,
        [this, slot = selectedOtpItem->slot, name = otpName.get()] { renameOtpSlotOnKey(slot, name); });
}

void MainViewModel::renameOtpSlotOnKey(int slot, const QString& name)
{
    assertOffMainThread();
    if (!currentDevicePath.get())
        return;
    const IoReturn result = *withSelectedKey([&] { return renameOtpSlotOnDevice(static_cast<uint8_t>(slot), name); });
    if (result != kIOReturnSuccess) {
        postOtpMessage(LocaleKey::renameSlot, LocaleKey::renameSlotFailed, false);
        return;
    }
    needUpdateOtpList = true;
    openTargetPage();
}

IoReturn MainViewModel::renameOtpSlotOnDevice(uint8_t slot, const QString& name)
{
    return ctap2->otpExchange(buildRenameOtpSlotFrame(slot, name));
}

void MainViewModel::deleteOtpSlots()
{
    assertOnMainThread();
    std::vector<int> checked;
    for (const OtpItemRef& item : otpList()) {
        if (item->isChecked)
            checked.push_back(item->slot);
    }
    post(ViewModelOperation::deleteOtpSlots, [this, checked = std::move(checked)] {
        if (!currentDevicePath.get())
            return;
        const IoReturn result = *withSelectedKey([&] { return deleteOtpSlotsOnDevice(checked); });
        if (result != kIOReturnSuccess) {
            postOtpMessage(LocaleKey::delete_, LocaleKey::otpSlotDeletionFailed, false);
            return;
        }
        needUpdateOtpList = true;
        openTargetPage();
    });
}

IoReturn MainViewModel::deleteOtpSlotsOnDevice(const std::vector<int>& numbers)
{
    IoReturn result = kIOReturnSuccess;
    for (auto slot = numbers.rbegin(); slot != numbers.rend(); ++slot) {
        const IoReturn deleted = ctap2->deleteOtpSlot(static_cast<uint8_t>(*slot));
        if (deleted != kIOReturnSuccess) {
            // Any failure is the operation's; the other slots are still deleted.
            result = deleted;
            continue;
        }
        toMainAsync([this, number = *slot] {
            m_otpList.modify([&](std::vector<OtpItemRef>& list) {
                std::erase_if(list, [&](const OtpItemRef& item) { return item->slot == number; });
            });
            syncSelectAllOtpItems();
        });
    }
    return result;
}

void MainViewModel::syncSelectAllOtpItems()
{
    assertOnMainThread();
    noteOperation(ViewModelOperation::syncSelectAllOtpItems);
    if (!selectAllOtpItems())
        return;
    const auto& list = otpList();
    const bool all = !list.empty()
        && std::all_of(list.begin(), list.end(), [](const OtpItemRef& item) { return item->isChecked; });
    updateOtpChecked = false;
    setSelectAllOtpItems(all);
    updateOtpChecked = true;
}

void MainViewModel::otpItemCheckedChanged(const OtpItemRef& item)
{
    assertOnMainThread();
    const auto& list = otpList();
    std::optional<bool> selectAll;
    if (selectAllOtpItems() && item && !item->isChecked)
        selectAll = false;
    else if (!selectAllOtpItems() && !list.empty()
        && std::all_of(list.begin(), list.end(), [](const OtpItemRef& row) { return row->isChecked; }))
        selectAll = true;
    if (!selectAll)
        return;
    updateOtpChecked = false;
    setSelectAllOtpItems(*selectAll);
    updateOtpChecked = true;
}

bool MainViewModel::limitOtpName(QString& text)
{
    // The longest prefix of whole characters that keeps both limits.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    int count = 0;
    while (count < kOtpNameLimit && graphemes.toNextBoundary() != -1) {
        const qsizetype next = graphemes.position();
        if (QStringView(text).left(next).toUtf8().size() > kOtpNameBytes)
            break;
        end = next;
        ++count;
    }
    if (end >= text.size())
        return true;
    text.truncate(end);
    return false;
}

MainViewModel::OtpSecretProblem MainViewModel::newOtpSecretProblem() const
{
    const OtpSetting& setting = *newOtpSetting.get();
    if (setting.secretCodeBaseX.empty())
        return OtpSecretProblem::none;
    const BaseXResult decoded = Config::decode(setting.secretCodeBaseX);
    const SecretBytes* secret = std::get_if<SecretBytes>(&decoded);
    if (!secret || secret->empty())
        return OtpSecretProblem::notBase32OrBase64;
    // Any slot number gives a frame of the same length.
    if (buildWriteOtpSlotFrame(1, setting).empty())
        return OtpSecretProblem::tooLong;
    return OtpSecretProblem::none;
}
