#pragma once

#include "Platform/SecretBytes.h"

#include <cstddef>
#include <cstdint>

// The library's owned byte string: card records, key components, TLV values. Records may hold
// key material, so the bytes live in a SecretBytes and are wiped whenever they are replaced.
class DataObjectType {
public:
    DataObjectType() = default;
    DataObjectType(size_t length, const uint8_t* bytes) { Assign(length, bytes); }
    DataObjectType(const DataObjectType& other)
        : m_value(other.m_value.copy())
    {
    }
    DataObjectType& operator=(const DataObjectType& other);

    // Replaces the content with a new buffer of that length, filled with the bytes when given
    // and with zeros otherwise.
    void Assign(size_t length, const uint8_t* bytes);
    void Release() { m_value.clear(); }
    size_t Length() const { return m_value.size(); }
    // Null while empty.
    uint8_t* Data() { return m_value.empty() ? nullptr : m_value.data(); }
    const uint8_t* Data() const { return m_value.empty() ? nullptr : m_value.data(); }

private:
    SecretBytes m_value;
};

// Static helpers: attribute names for the log, BER-TLV reading and writing, a DER search,
// fixed-width text and byte reversal. No state.
class GlobalClass {
public:
    struct _tlvstruct {
        uint16_t tag = 0;
        size_t length = 0;
        uint8_t* value = nullptr;
        uint8_t filled = 0;
        _tlvstruct* nested = nullptr;
        uint8_t nestedCount = 0;
    };

    static const char* GetAttributeTypeToString(unsigned long type);

    // Reads one data object of a region of `remaining` bytes. Rewrites a bare one-byte length of
    // 0x80 or more in place into the form 81 L (the region's last byte falls out). Null when the
    // object does not fit the region.
    static uint8_t* GetTLV(uint8_t* object, size_t remaining, uint16_t* tag, size_t* length);
    static size_t ComputeLenLen(uint64_t length);
    static size_t FillTLVs(uint8_t* buffer, size_t length, _tlvstruct* entries, size_t count);
    static size_t BuildTLV(const _tlvstruct* entries, size_t count, uint16_t outerTag, uint8_t* output, size_t capacity,
        size_t* sizeNeeded);
    // Finds the next data object with the tag at or after *position (below end), entering A1 and 30
    // templates; copies it whole to output. Every length is bounded by end.
    static int GetDerTlv(const uint8_t* der, size_t* position, size_t end, uint8_t tag, DataObjectType* output);
    static void MemCpy_PadSpaces(uint8_t* destination, size_t width, const char* text);
    static void SwapEndian(uint8_t* buffer, size_t length);
};
