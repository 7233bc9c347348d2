#pragma once

#include "Platform/SecretBytes.h"

#include <cstddef>
#include <cstdint>

class CPinCache;

// Key values of session keys are held encrypted under the slot's protection key (AES-192-CBC,
// zero IV). Single values (EC private values, secret keys) are padded first with PKCS #7 padding,
// a full block when the length is already a multiple of 16, so that every value comes back exactly.
namespace KeyValueProtection {

// Kinds of key value a session holds.
constexpr int kRsaPrivateKey = 3;
constexpr int kEcPrivateValue = 6;
constexpr int kSecretValue = 7;

// The padded, encrypted form; empty when there is no protection key.
SecretBytes Protect(const CPinCache& protectionKey, const uint8_t* plain, size_t length);
// The plain value of a protected one; empty when it does not decrypt to a padded value.
SecretBytes Reveal(const CPinCache& protectionKey, const uint8_t* protectedValue, size_t length);
// Whole 16-byte blocks in place, without padding (the RSA components).
bool EncryptBlocks(const CPinCache& protectionKey, uint8_t* buffer, size_t length);
bool DecryptBlocks(const CPinCache& protectionKey, uint8_t* buffer, size_t length);

} // namespace KeyValueProtection
