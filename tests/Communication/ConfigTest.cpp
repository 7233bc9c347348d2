#include "Communication/Config.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace {

Bytes fromHex(const char* hex)
{
    const QByteArray raw = QByteArray::fromHex(hex);
    return Bytes(raw.begin(), raw.end());
}

SecretBytes text(const char* utf8)
{
    return SecretBytes::fromText(utf8);
}

// The bytes, or a failure naming the error's description.
::testing::AssertionResult decodesTo(const BaseXResult& result, const Bytes& expected)
{
    if (const auto* error = std::get_if<BaseXError>(&result))
        return ::testing::AssertionFailure() << "failed: " << error->description().toStdString();
    const Bytes& bytes = std::get<SecretBytes>(result).bytes();
    if (bytes != expected)
        return ::testing::AssertionFailure()
            << "got "
            << QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())).toHex().toStdString();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult failsWith(const BaseXResult& result, const BaseXError& expected)
{
    if (std::holds_alternative<SecretBytes>(result))
        return ::testing::AssertionFailure() << "decoded without error";
    const auto& error = std::get<BaseXError>(result);
    if (!(error == expected))
        return ::testing::AssertionFailure() << "failed with: " << error.description().toStdString();
    return ::testing::AssertionSuccess();
}

TEST(ConfigTest, DecodeGuessesTheEncoding)
{
    const std::pair<const char*, const char*> cases[] = {
        // Blank text is no secret, not an error.
        {"", ""},
        {" \t\n\u00a0\u2003", ""},
        // Base32 first: upper- or lowercase, grouped with any white space; also valid Base64.
        {"JBSWY3DPEHPK3PXP", "48656c6c6f21deadbeef"},
        {"jbswy3dpehpk3pxp", "48656c6c6f21deadbeef"},
        {" JBSW Y3DP\nEHPK\t3PXP\u2003", "48656c6c6f21deadbeef"},
        // "=" makes padded Base32 look like Base64: Base64 wins when it decodes...
        {"MZXW6YQ=", "3195d6e984"},
        // ...and Base32 gets its turn when it does not.
        {"MZXW6YTBOI======", "666f6f626172"},
        // Base64 first for mixed case, "+", "/" or the digits 0, 8, 9; missing padding is supplied.
        {"SGVsbG8sIFdvcmxkIQ==", "48656c6c6f2c20576f726c6421"},
        {"SGVs bG8s IFdv cmxk IQ", "48656c6c6f2c20576f726c6421"},
        {"SGVsbG8", "48656c6c6f"},
        {"ab+/", "69bfbf"},
        {"AB80", "001f34"},
        // Unused low bits of the last Base64 group are not checked.
        {"QR==", "41"},
        // Five characters cannot be Base64, even padded; as Base32 they are fine.
        {"SGVsb", "91ab20"},
    };
    for (const auto& [input, hex] : cases)
        EXPECT_TRUE(decodesTo(Config::decode(text(input)), fromHex(hex))) << input;
}

TEST(ConfigTest, DecodeReportsTheErrorOfTheEncodingTriedLast)
{
    const std::pair<const char*, char32_t> cases[] = {
        // URL-safe Base64: the first non-Base32 character of the upper-cased text is named.
        {"ab-_", U'-'},
        {"SGVsbG8_d29ybGQ-", U'8'},
        {"MZXW=6YQ", U'='},
        {"QQ==QQ==", U'='},
        // Non-ASCII letters pass the Base64 character check but not its decoder.
        {"\u00c4BCD", U'\u00c4'},
        {"mzxw\u00e9", U'\u00c9'},
        // A letter outside the Basic Multilingual Plane is one character, not two halves.
        {"AB\U0001D400", U'\U0001D400'},
    };
    for (const auto& [input, character] : cases)
        EXPECT_TRUE(failsWith(Config::decode(text(input)), BaseXError::invalidBase32Character(character))) << input;
}

TEST(ConfigTest, DecodeBase32IsRelaxed)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"A", ""},
        {"MZXW6YTBOI======", "666f6f626172"},
        {"mzxw6ytboi", "666f6f626172"},
        // "=" is trimmed at both ends, white space around it or not.
        {"==MZXW6YQ==", "666f6f62"},
        {" = MZ XW\n6YQ = ", "666f6f62"},
        // Leftover bits, set or not, are dropped.
        {"MZXW6YR", "666f6f62"},
        // Long input: the bit buffer overflows its 64 bits harmlessly.
        {"JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP", "48656c6c6f21deadbeef48656c6c6f21deadbeef"},
    };
    for (const auto& [input, hex] : cases)
        EXPECT_TRUE(decodesTo(Config::decodeBase32(text(input)), fromHex(hex))) << input;

    EXPECT_TRUE(failsWith(Config::decodeBase32(text("MZ=XW")), BaseXError::invalidBase32Character(U'=')));
    EXPECT_TRUE(failsWith(Config::decodeBase32(text("MZ1W")), BaseXError::invalidBase32Character(U'1')));
    EXPECT_TRUE(failsWith(Config::decodeBase32(text("mz\u00e9w")), BaseXError::invalidBase32Character(U'\u00c9')));
}

TEST(ConfigTest, DetectSecretFormatsPrefersBase32OnlyForPlainBase32Text)
{
    const std::pair<const char*, SecretFormat> cases[] = {
        {"JBSWY3DP", SecretFormat::base32},
        {"jbswy3dp", SecretFormat::base32},
        {"234567", SecretFormat::base32},
        {"JBSWY3DP=", SecretFormat::base64},
        {"JbSWY3DP", SecretFormat::base64},
        {"JBSW+3DP", SecretFormat::base64},
        {"JBSW/3DP", SecretFormat::base64},
        {"JBSW03DP", SecretFormat::base64},
        {"JBSW83DP", SecretFormat::base64},
        {"JBSW93DP", SecretFormat::base64},
        {"JBSW13DP", SecretFormat::base64},
        {"JBSW\u00c4", SecretFormat::base64},
    };
    for (const auto& [input, first] : cases) {
        const auto order = Config::detectSecretFormats(text(input));
        EXPECT_EQ(order[0], first) << input;
        EXPECT_NE(order[0], order[1]) << input;
    }
}

TEST(ConfigTest, ErrorDescriptions)
{
    EXPECT_EQ(BaseXError::invalidBase32Character(U'-').description(), "Invalid character '-' for Base32.");
    EXPECT_EQ(BaseXError::invalidBase32Character(U'\U0001D400').description(),
        QString::fromUtf8("Invalid character '\U0001D400' for Base32."));
    EXPECT_EQ(BaseXError::decodeFailed("Base64 decoding returned nil").description(),
        "Decoding failed: Base64 decoding returned nil");
    EXPECT_EQ(BaseXError::nullOrEmptyInput().description(), "Input is null or empty.");
    EXPECT_EQ(BaseXError::invalidCharactersForBase64().description(), "Invalid characters for Base64.");
    EXPECT_EQ(BaseXError::unknownFormat().description(), "Input is not valid Base32 or Base64.");
}

} // namespace
