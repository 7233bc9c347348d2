// The FIPS-mode token's rules, which need no card: mechanisms and digest lengths by the verify
// flag, PIN, modulus and key-type checks, and the private-key file attributes.
#include "Token/Tarn5LyxTokenFips.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Tarn5FipsRules, MechanismsBySigningOrVerifying)
{
    struct Case {
        CK_MECHANISM_TYPE mechanism;
        bool signing;
        bool verifying;
    };
    // Three groups: usable both ways, SHA-1 signatures that may still be verified but no longer
    // made, and mechanisms refused either way. The second argument of IsAlgorithmSupported selects
    // the direction, 0 for signing and 1 for verifying.
    const Case cases[] = {
        {CKM_SHA256_RSA_PKCS, true, true},
        {CKM_SHA512_RSA_PKCS, true, true},
        {CKM_RSA_PKCS, true, true},
        {CKM_ECDSA, true, true},
        {CKM_AES_CBC_PAD, true, true},
        {CKM_AES_ECB_ENCRYPT_DATA, true, true},
        {CKM_AES_CBC_ENCRYPT_DATA, true, true},
        {CKM_SHA1_RSA_PKCS, false, true},
        {CKM_ECDSA_SHA1, false, true},
        {CKM_RSA_PKCS_PSS, false, false},
        {CKM_DES3_CBC, false, false},
        {CKM_DES_ECB_ENCRYPT_DATA, false, false},
        {CKM_DES3_CBC_ENCRYPT_DATA, false, false},
        {CKM_MD5, false, false},
    };
    Tarn5LyxTokenFips token;
    for (const Case& c : cases) {
        EXPECT_EQ(token.IsAlgorithmSupported(c.mechanism, 0), c.signing) << std::hex << c.mechanism;
        EXPECT_EQ(token.IsAlgorithmSupported(c.mechanism, 1), c.verifying) << std::hex << c.mechanism;
    }
}

TEST(Tarn5FipsRules, HashLengthsBySigningOrVerifying)
{
    struct Case {
        size_t length;
        bool signing;
        bool verifying;
    };
    // 32, 48 and 64 are bare SHA-2 digests; 51, 67 and 83 are the same with a 19-byte DigestInfo
    // prefix. The verify-only lengths belong to MD5 and SHA-1: 16 and 20 bare, 34 (18 + 16) and 35
    // (15 + 20) with prefix, and 36 for both digests joined. A SHA-224 digest of 28 is refused
    // even for verifying.
    const Case cases[] = {
        {32, true, true},
        {48, true, true},
        {51, true, true},
        {64, true, true},
        {67, true, true},
        {83, true, true},
        {16, false, true},
        {20, false, true},
        {34, false, true},
        {35, false, true},
        {36, false, true},
        {28, false, false},
        {0, false, false},
    };
    Tarn5LyxTokenFips token;
    for (const Case& c : cases) {
        EXPECT_EQ(token.IsHashLengthSupported(c.length, 0), c.signing) << c.length;
        EXPECT_EQ(token.IsHashLengthSupported(c.length, 1), c.verifying) << c.length;
    }
}

TEST(Tarn5FipsRules, PinModulusAndKeyTypeChecks)
{
    Tarn5LyxTokenFips token;
    // The neighbours 7 and 9 pin the rule to exactly 8; the SO's length is held to the same value
    // below.
    for (size_t length : {7, 9, 4, 20, 24})
        EXPECT_FALSE(token.IsPinLengthValid(length)) << length;
    EXPECT_TRUE(token.IsPinLengthValid(8));
    EXPECT_TRUE(token.IsSecurityOfficerPinLengthValid(8));
    // Sizes are in bytes: 256, 384 and 512 are RSA moduli of 2048, 3072 and 4096 bits.
    for (size_t modulus : {256, 384, 512})
        EXPECT_TRUE(token.IsPukSizeValid(modulus)) << modulus;
    // 288 lies between two accepted sizes, so a mere range check would fail here.
    for (size_t modulus : {64, 128, 224, 288, 544})
        EXPECT_FALSE(token.IsPukSizeValid(modulus)) << modulus;
    for (CK_KEY_TYPE type : {CKK_RSA, CKK_EC, CKK_AES})
        EXPECT_TRUE(token.IsKeyTypeValid(type)) << type;
    for (CK_KEY_TYPE type : {CKK_DES, CKK_DES2, CKK_DES3, CKK_GENERIC_SECRET})
        EXPECT_FALSE(token.IsKeyTypeValid(type)) << type;

    uint8_t sac[8] = {};
    token.SetPrivateKeyFileSac(sac);
    // None of the expected bytes is zero while the buffer starts as zeros, so a byte that
    // SetPrivateKeyFileSac left unwritten would show.
    const uint8_t neverRead[] = {0x7F, 0x03, 0xFF, 0x01, 0x01, 0x03, 0x44, 0xFF};
    EXPECT_EQ(std::memcmp(sac, neverRead, sizeof sac), 0);
}

} // namespace
