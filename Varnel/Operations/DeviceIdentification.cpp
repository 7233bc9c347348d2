// Discovery and identification of keys: device events, reading a key's information, the model.
#include "Communication/BioEnrollment.h"
#include "Communication/Ctap2.h"
#include "Communication/HidHelper.h"
#include "Communication/PinCommand.h"
#include "Core/VersionUtils.h"
#include "Operations/CommandSession.h"
#include "Operations/MainViewModel.h"
#include "Operations/ThreadRules.h"

#include <QStringList>

#include <iostream>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr int kInitAttempts = 10;
constexpr int kAtsRepairAttempts = 10;
// The pause follows each failed attempt, the last included, so ten failures add a full second to
// the calls themselves.
constexpr auto kRetryPause = 100ms;
constexpr uint64_t kDefaultMinPinLength = 4;

bool option(const Info& info, const char* name)
{
    // False both for an option the key lacks and for one it reports as off; hasOption tells the
    // two apart.
    const auto entry = info.options.find(name);
    return entry != info.options.end() && entry->second;
}

bool hasOption(const Info& info, const char* name)
{
    return info.options.count(name) != 0;
}

// The chip family of the keys whose NFC chip is repaired; none for the others.
std::optional<uint8_t> atsFamily(DeviceType model)
{
    switch (model) {
    case DeviceType::lumoraNFC:
        return 2;
    case DeviceType::lumoraPlus2:
    case DeviceType::lumoraPlusBio:
        return 3;
    default:
        return std::nullopt;
    }
}

QString firmwareText(const std::pair<std::string, IoReturn>& answer)
{
    // A failed read gives an empty text, which VersionUtils::compare treats as version 0.
    return answer.second == kIOReturnSuccess ? VersionUtils::extractVersion(QString::fromStdString(answer.first))
                                             : QString();
}

} // namespace

DeviceType MainViewModel::detectModel(const QString& aaguid, const QString& firmwareThd89)
{
    return modelForAaguid(aaguid, firmwareThd89);
}

// Needs a transport already attached to Ctap2, and moves Ctap2 to this key, so callers hold a
// SavedCtap2Key around it. The item is never null: after an early failure it carries only what was
// read so far, and an empty aaguid shows that getInfo did not succeed.
std::pair<DeviceItemRef, IoReturn> MainViewModel::readDeviceInfo(const Device& device)
{
    auto item = std::make_shared<DeviceItem>();
    item->device = device;
    // Cleared so that an early return does not pass off the item's starting values as the key's
    // own.
    item->minPinLength = 0;
    item->serialNumber.clear();

    ChannelInfo channel;
    for (int attempt = 0; attempt < kInitAttempts; ++attempt) {
        channel = ctap2->initChannel();
        // A key that is gone will not answer a later attempt either.
        if (channel.result == kIOReturnSuccess || channel.result == kIOReturnNoDevice)
            break;
        std::this_thread::sleep_for(kRetryPause);
    }
    if (channel.result != kIOReturnSuccess)
        return {item, channel.result};
    item->cid = ctap2->cid;

    const auto [info, infoResult] = ctap2->getInfo();
    if (infoResult != kIOReturnSuccess)
        return {item, infoResult};
    // Kept in the item so that Ctap2 can be put on this key again without asking it.
    const KeySettings reported = ctap2->keySettings();
    item->pinProtocol = reported.pinProtocol;
    item->pinUvAuthToken = reported.pinUvAuthToken;
    item->credentialManagementCommand = reported.credentialManagementCommand;
    item->aaguid = QString::fromStdString(info.aaguid);
    QStringList versions;
    for (const std::string& version : info.versions)
        versions << QString::fromStdString(version);
    item->protocols = versions.join(QStringLiteral(", "));
    item->firmware = info.firmwareVersion ? QString::number(info.firmwareVersion) : QString();
    item->forcePinChange = info.forcePINChange;
    // A key that does not publish its minimum takes CTAP's default.
    item->minPinLength = info.minPINLength != 0 ? info.minPINLength : kDefaultMinPinLength;

    item->pinPresent = option(info, "clientPin");
    // Presence is what counts: in CTAP a false value means the key supports enrollment but holds
    // no fingerprint yet.
    if (hasOption(info, "bioEnroll")) {
        const CborReply reply = ctap2->sendCbor(BioEnrollment::getModality());
        if (reply.result == kIOReturnSuccess) {
            const auto modality = BioEnrollmentResponse::parseCborBioEnrollment(reply.payload).modality;
            item->hasFingerprint = modality && *modality == 1;
        }
    }
    // The final option wins even when it is false; the preview one is consulted only if the final
    // one is absent. With credMgmt false and the preview true, hasCredMgmt is false.
    if (hasOption(info, "credMgmt"))
        item->hasCredMgmt = option(info, "credMgmt");
    else
        item->hasCredMgmt = option(info, "credentialMgmtPreview");
    item->fido2Pre = !hasOption(info, "credMgmt") && hasOption(info, "credentialMgmtPreview");

    // Without a PIN protocol there is no PIN to measure, so the default of 4 set above is taken
    // back and no retries are asked for.
    if (item->pinProtocol == PinProtocol::none) {
        item->minPinLength = 0;
    } else {
        const CborReply reply = ctap2->sendCbor(PinCommand::getPINRetries(item->pinProtocol));
        uint64_t pinRetries = 0;
        uint64_t uvRetries = 0;
        // If the request or its parsing fails, retries keeps the item's starting value rather than
        // a false 0.
        if (reply.result == kIOReturnSuccess
            && PinResponse::parseCborPinGetRetries(reply.payload, pinRetries, uvRetries))
            item->retries = pinRetries;
    }

    // A failed serial read does not stop the identification, but it becomes the result returned at
    // the end with the filled item.
    const auto [serial, serialResult] = ctap2->getSerialNumber();
    if (serialResult == kIOReturnSuccess)
        item->serialNumber = QString::fromStdString(serial);
    // Must come before detectModel and the feature checks below, which both use this version.
    item->firmwareThd89 = firmwareText(ctap2->getFirmwareVersion(true));
    item->firmwareThm36 = firmwareText(ctap2->getFirmwareVersion(false));

    item->model = detectModel(item->aaguid, item->firmwareThd89);
    const auto entry = kyvDevices().find(item->model);
    if (entry != kyvDevices().end()) {
        item->deviceName = entry->second.name;
        // The minimum itself qualifies: with a minimum of "1.4", firmware "1.04" has the feature
        // and "1.3.9" does not.
        item->hasOtp = VersionUtils::compare(item->firmwareThd89, entry->second.otpMinVersion) >= 0;
        item->hasPki = VersionUtils::compare(item->firmwareThd89, entry->second.pkiMinVersion) >= 0;
    } else {
        item->deviceName = item->aaguid;
    }
    return {item, serialResult};
}

