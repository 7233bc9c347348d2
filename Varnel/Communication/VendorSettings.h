#pragma once

#include "Platform/SecretBytes.h"

// Configuration values of the vendor channel, kept in the user's settings with fixed defaults.
// They are secrets of the keys, so they come as SecretBytes and are never printed.
namespace VendorSettings {

// The 16-byte code that unlocks the NFC chip for an ATS rewrite ("vendor/chipUnlockCode", hex).
SecretBytes chipUnlockCode();
// The 16-byte value that starts the ATS write data ("vendor/atsWritePrefix", hex).
SecretBytes atsWritePrefix();
// The PIN an OTP reset gives the OTP application ("otp/defaultOtpPin", 8 digits), as UTF-8.
SecretBytes defaultOtpPin();

} // namespace VendorSettings
