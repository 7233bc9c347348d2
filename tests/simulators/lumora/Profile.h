#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

// One simulated key model: what getInfo reports and which applications the key carries.
struct Profile {
    std::string name;
    std::string aaguid; // lower-case UUID text
    std::vector<std::string> versions;
    bool ctap21 = true; // FIDO_2_1: the 2.1 getInfo fields and PIN retry answer
    bool credMgmt = true; // lists credMgmt and takes credential management as 0x0A
    bool credMgmtPreview = false; // lists credentialMgmtPreview (0x41 is taken either way)
    bool pinUvAuthToken = true; // lists pinUvAuthToken: tokens with permissions (clientPIN 0x09)
    bool selection = true; // takes authenticatorSelection (0x0B)
    std::vector<int> pinProtocols{2, 1};
    bool bio = false;
    bool nfc = true;
    bool otp = true;
    bool pki = false;
    uint8_t modelDigit = 1; // the family digit in the NFC chip's ATS text
    std::string thd89Version;
    std::string thm36Version;
    uint64_t firmwareVersion = 0;
    unsigned maxResidentCredentials = 25;
    unsigned minPinLength = 4;
    unsigned maxTemplates = 10;
    unsigned samplesPerEnrollment = 4;
    unsigned otpSlots = 20;
};

// The AAGUID's 16 bytes.
std::vector<uint8_t> aaguidBytes(const Profile& profile);

// The profile of the given name; nothing when the name is unknown.
const Profile* findProfile(const std::string& name);
const std::vector<Profile>& allProfiles();

} // namespace lumora
