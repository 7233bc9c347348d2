/*
 * Checks the byte helpers against fixed inputs and outputs: hexadecimal and BCD conversion,
 * SHA-256, random data and array comparison. Each test stands alone and shares no state.
 */
#include "Platform/Bytes.h"

#include <gtest/gtest.h>

TEST(Bytes, HexStringAndBack)
{
    EXPECT_EQ(hexString({0x0A, 0xFF}), "0AFF");
    EXPECT_EQ(hexString({}), "");

    const std::pair<std::string, Bytes> cases[] = {
        {"0AfF", {0x0A, 0xFF}},
        {"0AZZ11", {0x0A, 0x11}}, // a pair that is not hexadecimal is skipped
        {"ABC", {0xAB}}, // an odd last character is ignored
        {"A", {}},
        {"", {}},
    };
    for (const auto& [text, bytes] : cases)
        EXPECT_EQ(hexToBytes(text), bytes) << text;
}

TEST(Bytes, BcdDigits)
{
    // Leading zeros are digits and must survive.
    EXPECT_EQ(bcdDigits({0x00, 0x12, 0x34, 0x56}), "00123456");
    EXPECT_EQ(bcdDigits({0xFF, 0x01, 0x23}), "0123");
    EXPECT_EQ(bcdDigits({0x12, 0x3F}), "123");
    EXPECT_EQ(bcdDigits({0xF1, 0x23}), "123");
    // Each F nibble becomes a space and only the ends are trimmed: the nibbles 1, F, F, 2 give two
    // inner spaces, while F, 1, 2, 3 gives 123.
    EXPECT_EQ(bcdDigits({0x1F, 0xF2}), "1  2") << "spaces in the middle stay";
    EXPECT_EQ(bcdDigits({0xFF}), "");
}

TEST(Bytes, Sha256MatchesKnownDigest)
{
    EXPECT_EQ(hexString(sha256({'a', 'b', 'c'})), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_EQ(hexString(sha256({})), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
}

TEST(Bytes, RandomBytes)
{
    const auto none = randomBytes(0);
    // Zero length is a success with an empty value, not a failure.
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    const auto a = randomBytes(32);
    const auto b = randomBytes(32);
    // Stops the test here if either call failed, since the next lines dereference both.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(*a, *b);
}

TEST(Bytes, ByteArrayEquals)
{
    EXPECT_TRUE(byteArrayEquals({}, {}));
    EXPECT_FALSE(byteArrayEquals({1, 2}, {1, 2, 3}));
    EXPECT_TRUE(byteArrayEquals({1, 2}, {1, 2}));
}
