// Key values a session holds: protected under the slot's key and given back exactly; the card's
// algorithm references by mechanism and template.
#include "Store/KeyValueProtection.h"
#include "Base/SecretArray.h"
#include "Store/SessionRecord.h"
#include "Token/Tarn5LyxToken.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

namespace {

// Gives each test its own session object with the protection key already assigned, so a test that
// erases or overwrites fields can't affect the next one.
class Tarn5KeyValues : public ::testing::Test {
protected:
    void SetUp() override
    {
        uint8_t key[24];
        // The 24 key bytes run from 7 to 30, all different and none zero.
        std::iota(key, key + sizeof key, uint8_t(7));
        m_session.protectionKey.Assign(sizeof key, key);
    }
    CK_SESSION_OBJECT m_session;
};

TEST_F(Tarn5KeyValues, SingleValuesComeBackExactlyWhateverTheirLastBytes)
{
    struct Case {
        // Picks the field the protection works on: here 7 goes with keyValue and 6 with
        // ecPrivateValue.
        int kind;
        size_t length;
        uint8_t fill;
        // Padding fills up to the next multiple of 16 and is added even to whole blocks: 24
        // becomes 32, but 16 becomes 32 as well. 66 takes 14 more bytes to reach 80, and 14 is
        // also that row's fill, 0x0E.
        size_t protectedLength;
    };
    // A tail that looks like padding (01, or 10 over a whole block) must survive.
    const Case cases[] = {{7, 24, 0x5A, 32}, {7, 8, 0x11, 16}, {7, 16, 0x01, 32}, {7, 32, 0x10, 48}, {6, 32, 0x01, 48},
        {6, 66, 0x0E, 80}};
    for (const Case& c : cases) {
        uint8_t* field = c.kind == 7 ? m_session.keyValue.data() : m_session.ecPrivateValue.data();
        Bytes plain(c.length);
        std::iota(plain.begin(), plain.end(), uint8_t(1));
        // Only the second half gets the fill, so with length 32 and fill 0x10 the last 16 bytes,
        // one whole block, are all 0x10.
        std::memset(plain.data() + c.length / 2, c.fill, c.length - c.length / 2);
        std::memcpy(field, plain.data(), c.length);
        m_session.keyLength = c.length;
        KeyValueProtection::EncryptKeyValue(&m_session, c.kind);
        // Asserted rather than expected, because the calls below take this new length as the
        // amount to decrypt.
        ASSERT_EQ(m_session.keyLength, c.protectedLength) << c.length;
        EXPECT_NE(Bytes(field, field + c.length), plain);
        // Reveal returns a copy and must leave the field protected, since GetPlainKeyValue
        // decrypts the same bytes in place just after.
        const SecretBytes revealed = KeyValueProtection::Reveal(m_session.protectionKey, field, m_session.keyLength);
        EXPECT_EQ(revealed.bytes(), plain) << "the attribute path gives the same value";
        KeyValueProtection::GetPlainKeyValue(&m_session, c.kind);
        ASSERT_EQ(m_session.keyLength, c.length);
        EXPECT_EQ(Bytes(field, field + c.length), plain);
        KeyValueProtection::EraseKeyValue(&m_session, c.kind);
        EXPECT_EQ(m_session.keyLength, 0u);
        // Counts over the protected length, not the plain one: for the 24-byte value all 32 bytes
        // must be zero, including those that held padding.
        EXPECT_EQ(std::count(field, field + c.protectedLength, 0), long(c.protectedLength));
    }
}

TEST_F(Tarn5KeyValues, RsaComponentsAreProtectedInPlaceAndErasedWhole)
{
    m_session.keyLength = 128;
    m_session.primeLength = 64;
    std::memset(m_session.privateExponent.data(), 0x33, 128);
    std::memset(m_session.coefficient.data(), 0x44, 64);
    KeyValueProtection::EncryptKeyValue(&m_session, 3);
    // One end of each field is checked here and the opposite end after decryption, so a pass that
    // stops early is likely to show.
    EXPECT_NE(m_session.privateExponent[0], 0x33);
    EXPECT_NE(m_session.coefficient[63], 0x44);
    {
        // In clear while the guard lives, erased whole when it ends.
        const PlainKeyValue plain(&m_session, 3);
        EXPECT_EQ(m_session.privateExponent[127], 0x33);
        EXPECT_EQ(m_session.coefficient[0], 0x44);
    }
    EXPECT_EQ(m_session.keyLength, 0u);
    EXPECT_EQ(m_session.primeLength, 0u);
    // All 256 bytes are checked, beyond the 128 and 64 in use, and also prime1, which the test
    // never filled.
    for (const uint8_t* field :
        {m_session.privateExponent.data(), m_session.prime1.data(), m_session.coefficient.data()})
        EXPECT_EQ(std::count(field, field + 256, 0), 256);
}

TEST_F(Tarn5KeyValues, AValueThatIsNotPaddedIsRefused)
{
    uint8_t block[16] = {};
    // EncryptBlocks adds no padding of its own, so Reveal decrypts a block ending in 0, which is
    // no valid padding count.
    KeyValueProtection::EncryptBlocks(m_session.protectionKey, block, sizeof block); // a zero tail: no padding
    EXPECT_TRUE(KeyValueProtection::Reveal(m_session.protectionKey, block, sizeof block).empty());
    // 15 bytes is not a whole number of 16-byte blocks.
    EXPECT_TRUE(KeyValueProtection::Reveal(m_session.protectionKey, block, 15).empty());
    // With no key assigned, Protect has to return nothing rather than the value in clear.
    CPinCache none;
    EXPECT_TRUE(KeyValueProtection::Protect(none, block, 8).empty());
}

TEST(Tarn5AlgorithmReferences, ByMechanismAndTemplate)
{
    Tarn5LyxToken token;
    struct Case {
        CK_MECHANISM_TYPE mechanism;
        uint8_t templateCode;
        uint8_t reference;
    };
    // The template takes part in the choice: CKM_SHA256_RSA_PKCS gives 0x20 under 0xF6, 0x21 under
    // 0xB6 and 0x82 under 0xEA.
    const Case cases[] = {{CKM_DES_ECB, 0xB8, 0x10}, {CKM_DES3_CBC_PAD, 0xF8, 0x13}, {CKM_AES_CBC, 0xB8, 0x15},
        {CKM_RSA_PKCS, 0xB8, 0x24}, {CKM_RSA_X_509, 0xF8, 0x24}, {CKM_SHA256_RSA_PKCS, 0xF6, 0x20},
        {CKM_SHA256_RSA_PKCS, 0xB6, 0x21}, {CKM_RSA_PKCS_PSS, 0xF6, 0x30}, {CKM_RSA_PKCS_PSS, 0xB6, 0x31},
        {CKM_SHA_1, 0xEA, 0x80}, {CKM_SHA256_RSA_PKCS, 0xEA, 0x82}, {CKM_SHA384, 0xEA, 0x84}, {CKM_SHA512, 0xEA, 0x88},
        {CKM_RSA_PKCS, 0xEA, 0xFF}, {CKM_ECDSA, 0xF6, 0x40}, {CKM_ECDSA, 0xB6, 0x41}, {CKM_ECDSA_SHA1, 0xEA, 0x80},
        {CKM_ECDSA, 0xB8, 0xFF}, {CKM_MD5, 0xEA, 0xFF}};
    for (const Case& c : cases)
        EXPECT_EQ(token.GetAlgorithm(c.mechanism, c.templateCode), c.reference)
            << std::hex << c.mechanism << " " << int(c.templateCode);
}

// Key material in a secret array is zero when the array is reset and when it ends: the bytes it
// held are read back from the storage it lived in.
TEST(Tarn5SecretArray, HoldsNothingAfterAResetOrItsEnd)
{
    SecretArray<48> reset;
    std::memset(reset.data(), 0x5A, reset.size());
    reset.Wipe();
    EXPECT_EQ(std::count(reset.data(), reset.data() + reset.size(), 0), 48);

    // The array is built inside a buffer that outlives it, so the bytes can still be examined
    // after the explicit destructor call. Zeroing that the compiler dropped as a dead store would
    // leave 0x5A behind.
    alignas(SecretArray<48>) unsigned char storage[sizeof(SecretArray<48>)];
    auto* ended = new (storage) SecretArray<48>;
    std::memset(ended->data(), 0x5A, ended->size());
    ended->~SecretArray();
    EXPECT_EQ(std::count(storage, storage + sizeof storage, 0), long(sizeof storage));
}

} // namespace
