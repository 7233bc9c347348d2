#include "Platform/SecretBytes.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(SecretBytes, TakesBuffersWithoutLeavingCopies)
{
    Bytes source{1, 2, 3};
    const uint8_t* buffer = source.data();
    SecretBytes secret(std::move(source));
    EXPECT_EQ(secret.data(), buffer); // the caller's allocation moved in, nothing copied
    EXPECT_TRUE(source.empty());

    std::string pin = "123456";
    SecretBytes fromPin = SecretBytes::takeText(pin);
    EXPECT_TRUE(pin.empty());
    EXPECT_EQ(fromPin.text(), "123456");

    SecretBytes moved = std::move(fromPin);
    EXPECT_TRUE(fromPin.empty());
    EXPECT_EQ(moved.size(), 6u);
}

TEST(SecretBytes, GrowingAndCuttingKeepTheValue)
{
    SecretBytes secret = SecretBytes::fromText("ab");
    for (int i = 0; i < 100; ++i)
        secret.append(Bytes{'c'});
    EXPECT_EQ(secret.size(), 102u);
    EXPECT_EQ(secret[0], 'a');
    EXPECT_EQ(secret[101], 'c');
    secret.truncate(1);
    EXPECT_EQ(secret.text(), "a");
    secret.resize(40);
    EXPECT_EQ(secret.size(), 40u);
    EXPECT_EQ(secret[39], 0);
    secret.clear();
    EXPECT_TRUE(secret.empty());
}

TEST(SecretBytes, ComparesByValueAndLength)
{
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"1234", "1234", true},
        {"1234", "1235", false},
        {"1234", "12345", false},
        {"", "", true},
        {"", "0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SecretBytes::fromText(c.a) == SecretBytes::fromText(c.b), c.equal) << c.a << " / " << c.b;
    SecretBytes original = SecretBytes::fromText("9876");
    EXPECT_EQ(original.copy(), original);
}

TEST(SecretBytes, NeverPrintsItsValue)
{
    std::ostringstream out;
    out << SecretBytes::fromText("314159");
    EXPECT_EQ(out.str().find("314159"), std::string::npos);
    EXPECT_NE(out.str().find("6 bytes"), std::string::npos);
    EXPECT_EQ(::testing::PrintToString(SecretBytes::fromText("314159")).find("314159"), std::string::npos);
}
