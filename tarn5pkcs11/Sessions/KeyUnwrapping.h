#pragma once

// Taking an unwrapped secret key out of what the unwrapping key's decryption gave. The key's
// length comes from the key type the caller's template names, so a valid key is never cut short.
#include "Platform/SecretBytes.h"

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>

namespace KeyUnwrapping {

// The most that a symmetric unwrap decrypts: a 32-byte key and a block of padding.
constexpr size_t kMaxSymmetricWrappedLength = 48;

// The refusal of a key length that does not fit the template's key type.
const char* LengthError(CK_KEY_TYPE keyType);

// A symmetric blob: the key with its fill taken off when the fill is block-style (every fill byte
// the fill's length, at most a block) and what remains fits the key type; else the whole blob when
// it fits. CKR_WRAPPED_KEY_LEN_RANGE when neither fits.
CK_RV FromSymmetric(
    const uint8_t* plain, size_t length, size_t block, CK_KEY_TYPE keyType, SecretBytes* key, const char** reason);

// An RSA block of k bytes: CKM_RSA_PKCS takes the message of a 00 02 block (checked in constant
// time), CKM_RSA_X_509 the last bytes, as many as the key type takes (the shortest length that holds
// every byte after the leading zeros). CKR_DEVICE_ERROR for a block of the wrong form,
// CKR_WRAPPED_KEY_LEN_RANGE for a key that does not fit the key type.
CK_RV FromRsaBlock(CK_MECHANISM_TYPE mechanism, const uint8_t* block, size_t k, CK_KEY_TYPE keyType, SecretBytes* key,
    const char** reason);

} // namespace KeyUnwrapping
