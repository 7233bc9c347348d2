#include "Platform/SecretBytes.h"
#include "support/FreedMemoryWatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace {

// Keeps the compiler from dropping an allocation that nothing reads.
void escape(const void* pointer)
{
    asm volatile("" : : "g"(pointer) : "memory");
}

} // namespace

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

// The watch that the leak tests rely on sees the marker in a block freed by free, by realloc and by
// operator delete, as bytes and as UTF-16 text; what the secret type wiped it does not see.
TEST(FreedMemoryWatch, SeesEveryWayABlockIsFreedButNotAWipedSecret)
{
    if (!FreedMemoryWatch::available())
        GTEST_SKIP() << "no hook on freed memory without AddressSanitizer";
    const std::string_view marker = kFreedMemoryMarker;
    {
        FreedMemoryWatch watch;
        auto* block = static_cast<char*>(std::malloc(64));
        std::memcpy(block + 5, marker.data(), marker.size());
        escape(block);
        std::free(block);
        EXPECT_EQ(watch.blocksHolding(), 1u);

        block = static_cast<char*>(std::malloc(marker.size()));
        std::memcpy(block, marker.data(), marker.size());
        escape(block);
        block = static_cast<char*>(std::realloc(block, 4096)); // the sanitizer always moves the block
        wipeMemory(block, 4096);
        std::free(block);
        EXPECT_EQ(watch.blocksHolding(), 2u);

        auto* bytes = new Bytes(marker.begin(), marker.end());
        escape(bytes);
        delete bytes;
        EXPECT_EQ(watch.blocksHolding(), 3u);

        auto* text = new std::u16string(marker.begin(), marker.end());
        escape(text);
        delete text;
        EXPECT_EQ(watch.blocksHolding(), 4u);
        EXPECT_EQ(watch.largestBlockHolding(), 64u);
    }
    FreedMemoryWatch watch;
    {
        SecretBytes secret = SecretBytes::fromText(marker);
        for (int i = 0; i < 100; ++i)
            secret.append(Bytes{'x'});
        secret.truncate(marker.size());
        SecretBytes moved = std::move(secret);
        escape(moved.data());
    }
    EXPECT_EQ(watch.blocksHolding(), 0u);
    EXPECT_TRUE(watch.spreadBlocks().empty());
}

// A part of the marker, more than half of it, is seen at any spacing up to the watch's widest; less
// than half, or a spacing that changes, is not. The whole marker is a spread block too.
TEST(FreedMemoryWatch, SeesMoreThanHalfOfTheMarkerSpreadAtAnySpacing)
{
    if (!FreedMemoryWatch::available())
        GTEST_SKIP() << "no hook on freed memory without AddressSanitizer";
    const std::string_view marker = kFreedMemoryMarker;
    struct Row {
        size_t from;
        size_t characters;
        size_t spacing;
        bool seen;
    };
    const Row rows[] = {
        {0, marker.size(), 1, true}, // whole, as bytes
        {0, 9, 1, true}, // the text so far
        {8, 9, 2, true}, // the last characters as UTF-16
        {3, 12, 20, true}, // one character in each record of an array
        {0, 9, FreedMemoryWatch::kMaxSpacing, true},
        {0, 8, 1, false}, // half of 17 characters is not more than half
        {0, 9, FreedMemoryWatch::kMaxSpacing + 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.characters << " characters from " << row.from << ", " << row.spacing
                                        << " bytes apart");
        const size_t size = 16 + row.characters * row.spacing;
        FreedMemoryWatch watch;
        auto* block = static_cast<uint8_t*>(std::calloc(size, 1));
        for (size_t i = 0; i < row.characters; ++i)
            block[7 + i * row.spacing] = static_cast<uint8_t>(marker[row.from + i]);
        escape(block);
        std::free(block);
        const std::vector<FreedMemoryWatch::Spread> spread = watch.spreadBlocks();
        ASSERT_EQ(spread.size(), row.seen ? 1u : 0u);
        if (row.seen) {
            EXPECT_EQ(spread[0].blockSize, size);
            EXPECT_EQ(spread[0].characters, row.characters);
            EXPECT_EQ(spread[0].spacing, row.spacing);
        }
    }
    // Characters in order but at changing spacings are no spread copy.
    FreedMemoryWatch watch;
    auto* block = static_cast<uint8_t*>(std::calloc(400, 1));
    for (size_t i = 0, at = 0; i < marker.size(); at += 2 + i++)
        block[at] = static_cast<uint8_t>(marker[i]);
    escape(block);
    std::free(block);
    EXPECT_TRUE(watch.spreadBlocks().empty());
}
