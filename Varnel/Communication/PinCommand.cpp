/*
 * Builds clientPIN requests and reads the answers back out of their CBOR maps. The builders differ
 * in the subcommand number under key 2 and in the further keys they fill, and request() does the
 * encoding for each. The parsers look up one key at a time and check the kind of its value, so a
 * field of the wrong kind counts as absent. Requests and answers number their keys separately: key
 * 3 is the platform key going out and the PIN retry counter coming back.
 */
#include "Communication/PinCommand.h"

#include "Communication/Diagnostics.h"

#include <string>

namespace {

Bytes request(const CborValue::Map& map)
{
    // The buffer starts as the single byte 0x06, and the encoded map follows directly with no
    // length between them.
    Bytes out{PinCommand::kClientPin};
    appendBytes(out, encodeCanonicalCborMap(map));
    return out;
}

CborValue protocolValue(PinProtocol protocol)
{
    return CborValue(rawValue(protocol));
}

CborValue permissionValue(Permission permission)
{
    // Widening the 8-bit enum gives an unsigned CBOR integer, so BioEnrollment goes out as 8.
    return CborValue(static_cast<uint64_t>(permission));
}

} // namespace

namespace PinCommand {

CborValue coseKey(const KeyAgreement& key)
{
    return CborValue(CborValue::Map{
        {CborValue(uint64_t{1}), CborValue(key.type)},
        {CborValue(uint64_t{3}), CborValue(key.algorithm)},
        {CborValue(-1), CborValue(key.curve)},
        {CborValue(-2), CborValue(key.keyX)},
        {CborValue(-3), CborValue(key.keyY)},
    });
}

Bytes getPINRetries(PinProtocol protocol)
{
    return request({{1, protocolValue(protocol)}, {2, 1}});
}

Bytes getKeyAgreement(PinProtocol protocol)
{
    return request({{1, protocolValue(protocol)}, {2, 2}});
}

Bytes setPIN(PinProtocol protocol, const KeyAgreement& platformKey, const Bytes& pinUvAuthParam, const Bytes& newPinEnc)
{
    return request(
        {{1, protocolValue(protocol)}, {2, 3}, {3, coseKey(platformKey)}, {4, pinUvAuthParam}, {5, newPinEnc}});
}

Bytes changePIN(PinProtocol protocol, const KeyAgreement& platformKey, const Bytes& pinUvAuthParam,
    const Bytes& newPinEnc, const Bytes& pinHashEnc)
{
    return request({{1, protocolValue(protocol)}, {2, 4}, {3, coseKey(platformKey)}, {4, pinUvAuthParam},
        {5, newPinEnc}, {6, pinHashEnc}});
}

Bytes getPinToken(PinProtocol protocol, const KeyAgreement& platformKey, const Bytes& pinHashEnc)
{
    // The hash stays under key 6 although keys 4 and 5 are absent here: a key number keeps its
    // meaning across subcommands.
    return request({{1, protocolValue(protocol)}, {2, 5}, {3, coseKey(platformKey)}, {6, pinHashEnc}});
}

Bytes getPinUvAuthTokenUsingUvWithPermissions(
    PinProtocol protocol, const KeyAgreement& platformKey, Permission permission, const std::string& rpId)
{
    return request({{1, protocolValue(protocol)}, {2, 6}, {3, coseKey(platformKey)}, {9, permissionValue(permission)},
        {10, rpId}});
}

Bytes getPinUvAuthTokenUsingPinWithPermissions(
    PinProtocol protocol, const KeyAgreement& platformKey, const Bytes& pinHashEnc, Permission permission)
{
    return request({{1, protocolValue(protocol)}, {2, 9}, {3, coseKey(platformKey)}, {6, pinHashEnc},
        {9, permissionValue(permission)}});
}

} // namespace PinCommand

namespace PinResponse {

namespace {

void printDecodeError(const char* parser)
{
    printDiagnostic(std::string(parser) + ": CBOR decode error");
}

} // namespace

KeyAgreement readCoseKey(const CborValue& map, bool* complete)
{
    KeyAgreement key;
    int found = 0;
    if (const auto* v = map.find(CborValue(uint64_t{1})); v && v->unsignedValue()) {
        key.type = *v->unsignedValue();
        ++found;
    }
    // The algorithm is read as a signed integer because COSE algorithm numbers may be negative,
    // such as -7 for ES256. The type and the curve must be unsigned.
    if (const auto* v = map.find(CborValue(uint64_t{3})); v && v->integerValue()) {
        key.algorithm = *v->integerValue();
        ++found;
    }
    if (const auto* v = map.find(CborValue(-1)); v && v->unsignedValue()) {
        key.curve = *v->unsignedValue();
        ++found;
    }
    if (const auto* v = map.find(CborValue(-2)); v && v->byteString()) {
        key.keyX = *v->byteString();
        ++found;
    }
    if (const auto* v = map.find(CborValue(-3)); v && v->byteString()) {
        key.keyY = *v->byteString();
        ++found;
    }
    // Each label adds at most one to found, so five means that none was absent or of the wrong
    // kind.
    if (complete)
        *complete = found == 5;
    return key;
}

namespace {

// A retry counter; some keys count below zero once none are left, which is none left.
std::optional<uint64_t> retryCount(const CborValue* value)
{
    if (!value)
        return std::nullopt;
    // A counter of -1 gives 0, which still counts as present, while a value that is no integer
    // gives nothing.
    if (value->negativeValue())
        return 0;
    return value->unsignedValue();
}

} // namespace

bool parseCborPinGetRetries(const Bytes& answer, uint64_t& pinRetries, uint64_t& uvRetries)
{
    bool found = false;
    if (const auto map = decodeCborMap(answer)) {
        // Each output is written only when its counter is present, so an answer with key 3 alone
        // returns true and leaves uvRetries as the caller had it.
        if (const auto count = retryCount(map->find(CborValue(uint64_t{3})))) {
            pinRetries = *count;
            found = true;
        }
        if (const auto count = retryCount(map->find(CborValue(uint64_t{5})))) {
            uvRetries = *count;
            found = true;
        }
    }
    if (!found)
        printDecodeError("parseCborPinGetRetries");
    return found;
}

std::optional<KeyAgreement> parseCborPinGetKeyAgreement(const Bytes& answer)
{
    if (const auto map = decodeCborMap(answer)) {
        if (const auto* key = map->find(CborValue(uint64_t{1})); key && key->map()) {
            bool complete = false;
            KeyAgreement parsed = readCoseKey(*key, &complete);
            // A key with four of the five fields is not returned, so a default never passes for a
            // value the answer held.
            if (complete)
                return parsed;
        }
    }
    printDecodeError("parseCborPinGetKeyAgreement");
    return std::nullopt;
}

std::optional<Bytes> parseCborPinGetPinToken(const Bytes& answer)
{
    if (const auto map = decodeCborMap(answer)) {
        if (const auto* token = map->find(CborValue(uint64_t{2})); token && token->byteString())
            return *token->byteString();
    }
    printDecodeError("parseCborPinGetPinToken");
    return std::nullopt;
}

} // namespace PinResponse
