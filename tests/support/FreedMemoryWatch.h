#pragma once

#include <cstddef>
#include <string_view>

// A secret no test or library holds by chance: 17 characters, printable so that it can be typed.
inline constexpr std::string_view kFreedMemoryMarker = "q7Vx2Lm9Kp4Zr8Tw3";

// Counts the heap blocks that the whole process frees while the watch lives and that still hold a
// marker, as bytes (UTF-8) or as UTF-16 text (Qt's strings). A secret wiped before its block is
// freed is not counted. One watch at a time.
class FreedMemoryWatch {
public:
    // False in a build without AddressSanitizer, which has no hook on the freeing of memory.
    static bool available();

    // The marker is ASCII, at most 64 characters.
    explicit FreedMemoryWatch(std::string_view marker = kFreedMemoryMarker);
    ~FreedMemoryWatch();
    FreedMemoryWatch(const FreedMemoryWatch&) = delete;
    FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

    // Blocks freed so far that held the marker, and the size of the largest of them.
    size_t blocksHolding() const;
    size_t largestBlockHolding() const;
};
