#pragma once

#include <cstddef>

// Where each kind of token object keeps its count and its in-use bitmap in the 157-byte object
// flags record (4129 record 1).
struct ObjectFlagsKind {
    size_t countByte;
    size_t bitmapByte;
    size_t bits;
};

namespace ObjectFlagsLayout {
// The slot record keeps bytes 25 onward of the record (the counts, the bitmaps, the key counter).
constexpr size_t kCountsByte = 25;
constexpr size_t kRecordLength = 157;
constexpr size_t kMemoryCounterByte = 23;

constexpr ObjectFlagsKind kCertificates{25, 32, 24};
constexpr ObjectFlagsKind kPublicKeys{26, 35, 256};
constexpr ObjectFlagsKind kPrivateKeys{27, 67, 200};
constexpr ObjectFlagsKind kSecretKeys{28, 92, 56};
constexpr ObjectFlagsKind kPublicData{29, 99, 224};
constexpr ObjectFlagsKind kPrivateData{30, 127, 224};
} // namespace ObjectFlagsLayout