// Runs as the body of a session, with the transport attached.
IoReturn MainViewModel::identifyAndAddDevice(const Device& device)
{
    assertOffMainThread();
    DeviceItemRef item;
    IoReturn result = kIOReturnSuccess;
    {
        // Ctap2 stays on the selected key whatever this key turns out to be.
        const SavedCtap2Key saved(*ctap2);
        std::tie(item, result) = readDeviceInfo(device);
        // An unread or unrecognised key is not listed, even when result is success.
        if (item->model == DeviceType::unknown || item->aaguid.isEmpty())
            return result;
        if (const auto family = atsFamily(item->model); item->hasPki && family) {
            for (int attempt = 0; attempt < kAtsRepairAttempts; ++attempt) {
                const IoReturn repaired = ctap2->checkAndFixVQD0XAts(*family);
                // Success needs no repeat, and after an I/O error or a lost key another try is
                // pointless; other codes are tried again. The outcome does not keep the key from
                // being listed.
                if (repaired == kIOReturnSuccess || repaired == kIOReturnIOError || repaired == kIOReturnNoDevice)
                    break;
                std::this_thread::sleep_for(kRetryPause);
            }
        }
    }
    // Ctap2 has its earlier settings back by now, as the block above has closed. The call waits
    // for the main thread, which makes capturing the local item by reference valid.
    toMainSync([&] { addDeviceItem(item); });
    return result;
}

void MainViewModel::onHidDeviceEvent(const HidDeviceRef& device, uint64_t location, bool inserted)
{
    (void)location; // the device holds the location it had at arrival
    const Device key = Device::hidDevice(device);
    if (!inserted) {
        std::cout << "Device removed" << std::endl;
        removeDevice(key);
        return;
    }
    std::cout << "Device inserted" << std::endl;
    // An arrival taken up by resetOnReinsert goes no further; otherwise the key is identified in a
    // session of its own.
    if (resetOnReinsert(key))
        return;
    withHidSession(device, [&] { return identifyAndAddDevice(key); });
}

void MainViewModel::onCardEvent(const std::string& reader, bool present)
{
    std::cout << reader << ": card " << (present ? "present" : "absent") << std::endl;
    // Every event's ATR is checked here, so none is lost to the debounce; only the enumeration is
    // debounced.
    if (matchPkiAtr(reader, present)) {
        // The card may have been swapped within the debounce, in the same slot: its serial is read again.
        kyvPki->forgetSlots();
        enumeratePkiListTask->schedule(std::chrono::milliseconds(0), [this] { scheduleEnumeratePkiTokens(); });
    }
    const Device card = Device::pcscDevice(QString::fromStdString(reader));
    if (!present) {
        removeDevice(card);
        return;
    }
    if (resetOnReinsert(card))
        return;
    // A repeated event for a card already in the list must not open a session or add it twice. The
    // list is read on the main thread, and the call waits for the answer.
    bool listed = false;
    toMainSync([&] {
        for (const DeviceItemRef& item : deviceList.get())
            listed = listed || item->device == card;
    });
    if (listed)
        return;
    withNfcSession(reader, [&] { return identifyAndAddDevice(card); });
}

// Reads listed keys again and updates their items in place, so holders of an item see the new
// values. A null argument means all keys, and so does an item whose device is no longer listed.
void MainViewModel::refreshDeviceItems(const DeviceItemRef& only)
{
    assertOffMainThread();
    // Sharing ownership keeps the items valid if the list changes during the slow reads, which run
    // outside the main thread.
    std::vector<DeviceItemRef> chosen;
    toMainSync([&] {
        for (const DeviceItemRef& item : deviceList.get()) {
            if (only && item->device == only->device)
                chosen.push_back(item);
        }
        if (chosen.empty())
            chosen = deviceList.get();
    });
    for (const DeviceItemRef& listed : chosen) {
        DeviceItemRef fresh;
        withSession(listed->device, [&] {
            // Ends with the body, so the earlier settings are back before the next key is read.
            const SavedCtap2Key saved(*ctap2);
            fresh = readDeviceInfo(listed->device).first;
            return kIOReturnSuccess;
        });
        // fresh is null when the session never reached the body, and has no aaguid when the key
        // did not answer. Either way the item keeps its old values.
        if (!fresh || fresh->aaguid.isEmpty())
            continue;
        toMainSync([&] { listed->update(*fresh); });
        // The re-read opened a new channel; the selected key's exchanges go on over it.
        if (listed == savedDeviceItem.get())
            applyDeviceToCtap2(*listed);
    }
}
