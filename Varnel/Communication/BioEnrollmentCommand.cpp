/*
 * Builds the bytes of fingerprint requests: the command byte, then a CBOR map in canonical key
 * order. Requests that need no token go straight to request(), while the others pass through
 * authenticated(), which adds the protocol and a MAC first. Nothing is sent or kept here.
 */
#include "Communication/BioEnrollment.h"

#include "Communication/Cbor.h"
#include "Communication/SSecret.h"

namespace BioEnrollment {

namespace {

constexpr uint64_t kFingerprint = 1;

Bytes request(const CborValue::Map& map)
{
    Bytes out{kBioEnrollment};
    appendBytes(out, encodeCanonicalCborMap(map));
    return out;
}

// An authenticated request: the MAC covers the modality, the subcommand and the very bytes of
// the parameters that the request carries under key 3.
Bytes authenticated(uint64_t subCommand, const std::optional<CborValue::Map>& params, PinProtocol protocol,
    const SecretBytes& token, const SSecret& secret)
{
    // Enumerating signs just 01 04, while a removal signs 01 06 and then its encoded parameters.
    Bytes message{static_cast<uint8_t>(kFingerprint), static_cast<uint8_t>(subCommand)};
    CborValue::Map map{{1, CborValue(kFingerprint)}, {2, CborValue(subCommand)}};
    if (params) {
        // The final encoding orders a nested map by the same function, so the signed bytes match
        // those sent under key 3. Another encoder here could break the MAC.
        appendBytes(message, encodeCanonicalCborMap(*params));
        map.emplace_back(3, CborValue(*params));
    }
    map.emplace_back(4, CborValue(rawValue(protocol)));
    map.emplace_back(5, CborValue(secret.authenticate(token, message)));
    return request(map);
}

} // namespace

Bytes getModality()
{
    // Gives 09 A1 06 F5: the question about the modality names neither a modality nor a
    // subcommand.
    return request({{6, true}});
}

Bytes getFingerprintSensorInfo()
{
    return request({{1, CborValue(kFingerprint)}, {2, 7}});
}

Bytes enrollBegin(PinProtocol protocol, uint64_t timeoutMs, const SecretBytes& token, const SSecret& secret)
{
    return authenticated(1, CborValue::Map{{3, CborValue(timeoutMs)}}, protocol, token, secret);
}

Bytes enrollCaptureNextSample(
    PinProtocol protocol, const Bytes& templateId, uint64_t timeoutMs, const SecretBytes& token, const SSecret& secret)
{
    // The timeout keeps key 3, as in enrollBegin, and the template takes key 1.
    return authenticated(2, CborValue::Map{{1, templateId}, {3, CborValue(timeoutMs)}}, protocol, token, secret);
}

Bytes cancelCurrentEnrollment()
{
    return request({{1, CborValue(kFingerprint)}, {2, 3}});
}

Bytes enumerateEnrollments(PinProtocol protocol, const SecretBytes& token, const SSecret& secret)
{
    // No parameters means that key 3 is absent; an empty map would add a byte to the signed
    // message.
    return authenticated(4, std::nullopt, protocol, token, secret);
}

Bytes setFriendlyName(PinProtocol protocol, const Bytes& templateId, const std::string& name, const SecretBytes& token,
    const SSecret& secret)
{
    return authenticated(5, CborValue::Map{{1, templateId}, {2, name}}, protocol, token, secret);
}

Bytes removeEnrollment(PinProtocol protocol, const Bytes& templateId, const SecretBytes& token, const SSecret& secret)
{
    return authenticated(6, CborValue::Map{{1, templateId}}, protocol, token, secret);
}

} // namespace BioEnrollment
