/*
 * Checks the comparison of dotted version strings and the search for one inside free text, each
 * through a table of inputs and expected results.
 */
#include "Core/VersionUtils.h"

#include <gtest/gtest.h>

namespace {

struct CompareCase {
    const char* first;
    const char* second;
    int expected;
};

TEST(VersionUtilsTest, CompareOrdersComponentsNumerically)
{
    // Missing components count as zero, so "1.0" equals "1.0.0". An empty component is skipped,
    // making "1..2" equal to "1.2", while an unreadable one keeps its place as zero, making
    // "1.a.3" equal to "1.0.3".
    const CompareCase cases[] = {
        {"1.0", "1.0.0", 0},
        {"", "0", 0},
        {"1.2.3", "1.2.3.0", 0},
        {"1.10", "1.9", 1},
        {"1.04.00.0", "1.4.0.0", 0},
        {"", "1.00.00.0", -1},
        {"1.04.00.3", "999.99.99", -1},
        {"1.04.00.3", "1.04.00.0", 1},
        {"1.a.3", "1.0.3", 0},
        {"-1", "0", -1},
        {"1..2", "1.2", 0},
        {".1.2.", "1.2", 0},
        {"+5", "5", 0},
        {"5", "4.9", 1},
        // Not a plain number: spaces, trailing letters, a lone sign, non-ASCII digits, overflow.
        {" 5", "0", 0},
        {"5b", "0", 0},
        {"-", "0", 0},
        {"\u0663", "0", 0},
        {"9223372036854775808", "0", 0},
        {"9223372036854775807", "9223372036854775806", 1},
        {"-9223372036854775808", "0", -1},
    };
    for (const auto& c : cases) {
        const QString first = QString::fromUtf8(c.first);
        const QString second = QString::fromUtf8(c.second);
        EXPECT_EQ(VersionUtils::compare(first, second), c.expected) << c.first << " vs " << c.second;
        // Swapping the arguments must flip the sign, so each row tests both directions and equal
        // versions must give 0 either way.
        EXPECT_EQ(VersionUtils::compare(second, first), -c.expected) << c.second << " vs " << c.first;
    }
}

TEST(VersionUtilsTest, ExtractVersionFindsFirstDottedNumber)
{
    // A match needs digits on both sides of a dot, so "V2" and "v.1." give nothing, and the final
    // dot of "10.2." is left out.
    const std::pair<const char*, const char*> cases[] = {
        {"FW 1.04.00.3 build 7", "1.04.00.3"},
        {"1.2 and 3.4", "1.2"},
        {"V2", ""},
        {"", ""},
        {"v.1.", ""},
        {"rev 10.2.", "10.2"},
        // Only ASCII digits, which compare can read.
        {"\u0661.\u0662 then 3.4", "3.4"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(VersionUtils::extractVersion(QString::fromUtf8(text)), QString::fromUtf8(expected)) << text;
}

} // namespace
