#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

struct HidTopLevelUsage {
    uint32_t usagePage = 0;
    uint32_t usage = 0;
};

// The usage page and usage of a HID report descriptor's first top-level collection; nothing when
// the descriptor is malformed or has no collection.
std::optional<HidTopLevelUsage> firstTopLevelUsage(const uint8_t* descriptor, size_t size);

inline constexpr uint32_t kFidoUsagePage = 0xF1D0;
inline constexpr uint32_t kFidoUsage = 0x01;

inline bool isFidoDescriptor(const uint8_t* descriptor, size_t size)
{
    const auto usage = firstTopLevelUsage(descriptor, size);
    return usage && usage->usagePage == kFidoUsagePage && usage->usage == kFidoUsage;
}
