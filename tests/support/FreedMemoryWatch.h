#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// A secret no test or library holds by chance: 17 characters, printable so that it can be typed.
inline constexpr std::string_view kFreedMemoryMarker = "q7Vx2Lm9Kp4Zr8Tw3";

// Counts the heap blocks that the whole process frees while the watch lives and that still hold a
// marker, as bytes (UTF-8) or as UTF-16 text (Qt's strings). A secret wiped before its block is
// freed is not counted. One watch at a time.
//
// It also notes the blocks that hold the marker's characters spread: more than half of them, one
// after another in the marker's order, each a fixed number of bytes after the last (1 for bytes,
// 2 for UTF-16, the size of a record for an array of records, up to kMaxSpacing). Such a block
// holds a part of the secret that outlived its use: a string of the text so far, say.
class FreedMemoryWatch {
public:
    static constexpr size_t kMaxSpacing = 64;

    struct Spread {
        size_t blockSize;
        size_t characters; // of the marker, in order
        size_t spacing; // bytes from one to the next
    };

    // False in a build without AddressSanitizer, which has no hook on the freeing of memory.
    static bool available();

    // The marker is ASCII (or any bytes, for a binary secret), at most 64 of them.
    explicit FreedMemoryWatch(std::string_view marker = kFreedMemoryMarker);
    ~FreedMemoryWatch();
    FreedMemoryWatch(const FreedMemoryWatch&) = delete;
    FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

    // Blocks freed so far that held the marker, and the size of the largest of them.
    size_t blocksHolding() const;
    size_t largestBlockHolding() const;
    // The blocks freed so far that held the marker spread (the first 64 of them), with the longest
    // run each held; a block with the whole marker as bytes or UTF-16 is among them.
    std::vector<Spread> spreadBlocks() const;
};
