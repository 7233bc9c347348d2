#include "Platform/HidReportDescriptor.h"

namespace {

constexpr uint8_t kTypeMain = 0;
constexpr uint8_t kTypeGlobal = 1;
constexpr uint8_t kTypeLocal = 2;
constexpr uint8_t kTagCollection = 0x0A;
constexpr uint8_t kTagUsagePage = 0x00;
constexpr uint8_t kTagUsage = 0x00;
constexpr uint8_t kLongItemPrefix = 0xFE;

} // namespace

std::optional<HidTopLevelUsage> firstTopLevelUsage(const uint8_t* descriptor, size_t size)
{
    uint32_t usagePage = 0;
    std::optional<HidTopLevelUsage> usage; // the first usage since the last main item
    size_t pos = 0;
    while (pos < size) {
        const uint8_t prefix = descriptor[pos];
        if (prefix == kLongItemPrefix) {
            if (pos + 1 >= size)
                return std::nullopt;
            pos += 3 + size_t{descriptor[pos + 1]};
            continue;
        }
        const size_t dataSize = (prefix & 0x03) == 3 ? 4 : (prefix & 0x03);
        if (pos + 1 + dataSize > size)
            return std::nullopt;
        uint32_t data = 0;
        for (size_t i = 0; i < dataSize; ++i)
            data |= uint32_t{descriptor[pos + 1 + i]} << (8 * i);
        const uint8_t type = (prefix >> 2) & 0x03;
        const uint8_t tag = prefix >> 4;
        pos += 1 + dataSize;

        if (type == kTypeGlobal && tag == kTagUsagePage) {
            usagePage = data;
        } else if (type == kTypeLocal && tag == kTagUsage && !usage) {
            // A four-byte usage carries its own usage page in its upper half.
            usage = dataSize == 4 ? HidTopLevelUsage{data >> 16, data & 0xFFFF} : HidTopLevelUsage{usagePage, data};
        } else if (type == kTypeMain && tag == kTagCollection) {
            // The first collection of a descriptor is a top-level one.
            return usage;
        } else if (type == kTypeMain) {
            usage.reset(); // local items end with each main item
        }
    }
    return std::nullopt;
}
