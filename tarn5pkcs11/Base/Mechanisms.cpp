/*
 * Holds the fixed table of mechanisms reported for the token and looks up one entry by its type.
 * Rows with the same abilities share a flag set, so changing a set changes what each of those rows
 * advertises. The lookup copies straight from the matching row and keeps no state.
 */
#include "Base/Mechanisms.h"

namespace {

// Only the CKM_RSA_PKCS row uses this set; CKM_RSA_X_509 takes kCipher and so does not advertise
// signing or recovery.
constexpr CK_FLAGS kRsa = CKF_HW | CKF_ENCRYPT | CKF_DECRYPT | CKF_SIGN | CKF_SIGN_RECOVER | CKF_VERIFY
    | CKF_VERIFY_RECOVER | CKF_WRAP | CKF_UNWRAP;
constexpr CK_FLAGS kCipher = CKF_HW | CKF_ENCRYPT | CKF_DECRYPT | CKF_WRAP | CKF_UNWRAP;
constexpr CK_FLAGS kDigest = CKF_HW | CKF_DIGEST;
constexpr CK_FLAGS kKeyGen = CKF_HW | CKF_GENERATE;
constexpr CK_FLAGS kDerive = CKF_HW | CKF_DERIVE;
constexpr CK_FLAGS kSignVerify = CKF_HW | CKF_SIGN | CKF_VERIFY;
// PSS signs and verifies only: it neither encrypts nor recovers data.
constexpr CK_FLAGS kPss = CKF_HW | CKF_SIGN | CKF_VERIFY;

} // namespace

// Key sizes are in bits for RSA and EC, in bytes for AES and DES (16 to 32 is AES-128 to AES-256).
// The count 34 is repeated in the header and must change with the rows: a missing row would become
// a zero-filled entry.
const Tarn5Mechanism tarn5mechanism[34] = {
    {CKM_RSA_PKCS_KEY_PAIR_GEN, 512, 4096, CKF_HW | CKF_GENERATE_KEY_PAIR},
    {CKM_RSA_PKCS, 512, 4096, kRsa},
    {CKM_RSA_X_509, 512, 4096, kCipher},
    {CKM_SHA_1, 512, 4096, kDigest},
    {CKM_SHA256, 512, 4096, kDigest},
    {CKM_AES_ECB, 16, 32, kCipher},
    {CKM_AES_CBC, 16, 32, kCipher},
    {CKM_AES_CBC_PAD, 16, 32, kCipher},
    {CKM_DES_ECB, 8, 8, kCipher},
    {CKM_DES_CBC, 8, 8, kCipher},
    {CKM_DES_CBC_PAD, 8, 8, kCipher},
    {CKM_DES3_ECB, 16, 24, kCipher},
    {CKM_DES3_CBC, 16, 24, kCipher},
    {CKM_DES3_CBC_PAD, 16, 24, kCipher},
    {CKM_AES_KEY_GEN, 16, 32, kKeyGen},
    {CKM_DES_KEY_GEN, 8, 8, kKeyGen},
    {CKM_DES2_KEY_GEN, 16, 16, kKeyGen},
    {CKM_DES3_KEY_GEN, 24, 24, kKeyGen},
    {CKM_DES_CBC_ENCRYPT_DATA, 8, 8, kDerive},
    {CKM_DES_ECB_ENCRYPT_DATA, 8, 8, kDerive},
    {CKM_DES3_ECB_ENCRYPT_DATA, 16, 24, kDerive},
    {CKM_DES3_CBC_ENCRYPT_DATA, 16, 24, kDerive},
    {CKM_AES_ECB_ENCRYPT_DATA, 16, 16, kDerive},
    {CKM_AES_CBC_ENCRYPT_DATA, 16, 16, kDerive},
    {CKM_SHA256_RSA_PKCS, 512, 4096, kSignVerify},
    {CKM_SHA1_RSA_PKCS, 512, 4096, kSignVerify},
    {CKM_SHA384, 512, 4096, kDigest},
    {CKM_SHA512, 512, 4096, kDigest},
    {CKM_SHA384_RSA_PKCS, 512, 4096, kSignVerify},
    {CKM_SHA512_RSA_PKCS, 512, 4096, kSignVerify},
    {CKM_EC_KEY_PAIR_GEN, 224, 521, CKF_HW | CKF_GENERATE_KEY_PAIR | CKF_EC_F_P | CKF_EC_NAMEDCURVE},
    {CKM_ECDSA, 224, 521, kSignVerify},
    {CKM_ECDSA_SHA1, 224, 521, kSignVerify},
    {CKM_RSA_PKCS_PSS, 512, 4096, kPss},
};

// CKM_DES3_CBC, for example, yields 16, 24 and kCipher. The info pointer must be valid; it is left
// unwritten when no row matches.
CK_RV GetMechanismInfo(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info)
{
    for (const Tarn5Mechanism& entry : tarn5mechanism) {
        if (entry.type == type) {
            info->ulMinKeySize = entry.minKeySize;
            info->ulMaxKeySize = entry.maxKeySize;
            info->flags = entry.flags;
            return CKR_OK;
        }
    }
    return CKR_MECHANISM_INVALID;
}
