/*
 * Tests the cheap identity text first, and parses the report descriptor only when bus and vendor
 * fit.
 */
#include "Platform/HidrawMatch.h"

#include "Platform/HidReportDescriptor.h"

#include <cstdlib>
#include <sstream>

namespace {

constexpr unsigned long kBusUsb = 0x03;

bool parseHex(const std::string& text, unsigned long& value)
{
    // Eight hexadecimal digits are 32 bits, so the value cannot overflow.
    if (text.empty() || text.size() > 8)
        return false;
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 16);
    // The whole text must be consumed: "4D93" passes, "4D93x" does not.
    return end && *end == '\0';
}

} // namespace

bool isLumoraFidoKey(const std::string& hidId, const Bytes& reportDescriptor)
{
    std::stringstream parts(hidId);
    std::string bus;
    std::string vendor;
    unsigned long busValue = 0;
    unsigned long vendorValue = 0;
    // The product part is never read.
    if (!std::getline(parts, bus, ':') || !std::getline(parts, vendor, ':') || !parseHex(bus, busValue)
        || !parseHex(vendor, vendorValue))
        return false;
    return busValue == kBusUsb && vendorValue == kLumoraVendorId
        && isFidoDescriptor(reportDescriptor.data(), reportDescriptor.size());
}
