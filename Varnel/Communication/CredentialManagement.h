#pragma once

#include "Communication/KeyAgreement.h"
#include "Communication/PinProtocol.h"
#include "Platform/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class SecretBytes;
class SSecret;

// One relying party.
struct RpInfo {
    std::string id;
    std::string name;
    Bytes idHash;
    bool operator==(const RpInfo&) const = default;
};

struct PublicKeyCredentialUserEntity {
    Bytes id;
    std::string name;
    std::string icon;
    std::string displayName;
    bool operator==(const PublicKeyCredentialUserEntity&) const = default;
};

struct PublicKeyCredentialDescriptor {
    Bytes id;
    std::string type;
    bool operator==(const PublicKeyCredentialDescriptor&) const = default;
};

// One discoverable credential.
struct CredentialInfo {
    PublicKeyCredentialUserEntity userEntity;
    PublicKeyCredentialDescriptor publicKeyCredentialDescriptor;
    KeyAgreement keyAgreement;
    uint64_t credProtect = 0;
};

// Requests of authenticatorCredentialManagement: the key's command byte and one canonical CBOR
// map. Authenticated requests carry secret.authenticate(token, subCommand || params).
namespace CredentialManagementCommand {

// The command byte of a key: 0x0A, or 0x41 for keys that offer credential management only in its
// preview form. It belongs to the key (Ctap2 keeps it with the key's channel).
inline constexpr uint8_t kCredentialManagement = 0x0A;
inline constexpr uint8_t kCredentialManagementPreview = 0x41;

Bytes getCredsMetadata(uint8_t command, PinProtocol protocol, const SecretBytes& token, const SSecret& secret);
Bytes enumerateRPsBegin(uint8_t command, PinProtocol protocol, const SecretBytes& token, const SSecret& secret);
Bytes enumerateRPsGetNextRP(uint8_t command);
Bytes enumerateCredentialsBegin(
    uint8_t command, PinProtocol protocol, const Bytes& rpIdHash, const SecretBytes& token, const SSecret& secret);
Bytes enumerateCredentialsGetNextCredential(uint8_t command);
Bytes deleteCredential(uint8_t command, PinProtocol protocol, const Bytes& credentialId, const std::string& type,
    const SecretBytes& token, const SSecret& secret);

} // namespace CredentialManagementCommand

// Parsers of credential-management answers; each prints its name and ": CBOR decode error" as
// one line when the answer does not parse.
namespace CredentialManagementResponse {

// (existing, remaining) credential counts.
std::optional<std::pair<uint64_t, uint64_t>> ParseCborGetCredsMetaData(const Bytes& answer);
// Appends the relying party whenever total is non-zero afterwards, also when the parse failed.
bool ParseCborEnumerateRPs(const Bytes& answer, std::vector<RpInfo>& rps, uint64_t& total);
// Appends the credential only when the answer holds a user (key 6).
bool ParseCborEnumerateCredentials(const Bytes& answer, std::vector<CredentialInfo>& credentials, uint64_t& total);

} // namespace CredentialManagementResponse
