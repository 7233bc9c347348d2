#pragma once

#include <cstdint>
#include <string>

// Result codes of device operations, in the I/O style every key operation reports.
// The values are those of the well-known kernel I/O return codes; they print as signed decimals.
using IoReturn = int32_t;

inline constexpr IoReturn kIOReturnSuccess = 0;
inline constexpr IoReturn kIOReturnError = static_cast<IoReturn>(0xE00002BC);
inline constexpr IoReturn kIOReturnNoDevice = static_cast<IoReturn>(0xE00002C0);
inline constexpr IoReturn kIOReturnNotPrivileged = static_cast<IoReturn>(0xE00002C1);
inline constexpr IoReturn kIOReturnUnsupported = static_cast<IoReturn>(0xE00002C7);
inline constexpr IoReturn kIOReturnIOError = static_cast<IoReturn>(0xE00002CA);
inline constexpr IoReturn kIOReturnNotOpen = static_cast<IoReturn>(0xE00002CD);
inline constexpr IoReturn kIOReturnBusy = static_cast<IoReturn>(0xE00002D5);
inline constexpr IoReturn kIOReturnTimeout = static_cast<IoReturn>(0xE00002D6);
inline constexpr IoReturn kIOReturnPortExists = static_cast<IoReturn>(0xE00002DD);
inline constexpr IoReturn kIOReturnNotPermitted = static_cast<IoReturn>(0xE00002E2);
inline constexpr IoReturn kIOReturnOverrun = static_cast<IoReturn>(0xE00002E8);
inline constexpr IoReturn kIOReturnAborted = static_cast<IoReturn>(0xE00002EB);
inline constexpr IoReturn kIOReturnNotFound = static_cast<IoReturn>(0xE00002F0);
inline constexpr IoReturn kIOReturnInvalid = static_cast<IoReturn>(0xE0000001);

// The code as diagnostics print it: a signed decimal number ("-536870212" for kIOReturnError).
std::string ioReturnText(IoReturn code);
