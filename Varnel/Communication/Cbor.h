#pragma once

#include "Platform/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// One CBOR data item. CTAP2 requests are built, and answers read, as trees of these.
class CborValue {
public:
    // A negative integer holds n for the value -1 - n, so the whole CBOR range fits.
    struct Negative {
        uint64_t n;
        bool operator==(const Negative&) const = default;
    };
    struct Null {
        bool operator==(const Null&) const = default;
    };
    using Array = std::vector<CborValue>;
    // Pairs in the order they were written or decoded; lookups go through find().
    using Map = std::vector<std::pair<CborValue, CborValue>>;

    enum class Type { Unsigned, Negative, ByteString, TextString, Array, Map, Boolean, Null };

    CborValue()
        : m_value(Null{})
    {
    }
    CborValue(uint64_t value)
        : m_value(value)
    {
    }
    CborValue(int value)
        : CborValue(static_cast<int64_t>(value))
    {
    }
    CborValue(int64_t value);
    CborValue(Negative value)
        : m_value(value)
    {
    }
    CborValue(Bytes value)
        : m_value(std::move(value))
    {
    }
    CborValue(std::string value)
        : m_value(std::move(value))
    {
    }
    CborValue(const char* value)
        : m_value(std::string(value))
    {
    }
    CborValue(bool value)
        : m_value(value)
    {
    }
    CborValue(Array value)
        : m_value(std::move(value))
    {
    }
    CborValue(Map value)
        : m_value(std::move(value))
    {
    }

    Type type() const { return static_cast<Type>(m_value.index()); }

    // Each accessor answers nothing when the item is of another kind.
    std::optional<uint64_t> unsignedValue() const;
    std::optional<Negative> negativeValue() const;
    // Either integer kind as a signed value; nothing when it does not fit in 64 bits.
    std::optional<int64_t> integerValue() const;
    const Bytes* byteString() const { return std::get_if<Bytes>(&m_value); }
    const std::string* textString() const { return std::get_if<std::string>(&m_value); }
    const Array* array() const { return std::get_if<Array>(&m_value); }
    const Map* map() const { return std::get_if<Map>(&m_value); }
    std::optional<bool> boolean() const;
    bool isNull() const { return type() == Type::Null; }

    // The value stored under key when this is a map; the first one when a key repeats.
    const CborValue* find(const CborValue& key) const;

    bool operator==(const CborValue&) const = default;

private:
    // The order of the alternatives follows Type.
    std::variant<uint64_t, Negative, Bytes, std::string, Array, Map, bool, Null> m_value;
};

// Encodes one item in definite-length form with integers in their shortest form. With sorting,
// every map inside the item is written with its keys ordered by their encoded bytes.
Bytes encodeCbor(const CborValue& value, bool sortMapKeys = true);

// Decodes exactly one item. Fails on truncated input, lengths beyond the input, nesting deeper
// than kMaxCborDepth, trailing bytes, indefinite lengths, tags and floating-point or unassigned
// simple values, none of which a CTAP2 answer carries.
std::optional<CborValue> decodeCbor(const uint8_t* data, size_t size);
inline std::optional<CborValue> decodeCbor(const Bytes& bytes)
{
    return decodeCbor(bytes.data(), bytes.size());
}
// Decodes exactly one item as decodeCbor does, and only a map: the form of every CTAP2 answer.
std::optional<CborValue> decodeCborMap(const Bytes& bytes);

inline constexpr int kMaxCborDepth = 32;

// The encoding through which every CTAP2 request map is built: keys ordered unsigned integers
// ascending, then negative integers by descending value (-1, -2, ...), then text strings in
// plain character order; nested map values are ordered the same way, everything else (arrays
// and the maps inside them) by encodeCbor.
Bytes encodeCanonicalCborMap(const CborValue::Map& map);
