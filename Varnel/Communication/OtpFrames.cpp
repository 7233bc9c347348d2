/*
 * Builds the byte frames of the OTP commands and reads the answer to a slot read. The command
 * builders gather their data and pass it to one of two frame functions, which share frameHeader as
 * the single check of command and length; a refused frame comes back empty. Frames with a PIN or a
 * slot secret are built in SecretBytes, the others in plain Bytes.
 */
#include "Communication/OtpFrames.h"

#include "Communication/Config.h"

#include <QByteArrayView>

#include <optional>
#include <string_view>

namespace {

constexpr size_t kMinPinLength = 2;
constexpr size_t kMaxPinLength = 16;
constexpr size_t kMaxFrameData = 0xFF;

// Counts code points, not bytes: continuation bytes have the form 10xxxxxx and are passed over, so
// C3 A9 counts as one character.
size_t utf8Characters(std::string_view text)
{
    size_t count = 0;
    for (const unsigned char c : text) {
        if ((c & 0xC0) != 0x80)
            ++count;
    }
    return count;
}

Bytes utf8Bytes(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return Bytes(utf8.begin(), utf8.end());
}

// D9, INS, 00, Lc; nothing when the command is unknown or the data do not fit.
std::optional<Bytes> frameHeader(uint8_t command, size_t dataSize)
{
    // Commands run from 0 to kOtpDeleteSlot without gaps, so one comparison covers them. 255 data
    // bytes still fit Lc; 256 would be cast to 0.
    if (command > kOtpDeleteSlot || dataSize > kMaxFrameData)
        return std::nullopt;
    return Bytes{0xD9, command, 0x00, static_cast<uint8_t>(dataSize)};
}

} // namespace

Bytes buildOtpFrame(uint8_t command, const Bytes& data)
{
    auto frame = frameHeader(command, data.size());
    if (!frame)
        return {};
    appendBytes(*frame, data);
    return std::move(*frame);
}

SecretBytes buildSecretOtpFrame(uint8_t command, const SecretBytes& data)
{
    auto header = frameHeader(command, data.size());
    if (!header)
        return {};
    // Only the header, which holds no secret, starts out as plain Bytes; the data go straight into
    // the secret buffer.
    SecretBytes frame(std::move(*header));
    frame.append(data);
    return frame;
}

std::shared_ptr<OtpSetting> OtpSetting::copy() const
{
    // Fields are copied one by one, so a field added to OtpSetting must be added here too.
    auto copied = std::make_shared<OtpSetting>();
    copied->type = type;
    copied->timePeriod = timePeriod;
    copied->numDigits = numDigits;
    copied->algorithm = algorithm;
    copied->secretCodeBaseX = secretCodeBaseX.copy();
    copied->name = name;
    return copied;
}

std::variant<SecretBytes, KyvOtp::KyvOtpError> buildInitOtpPinFrame(const SecretBytes& pin, uint8_t n)
{
    // The limits count characters while Lc counts bytes: 16 characters of 4 bytes plus the two n
    // bytes make 66, well within one frame.
    const size_t characters = utf8Characters(pin.text());
    if (characters < kMinPinLength || characters > kMaxPinLength)
        return KyvOtp::KyvOtpError::invalidPinLength(kMinPinLength, kMaxPinLength);
    SecretBytes data(Bytes{n, n});
    data.append(pin);
    return buildSecretOtpFrame(kOtpInitPin, data);
}

SecretBytes buildWriteOtpSlotFrame(uint8_t slot, const OtpSetting& setting)
{
    const BaseXResult decoded = Config::decode(setting.secretCodeBaseX);
    const SecretBytes* secret = std::get_if<SecretBytes>(&decoded);
    if (!secret)
        return {};
    // The period is sent in tens of seconds, so 30 goes out as 3; HOTP has no period and sends
    // 0xFF.
    const uint8_t period = setting.type == OtpType::totp ? static_cast<uint8_t>(setting.timePeriod / 10) : 0xFF;
    SecretBytes data(Bytes{slot, static_cast<uint8_t>(setting.type), 0x01, setting.numDigits, period,
        static_cast<uint8_t>(setting.algorithm)});
    data.append(*secret);
    return buildSecretOtpFrame(kOtpWriteSlot, data);
}

// The name has no terminator; it fills the data after the slot byte, so more than 254 UTF-8 bytes
// give an empty frame.
Bytes buildRenameOtpSlotFrame(uint8_t slot, const QString& name)
{
    Bytes data{slot};
    appendBytes(data, utf8Bytes(name));
    return buildOtpFrame(kOtpRenameSlot, data);
}

Bytes buildReadOtpSlotFrame(uint8_t slot)
{
    return buildOtpFrame(kOtpReadSlot, {slot});
}

Bytes totpTimeBytes(std::chrono::system_clock::time_point date)
{
    const auto seconds = std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
    // Unsigned conversion keeps the low 32 bits: 1700000000 is 6553F100 in hex and goes out as 65
    // 53 F1 00.
    const auto low = static_cast<uint32_t>(static_cast<uint64_t>(seconds));
    return {static_cast<uint8_t>(low >> 24), static_cast<uint8_t>(low >> 16), static_cast<uint8_t>(low >> 8),
        static_cast<uint8_t>(low)};
}

Bytes buildCalculateOtpFrame(uint8_t slot, bool isTotp, std::chrono::system_clock::time_point date)
{
    Bytes data{slot};
    if (isTotp)
        appendBytes(data, totpTimeBytes(date));
    return buildOtpFrame(kOtpCalculate, data);
}

SecretBytes buildOtpAdminAuthentication(const SecretBytes& adminKey)
{
    // The last byte announces 16 bytes, so the key must have exactly that length.
    SecretBytes command(Bytes{0x20, 0x00, 0x00, 0x10});
    command.append(adminKey);
    return command;
}

IoReturn parseOtpSlotAnswer(const Bytes& answer, OtpSetting& setting)
{
    // Reset first, so a failed read leaves defaults and not the values of a slot read earlier.
    setting = OtpSetting{};
    if (answer.size() == 2) {
        if (answer == Bytes{0x6A, 0x83})
            return kIOReturnNotFound;
        if (answer == Bytes{0x6A, 0x80} || answer[0] == 0x90)
            return kIOReturnOverrun;
        return kIOReturnError;
    }
    // 13 bytes before the name and 2 status bytes are the minimum, which means an empty name.
    if (answer.size() < 15)
        return kIOReturnError;
    if (answer[answer.size() - 2] != 0x90 || answer[answer.size() - 1] != 0x00)
        return kIOReturnError;
    setting.type = answer[8] != 0 ? OtpType::totp : OtpType::hotp;
    setting.numDigits = answer[10];
    // Any value other than 1 or 2 is taken as SHA-1.
    setting.algorithm = answer[12] == 2 ? HashAlgorithm::sha512
        : answer[12] == 1               ? HashAlgorithm::sha256
                                        : HashAlgorithm::sha1;
    const auto* name = reinterpret_cast<const char*>(answer.data() + 13);
    // An answer of 20 bytes holds a name of 5.
    const auto length = static_cast<qsizetype>(answer.size() - 15);
    // A name that is not valid UTF-8 stays empty, and the read still succeeds with the other
    // settings.
    if (QByteArrayView(name, length).isValidUtf8())
        setting.name = QString::fromUtf8(name, length);
    return kIOReturnSuccess;
}
