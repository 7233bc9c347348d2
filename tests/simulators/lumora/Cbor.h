#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The simulated key's own CBOR: the subset CTAP uses (integers, byte and text strings, arrays,
// maps, Booleans, null), definite lengths only. Encoding writes CTAP canonical form: map keys
// sorted by major type, then by encoded length, then by encoded bytes.
namespace lumora::cbor {

using Bytes = std::vector<uint8_t>;

struct Value {
    enum class Type { Unsigned, Negative, ByteString, Text, Array, Map, Bool, Null };

    Type type = Type::Null;
    uint64_t number = 0; // Unsigned: the value; Negative: n for the value -1 - n
    bool boolean = false;
    Bytes bytes;
    std::string text;
    std::vector<Value> items;
    std::vector<std::pair<Value, Value>> entries;
    // Where a decoded item sat in its input, so that a MAC can be checked over the exact bytes sent.
    size_t rawBegin = 0;
    size_t rawEnd = 0;

    static Value integer(int64_t v);
    static Value unsignedInt(uint64_t v);
    static Value byteString(Bytes b);
    static Value textString(std::string t);
    static Value boolean_(bool b);
    static Value array(std::vector<Value> items = {});
    static Value map();

    bool isUnsigned() const { return type == Type::Unsigned; }
    bool isInteger() const { return type == Type::Unsigned || type == Type::Negative; }
    bool isBytes() const { return type == Type::ByteString; }
    bool isText() const { return type == Type::Text; }
    bool isArray() const { return type == Type::Array; }
    bool isMap() const { return type == Type::Map; }
    bool isBool() const { return type == Type::Bool; }
    // The integer value when it fits a signed 64-bit integer.
    std::optional<int64_t> asInt() const;

    // Map look-up by integer or text key; null when absent or not a map.
    const Value* find(int64_t key) const;
    const Value* find(std::string_view key) const;

    Value& set(int64_t key, Value value);
    Value& set(std::string_view key, Value value);

    bool operator==(const Value& other) const;
};

Bytes encode(const Value& value);

enum class DecodeError { Malformed, TooDeep, TrailingBytes };

struct DecodeResult {
    std::optional<Value> value;
    DecodeError error = DecodeError::Malformed;
};

// Decodes exactly one item that fills the whole input; refuses indefinite lengths, tags, floats,
// duplicate map keys and nesting deeper than a CTAP message needs.
DecodeResult decode(const uint8_t* data, size_t size);
inline DecodeResult decode(const Bytes& data)
{
    return decode(data.data(), data.size());
}

} // namespace lumora::cbor
