#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Everything the simulated key keeps across power cycles, optionally saved to a state file so
// that a key can be prepared once and reused.
namespace lumora {

using Bytes = std::vector<uint8_t>;

struct Credential {
    Bytes id;
    std::string rpId;
    std::string rpName; // empty: the relying party gave none
    Bytes rpIdHash;
    Bytes userId;
    std::string userName;
    std::string userDisplayName;
    Bytes privateKey; // the P-256 scalar, with its public point
    Bytes publicX;
    Bytes publicY;
    uint32_t signCount = 0;
    bool resident = false;
};

struct Fingerprint {
    Bytes templateId;
    std::string friendlyName;
};

struct OtpSlot {
    bool used = false;
    uint8_t type = 1; // 0 HOTP, 1 TOTP
    uint8_t flags = 1;
    uint8_t digits = 6;
    uint8_t periodCode = 3; // the period in tens of seconds; 0xFF for HOTP
    uint8_t algorithm = 0; // 0 SHA-1, 1 SHA-256, 2 SHA-512
    Bytes secret;
    std::string name;
    uint64_t counter = 0;
};

struct KeyState {
    Bytes pinHash; // the first 16 bytes of SHA-256 of the PIN; empty while no PIN is set
    Bytes pinCodePoints; // its length in Unicode code points, one byte
    unsigned pinRetries = 8;
    bool forcePinChange = false;
    std::vector<Credential> credentials;
    std::vector<Fingerprint> fingerprints;

    std::vector<OtpSlot> otpSlots;
    Bytes otpPin;
    unsigned otpRetries = 8;
    unsigned otpMaxRetries = 8;

    Bytes atsArea14; // the NFC chip's two ATS areas: a length byte followed by the text
    Bytes atsArea34;

    ~KeyState();
    // Wipes the FIDO application: PIN, credentials and fingerprints.
    void resetFido();
};

// Reads a state file written by saveState; false when it is missing or unreadable.
bool loadState(const std::string& path, KeyState& state);
bool saveState(const std::string& path, const KeyState& state);

} // namespace lumora
