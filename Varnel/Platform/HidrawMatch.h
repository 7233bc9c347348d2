#pragma once

#include "Platform/Bytes.h"

#include <cstdint>
#include <string>

inline constexpr uint32_t kLumoraVendorId = 0x4D93;

// Whether a hidraw device is one of the maker's FIDO keys: its HID_ID (bus:vendor:product in
// hexadecimal, "0003:00004D93:00000001") names a USB device of the maker, and its report
// descriptor's first top-level collection is the FIDO usage page 0xF1D0, usage 1.
bool isLumoraFidoKey(const std::string& hidId, const Bytes& reportDescriptor);
