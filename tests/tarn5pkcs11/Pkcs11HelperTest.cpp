// The stateless helpers of the exported functions.
#include "Base/Pkcs11Helper.h"

#include <gtest/gtest.h>

namespace {

TEST(Tarn5Pkcs11Helper, GetHashAndOidSuppliesOrSplitsTheDigestInfoPrefix)
{
    uint8_t hash[83] = {};
    // Each byte holds its own index, so after the call a value tells where it came from.
    for (int i = 0; i < 35; ++i)
        hash[i] = static_cast<uint8_t>(i);
    uint8_t prefix[19] = {};
    CK_ULONG prefixLength = 0;
    CK_ULONG length = 35;
    // 35 bytes are a 15-byte prefix and a 20-byte hash. The prefix is moved out and the hash
    // shifted to the front, so hash[0] is the former byte 15.
    Pkcs11Helper::GetHashAndOid(&length, hash, &prefixLength, prefix);
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(prefixLength, 15u);
    EXPECT_EQ(hash[0], 15);
    EXPECT_EQ(hash[19], 34);
    EXPECT_EQ(prefix[0], 0);

    // A bare 32-byte hash has nothing to split, so the matching prefix is supplied; its last byte,
    // 0x20, is the hash length.
    length = 32;
    Pkcs11Helper::GetHashAndOid(&length, hash, &prefixLength, prefix);
    EXPECT_EQ(prefixLength, 19u);
    EXPECT_EQ(prefix[18], 0x20);

    length = 24;
    // An arbitrary marker: it shows that an unrecognised length leaves the outputs untouched.
    prefixLength = 77;
    Pkcs11Helper::GetHashAndOid(&length, hash, &prefixLength, prefix);
    EXPECT_EQ(length, 24u);
    EXPECT_EQ(prefixLength, 77u);
}

TEST(Tarn5Pkcs11Helper, CreateObjectGetAttributeTakesTheFirstEntryWithAValue)
{
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    // The first entry has no pointer and the second no length, so both are skipped; the third wins
    // over the equally valid fourth.
    CK_ATTRIBUTE source[] = {{CKA_TOKEN, nullptr, 1}, {CKA_TOKEN, &yes, 0}, {CKA_TOKEN, &no, 1}, {CKA_TOKEN, &yes, 1}};
    CK_ATTRIBUTE destination[] = {{CKA_TOKEN, nullptr, 0}, {CKA_PRIVATE, &yes, 1}};
    Pkcs11Helper::CreateObjectGetAttribute(source, 4, destination, 2);
    // Compares addresses: the destination points at the source's value.
    EXPECT_EQ(destination[0].pValue, &no);
    EXPECT_EQ(destination[1].pValue, &yes) << "no match keeps the entry";
}

TEST(Tarn5Pkcs11Helper, EncryptionKeysAreFreshRandomBytes)
{
    const SecretBytes first = Pkcs11Helper::CreateNewEncryptionKey();
    const SecretBytes second = Pkcs11Helper::CreateNewEncryptionKey();
    EXPECT_EQ(first.size(), 24u);
    // Two random 24-byte keys coincide with negligible probability.
    EXPECT_NE(first, second);
    EXPECT_NE(first, SecretBytes(Bytes(24))) << "never the zero key";
}

} // namespace
