#pragma once

#include "Communication/Cbor.h"
#include "Communication/KeyAgreement.h"
#include "Communication/PinProtocol.h"
#include "Platform/Bytes.h"

#include <optional>
#include <string>

// Requests of authenticatorClientPIN (0x06): the command byte and one canonical CBOR map.
namespace PinCommand {

inline constexpr uint8_t kClientPin = 0x06;

// The COSE_Key map {1: type, 3: algorithm, -1: curve, -2: x, -3: y} of a key-agreement key.
CborValue coseKey(const KeyAgreement& key);

Bytes getPINRetries(PinProtocol protocol);
Bytes getKeyAgreement(PinProtocol protocol);
Bytes setPIN(
    PinProtocol protocol, const KeyAgreement& platformKey, const Bytes& pinUvAuthParam, const Bytes& newPinEnc);
Bytes changePIN(PinProtocol protocol, const KeyAgreement& platformKey, const Bytes& pinUvAuthParam,
    const Bytes& newPinEnc, const Bytes& pinHashEnc);
Bytes getPinToken(PinProtocol protocol, const KeyAgreement& platformKey, const Bytes& pinHashEnc);
Bytes getPinUvAuthTokenUsingUvWithPermissions(
    PinProtocol protocol, const KeyAgreement& platformKey, Permission permission, const std::string& rpId);
Bytes getPinUvAuthTokenUsingPinWithPermissions(
    PinProtocol protocol, const KeyAgreement& platformKey, const Bytes& pinHashEnc, Permission permission);

} // namespace PinCommand

// Parsers of clientPIN answers (the payload after the status byte). Each prints its name and
// ": CBOR decode error" as one line when the answer does not hold what it needs.
namespace PinResponse {

// Writes what the answer holds into pinRetries (key 3) and uvRetries (key 5); true when at least
// one of them was there. A negative counter reads as 0 (none left).
bool parseCborPinGetRetries(const Bytes& answer, uint64_t& pinRetries, uint64_t& uvRetries);
std::optional<KeyAgreement> parseCborPinGetKeyAgreement(const Bytes& answer);
// The encrypted pinUvAuthToken (key 2).
std::optional<Bytes> parseCborPinGetPinToken(const Bytes& answer);

// A COSE_Key map as a KeyAgreement: the fields it holds with the right kinds, defaults for the
// rest; complete is set when all five were there.
KeyAgreement readCoseKey(const CborValue& map, bool* complete = nullptr);

} // namespace PinResponse
