// The PKI ATR patterns and the key models: the data and the pure functions over it.
#include "Core/DeviceModels.h"
#include "Core/PkiAtr.h"

#include <gtest/gtest.h>

namespace {

// One ATR in hex and whether it must match. The name becomes the last part of the generated test's
// name, so it has to be unique and made of letters, digits or underscores.
struct AtrCase {
    const char* name;
    const char* atr;
    bool matches;
};

// Rows 1 to 4 need 17, 18, 19 and 20 bytes. A match takes at least the full pattern length and
// ignores what follows: row 1 still matches with 19 bytes but fails with 16. Some bytes are free
// or half free: for row 3 the seventh byte may be 4F but not 50, so only its high half counts.
const AtrCase kAtrCases[] = {
    {"Row1", "3B8C80014B5956205651440000504B4900", true},
    {"Row1OtherVersionAndCheckByte",
        "3B8C80014B595620565144303350"
        "4B49A7",
        true},
    {"Row1ExtraBytesIgnored", "3B8C80014B5956205651440000504B49000102", true},
    {"Row1OneByteShort", "3B8C80014B5956205651440000504B49", false},
    {"Row1WrongText", "3B8C80014B5956205651450000504B4900", false},
    {"Row2AnyThirdByte", "3B9CFF80014B5956205651441234504B49FF", true},
    {"Row3LowHalfOfByte7", "3B8E800141054F000000000000000000900055", true},
    {"Row3HighHalfOfByte7", "3B8E8001410550000000000000000000900055", false},
    {"Row4", "3B9E12800141054A0000000000000000009000EE", true},
    {"FidoOnlyCard", "3B8F8001804F0CA000000306030001000000006A", false},
    {"Empty", "", false},
};

class AtrTable : public ::testing::TestWithParam<AtrCase> { };

TEST_P(AtrTable, Matches)
{
    EXPECT_EQ(matchesPkiAtr(hexToBytes(GetParam().atr)), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(Atrs, AtrTable, testing::ValuesIn(kAtrCases),
    [](const testing::TestParamInfo<AtrCase>& testInfo) { return std::string(testInfo.param.name); });

// Each mask has to be as long as its pattern so that every pattern byte has its mask byte. The
// expected lengths are compared in table order, so reordering the table fails here too.
TEST(AtrTable, PatternsAndMasksHaveTheirLengths)
{
    std::vector<size_t> lengths;
    for (const PkiAtrStruct& entry : pkiAtrs()) {
        EXPECT_EQ(entry.atr.size(), entry.atrMask.size());
        lengths.push_back(entry.atr.size());
    }
    EXPECT_EQ(lengths, (std::vector<size_t>{17, 18, 19, 20}));
}

TEST(ModelTable, AaguidAndFirmwareGiveTheModel)
{
    const QString shared = "e41c7b52-3a96-4d08-b1f7-8c2e05a9d6b3";
    struct Row {
        QString aaguid;
        QString firmware;
        DeviceType model;
    };
    const Row rows[] = {
        {"7d3e1a90-4c2b-4e8f-9a61-0b5c2d8e4f17", "1.00.00.16", DeviceType::lumora},
        {"2F8B6C14-9D07-4A3E-8C25-61E0B7D9A3C4", "1.00.00.9", DeviceType::lumoraNFC},
        {"5a09d3e7-b618-4f2c-a4d0-97c3e1b85f26", "1.00.00.5", DeviceType::lumoraPlusBio},
        {shared, "1.04.00.3", DeviceType::lumoraPlus2},
        {shared, "1.04.00.0", DeviceType::lumoraPlus2},
        // No candidate reaches its PKI threshold: the one without PKI.
        {shared, "1.03.00.9", DeviceType::lumoraPlus},
        {shared, "", DeviceType::lumoraPlus},
        {"00000000-0000-0000-0000-000000000000", "1.04.00.3", DeviceType::unknown},
    };
    for (const Row& row : rows)
        EXPECT_EQ(modelForAaguid(row.aaguid, row.firmware), row.model)
            << row.aaguid.toStdString() << " " << row.firmware.toStdString();
    // Five is the number of different models the rows above expect, unknown left out.
    EXPECT_EQ(kyvDevices().size(), 5u);
    EXPECT_EQ(kyvDevices().at(DeviceType::lumoraPlus2).name, "Lumora+ II");
}

} // namespace
