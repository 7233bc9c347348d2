// The OTP codes against the test vectors of RFC 4226 (appendix D) and RFC 6238 (appendix B).
#include "OtpCodes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes the characters as raw bytes, so a secret holds 0x31, 0x32 and so on, not the values 1, 2
// and so on.
std::vector<uint8_t> ascii(const std::string& text)
{
    return {text.begin(), text.end()};
}

TEST(OtpCodes, Rfc4226Vectors)
{
    const auto secret = ascii("12345678901234567890");
    const char* expected[]
        = {"755224", "287082", "359152", "969429", "338314", "254676", "287922", "162583", "399871", "520489"};
    // The counter is also the index into the expected codes, so their order is part of the test.
    for (uint64_t counter = 0; counter < 10; ++counter)
        EXPECT_EQ(lumora::hotp(0, secret, counter, 6), expected[counter]) << counter;
}

TEST(OtpCodes, Rfc6238Vectors)
{
    const auto sha1 = ascii("12345678901234567890");
    const auto sha256 = ascii("12345678901234567890123456789012");
    // The same run of digits is repeated to 20, 32 and 64 bytes, the digest length of each hash.
    const auto sha512 = ascii("1234567890123456789012345678901234567890123456789012345678901234");
    struct Row {
        uint64_t time;
        const char* sha1;
        const char* sha256;
        const char* sha512;
    };
    const Row rows[] = {
        {59, "94287082", "46119246", "90693936"},
        {1111111109, "07081804", "68084774", "25091201"},
        {1111111111, "14050471", "67062674", "99943326"},
        {1234567890, "89005924", "91819424", "93441116"},
        {2000000000, "69279037", "90698825", "38618901"},
        {20000000000, "65353130", "77737706", "47863826"},
    };
    for (const Row& row : rows) {
        // The first argument picks the hash (0, 1, 2). With steps of 30 seconds, time 59 falls in
        // step 1. Leading zeros count: 07081804 must keep its eight digits.
        EXPECT_EQ(lumora::totp(0, sha1, row.time, 30, 8), row.sha1) << row.time;
        EXPECT_EQ(lumora::totp(1, sha256, row.time, 30, 8), row.sha256) << row.time;
        EXPECT_EQ(lumora::totp(2, sha512, row.time, 30, 8), row.sha512) << row.time;
    }
}

TEST(OtpCodes, PacksDigitsAsBcdWithAPadNibbleForOddCounts)
{
    EXPECT_EQ(lumora::packBcd("123456"), (std::vector<uint8_t>{0x12, 0x34, 0x56}));
    // Seven digits leave the first high nibble free, and F fills it, so the last digit still ends
    // a byte.
    EXPECT_EQ(lumora::packBcd("1234567"), (std::vector<uint8_t>{0xF1, 0x23, 0x45, 0x67}));
    EXPECT_EQ(lumora::packBcd("0012345678"), (std::vector<uint8_t>{0x00, 0x12, 0x34, 0x56, 0x78}));
}

} // namespace
