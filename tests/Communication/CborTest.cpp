/*
 * Pins the CBOR encoder and decoder to exact bytes written as hex. The encoding tests cover
 * argument widths and the two map orders: `encodeCbor` sorts by encoded key bytes unless told not
 * to, while `encodeCanonicalCborMap` sorts text keys alphabetically. The decoding tests show which
 * inputs yield a value and which yield an empty result, including hostile lengths and deep
 * nesting. The tests share no state and can run in any order.
 */
#include "Communication/Cbor.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

Bytes hex(const char* text)
{
    return hexToBytes(text);
}

} // namespace

TEST(CborEncode, IntegersTakeTheirShortestForm)
{
    // The integers sit on both sides of each width change: 23 fits in the first byte (17), 24
    // needs one more (18 18). A negative n is stored as -1 - n, so -25 becomes 24 (38 18) and -257
    // becomes 256 (39 0100). `Negative` holds that stored number, which reaches values below the
    // range of int64_t.
    const std::pair<CborValue, const char*> cases[] = {
        {CborValue(0), "00"},
        {CborValue(23), "17"},
        {CborValue(24), "1818"},
        {CborValue(255), "18FF"},
        {CborValue(256), "190100"},
        {CborValue(65535), "19FFFF"},
        {CborValue(65536), "1A00010000"},
        {CborValue(uint64_t{1} << 32), "1B0000000100000000"},
        {CborValue(std::numeric_limits<uint64_t>::max()), "1BFFFFFFFFFFFFFFFF"},
        {CborValue(-1), "20"},
        {CborValue(-24), "37"},
        {CborValue(-25), "3818"},
        {CborValue(-256), "38FF"},
        {CborValue(-257), "390100"},
        {CborValue(std::numeric_limits<int64_t>::min()), "3B7FFFFFFFFFFFFFFF"},
        {CborValue(CborValue::Negative{std::numeric_limits<uint64_t>::max()}), "3BFFFFFFFFFFFFFFFF"},
        {CborValue(""), "60"},
        {CborValue("id"), "626964"},
        {CborValue(Bytes(24, 0xAB)), "5818ABABABABABABABABABABABABABABABABABABABABABABABAB"},
        {CborValue(true), "F5"},
        {CborValue(false), "F4"},
        {CborValue(), "F6"},
        {CborValue(CborValue::Array{1, "a"}), "82016161"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(hexString(encodeCbor(value)), expected);
        // The round trip also checks the decoded type and value; an empty result would not equal
        // `value`.
        EXPECT_EQ(decodeCbor(encodeCbor(value)), value) << expected;
    }
}

TEST(CborEncode, SortingOrdersMapKeysByEncodedBytes)
{
    const CborValue map(CborValue::Map{{"name", 1}, {"displayName", 2}, {"id", 3}, {-1, 4}, {10, 5}});
    // 0A < 20 < 62"id" < 64"name" < 6B"displayName": shorter text keys first.
    EXPECT_EQ(hexString(encodeCbor(map)),
        "A50A05200462696403646E616D6501"
        "6B646973706C61794E616D6502");
    // With sorting off the entries keep the order they were added in: name, displayName, id, -1,
    // 10.
    EXPECT_EQ(hexString(encodeCbor(map, false)),
        "A5646E616D65016B646973706C61794E616D650262696403200"
        "40A05");
}

TEST(CanonicalCborMap, OrdersKeysAsRequestsNeed)
{
    EXPECT_EQ(hexString(encodeCanonicalCborMap({{2, 5}, {1, 4}})), "A201040205");
    // Non-negative keys come first, ascending, then negative keys moving away from zero: 1, 3, -1,
    // -2, encoded as 01, 03, 20, 21.
    EXPECT_EQ(hexString(encodeCanonicalCborMap({{-2, 0}, {3, 0}, {-1, 0}, {1, 0}})),
        "A401000300200021"
        "00");
    // Plain text order, unlike the encoder's: "displayName" before "id" before "name".
    EXPECT_EQ(hexString(encodeCanonicalCborMap({{"name", 1}, {"id", 2}, {"displayName", 3}})),
        "A36B646973706C61794E616D65036269640264"
        "6E616D6501");
}

TEST(CanonicalCborMap, CoseKeyComesOutAsOneThreeMinusOneMinusTwoMinusThree)
{
    const Bytes x(32, 0x11);
    const Bytes y(32, 0x22);
    const Bytes encoded = encodeCanonicalCborMap({{-3, y}, {-2, x}, {-1, 1}, {3, -25}, {1, 2}});
    EXPECT_EQ(hexString(Bytes(encoded.begin(), encoded.begin() + 10)), "A5010203381820012158");
    // One map head, 01 02, 03 38 18, 20 01, then two coordinates of one key byte, a two-byte head
    // (58 20) and 32 bytes each: 78 in all.
    EXPECT_EQ(encoded.size(), 1 + 2 + 3 + 2 + (1 + 2 + 32) * 2);
    // Index 43 is the key byte just after the 35-byte -2 entry; -3 encodes as 22.
    EXPECT_EQ(encoded[1 + 2 + 3 + 2 + 35], 0x22) << "-3 follows -2";
}

TEST(CanonicalCborMap, LargeMapHeadAndNestedMaps)
{
    CborValue::Map big;
    // Keys go in from 23 down to 0, so the leading 00 00 shows they were sorted. 24 entries no
    // longer fit in the first byte, giving the head B8 18.
    for (int i = 23; i >= 0; --i)
        big.emplace_back(i, 0);
    const Bytes encoded = encodeCanonicalCborMap(big);
    EXPECT_EQ(hexString(Bytes(encoded.begin(), encoded.begin() + 4)), "B8180000");

    // A map value is ordered canonically; a map inside an array follows the encoder's order.
    const CborValue::Map inner{{"name", 1}, {"id", 2}, {"displayName", 3}};
    EXPECT_EQ(hexString(encodeCanonicalCborMap({{1, inner}})), "A101A36B646973706C61794E616D650362696402646E616D6501");
    EXPECT_EQ(hexString(encodeCanonicalCborMap({{1, CborValue::Array{inner}}})),
        "A10181A362696402646E616D65016B646973706C61794E616D6503");
}

TEST(CborDecode, ReadsAnAuthenticatorStyleAnswer)
{
    // {1: ["FIDO_2_0", "FIDO_2_1"], 3: h'00..0F', 4: {"rk": true, "clientPin": false}, 5: 1200}
    const auto value
        = decodeCbor(hex("A40182684649444F5F325F30684649444F5F325F310350000102030405060708090A0B0C0D0E0F04A2627"
                         "26BF569636C69656E7450696EF4051904B0"));
    ASSERT_TRUE(value);
    // A failed ASSERT ends the test here, before the lines below dereference the value and entry
    // 1.
    ASSERT_TRUE(value->find(1) && value->find(1)->array());
    EXPECT_EQ(*value->find(1)->array()->at(1).textString(), "FIDO_2_1");
    EXPECT_EQ(value->find(3)->byteString()->size(), 16u);
    EXPECT_EQ(value->find(4)->find("rk")->boolean(), true);
    EXPECT_EQ(value->find(4)->find("clientPin")->boolean(), false);
    EXPECT_EQ(value->find(5)->unsignedValue(), 1200u);
    EXPECT_EQ(value->find(9), nullptr);
    EXPECT_EQ(value->find(5)->find(1), nullptr) << "find on a non-map finds nothing";
}

TEST(CborDecode, AcceptsLongerThanShortestArguments)
{
    // Such input does not survive a round trip byte for byte: 18 05 decodes to 5, which encodes as
    // 05.
    EXPECT_EQ(decodeCbor(hex("1805")), CborValue(5));
    EXPECT_EQ(decodeCbor(hex("3A00000000")), CborValue(-1));
}

TEST(CborDecode, RefusesBadInput)
{
    // Some rows are malformed; others, such as tags, floats and indefinite lengths, are legal CBOR
    // that this decoder does not support. The huge lengths and counts must be checked against the
    // bytes left before anything is added to an offset or allocated: 5B with eight FF bytes claims
    // 2^64 - 1 bytes and supplies none.
    const std::pair<const char*, const char*> cases[] = {
        {"", "empty input"},
        {"18", "truncated argument"},
        {"1A0001", "truncated argument"},
        {"6261", "text shorter than its length"},
        {"4201", "bytes shorter than their length"},
        {"8201", "array missing an item"},
        {"A101", "map missing a value"},
        {"5BFFFFFFFFFFFFFFFF", "byte length beyond the input"},
        {"7B7FFFFFFFFFFFFFFF41", "text length beyond the input"},
        {"9B0000000100000000", "array count beyond the input"},
        {"BBFFFFFFFFFFFFFFFF", "map count beyond the input"},
        {"0000", "trailing bytes"},
        {"A1010100", "trailing bytes after a map"},
        {"5F4100FF", "indefinite byte string"},
        {"7F6161FF", "indefinite text string"},
        {"9FFF", "indefinite array"},
        {"BFFF", "indefinite map"},
        {"C074323031332D30332D32315432303A30343A30305A", "tag"},
        {"D81841AA", "tag with one-byte number"},
        {"F93C00", "half float"},
        {"FA47C35000", "single float"},
        {"FB3FF199999999999A", "double float"},
        {"F7", "undefined"},
        {"F820", "simple value"},
        {"FF", "lone break"},
        {"1C", "reserved additional information"},
        {"3E", "reserved additional information"},
    };
    for (const auto& [input, why] : cases)
        EXPECT_FALSE(decodeCbor(hex(input))) << why << ": " << input;
}

TEST(CborDecode, MapDecodingTakesOnlyAWholeMap)
{
    EXPECT_EQ(decodeCborMap(hex("A10102")), CborValue(CborValue::Map{{CborValue(1), CborValue(2)}}));
    // A complete item of another type is refused just like a cut-off map (A1 01) or a map with a
    // byte left over (A1 01 02 00).
    for (const char* input : {"820102", "01", "6161", "A101", "A1010200", ""})
        EXPECT_FALSE(decodeCborMap(hex(input))) << input;
}

TEST(CborDecode, NestingIsBounded)
{
    // Wraps the integer 0 in `depth` one-element arrays: `nested(2)` is 81 81 00, or [[0]].
    auto nested = [](int depth) {
        Bytes bytes(static_cast<size_t>(depth), 0x81);
        bytes.push_back(0x00);
        return bytes;
    };
    // The innermost integer counts as a level too, so one array fewer than the limit is the
    // deepest input accepted.
    EXPECT_TRUE(decodeCbor(nested(kMaxCborDepth - 1)));
    EXPECT_FALSE(decodeCbor(nested(kMaxCborDepth)));
    EXPECT_FALSE(decodeCbor(nested(100000))) << "deep input must fail, not exhaust the stack";
}
