/*
 * Joins the firmware versions for display and refreshes a listed item from a newly read one. The
 * refresh also replaces device, so what operator== and qHash see of the item changes with it.
 */
#include "Core/DeviceItem.h"

QString DeviceItem::firmwareText() const
{
    if (firmwareThm36.isEmpty())
        return firmwareThd89;
    return firmwareThd89 + QStringLiteral(", ") + firmwareThm36;
}

void DeviceItem::update(const DeviceItem& other)
{
    // Copy assignment is deleted, so each field is named here; a field added to the class but not
    // to this list would keep its old value in the row.
    model = other.model;
    deviceName = other.deviceName;
    device = other.device;
    firmware = other.firmware;
    firmwareThd89 = other.firmwareThd89;
    firmwareThm36 = other.firmwareThm36;
    aaguid = other.aaguid;
    protocols = other.protocols;
    pinPresent = other.pinPresent;
    hasCredMgmt = other.hasCredMgmt;
    hasFingerprint = other.hasFingerprint;
    fido2Pre = other.fido2Pre;
    retries = other.retries;
    minPinLength = other.minPinLength;
    forcePinChange = other.forcePinChange;
    cid = other.cid;
    pinProtocol = other.pinProtocol;
    pinUvAuthToken = other.pinUvAuthToken;
    credentialManagementCommand = other.credentialManagementCommand;
    hasOtp = other.hasOtp;
    hasPki = other.hasPki;
    serialNumber = other.serialNumber;
}
