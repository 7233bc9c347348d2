#pragma once

#include "Platform/Bytes.h"

#include <string>

// Configuration values of the vendor channel, kept in the user's settings with fixed defaults.
// They are secrets of the keys: callers wipe their copies after use and never print them.
namespace VendorSettings {

// The 16-byte code that unlocks the NFC chip for an ATS rewrite ("vendor/chipUnlockCode", hex).
Bytes chipUnlockCode();
// The 16-byte value that starts the ATS write data ("vendor/atsWritePrefix", hex).
Bytes atsWritePrefix();
// The PIN an OTP reset gives the OTP application ("otp/defaultOtpPin", 8 digits).
std::string defaultOtpPin();

} // namespace VendorSettings
