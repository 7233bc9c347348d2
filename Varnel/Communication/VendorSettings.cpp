/*
 * Reads the channel's secrets from QSettings anew on each call, so a changed setting counts from
 * the next call. The two hex values share one path that decodes, checks the size and falls back to
 * a built-in value, while the PIN is taken as plain text. Each path wipes the byte array it worked
 * from before returning.
 */
#include "Communication/VendorSettings.h"

#include "Platform/QtWipe.h"

#include <QSettings>

namespace {

// Shared with the simulated key's defaults.
constexpr char kDefaultChipUnlockCode[] = "4B59564E4643554E4C4F434B30303031";
constexpr char kDefaultAtsWritePrefix[] = "10788002A0000003080000100001FF00";
constexpr char kDefaultOtpPin[] = "47158293";
constexpr size_t kSecretLength = 16;

// A stored value that is not 16 bytes of hex is ignored in favour of the default.
SecretBytes sixteenBytes(const char* key, const char* fallback)
{
    QByteArray text = QSettings().value(key, QString::fromLatin1(fallback)).toString().toLatin1();
    SecretBytes value(hexToBytes(std::string_view(text.constData(), static_cast<size_t>(text.size()))));
    // Measured before the wipe. Exactly 32 characters must give the 16 bytes, so hex with extra
    // characters falls back to the default too.
    const bool whole = static_cast<size_t>(text.size()) == 2 * kSecretLength;
    wipeBytes(text);
    if (value.size() == kSecretLength && whole)
        return value;
    return SecretBytes(hexToBytes(fallback));
}

} // namespace

namespace VendorSettings {

SecretBytes chipUnlockCode()
{
    return sixteenBytes("vendor/chipUnlockCode", kDefaultChipUnlockCode);
}

SecretBytes atsWritePrefix()
{
    return sixteenBytes("vendor/atsWritePrefix", kDefaultAtsWritePrefix);
}

SecretBytes defaultOtpPin()
{
    QByteArray pin = QSettings().value("otp/defaultOtpPin", QString::fromLatin1(kDefaultOtpPin)).toString().toUtf8();
    SecretBytes value(reinterpret_cast<const uint8_t*>(pin.constData()), static_cast<size_t>(pin.size()));
    wipeBytes(pin);
    return value;
}

} // namespace VendorSettings
