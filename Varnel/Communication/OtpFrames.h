#pragma once

#include "Platform/Bytes.h"
#include "Platform/IoReturn.h"
#include "Platform/SecretBytes.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

// The OTP application's frames, carried by the vendor channel: D9, INS, 00, Lc, data.

enum class OtpType : uint8_t { hotp = 0, totp = 1 };
enum class HashAlgorithm : uint8_t { sha1 = 0, sha256 = 1, sha512 = 2 };

// One slot's settings. Held by reference (shared pointer); copy() makes an independent one.
class OtpSetting {
public:
    OtpType type = OtpType::totp;
    uint16_t timePeriod = 30;
    uint8_t numDigits = 6;
    HashAlgorithm algorithm = HashAlgorithm::sha1;
    SecretBytes secretCodeBaseX; // as the user typed it (UTF-8), Base32 or Base64
    QString name;

    std::shared_ptr<OtpSetting> copy() const;
};

namespace KyvOtp {

struct KyvOtpError {
    enum class Kind { invalidPinLength };
    Kind kind = Kind::invalidPinLength;
    unsigned min = 0;
    unsigned max = 0;

    static KyvOtpError invalidPinLength(unsigned min, unsigned max) { return {Kind::invalidPinLength, min, max}; }
    bool operator==(const KyvOtpError&) const = default;
};

} // namespace KyvOtp

// Frame command indexes (each is also the INS byte).
enum OtpCommand : uint8_t {
    kOtpInitPin = 0,
    kOtpWriteSlot = 1,
    kOtpRenameSlot = 2,
    kOtpReadSlot = 3,
    kOtpCalculate = 4,
    kOtpVerifyPin = 5,
    kOtpSetPin = 6,
    kOtpDeleteSlot = 7,
};
// The slot number that stands for every slot (read the list, delete all).
inline constexpr uint8_t kOtpAllSlots = 0xFF;

// The frame for a command; empty when the command is unknown or the data do not fit the one-byte
// length field, so that no corrupt frame ever goes out.
Bytes buildOtpFrame(uint8_t command, const Bytes& data);
// The same for data that are secret: the frame is one too.
SecretBytes buildSecretOtpFrame(uint8_t command, const SecretBytes& data);
// n, n, then the PIN's UTF-8 bytes; the PIN must have 2 to 16 characters.
std::variant<SecretBytes, KyvOtp::KyvOtpError> buildInitOtpPinFrame(const SecretBytes& pin, uint8_t n);
// The secret decoded as Base32 or Base64; empty bytes when it does not decode.
SecretBytes buildWriteOtpSlotFrame(uint8_t slot, const OtpSetting& setting);
Bytes buildRenameOtpSlotFrame(uint8_t slot, const QString& name);
Bytes buildReadOtpSlotFrame(uint8_t slot);
Bytes buildCalculateOtpFrame(uint8_t slot, bool isTotp, std::chrono::system_clock::time_point date);
// Whole seconds since 1970 (rounded down), low 32 bits, big-endian.
Bytes totpTimeBytes(std::chrono::system_clock::time_point date);
// 20 00 00 10 and the administrator key.
SecretBytes buildOtpAdminAuthentication(const SecretBytes& adminKey);

// The answer to reading one slot, into a default setting: 6A 83 not found, 6A 80 or another
// 90 xx out of range (overrun), other short answers an error; 15 bytes or more ending 90 00
// give type, digits, algorithm and name.
IoReturn parseOtpSlotAnswer(const Bytes& answer, OtpSetting& setting);
