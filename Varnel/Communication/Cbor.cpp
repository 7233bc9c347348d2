/*
 * Converts between CborValue trees and CBOR bytes. Encoding walks the tree recursively and starts
 * each item with writeHead, which picks the shortest form. Decoding moves one cursor over the
 * input, checks each length against the bytes left before using it, and yields either a whole
 * value or nothing. Maps are lists of pairs that keep their order and duplicates, so sorting
 * happens only while encoding: by encoded key bytes in encodeMapInto, by key kind and value in
 * encodeCanonicalCborMap.
 */
#include "Communication/Cbor.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace {

// The major type fills the top three bits of an item's first byte; the low five hold a small
// argument or the width of the one that follows.
enum MajorType : uint8_t {
    kUnsigned = 0,
    kNegative = 1,
    kByteString = 2,
    kTextString = 3,
    kArray = 4,
    kMap = 5,
    kTag = 6,
    kSimple = 7,
};

// The argument is a value, a length or a count. A byte string of 500 bytes starts with 59 01 F4:
// 0x40 for the type, 25 for a two-byte argument, then 0x01F4 with the high byte first.
void writeHead(Bytes& out, MajorType major, uint64_t argument)
{
    const uint8_t type = static_cast<uint8_t>(major << 5);
    if (argument < 24) {
        out.push_back(static_cast<uint8_t>(type | argument));
        return;
    }
    int width;
    if (argument <= 0xFF) {
        out.push_back(type | 24);
        width = 1;
    } else if (argument <= 0xFFFF) {
        out.push_back(type | 25);
        width = 2;
    } else if (argument <= 0xFFFFFFFF) {
        out.push_back(type | 26);
        width = 4;
    } else {
        out.push_back(type | 27);
        width = 8;
    }
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(argument >> shift));
}

// Declared ahead because maps and items encode each other recursively.
void encodeInto(Bytes& out, const CborValue& value, bool sortMapKeys);

void encodeMapInto(Bytes& out, const CborValue::Map& map, bool sortMapKeys)
{
    writeHead(out, kMap, map.size());
    if (!sortMapKeys) {
        for (const auto& [key, item] : map) {
            encodeInto(out, key, sortMapKeys);
            encodeInto(out, item, sortMapKeys);
        }
        return;
    }
    // Encode every key once, then order the pairs by those bytes.
    Bytes keys;
    // Offsets rather than pointers, since keys can move its storage as it grows.
    std::vector<std::pair<size_t, size_t>> spans; // offset and length of each encoded key
    spans.reserve(map.size());
    for (const auto& entry : map) {
        const size_t start = keys.size();
        encodeInto(keys, entry.first, sortMapKeys);
        spans.emplace_back(start, keys.size() - start);
    }
    std::vector<size_t> order(map.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // The keys 100, -1, 10 and "a" encode as 18 64, 20, 0A and 61 61, so they go out as 10, 100,
    // -1, "a". Equal keys keep their given order, and none is removed.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const auto* keyA = keys.data() + spans[a].first;
        const auto* keyB = keys.data() + spans[b].first;
        return std::lexicographical_compare(keyA, keyA + spans[a].second, keyB, keyB + spans[b].second);
    });
    for (size_t index : order) {
        // The key bytes are copied from the first pass, so only the value is encoded here.
        const uint8_t* key = keys.data() + spans[index].first;
        out.insert(out.end(), key, key + spans[index].second);
        encodeInto(out, map[index].second, sortMapKeys);
    }
}

void encodeInto(Bytes& out, const CborValue& value, bool sortMapKeys)
{
    switch (value.type()) {
    case CborValue::Type::Unsigned:
        writeHead(out, kUnsigned, *value.unsignedValue());
        break;
    case CborValue::Type::Negative:
        // The stored n stands for -1 - n and is written unchanged, so -7 is held as 6 and becomes
        // 0x26.
        writeHead(out, kNegative, value.negativeValue()->n);
        break;
    case CborValue::Type::ByteString: {
        const Bytes& bytes = *value.byteString();
        writeHead(out, kByteString, bytes.size());
        out.insert(out.end(), bytes.begin(), bytes.end());
        break;
    }
    case CborValue::Type::TextString: {
        const std::string& text = *value.textString();
        // The length counts bytes, not characters, and the text is written without a check of its
        // UTF-8.
        writeHead(out, kTextString, text.size());
        out.insert(out.end(), text.begin(), text.end());
        break;
    }
    case CborValue::Type::Array:
        writeHead(out, kArray, value.array()->size());
        for (const auto& item : *value.array())
            encodeInto(out, item, sortMapKeys);
        break;
    case CborValue::Type::Map:
        encodeMapInto(out, *value.map(), sortMapKeys);
        break;
    case CborValue::Type::Boolean:
        out.push_back(*value.boolean() ? 0xF5 : 0xF4);
        break;
    case CborValue::Type::Null:
        out.push_back(0xF6);
        break;
    }
}

