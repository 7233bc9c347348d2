// What an unwrap takes a secret key out of: a decrypted symmetric blob or a decrypted RSA block,
// for each key type the caller's template may name. Input: one byte that picks the form and the
// key type, then the decrypted bytes.
#include "Sessions/KeyUnwrapping.h"
#include "Store/SecretKeyTemplate.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const CK_KEY_TYPE kTypes[] = {CKK_DES, CKK_DES2, CKK_DES3, CKK_AES, CKK_RSA};
    const CK_KEY_TYPE keyType = kTypes[data[0] % 5];
    const uint8_t form = (data[0] / 5) % 4;
    ++data;
    --size;
    SecretBytes key;
    const char* reason = nullptr;
    CK_RV rv = CKR_OK;
    switch (form) {
    case 0:
        rv = KeyUnwrapping::FromSymmetric(data, size, 8, keyType, &key, &reason);
        break;
    case 1:
        rv = KeyUnwrapping::FromSymmetric(data, size, 16, keyType, &key, &reason);
        break;
    case 2:
        rv = KeyUnwrapping::FromRsaBlock(CKM_RSA_PKCS, data, size, keyType, &key, &reason);
        break;
    default:
        rv = KeyUnwrapping::FromRsaBlock(CKM_RSA_X_509, data, size, keyType, &key, &reason);
        break;
    }
    // A key that comes out fits its type and the input; a refusal says why.
    if (rv == CKR_OK && (!SecretKeyLengthValid(keyType, key.size()) || key.size() > size))
        __builtin_trap();
    if (rv != CKR_OK && (reason == nullptr || !key.empty()))
        __builtin_trap();
    return 0;
}
