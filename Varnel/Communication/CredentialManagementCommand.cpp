#include "Communication/CredentialManagement.h"

#include "Communication/Cbor.h"
#include "Communication/SSecret.h"

#include <atomic>

namespace CredentialManagementCommand {

namespace {

std::atomic<uint8_t> g_commandByte = kCredentialManagement;

Bytes request(const CborValue::Map& map)
{
    Bytes out{commandByte()};
    appendBytes(out, encodeCanonicalCborMap(map));
    return out;
}

// An authenticated request: the MAC covers the subcommand byte and the very bytes of the
// parameters that the request carries under key 2.
Bytes authenticated(uint64_t subCommand, const std::optional<CborValue::Map>& params, PinProtocol protocol,
    const SecretBytes& token, const SSecret& secret)
{
    Bytes message{static_cast<uint8_t>(subCommand)};
    CborValue::Map map{{1, CborValue(subCommand)}};
    if (params) {
        appendBytes(message, encodeCanonicalCborMap(*params));
        map.emplace_back(2, CborValue(*params));
    }
    map.emplace_back(3, CborValue(rawValue(protocol)));
    map.emplace_back(4, CborValue(secret.authenticate(token, message)));
    return request(map);
}

} // namespace

uint8_t commandByte()
{
    return g_commandByte.load();
}

void setCommandByte(uint8_t command)
{
    g_commandByte.store(command);
}

Bytes getCredsMetadata(PinProtocol protocol, const SecretBytes& token, const SSecret& secret)
{
    return authenticated(1, std::nullopt, protocol, token, secret);
}

Bytes enumerateRPsBegin(PinProtocol protocol, const SecretBytes& token, const SSecret& secret)
{
    return authenticated(2, std::nullopt, protocol, token, secret);
}

Bytes enumerateRPsGetNextRP()
{
    return request({{1, 3}});
}

Bytes enumerateCredentialsBegin(
    PinProtocol protocol, const Bytes& rpIdHash, const SecretBytes& token, const SSecret& secret)
{
    return authenticated(4, CborValue::Map{{1, rpIdHash}}, protocol, token, secret);
}

Bytes enumerateCredentialsGetNextCredential()
{
    return request({{1, 5}});
}

Bytes deleteCredential(PinProtocol protocol, const Bytes& credentialId, const std::string& type,
    const SecretBytes& token, const SSecret& secret)
{
    const CborValue::Map descriptor{{"id", credentialId}, {"type", type}};
    return authenticated(6, CborValue::Map{{2, descriptor}}, protocol, token, secret);
}

} // namespace CredentialManagementCommand