// Reads from the caller's buffer without owning it, so the buffer must outlive the decoder.
// Decoded strings are copies. m_pos only moves forward and never passes m_end.
class Decoder {
public:
    Decoder(const uint8_t* data, size_t size)
        : m_pos(data)
        , m_end(data + size)
    {
    }

    std::optional<CborValue> decodeAll()
    {
        auto value = decodeItem(0);
        // The input must hold exactly one item: 01 decodes, 01 02 does not.
        if (!value || m_pos != m_end)
            return std::nullopt;
        return value;
    }

private:
    size_t remaining() const { return static_cast<size_t>(m_end - m_pos); }

    // Reads the head's argument; false for truncation, reserved values and indefinite lengths.
    bool readArgument(uint8_t info, uint64_t& argument)
    {
        if (info < 24) {
            argument = info;
            return true;
        }
        if (info > 27)
            return false;
        // 24, 25, 26 and 27 give widths of 1, 2, 4 and 8 bytes.
        const size_t width = size_t{1} << (info - 24);
        if (remaining() < width)
            return false;
        // Longer forms than needed are accepted: 18 05 reads as 5, though writeHead would write
        // 05.
        argument = 0;
        for (size_t i = 0; i < width; ++i)
            argument = argument << 8 | *m_pos++;
        return true;
    }

    std::optional<CborValue> decodeItem(int depth)
    {
        // The depth limit bounds the recursion on deeply nested input. The end check also covers
        // empty input and a container that stops early.
        if (depth >= kMaxCborDepth || m_pos == m_end)
            return std::nullopt;
        const uint8_t initial = *m_pos++;
        const auto major = static_cast<MajorType>(initial >> 5);
        const uint8_t info = initial & 0x1F;
        // Handled before readArgument because here the low bits select the value itself and not a
        // number.
        if (major == kSimple) {
            switch (info) {
            case 20:
                return CborValue(false);
            case 21:
                return CborValue(true);
            case 22:
                return CborValue();
            default:
                return std::nullopt; // undefined, floats, other simple values and break
            }
        }
        uint64_t argument = 0;
        if (!readArgument(info, argument))
            return std::nullopt;
        switch (major) {
        case kUnsigned:
            return CborValue(argument);
        case kNegative:
            return CborValue(CborValue::Negative{argument});
        case kByteString: {
            // Comparing with the bytes left, before any pointer is moved, keeps a huge length from
            // running past the buffer or causing a large allocation.
            if (argument > remaining())
                return std::nullopt;
            Bytes bytes(m_pos, m_pos + argument);
            m_pos += argument;
            return CborValue(std::move(bytes));
        }
        case kTextString: {
            if (argument > remaining())
                return std::nullopt;
            std::string text(reinterpret_cast<const char*>(m_pos), static_cast<size_t>(argument));
            m_pos += argument;
            return CborValue(std::move(text));
        }
        case kArray: {
            // Every item takes at least one byte: a larger count cannot be honest.
            if (argument > remaining())
                return std::nullopt;
            CborValue::Array items;
            // The check above also limits this reservation to the size of the input.
            items.reserve(static_cast<size_t>(argument));
            for (uint64_t i = 0; i < argument; ++i) {
                // One bad element discards the whole array, so no partial result gets out.
                auto item = decodeItem(depth + 1);
                if (!item)
                    return std::nullopt;
                items.push_back(std::move(*item));
            }
            return CborValue(std::move(items));
        }
        case kMap: {
            // A pair takes at least two bytes, so five remaining bytes allow two pairs. Halving
            // the remainder avoids the overflow that doubling the count could bring.
            if (argument > remaining() / 2)
                return std::nullopt;
            CborValue::Map pairs;
            pairs.reserve(static_cast<size_t>(argument));
            for (uint64_t i = 0; i < argument; ++i) {
                auto key = decodeItem(depth + 1);
                if (!key)
                    return std::nullopt;
                auto item = decodeItem(depth + 1);
                if (!item)
                    return std::nullopt;
                // Key order and duplicates are not checked; find later returns the first match.
                pairs.emplace_back(std::move(*key), std::move(*item));
            }
            return CborValue(std::move(pairs));
        }
        default:
            return std::nullopt; // tags
        }
    }

