/*
 * Converts between Value trees and CBOR bytes. encode() walks a tree recursively and sorts each
 * map's entries by their encoded keys, so the order in which set() was called does not show in the
 * output. decode() runs a recursive Decoder over a buffer with one shared read position and
 * accepts exactly one item that fills the buffer. It takes a subset of CBOR: integers, strings,
 * arrays, maps, booleans and null, with definite lengths only.
 */
#include "Cbor.h"

#include <algorithm>

namespace lumora::cbor {

namespace {

// The outermost item has depth 0, so an item may sit inside at most ten nested containers.
constexpr int kMaxDepth = 10;

// Writes the major type in the top three bits and the value in the shortest form that holds it.
// For example, 5 with major type 0 is the single byte 05, while 500 needs two bytes and becomes 19
// 01 F4, most significant byte first.
void writeHead(Bytes& out, uint8_t major, uint64_t value)
{
    const uint8_t type = static_cast<uint8_t>(major << 5);
    if (value < 24) {
        out.push_back(static_cast<uint8_t>(type | value));
        return;
    }
    int length = 8;
    uint8_t info = 27;
    if (value <= 0xFF) {
        length = 1;
        info = 24;
    } else if (value <= 0xFFFF) {
        length = 2;
        info = 25;
    } else if (value <= 0xFFFFFFFF) {
        length = 4;
        info = 26;
    }
    out.push_back(static_cast<uint8_t>(type | info));
    for (int i = length - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void encodeInto(Bytes& out, const Value& value)
{
    switch (value.type) {
    case Value::Type::Unsigned:
        writeHead(out, 0, value.number);
        break;
    case Value::Type::Negative:
        // number already holds n for the value -1 - n, which is the form CBOR stores, so it is
        // written unchanged.
        writeHead(out, 1, value.number);
        break;
    case Value::Type::ByteString:
        writeHead(out, 2, value.bytes.size());
        out.insert(out.end(), value.bytes.begin(), value.bytes.end());
        break;
    case Value::Type::Text:
        writeHead(out, 3, value.text.size());
        out.insert(out.end(), value.text.begin(), value.text.end());
        break;
    case Value::Type::Array:
        writeHead(out, 4, value.items.size());
        for (const Value& item : value.items)
            encodeInto(out, item);
        break;
    case Value::Type::Map: {
        // Keys are encoded before sorting because the order is defined on their bytes.
        std::vector<std::pair<Bytes, Bytes>> pairs;
        pairs.reserve(value.entries.size());
        for (const auto& [key, item] : value.entries)
            pairs.emplace_back(encode(key), encode(item));
        // Orders by first byte, then by length, then bytewise. Thus 10 (0A) comes before 100 (18
        // 64), and that before -1 (20). Reading first[0] is valid because every encoded value has
        // at least one byte.
        std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
            if (a.first[0] != b.first[0])
                return a.first[0] < b.first[0];
            if (a.first.size() != b.first.size())
                return a.first.size() < b.first.size();
            return a.first < b.first;
        });
        writeHead(out, 5, pairs.size());
        for (const auto& [key, item] : pairs) {
            out.insert(out.end(), key.begin(), key.end());
            out.insert(out.end(), item.begin(), item.end());
        }
        break;
    }
    case Value::Type::Bool:
        out.push_back(value.boolean ? 0xF5 : 0xF4);
        break;
    case Value::Type::Null:
        out.push_back(0xF6);
        break;
    }
}

// Reads from a buffer it does not own. m_pos never passes m_size, so m_size - m_pos cannot wrap,
// and the length checks compare against that difference instead of adding an untested length to
// m_pos.
class Decoder {
public:
    Decoder(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    std::optional<Value> item(int depth)
    {
        // The flag outlives the failed return through all the callers, so decode() can tell this
        // case from malformed input.
        if (depth > kMaxDepth) {
            m_tooDeep = true;
            return std::nullopt;
        }
        const size_t begin = m_pos;
        if (m_pos >= m_size)
            return std::nullopt;
        const uint8_t initial = m_data[m_pos++];
        const uint8_t major = initial >> 5;
        const uint8_t info = initial & 0x1F;
        Value value;
        if (major == 7) {
            switch (info) {
            case 20:
                value = Value::boolean_(false);
                break;
            case 21:
                value = Value::boolean_(true);
                break;
            case 22:
                // A default Value is null.
                value = Value{};
                break;
            default:
                return std::nullopt; // floats, undefined, break, other simple values
            }
        } else {
            const auto argument = readArgument(info);
            if (!argument)
                return std::nullopt;
            switch (major) {
            case 0:
                value = Value::unsignedInt(*argument);
                break;
            case 1:
                value.type = Value::Type::Negative;
                value.number = *argument;
                break;
            case 2:
            case 3: {
                // Must come before the pointer arithmetic below, since the length comes from the
                // input and can be as large as 64 bits allow.
                if (*argument > m_size - m_pos)
                    return std::nullopt;
                const auto* start = m_data + m_pos;
                m_pos += static_cast<size_t>(*argument);
                if (major == 2)
                    value = Value::byteString(Bytes(start, start + *argument));
                else
                    value = Value::textString(std::string(reinterpret_cast<const char*>(start), *argument));
                break;
            }
            case 4: {
                value = Value::array();
                if (*argument > m_size - m_pos) // every item needs at least one byte
                    return std::nullopt;
                for (uint64_t i = 0; i < *argument; ++i) {
                    auto element = item(depth + 1);
                    if (!element)
                        return std::nullopt;
                    value.items.push_back(std::move(*element));
                }
                break;
            }
            case 5: {
                value = Value::map();
                // Each pair needs at least two bytes, so with 5 bytes left a count above 2 is
                // refused. Dividing the rest avoids the overflow that doubling a huge count could
                // cause.
                if (*argument > (m_size - m_pos) / 2)
                    return std::nullopt;
                for (uint64_t i = 0; i < *argument; ++i) {
                    auto key = item(depth + 1);
                    if (!key)
                        return std::nullopt;
                    auto element = item(depth + 1);
                    if (!element)
                        return std::nullopt;
                    // A repeated key makes the whole input malformed. The comparison leaves out
                    // the raw offsets, which differ between two copies of the same key.
                    for (const auto& existing : value.entries)
                        if (existing.first == *key)
                            return std::nullopt;
                    value.entries.emplace_back(std::move(*key), std::move(*element));
                }
                break;
            }
            default:
                return std::nullopt; // tags
            }
        }
        // Set last, because the assignments above replace the whole value. The offsets count from
        // the start of the buffer and cover the item with its head, so a caller can find the bytes
        // as received; encoding again might order a map differently.
        value.rawBegin = begin;
        value.rawEnd = m_pos;
        return value;
    }

    bool atEnd() const { return m_pos == m_size; }
    bool tooDeep() const { return m_tooDeep; }

private:
    // Values below 24 sit in the head itself. Codes 24 to 27 mean 1, 2, 4 or 8 following bytes:
    // after 19, the bytes 01 F4 give (1 << 8) | F4 = 500.
    std::optional<uint64_t> readArgument(uint8_t info)
    {
        if (info < 24)
            return info;
        if (info > 27)
            return std::nullopt; // reserved and indefinite lengths
        const size_t length = size_t(1) << (info - 24);
        if (length > m_size - m_pos)
            return std::nullopt;
        uint64_t value = 0;
        for (size_t i = 0; i < length; ++i)
            value = (value << 8) | m_data[m_pos++];
        return value;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_tooDeep = false;
};

} // namespace

Value Value::integer(int64_t v)
{
    Value value;
    if (v >= 0) {
        value.type = Type::Unsigned;
        value.number = static_cast<uint64_t>(v);
    } else {
        value.type = Type::Negative;
        // -7 is stored as 6. Computing -1 - v also works for INT64_MIN, which becomes INT64_MAX,
        // whereas -v would overflow.
        value.number = static_cast<uint64_t>(-1 - v);
    }
    return value;
}

Value Value::unsignedInt(uint64_t v)
{
    Value value;
    value.type = Type::Unsigned;
    value.number = v;
    return value;
}

Value Value::byteString(Bytes b)
{
    Value value;
    value.type = Type::ByteString;
    value.bytes = std::move(b);
    return value;
}

Value Value::textString(std::string t)
{
    Value value;
    value.type = Type::Text;
    value.text = std::move(t);
    return value;
}

Value Value::boolean_(bool b)
{
    Value value;
    value.type = Type::Bool;
    value.boolean = b;
    return value;
}

Value Value::array(std::vector<Value> items)
{
    Value value;
    value.type = Type::Array;
    value.items = std::move(items);
    return value;
}

Value Value::map()
{
    Value value;
    value.type = Type::Map;
    return value;
}

// Reverses integer(): a Negative holding 6 gives -7. Numbers beyond the int64_t range on either
// side give nullopt instead of wrapping.
std::optional<int64_t> Value::asInt() const
{
    if (type == Type::Unsigned && number <= uint64_t(INT64_MAX))
        return static_cast<int64_t>(number);
    if (type == Type::Negative && number <= uint64_t(INT64_MAX))
        return -1 - static_cast<int64_t>(number);
    return std::nullopt;
}

// A value that is not a map gives nullptr just like a missing key. The result points into this
// map's entries, so it must not be used after the map is gone.
const Value* Value::find(int64_t key) const
{
    if (type != Type::Map)
        return nullptr;
    for (const auto& [k, v] : entries)
        if (k.isInteger() && k.asInt() == key)
            return &v;
    return nullptr;
}

const Value* Value::find(std::string_view key) const
{
    if (type != Type::Map)
        return nullptr;
    for (const auto& [k, v] : entries)
        if (k.isText() && k.text == key)
            return &v;
    return nullptr;
}

// Appends without looking for an existing key: setting one twice would encode both, while find()
// returns the first. Start from Value::map(), because the type is not changed here and the encoder
// writes entries only for maps.
Value& Value::set(int64_t key, Value value)
{
    entries.emplace_back(integer(key), std::move(value));
    return *this;
}

Value& Value::set(std::string_view key, Value value)
{
    entries.emplace_back(textString(std::string(key)), std::move(value));
    return *this;
}

// Compares the content and leaves out rawBegin and rawEnd, so a decoded value can equal one built
// in code.
bool Value::operator==(const Value& other) const
{
    return type == other.type && number == other.number && boolean == other.boolean && bytes == other.bytes
        && text == other.text && items == other.items && entries == other.entries;
}

Bytes encode(const Value& value)
{
    Bytes out;
    encodeInto(out, value);
    return out;
}

// result.value is filled only on success. Bytes left over after a complete item are an error of
// their own, so a caller with several items in a row cannot decode them one by one with this.
DecodeResult decode(const uint8_t* data, size_t size)
{
    Decoder decoder(data, size);
    DecodeResult result;
    auto value = decoder.item(0);
    if (!value) {
        result.error = decoder.tooDeep() ? DecodeError::TooDeep : DecodeError::Malformed;
        return result;
    }
    if (!decoder.atEnd()) {
        result.error = DecodeError::TrailingBytes;
        return result;
    }
    result.value = std::move(value);
    return result;
}

} // namespace lumora::cbor
