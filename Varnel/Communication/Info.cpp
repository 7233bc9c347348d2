/*
 * Turns the CBOR answer to authenticatorGetInfo into an Info and picks the PIN protocol from a
 * list. parseInfo decodes the whole payload first and gives up only there or when the top level is
 * no map. After that each integer key is looked up on its own, so one missing or mistyped entry
 * leaves its field alone and does not stop the others. The helpers above it hold the type checks
 * and skip unsuitable elements instead of failing.
 */
#include "Communication/Info.h"

#include "Communication/Cbor.h"

#include <algorithm>
#include <cctype>

namespace {

const CborValue* lookup(const CborValue& map, uint64_t key)
{
    return map.find(CborValue(key));
}

// Null, for an absent key, gives an empty list. Elements that are not text are skipped, so
// positions here need not match those in the array.
std::vector<std::string> texts(const CborValue* value)
{
    std::vector<std::string> result;
    if (const auto* array = value ? value->array() : nullptr) {
        for (const auto& element : *array) {
            if (const auto* text = element.textString())
                result.push_back(*text);
        }
    }
    return result;
}

std::vector<uint64_t> unsignedList(const CborValue* value)
{
    std::vector<uint64_t> result;
    if (const auto* array = value ? value->array() : nullptr) {
        for (const auto& element : *array) {
            if (const auto number = element.unsignedValue())
                result.push_back(*number);
        }
    }
    return result;
}

// A pair is kept only when both its key and its value are text.
std::map<std::string, std::string> textMap(const CborValue& value)
{
    std::map<std::string, std::string> result;
    if (const auto* map = value.map()) {
        for (const auto& [key, item] : *map) {
            if (key.textString() && item.textString())
                result.emplace(*key.textString(), *item.textString());
        }
    }
    return result;
}

// The decimal text of the CBOR negative integer -1 - n.
std::string negativeText(uint64_t n)
{
    // Here n + 1 would wrap to 0, and the value, -2^64, fits no 64-bit integer, so its text is
    // written out.
    if (n == UINT64_MAX)
        return "-18446744073709551616";
    std::string text = std::to_string(n + 1);
    text.insert(text.begin(), '-');
    return text;
}

// Leaves the field untouched when the key is absent or its value is not an unsigned integer, so
// the caller's default stands.
void readUnsigned(const CborValue& map, uint64_t key, uint64_t& field)
{
    if (const auto* value = lookup(map, key)) {
        if (const auto number = value->unsignedValue())
            field = *number;
    }
}

} // namespace

std::string formatAaguid(const std::string& hex)
{
    // The pieces below cover exactly 32 characters; a shorter text could make substr throw.
    // Whether they are hex digits is not checked.
    if (hex.size() != 32)
        return {};
    std::string lower = hex;
    std::transform(
        lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.substr(0, 8) + "-" + lower.substr(8, 4) + "-" + lower.substr(12, 4) + "-" + lower.substr(16, 4) + "-"
        + lower.substr(20, 12);
}

std::optional<ParsedInfo> parseInfo(const Bytes& payload)
{
    const auto decoded = decodeCbor(payload);
    if (!decoded || !decoded->map())
        return std::nullopt;
    const CborValue& map = *decoded;
    ParsedInfo parsed;
    Info& info = parsed.info;

    // Versions may be text or integers; integers are kept as decimal text, so 2 becomes "2" and a
    // negative with n = 6 becomes "-7".
    if (const auto* array = lookup(map, 0x01) ? lookup(map, 0x01)->array() : nullptr) {
        for (const auto& element : *array) {
            if (const auto* text = element.textString())
                info.versions.push_back(*text);
            else if (const auto number = element.unsignedValue())
                info.versions.push_back(std::to_string(*number));
            else if (const auto negative = element.negativeValue())
                info.versions.push_back(negativeText(negative->n));
        }
    }
    info.extensions = texts(lookup(map, 0x02));
    if (const auto* value = lookup(map, 0x03)) {
        // 16 bytes make the 32 hex digits that formatAaguid requires.
        if (const auto* bytes = value->byteString(); bytes && bytes->size() == 16)
            info.aaguid = formatAaguid(hexString(*bytes));
    }
    if (const auto* options = lookup(map, 0x04) ? lookup(map, 0x04)->map() : nullptr) {
        for (const auto& [key, item] : *options) {
            if (key.textString() && item.boolean())
                info.options.emplace(*key.textString(), *item.boolean());
        }
    }
    readUnsigned(map, 0x05, info.maxMsgSize);
    if (const auto* value = lookup(map, 0x06)) {
        // Set by the key's presence alone, even if its value is no array and the list stays empty,
        // so a caller can tell an absent list from an empty one.
        parsed.hasPinUvAuthProtocols = true;
        info.pinUvAuthProtocols = unsignedList(value);
    }
    readUnsigned(map, 0x07, info.maxCredentialCountInList);
    readUnsigned(map, 0x08, info.maxCredentialIdLength);
    info.transports = texts(lookup(map, 0x09));
    if (const auto* array = lookup(map, 0x0A) ? lookup(map, 0x0A)->array() : nullptr) {
        for (const auto& element : *array) {
            // textMap drops pairs with integer values; a map left with no pairs still adds an
            // empty element.
            if (element.map())
                info.algorithms.push_back(textMap(element));
        }
    }
    readUnsigned(map, 0x0B, info.maxSerializedLargeBlobArray);
    if (const auto* value = lookup(map, 0x0C)) {
        if (const auto flag = value->boolean())
            info.forcePINChange = *flag;
    }
    readUnsigned(map, 0x0D, info.minPINLength);
    readUnsigned(map, 0x0E, info.firmwareVersion);
    readUnsigned(map, 0x0F, info.maxCredBlobLength);
    readUnsigned(map, 0x10, info.maxRPIDsForSetMinPINLength);
    readUnsigned(map, 0x11, info.preferredPlatformUvAttempts);
    readUnsigned(map, 0x12, info.uvModality);
    if (const auto* value = lookup(map, 0x13))
        info.certifications = textMap(*value);
    readUnsigned(map, 0x14, info.remainingDiscoverableCredentials);
    info.vendorPrototypeConfigCommands = unsignedList(lookup(map, 0x15));
    return parsed;
}

// Two is looked for first, so list order does not matter: {1, 2} and {2, 1} both give two, and {3}
// gives none.
PinProtocol choosePinProtocol(const std::vector<uint64_t>& listed)
{
    if (std::find(listed.begin(), listed.end(), 2) != listed.end())
        return PinProtocol::two;
    if (std::find(listed.begin(), listed.end(), 1) != listed.end())
        return PinProtocol::one;
    return PinProtocol::none;
}
