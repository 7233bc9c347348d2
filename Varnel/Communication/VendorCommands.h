#pragma once

#include "Platform/Bytes.h"
#include "Platform/IoReturn.h"
#include "Platform/SecretBytes.h"

#include <string>
#include <utility>

// Payloads and chip APDUs of the maker's vendor channel, and the reading of their answers.
namespace Vendor {

inline const Bytes kThd89Version{0x14, 0x01, 0x00, 0x00};
inline const Bytes kThm36Version{0x15, 0x00};
inline const Bytes kSerialNumber{0x14, 0x05, 0x00, 0x10};
inline const Bytes kFingerprintCounts{0x37, 0x00};
inline const Bytes kEndAtsRepair{0xDA, 0x00};

// The two ATS areas of the NFC chip.
inline constexpr uint8_t kAtsAreas[] = {0x14, 0x34};
// The family text an ATS area must name.
inline constexpr char kAtsFamily[] = "KYV VQD";

// A text answer (version, serial number): empty with the code when the exchange failed, empty
// with 0 when shorter than 3 bytes, else the bytes before the status word as UTF-8 (empty when
// they are not UTF-8). The status word itself is not looked at.
std::pair<std::string, IoReturn> textAnswer(const Bytes& answer, IoReturn result);

// 80 33 00 00 10 + the 16-byte unlock code.
SecretBytes buildChipUnlockApdu(const SecretBytes& unlockCode);
// 80 F2 00 P2 10.
Bytes buildAtsReadApdu(uint8_t area);
// 80 F1 00 P2 1E + the 16-byte prefix, 0C, "KYV VQD", the model digit as "%02X", "PKI", 00.
SecretBytes buildAtsWriteApdu(uint8_t area, uint8_t modelDigit, const SecretBytes& prefix);
// An area read back: at least 14 bytes, 90 00 at the end.
bool isAtsReadAnswer(const Bytes& answer);
// The 7 bytes after the length byte name the family.
bool atsAreaNamesFamily(const Bytes& answer);

} // namespace Vendor
