// The FIDO reset: confirmed by the user, then run when the same key comes back (plugged into the
// same USB port, or tapped twice on the same reader), since a key takes it only after power-up.
#include "Communication/Ctap2.h"
#include "Communication/HidHelper.h"
#include "Communication/PcscHelper.h"
#include "Operations/CommandSession.h"
#include "Operations/MainViewModel.h"
#include "Operations/ThreadRules.h"

#include <algorithm>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr int kInitAttempts = 10;
constexpr auto kInitRetryPause = 100ms;
constexpr auto kPauseBeforeTouch = 200ms;
const Bytes kAuthenticatorReset{0x07};

// The arrival is where the awaited key must come back: a USB key at the same known port, a card
// on the same reader.
bool arrivesWhereAwaited(const Device& awaited, const Device& arriving)
{
    if (awaited.isHid()) {
        return arriving.isHid() && awaited.loc() != kUnknownLocation && arriving.loc() == awaited.loc();
    }
    return !arriving.isHid() && arriving.readerName() == awaited.readerName();
}

} // namespace

void MainViewModel::confirmFidoReset()
{
    assertOnMainThread();
    // The reset belongs to the key shown now, whatever is selected when the user answers.
    postMessage(
        LocaleKey::factoryReset, rawValue(LocaleKey::allDataAndCredentialsOnThisKeyWillBeCleared), false, std::nullopt,
        LocaleKey::cancel, [this, key = selectedDeviceItem()](bool confirmed) { onResetConfirmed(confirmed, key); },
        false);
    if (targetPage)
        setCurPage(*targetPage);
}

void MainViewModel::onResetConfirmed(bool confirmed, const DeviceItemRef& key)
{
    assertOnMainThread();
    if (!confirmed || !key)
        return;
    // A key that left while the question was open is not reset, nor is any other in its place;
    // a USB key may have gone before its removal reached the list.
    const std::vector<DeviceItemRef>& listed = deviceList.get();
    if (std::find(listed.begin(), listed.end(), key) == listed.end()
        || (key->device.isHid() && key->device.hid()->removed()))
        return;
    if (key->device.isHid() && key->device.loc() == kUnknownLocation) {
        // Without its port the key could not be told from another one plugged in there.
        postMessage(LocaleKey::factoryReset, rawValue(LocaleKey::resetDeviceIsFailed), false);
        return;
    }
    setWaitReinsertDevice(ResetTarget{key->device, key->serialNumber, key->aaguid});
}

void MainViewModel::setWaitReinsertDevice(std::optional<ResetTarget> target)
{
    // The wait belongs to the queue, where the arrivals are handled in their order; the main
    // thread sees only the prompt.
    post(ViewModelOperation::setWaitReinsertDevice,
        [this, target = std::move(target)] { applyWaitReinsertDevice(target); });
}

void MainViewModel::applyWaitReinsertDevice(const std::optional<ResetTarget>& target)
{
    assertOffMainThread();
    m_resetTarget.get() = target;
    m_resetTaps.get() = 0;
    LocaleKey prompt = LocaleKey::empty;
    if (target)
        prompt
            = target->device.isHid() ? LocaleKey::pleaseReInsertTheLumora : LocaleKey::tapYourLumoraTwiceOnYourReader;
    toMainAsync([this, prompt] {
        reinsertNeeded.set(prompt != LocaleKey::empty);
        reinsertString.set(prompt);
    });
}

void MainViewModel::cancelKeyWait()
{
    assertOnMainThread();
    m_keyWaitCancelled = true;
    if (m_hidExchange) {
        hidHelper->waitForever = false;
        hidHelper->sendCmd(m_exchangeCid, CTAPHID::CANCEL, {});
    }
    if (m_nfcExchange)
        pcscHelper->cancel = true;
}

void MainViewModel::cancelReinsert()
{
    assertOnMainThread();
    cancelKeyWait();
    setWaitReinsertDevice(std::nullopt);
}

bool MainViewModel::resetOnReinsert(const Device& device)
{
    assertOffMainThread();
    if (!m_resetTarget.get() || !arrivesWhereAwaited(m_resetTarget.get()->device, device))
        return false;
    // A card's first tap only counts: it is neither identified nor listed.
    if (!device.isHid() && m_resetTaps.get()++ == 0)
        return true;
    const ResetTarget target = *m_resetTarget.get();
    // The wait ends with the arrival it takes, whatever the outcome.
    applyWaitReinsertDevice(std::nullopt);
    const IoReturn result = resetArrivedKey(device, target);
    if (result == kIOReturnSuccess) {
        withSession(device, [&] { return identifyAndAddDevice(device); });
        // The success is told over the page of the key that was reset.
        toMainSync([&] {
            for (const DeviceItemRef& item : deviceList.get()) {
                if (item->device == device && item != selectedDeviceItem())
                    setSelectedDeviceItem(item);
            }
        });
        postMessage(LocaleKey::factoryReset, rawValue(LocaleKey::resetDeviceIsSuccessful), true);
        return true;
    }
    // The user's own cancel needs no message; a key that refuses (its OPERATION_DENIED reads as
    // a cancel too), times out or is not the key confirmed does.
    if (!cancelledByUser(result))
        postMessage(LocaleKey::factoryReset, rawValue(LocaleKey::resetDeviceIsFailed), false);
    return false;
}

IoReturn MainViewModel::resetArrivedKey(const Device& device, const ResetTarget& target)
{
    m_keyWaitCancelled = false;
    if (!device.isHid()) {
        return withNfcSession(device.readerName().toStdString(), [&] {
            const SavedCtap2Key saved(*ctap2);
            if (!isResetTarget(target))
                return kIOReturnNotFound;
            updateTouchPrompt(false);
            return ctap2->sendCbor(kAuthenticatorReset).result;
        });
    }
    return withHidSession(device.hid(), [&] {
        const SavedCtap2Key saved(*ctap2);
        ChannelInfo channel;
        for (int attempt = 0; attempt < kInitAttempts; ++attempt) {
            channel = ctap2->initChannel();
            if (channel.result == kIOReturnSuccess)
                break;
            std::this_thread::sleep_for(kInitRetryPause);
        }
        if (channel.result != kIOReturnSuccess)
            return channel.result;
        m_exchangeCid = ctap2->cid;
        if (!isResetTarget(target))
            return kIOReturnNotFound;
        std::this_thread::sleep_for(kPauseBeforeTouch);
        // The first touch answers a request that needs one; the second confirms the reset.
        updateTouchPrompt(true);
        if (const IoReturn touched = ctap2->presenceByDummyMakeCredential(); touched != kIOReturnSuccess)
            return touched;
        updateTouchPrompt(false);
        return ctap2->sendCbor(kAuthenticatorReset).result;
    });
}

bool MainViewModel::isResetTarget(const ResetTarget& target)
{
    const auto [info, infoResult] = ctap2->getInfo();
    if (infoResult != kIOReturnSuccess || QString::fromStdString(info.aaguid) != target.aaguid)
        return false;
    // Keys that do not tell their serial number are told apart by the AAGUID and the place only.
    const auto [serial, serialResult] = ctap2->getSerialNumber();
    if (serialResult != kIOReturnSuccess || serial.empty() || target.serialNumber.isEmpty())
        return true;
    return QString::fromStdString(serial) == target.serialNumber;
}
