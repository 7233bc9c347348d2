/*
 * Reduces decrypted bytes to a secret key whose length SecretKeyLengthValid accepts for the
 * template's key type. Both routes write the key only on success and otherwise return a code with
 * a text in reason; FromSymmetric fills in reason up front, so it is set on success too, while
 * FromRsaBlock sets it only when it refuses.
 */
#include "Sessions/KeyUnwrapping.h"

#include "Sessions/KeyCipher.h"
#include "Store/SecretKeyTemplate.h"

namespace KeyUnwrapping {

const char* LengthError(CK_KEY_TYPE keyType)
{
    switch (keyType) {
    case CKK_DES:
        return "Single DES Key but Key Length is not 8";
    case CKK_DES2:
        return "Triple DES (16 bytes) Key but Key Length is not 16";
    case CKK_DES3:
        return "Triple DES (24 bytes) Key but Key Length is not 24";
    default:
        return "AES Key but Key Length is not 16";
    }
}

CK_RV FromSymmetric(
    const uint8_t* plain, size_t length, size_t block, CK_KEY_TYPE keyType, SecretBytes* key, const char** reason)
{
    *reason = LengthError(keyType);
    if (length == 0 || length > kMaxSymmetricWrappedLength)
        return CKR_WRAPPED_KEY_LEN_RANGE;
    // The last byte is read as a possible fill length. With block 16, a 16-byte key followed by
    // sixteen bytes of 0x10 gives length 32 and fill 16, so 32 - 16 = 16 is tried before 32.
    // Requiring fill < length leaves at least one key byte.
    const size_t fill = plain[length - 1];
    bool padded = fill >= 1 && fill <= block && fill < length;
    for (size_t i = 0; padded && i < fill; ++i)
        padded = plain[length - 1 - i] == fill;
    size_t keyLength = 0;
    if (padded && SecretKeyLengthValid(keyType, length - fill))
        keyLength = length - fill;
    else if (SecretKeyLengthValid(keyType, length))
        keyLength = length;
    else
        return CKR_WRAPPED_KEY_LEN_RANGE;
    *key = SecretBytes(plain, keyLength);
    return CKR_OK;
}

CK_RV FromRsaBlock(CK_MECHANISM_TYPE mechanism, const uint8_t* block, size_t k, CK_KEY_TYPE keyType, SecretBytes* key,
    const char** reason)
{
    // A PKCS #1 v1.5 block needs 00 02, eight padding bytes and a 00 separator, 11 bytes in all;
    // the same floor applies to both mechanisms.
    if (k < 11) {
        *reason = "decrypt error";
        return CKR_DEVICE_ERROR;
    }
    if (mechanism == CKM_RSA_PKCS) {
        const size_t start = Pkcs1MessageStart(block, k);
        if (start == 0) {
            *reason = "decrypt error";
            return CKR_DEVICE_ERROR;
        }
        if (!SecretKeyLengthValid(keyType, k - start)) {
            *reason = LengthError(keyType);
            return CKR_WRAPPED_KEY_LEN_RANGE;
        }
        *key = SecretBytes(block + start, k - start);
        return CKR_OK;
    }
    if (block[0] != 0) {
        *reason = "(temp[0] != 0)";
        return CKR_DEVICE_ERROR;
    }
    size_t first = 0;
    while (first < k && block[first] == 0)
        ++first;
    if (first == k) {
        *reason = "(i >= keylen)";
        return CKR_DEVICE_ERROR;
    }
    // A key may itself begin with zero bytes: the shortest length of its type that holds the rest.
    for (const size_t length : {size_t(8), size_t(16), size_t(24), size_t(32)}) {
        // With k = 256 and first = 241, 15 bytes remain: 8 is too short, and 16, if the type takes
        // it, starts at byte 240 and gives back one leading zero.
        if (length >= k - first && length < k && SecretKeyLengthValid(keyType, length)) {
            *key = SecretBytes(block + k - length, length);
            return CKR_OK;
        }
    }
    *reason = LengthError(keyType);
    return CKR_WRAPPED_KEY_LEN_RANGE;
}

} // namespace KeyUnwrapping
