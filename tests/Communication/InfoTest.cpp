// authenticatorGetInfo answers read leniently into Info.
#include "Communication/Info.h"
#include "Communication/Cbor.h"

#include <gtest/gtest.h>

namespace {

// The map is encoded and then parsed again, so tests can state an answer as plain CBOR values. If
// parsing fails, the failure is recorded and an empty ParsedInfo is returned, so the caller's
// checks still run.
ParsedInfo parse(const CborValue::Map& map)
{
    const auto parsed = parseInfo(encodeCbor(CborValue(map), false));
    EXPECT_TRUE(parsed);
    return parsed.value_or(ParsedInfo{});
}

} // namespace

TEST(Info, ProtocolChoice)
{
    // The expected choice does not depend on list order: {1, 2} and {2, 1} both give protocol two.
    struct Case {
        CborValue listed;
        PinProtocol expected;
    };
    const Case cases[] = {
        {CborValue::Array{1}, PinProtocol::one},
        {CborValue::Array{2, 1}, PinProtocol::two},
        {CborValue::Array{1, 2}, PinProtocol::two},
        {CborValue::Array{}, PinProtocol::none},
        {CborValue("x"), PinProtocol::none},
        {CborValue::Array{3, 1}, PinProtocol::one}, // unknown protocols are never chosen
        {CborValue::Array{"2", 1}, PinProtocol::one},
    };
    for (const Case& c : cases) {
        const ParsedInfo parsed = parse({{6, c.listed}});
        // The flag tells that key 6 was present, not that its value was usable: it is set even for
        // the text "x" and the empty array.
        EXPECT_TRUE(parsed.hasPinUvAuthProtocols);
        EXPECT_EQ(choosePinProtocol(parsed.info.pinUvAuthProtocols), c.expected);
    }
    EXPECT_FALSE(parse({{1, CborValue::Array{"FIDO_2_0"}}}).hasPinUvAuthProtocols);
}

TEST(Info, LenientFieldReading)
{
    const Info info = parse({
                                {1, CborValue::Array{"FIDO_2_0", 5, -3, true}},
                                {2, CborValue::Array{"credProtect", 7}},
                                {3, Bytes(15, 0xAB)},
                                {4, CborValue::Map{{"clientPin", true}, {"credMgmt", 1}, {5, true}}},
                                {5, 1200},
                                {9, CborValue::Array{"usb", "nfc"}},
                                {10, CborValue::Array{CborValue::Map{{"alg", -7}, {"type", "public-key"}}, 3}},
                                {12, true},
                                {13, "4"},
                                {14, 0x01040003},
                                {19, CborValue::Map{{"FIDO", "L1"}, {"x", 2}}},
                                {21, CborValue::Array{1, -1, 7}},
                                {22, 99},
                            })
                          .info;
    // Integers in the version list become text, while the boolean is dropped.
    EXPECT_EQ(info.versions, (std::vector<std::string>{"FIDO_2_0", "5", "-3"}));
    EXPECT_EQ(info.extensions, (std::vector<std::string>{"credProtect"}));
    // An AAGUID has 16 bytes; the 15 given here leave the field empty instead of failing the whole
    // parse.
    EXPECT_EQ(info.aaguid, "");
    // An option needs a text key and a boolean value, so the integer 1 of "credMgmt" and the
    // numeric key 5 both drop out.
    EXPECT_EQ(info.options, (std::map<std::string, bool>{{"clientPin", true}}));
    EXPECT_EQ(info.maxMsgSize, 1200u);
    EXPECT_EQ(info.transports, (std::vector<std::string>{"usb", "nfc"}));
    ASSERT_EQ(info.algorithms.size(), 1u);
    // The integer "alg" is left out and the text "type" stays; the bare 3 in the list adds no
    // entry.
    EXPECT_EQ(info.algorithms[0], (std::map<std::string, std::string>{{"type", "public-key"}}));
    EXPECT_TRUE(info.forcePINChange);
    // The text "4" is not converted, so the length keeps its default of 0.
    EXPECT_EQ(info.minPINLength, 0u);
    EXPECT_EQ(info.firmwareVersion, 0x01040003u);
    EXPECT_EQ(info.certifications, (std::map<std::string, std::string>{{"FIDO", "L1"}}));
    // The values are unsigned, so -1 is dropped and its neighbours stay.
    EXPECT_EQ(info.vendorPrototypeConfigCommands, (std::vector<uint64_t>{1, 7}));
}

TEST(Info, UndecodableOrNonMapPayload)
{
    EXPECT_FALSE(parseInfo({}));
    // 0x81 0x01 is well-formed CBOR, but an array of one integer; 0xA1 0x01 below announces one
    // pair and ends after its key.
    EXPECT_FALSE(parseInfo({0x81, 0x01}));
    EXPECT_FALSE(parseInfo({0xA1, 0x01}));
}

TEST(Info, FormatAaguid)
{
    EXPECT_EQ(formatAaguid("2F8B6C149D074A3E8C2561E0B7D9A3C4"), "2f8b6c14-9d07-4a3e-8c25-61e0b7d9a3c4");
    // One digit short of 32 gives an empty string, not a partly formatted one.
    EXPECT_EQ(formatAaguid("2F8B6C149D074A3E8C2561E0B7D9A3C"), "");
}
