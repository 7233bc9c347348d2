#pragma once

#include "Platform/Bytes.h"
#include "Platform/SecretBytes.h"

#include <optional>

// AES-256-GCM with a 12-byte nonce and a 16-byte tag over libcrypto.
struct AesGcmSealed {
    Bytes ciphertext;
    Bytes tag;
};

// Empty when the key is not 32 bytes, the nonce not 12, or libcrypto fails.
std::optional<AesGcmSealed> aesGcmSeal(
    const SecretBytes& key, const Bytes& aad, const Bytes& nonce, const SecretBytes& plaintext);
// Empty when the sizes are wrong or the tag does not authenticate key, nonce, data and ciphertext.
std::optional<SecretBytes> aesGcmOpen(
    const SecretBytes& key, const Bytes& aad, const Bytes& nonce, const Bytes& ciphertext, const Bytes& tag);
