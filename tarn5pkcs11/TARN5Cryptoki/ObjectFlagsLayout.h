#pragma once

#include <cstddef>

// Where each kind of token object keeps its count, its in-use bitmap and its change counter in the
// 157-byte object flags record (4129 record 1).
struct ObjectFlagsKind {
    size_t countByte;
    size_t bitmapByte;
    size_t bits;
    // Moved by every change of an object of the kind (made, destroyed or its record rewritten), in
    // the same write that changes the kind's bits: the card's marker of the kind's objects.
    size_t changeByte;
};

namespace ObjectFlagsLayout {
// The slot record keeps bytes 25 onward of the record (the counts, the bitmaps, the key counter).
constexpr size_t kCountsByte = 25;
constexpr size_t kRecordLength = 157;
// The first bytes, which every call reads (the slot record's tokenFlags): the layout version, the
// kinds' change counters (bytes 4 to 9, once reserved and zero), the serial and the counters.
constexpr size_t kTokenFlagsLength = 25;
constexpr size_t kVersionByte = 0;
constexpr size_t kSerialLengthByte = 12;
constexpr size_t kSerialByte = 13;
constexpr size_t kMemoryCounterByte = 23;

constexpr ObjectFlagsKind kCertificates{25, 32, 24, 4};
constexpr ObjectFlagsKind kPublicKeys{26, 35, 256, 5};
constexpr ObjectFlagsKind kPrivateKeys{27, 67, 200, 6};
constexpr ObjectFlagsKind kSecretKeys{28, 92, 56, 7};
constexpr ObjectFlagsKind kPublicData{29, 99, 224, 8};
constexpr ObjectFlagsKind kPrivateData{30, 127, 224, 9};
constexpr size_t kKindCount = 6;
} // namespace ObjectFlagsLayout
