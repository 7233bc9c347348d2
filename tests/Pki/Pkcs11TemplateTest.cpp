/*
 * Checks how Pkcs11Template stores attribute values and exposes them as a CK_ATTRIBUTE array. The
 * first test fills a template for sending and reads it back; the second follows the two-step read
 * of PKCS #11, where lengths are reported first and buffers are allocated to fit them.
 */
#include "Pki/Pkcs11Template.h"

#include <gtest/gtest.h>

namespace {

TEST(Pkcs11Template, OwnsCopiesOfItsValues)
{
    Pkcs11Template attributes;
    Bytes id{1, 2, 3};
    attributes.addBytes(CKA_ID, id);
    // Changing the source after it was added must not show in the template, which still gives 1,
    // 2, 3.
    id[0] = 9;
    attributes.addBytes(CKA_LABEL, Bytes{});
    attributes.addBool(CKA_TOKEN, true);
    attributes.addBool(CKA_PRIVATE, false);
    attributes.addULong(CKA_CLASS, CKO_PRIVATE_KEY);
    ASSERT_EQ(attributes.count(), 5u);
    const std::vector<CK_ATTRIBUTE>& list = attributes.attributes();
    EXPECT_EQ(attributes.value(0), (Bytes{1, 2, 3}));
    EXPECT_NE(list[1].pValue, nullptr) << "an empty value still has a pointer";
    EXPECT_EQ(list[1].ulValueLen, 0u);
    EXPECT_EQ(attributes.value(2), Bytes{CK_TRUE});
    EXPECT_EQ(attributes.value(3), Bytes{CK_FALSE});
    ASSERT_EQ(list[4].ulValueLen, sizeof(CK_ULONG));
    EXPECT_EQ(*static_cast<const CK_ULONG*>(list[4].pValue), CKO_PRIVATE_KEY);
    EXPECT_EQ(list[0].type, CKA_ID);
    EXPECT_EQ(list[4].type, CKA_CLASS);
}

TEST(Pkcs11Template, BuffersOnlyForKnownLengths)
{
    Pkcs11Template values;
    values.addEmpty(CKA_ID);
    values.addEmpty(CKA_VALUE);
    values.addEmpty(CKA_LABEL);
    values.addEmpty(CKA_SUBJECT);
    EXPECT_EQ(values.data()[0].pValue, nullptr);
    // The lengths are written by hand, as C_GetAttributeValue would on its first call.
    values.data()[0].ulValueLen = 4;
    values.data()[1].ulValueLen = CK_UNAVAILABLE_INFORMATION;
    // An absurd length such as 2^63 must leave the pointer null instead of leading to an
    // allocation of that size.
    values.data()[2].ulValueLen = CK_ULONG(1) << 63;
    values.data()[3].ulValueLen = 0;
    values.allocateValueBuffers();
    EXPECT_EQ(values.value(0), Bytes(4, 0));
    EXPECT_EQ(values.attributes()[1].pValue, nullptr);
    EXPECT_EQ(values.attributes()[2].pValue, nullptr);
    EXPECT_NE(values.attributes()[3].pValue, nullptr);
    EXPECT_TRUE(values.value(3).empty());
    EXPECT_EQ(Pkcs11Template().data(), nullptr);
}

} // namespace
