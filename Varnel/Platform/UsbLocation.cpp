/*
 * A device's place in the USB tree becomes one number, read from the text files that sysfs keeps
 * per device. The search climbs from the resolved device path, and once both files are found, any
 * malformed content ends it instead of letting it climb further.
 */
#include "Platform/UsbLocation.h"

#include "Platform/HidDevice.h"

#include <fstream>
#include <sstream>

namespace {

constexpr size_t kMaxTiers = 7;

bool readLine(const std::filesystem::path& file, std::string& line)
{
    std::ifstream in(file);
    return static_cast<bool>(std::getline(in, line));
}

bool parseNumber(const std::string& text, unsigned& value)
{
    // Three digits at most keep the sum from overflowing before the range check: "12" gives 12,
    // "256" and "1a" are refused.
    if (text.empty() || text.size() > 3)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 255;
}

} // namespace

uint64_t encodeUsbLocation(unsigned bus, const std::vector<unsigned>& ports)
{
    // Bus 1 with ports 2, 3 and 1 gives 0x0102030100000000; unused tiers stay zero.
    uint64_t location = uint64_t{bus & 0xFF} << 56;
    for (size_t tier = 0; tier < ports.size() && tier < kMaxTiers; ++tier)
        location |= uint64_t{ports[tier] & 0xFF} << (48 - 8 * tier);
    return location;
}

uint64_t usbLocationFromSysfs(const std::filesystem::path& deviceDirectory)
{
    std::error_code error;
    // Links are resolved first, since parent_path works on the path's text and would otherwise
    // climb from the link's location.
    std::filesystem::path directory = std::filesystem::canonical(deviceDirectory, error);
    if (error)
        return kUnknownLocation;
    for (; !directory.empty() && directory != directory.root_path(); directory = directory.parent_path()) {
        std::string busText;
        std::string devpath;
        if (!readLine(directory / "busnum", busText) || !readLine(directory / "devpath", devpath))
            continue;
        unsigned bus = 0;
        if (!parseNumber(busText, bus))
            return kUnknownLocation;
        // devpath is the port chain below the root hub, "2" or "2.3.1"; a root hub has "0".
        std::vector<unsigned> ports;
        std::stringstream chain(devpath);
        for (std::string part; std::getline(chain, part, '.');) {
            unsigned port = 0;
            // Port 0 is refused, which also rules out root hubs.
            if (!parseNumber(part, port) || port == 0)
                return kUnknownLocation;
            ports.push_back(port);
        }
        if (ports.empty() || ports.size() > kMaxTiers)
            return kUnknownLocation;
        return encodeUsbLocation(bus, ports);
    }
    return kUnknownLocation;
}
