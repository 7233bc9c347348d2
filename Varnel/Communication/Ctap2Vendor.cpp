// The maker's vendor channel: firmware, serial number and fingerprint queries, and the repair of
// the NFC chip's ATS on keys with PKI.
#include "Communication/Ctap2.h"
#include "Communication/Diagnostics.h"
#include "Communication/VendorCommands.h"
#include "Communication/VendorSettings.h"

// Sends the maker's own commands to the key and turns the answers into text, counts or a result
// code. The queries share sendVendor, which addresses the current channel, so a transport must be
// attached and cid set beforehand. The ATS repair also talks to the NFC chip through a second
// command: it unlocks the chip, reads each area, rewrites those that need it and finally ends the
// repair through sendVendor.
std::pair<Bytes, IoReturn> Ctap2::sendVendor(const Bytes& payload)
{
    return sendCommand(cid, CTAPHID::PROPRIETARY_CMD, payload);
}

std::pair<std::string, IoReturn> Ctap2::getFirmwareVersion(bool thd89)
{
    const auto [answer, result] = sendVendor(thd89 ? Vendor::kThd89Version : Vendor::kThm36Version);
    return Vendor::textAnswer(answer, result);
}

std::pair<std::string, IoReturn> Ctap2::getSerialNumber()
{
    const auto [answer, result] = sendVendor(Vendor::kSerialNumber);
    return Vendor::textAnswer(answer, result);
}

IoReturn Ctap2::getFingerprintCounts(uint8_t& existing, uint8_t& maximum)
{
    const auto [answer, result] = sendVendor(Vendor::kFingerprintCounts);
    // The maximum comes first: an answer of 10, 3 means 3 fingerprints out of 10. With fewer than
    // two bytes, both outputs keep the values the caller gave them.
    if (result == kIOReturnSuccess && answer.size() >= 2) {
        maximum = answer[0];
        existing = answer[1];
    }
    return result;
}

IoReturn Ctap2::checkAndFixVQD0XAts(uint8_t modelDigit)
{
    const SecretBytes unlock = Vendor::buildChipUnlockApdu(VendorSettings::chipUnlockCode());
    auto [unlockAnswer, result] = sendCommand(cid, CTAPHID::PROPRIETARY_PICC_CMD, unlock.bytes());

    if (unlockAnswer == SW_SUCCESS) {
        const SecretBytes prefix = VendorSettings::atsWritePrefix();
        for (const uint8_t area : Vendor::kAtsAreas) {
            const auto [areaAnswer, readResult]
                = sendCommand(cid, CTAPHID::PROPRIETARY_PICC_CMD, Vendor::buildAtsReadApdu(area));
            result = readResult;
            // An area that cannot be read ends the loop, so nothing is written over content that
            // is not known.
            if (!Vendor::isAtsReadAnswer(areaAnswer)) {
                result = kIOReturnError;
                break;
            }
            // An area that already names the family is left as it is, which makes a repeated run
            // write nothing there.
            if (Vendor::atsAreaNamesFamily(areaAnswer))
                continue;
            const SecretBytes write = Vendor::buildAtsWriteApdu(area, modelDigit, prefix);
            result = sendCommand(cid, CTAPHID::PROPRIETARY_PICC_CMD, write.bytes()).second;
        }
    }

    // Locks the chip again whatever happened before.
    sendVendor(Vendor::kEndAtsRepair);
    if (result == kIOReturnSuccess)
        printDiagnostic("checkAndFixVQD0XAts: Successful.");
    else
        printDiagnostic("checkAndFixVQD0XAts: " + ioReturnText(result));
    return result;
}
