#pragma once

#include <cstddef>
#include <cstdint>

// Where each kind of token object keeps its count, its in-use bitmap and its change counter in the
// 157-byte object flags record (4129 record 1).
struct ObjectFlagsKind {
    size_t countByte;
    size_t bitmapByte;
    size_t bits;
    // Moved by every change of an object of the kind (made, destroyed or its record rewritten), in
    // the same write that changes the kind's bits. One byte: it comes round after 256 changes, so
    // it tells which kinds changed only together with the change sequence.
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

// The change sequence: 32 bits, big-endian, the high half in bytes 2 and 3 (the version word's low
// half, never read) and the low half in bytes 10 and 11; zero on cards written before it. Every
// write that moves kinds' change counters adds the number of counters it moved, so the sequence
// moves exactly as much as the six counters together: when the counters' moves, each read below
// 256, add up to less, a counter came round and any kind may have changed. It comes round itself
// only after 2^32 changes, far more writes than a card's memory endures.
constexpr size_t kSequenceHighByte = 2;
constexpr size_t kSequenceLowByte = 10;
constexpr size_t kFirstChangeByte = 4;

inline uint32_t ChangeSequence(const uint8_t* record)
{
    return uint32_t(record[kSequenceHighByte]) << 24 | uint32_t(record[kSequenceHighByte + 1]) << 16
        | uint32_t(record[kSequenceLowByte]) << 8 | record[kSequenceLowByte + 1];
}

inline void SetChangeSequence(uint8_t* record, uint32_t sequence)
{
    record[kSequenceHighByte] = static_cast<uint8_t>(sequence >> 24);
    record[kSequenceHighByte + 1] = static_cast<uint8_t>(sequence >> 16);
    record[kSequenceLowByte] = static_cast<uint8_t>(sequence >> 8);
    record[kSequenceLowByte + 1] = static_cast<uint8_t>(sequence);
}

constexpr ObjectFlagsKind kCertificates{25, 32, 24, 4};
constexpr ObjectFlagsKind kPublicKeys{26, 35, 256, 5};
constexpr ObjectFlagsKind kPrivateKeys{27, 67, 200, 6};
constexpr ObjectFlagsKind kSecretKeys{28, 92, 56, 7};
constexpr ObjectFlagsKind kPublicData{29, 99, 224, 8};
constexpr ObjectFlagsKind kPrivateData{30, 127, 224, 9};
constexpr size_t kKindCount = 6;

// The kind's index among the change counters (0 to 5, bytes 4 to 9).
constexpr size_t KindIndex(const ObjectFlagsKind& kind)
{
    return kind.changeByte - kFirstChangeByte;
}
} // namespace ObjectFlagsLayout
