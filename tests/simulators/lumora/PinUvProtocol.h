#pragma once

#include "Cbor.h"
#include "Crypto.h"

#include <optional>

// The authenticator's side of PIN/UV auth protocols one and two: the shared secret with a
// platform's key-agreement key, and the protocols' cipher and MAC.
namespace lumora {

struct SharedSecret {
    int protocol = 1;
    crypto::Bytes hmacKey; // protocol one: the same 32 bytes serve as both keys
    crypto::Bytes aesKey;
    ~SharedSecret();
};

// The COSE_Key that getKeyAgreement hands out: {1: 2, 3: -25, -1: 1, -2: x, -3: y}.
cbor::Value coseKeyAgreement(const crypto::EcKey& key);
// A credential public key: {1: 2, 3: -7, -1: 1, -2: x, -3: y}.
cbor::Value coseCredentialKey(const crypto::EcKey& key);

// Nothing when the platform's COSE_Key is not an EC2 P-256 point.
std::optional<SharedSecret> makeSharedSecret(int protocol, const crypto::EcKey& own, const cbor::Value& peerCoseKey);

crypto::Bytes encryptWith(const SharedSecret& secret, const crypto::Bytes& plaintext);
std::optional<crypto::Bytes> decryptWith(const SharedSecret& secret, const crypto::Bytes& ciphertext);
crypto::Bytes authenticate(int protocol, const crypto::Bytes& key, const crypto::Bytes& message);
bool verify(int protocol, const crypto::Bytes& key, const crypto::Bytes& message, const crypto::Bytes& signature);

} // namespace lumora
