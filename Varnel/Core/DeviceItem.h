#pragma once

#include "Communication/CredentialManagement.h"
#include "Communication/PinProtocol.h"
#include "Core/Device.h"
#include "Core/DeviceType.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>

// One connected key as the device list shows it. Shared by reference between the list, the
// selection and the operations; a new item holds what operations read when no key is selected.
class DeviceItem {
public:
    DeviceItem() = default;
    DeviceItem(const DeviceItem&) = delete;
    DeviceItem& operator=(const DeviceItem&) = delete;

    QUuid id = QUuid::createUuid(); // the row's identity; never copied
    DeviceType model = DeviceType::unknown;
    QString deviceName;
    Device device;
    QString firmware;
    QString firmwareThd89;
    QString firmwareThm36;
    QString aaguid;
    QString protocols;
    bool pinPresent = false;
    bool hasCredMgmt = false;
    bool hasFingerprint = false;
    bool fido2Pre = false;
    uint64_t retries = 0;
    uint64_t minPinLength = 4;
    bool forcePinChange = false;
    uint32_t cid = 0;
    PinProtocol pinProtocol = PinProtocol::none;
    // How the FIDO client asks this key for tokens and for credential management.
    bool pinUvAuthToken = true;
    uint8_t credentialManagementCommand = CredentialManagementCommand::kCredentialManagement;
    bool hasOtp = false;
    bool hasPki = false;
    QString serialNumber = QStringLiteral("-");

    // The THD89 version, followed by ", " and the THM36 version when there is one.
    QString firmwareText() const;

    // Takes every field of other but the id, so a listed row keeps its identity.
    void update(const DeviceItem& other);
};

// Items are the same key when their devices are equal; no other field counts.
inline bool operator==(const DeviceItem& a, const DeviceItem& b)
{
    return a.device == b.device;
}

inline size_t qHash(const DeviceItem& item, size_t seed = 0)
{
    return qHash(item.device, seed);
}

using DeviceItemRef = std::shared_ptr<DeviceItem>;