    const uint8_t* m_pos;
    const uint8_t* const m_end;
};

// Rank of a key's kind in the canonical request order; kinds that no request mixes share the
// last rank, which keeps the order a strict weak ordering.
int canonicalKeyRank(const CborValue& key)
{
    switch (key.type()) {
    case CborValue::Type::Unsigned:
        return 0;
    case CborValue::Type::Negative:
        return 1;
    case CborValue::Type::TextString:
        return 2;
    default:
        return 3;
    }
}

bool canonicalKeyLess(const CborValue& a, const CborValue& b)
{
    const int rankA = canonicalKeyRank(a);
    const int rankB = canonicalKeyRank(b);
    if (rankA != rankB)
        return rankA < rankB;
    switch (rankA) {
    case 0:
        // Numeric order equals the order of the encoded bytes here, because heads are
        // shortest-form with the high byte first.
        return *a.unsignedValue() < *b.unsignedValue();
    case 1:
        return a.negativeValue()->n < b.negativeValue()->n; // -1 before -2
    case 2:
        return *a.textString() < *b.textString();
    default:
        // Keys of the remaining kinds count as equal, so the stable sort leaves them in the
        // caller's order.
        return false;
    }
}

} // namespace

CborValue::CborValue(int64_t value)
{
    if (value >= 0)
        m_value = static_cast<uint64_t>(value);
    else
        m_value = Negative{static_cast<uint64_t>(-1 - value)};
}

std::optional<uint64_t> CborValue::unsignedValue() const
{
    if (const auto* value = std::get_if<uint64_t>(&m_value))
        return *value;
    return std::nullopt;
}

std::optional<CborValue::Negative> CborValue::negativeValue() const
{
    if (const auto* value = std::get_if<Negative>(&m_value))
        return *value;
    return std::nullopt;
}

// Both kinds of integer are narrowed to a signed value. An n of 2^63 - 1 still gives the smallest
// int64_t; anything larger, of either sign, gives none instead of wrapping.
std::optional<int64_t> CborValue::integerValue() const
{
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (const auto* value = std::get_if<uint64_t>(&m_value))
        return *value <= kMax ? std::optional<int64_t>(static_cast<int64_t>(*value)) : std::nullopt;
    if (const auto* negative = std::get_if<Negative>(&m_value))
        return negative->n <= kMax ? std::optional<int64_t>(-1 - static_cast<int64_t>(negative->n)) : std::nullopt;
    return std::nullopt;
}

std::optional<bool> CborValue::boolean() const
{
    if (const auto* value = std::get_if<bool>(&m_value))
        return *value;
    return std::nullopt;
}

// Searches linearly and returns a pointer into this map, so the result must not outlive it. Null
// means either no such key or a value that is not a map.
const CborValue* CborValue::find(const CborValue& key) const
{
    if (const auto* pairs = map()) {
        for (const auto& [candidate, value] : *pairs) {
            if (candidate == key)
                return &value;
        }
    }
    return nullptr;
}

Bytes encodeCbor(const CborValue& value, bool sortMapKeys)
{
    Bytes out;
    out.reserve(64);
    encodeInto(out, value, sortMapKeys);
    return out;
}

std::optional<CborValue> decodeCbor(const uint8_t* data, size_t size)
{
    // A null pointer with size zero passes this check and then fails in the decoder, as any empty
    // input does.
    if (data == nullptr && size != 0)
        return std::nullopt;
    return Decoder(data, size).decodeAll();
}

std::optional<CborValue> decodeCborMap(const Bytes& bytes)
{
    auto value = decodeCbor(bytes);
    if (!value || !value->map())
        return std::nullopt;
    return value;
}

Bytes encodeCanonicalCborMap(const CborValue::Map& map)
{
    // Sorting pointers leaves the caller's map untouched and avoids copying whole values.
    std::vector<const std::pair<CborValue, CborValue>*> pairs;
    pairs.reserve(map.size());
    for (const auto& entry : map)
        pairs.push_back(&entry);
    std::stable_sort(
        pairs.begin(), pairs.end(), [](const auto* a, const auto* b) { return canonicalKeyLess(a->first, b->first); });

    Bytes out;
    out.reserve(64);
    writeHead(out, kMap, map.size());
    for (const auto* entry : pairs) {
        encodeInto(out, entry->first, true);
        // A map directly under a key is ordered by this same function. Other values, including
        // arrays that contain maps, go through encodeInto, which sorts by encoded key bytes.
        if (const auto* nested = entry->second.map())
            appendBytes(out, encodeCanonicalCborMap(*nested));
        else
            encodeInto(out, entry->second, true);
    }
    return out;
}
