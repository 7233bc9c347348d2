/*
 * Builds credential-management requests as a command byte followed by a canonical CBOR map. The
 * requests that start an enumeration, read the metadata or delete go through authenticated, which
 * adds the protocol and a MAC. The two that fetch the next item carry just their subcommand, so
 * they make sense only after the matching Begin request.
 */
#include "Communication/CredentialManagement.h"

#include "Communication/Cbor.h"
#include "Communication/SSecret.h"

namespace CredentialManagementCommand {

namespace {

Bytes request(uint8_t command, const CborValue::Map& map)
{
    Bytes out{command};
    appendBytes(out, encodeCanonicalCborMap(map));
    return out;
}

// An authenticated request: the MAC covers the subcommand byte and the very bytes of the
// parameters that the request carries under key 2.
Bytes authenticated(uint8_t command, uint64_t subCommand, const std::optional<CborValue::Map>& params,
    PinProtocol protocol, const SecretBytes& token, const SSecret& secret)
{
    // Without parameters the MAC covers this one byte, for example 01 for getCredsMetadata.
    Bytes message{static_cast<uint8_t>(subCommand)};
    CborValue::Map map{{1, CborValue(subCommand)}};
    if (params) {
        // The parameters are encoded here and again inside the outer map. Both passes must keep
        // using the canonical order, or the key would compute its MAC over different bytes.
        appendBytes(message, encodeCanonicalCborMap(*params));
        map.emplace_back(2, CborValue(*params));
    }
    map.emplace_back(3, CborValue(rawValue(protocol)));
    map.emplace_back(4, CborValue(secret.authenticate(token, message)));
    return request(command, map);
}

} // namespace

Bytes getCredsMetadata(uint8_t command, PinProtocol protocol, const SecretBytes& token, const SSecret& secret)
{
    return authenticated(command, 1, std::nullopt, protocol, token, secret);
}

Bytes enumerateRPsBegin(uint8_t command, PinProtocol protocol, const SecretBytes& token, const SSecret& secret)
{
    return authenticated(command, 2, std::nullopt, protocol, token, secret);
}

Bytes enumerateRPsGetNextRP(uint8_t command)
{
    return request(command, {{1, 3}});
}

Bytes enumerateCredentialsBegin(
    uint8_t command, PinProtocol protocol, const Bytes& rpIdHash, const SecretBytes& token, const SSecret& secret)
{
    // With a 32-byte hash the authenticated message is 04 A1 01 58 20 followed by the hash.
    return authenticated(command, 4, CborValue::Map{{1, rpIdHash}}, protocol, token, secret);
}

Bytes enumerateCredentialsGetNextCredential(uint8_t command)
{
    return request(command, {{1, 5}});
}

Bytes deleteCredential(uint8_t command, PinProtocol protocol, const Bytes& credentialId, const std::string& type,
    const SecretBytes& token, const SSecret& secret)
{
    // As a map nested in the parameters, this is also put in canonical order, so "id" precedes
    // "type" however it is listed here.
    const CborValue::Map descriptor{{"id", credentialId}, {"type", type}};
    return authenticated(command, 6, CborValue::Map{{2, descriptor}}, protocol, token, secret);
}

} // namespace CredentialManagementCommand
