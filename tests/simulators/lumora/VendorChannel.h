#pragma once

#include "KeyState.h"
#include "OtpApplet.h"
#include "Profile.h"

#include <cstdio>
#include <functional>

// The maker's vendor channel (CTAPHID 0xC0, APDU 80 40 00 00) and the raw channel to the NFC
// chip (CTAPHID 0xC1, or the card's own APDUs). Vendor payloads:
//   14 01 00 00  THD89 firmware text      15 00  THM36 firmware text
//   14 05 00 10  serial number text       37 00  fingerprint capacity: maximum, enrolled
//   DA 00        ends a chip maintenance (locks the chip again)
//   20 00 00 10 + key  OTP administrator authentication       D9 ...  OTP frames
// Chip APDUs: 80 33 00 00 10 + unlock code; 80 F2 00 P2 10 reads ATS area P2 (14 or 34);
// 80 F1 00 P2 1E + 30 bytes writes it (unlocked only): the fixed 16-byte value, the text's
// length, the text, a zero byte.
namespace lumora {

struct VendorSettings {
    Bytes chipUnlockCode;
    Bytes atsWritePrefix;
    Bytes otpAdminKey;
    std::string serialNumber;
    int otpSlots = -1; // the OTP application's slot count; -1: the profile's
    bool otpSlotCount = true; // reading slot FF answers 90 nn; false: 6A 80, as keys that do not know it
    bool refuseAll = false; // every payload answers 6D 00, as another maker's key
    std::string vendorLog; // each vendor payload's header appended here, never its data (empty: none)
};

class VendorChannel {
public:
    VendorChannel(const Profile& profile, KeyState& state, VendorSettings settings, std::function<void()> persist);
    ~VendorChannel();
    VendorChannel(const VendorChannel&) = delete;
    VendorChannel& operator=(const VendorChannel&) = delete;

    Bytes handle(const Bytes& payload);
    bool refusesAll() const { return m_settings.refuseAll; }
    Bytes chipApdu(const Bytes& apdu);
    void removed();
    OtpApplet& otp() { return m_otp; }
    // The historical bytes that the ATS area 14 gives the card's answer to reset.
    Bytes historicalBytes() const;

private:
    Bytes* atsArea(uint8_t p2);
    void log(const Bytes& payload);

    const Profile& m_profile;
    KeyState& m_state;
    VendorSettings m_settings;
    std::function<void()> m_persist;
    OtpApplet m_otp;
    bool m_chipUnlocked = false;
    std::FILE* m_log = nullptr;
};

} // namespace lumora
