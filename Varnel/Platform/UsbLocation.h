#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The USB port a device sits on, as one stable 64-bit value: the bus number in the top byte and
// the port chain from the root hub (at most seven tiers) one byte per tier below it. The same
// port gives the same value across re-plugging.
uint64_t encodeUsbLocation(unsigned bus, const std::vector<unsigned>& ports);

// Walks up from a device's sysfs directory to the USB device it belongs to (the first directory
// with both "busnum" and "devpath") and encodes its position; kUnknownLocation when there is none
// or its files do not parse.
uint64_t usbLocationFromSysfs(const std::filesystem::path& deviceDirectory);
