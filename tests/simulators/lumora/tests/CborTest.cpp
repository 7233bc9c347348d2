// The simulator's CBOR: canonical encoding, and refusal of what a CTAP message may not hold.
#include "Cbor.h"

#include <gtest/gtest.h>

namespace {

using lumora::cbor::Bytes;
using lumora::cbor::decode;
using lumora::cbor::DecodeError;
using lumora::cbor::encode;
using lumora::cbor::Value;

// Keys go in out of order on purpose. Integers come first by their encoded byte, so 1 and 3 (01,
// 03) precede -1 and -2 (20, 21); then text by length, "id" before "type".
TEST(SimCbor, EncodesMapsInCtapCanonicalOrder)
{
    Value map = Value::map();
    map.set("type", Value::integer(1))
        .set(-2, Value::integer(0))
        .set(3, Value::integer(0))
        .set("id", Value::integer(2));
    map.set(1, Value::integer(0)).set(-1, Value::integer(0));
    EXPECT_EQ(encode(map),
        (Bytes{0xA6, 0x01, 0x00, 0x03, 0x00, 0x20, 0x00, 0x21, 0x00, 0x62, 'i', 'd', 0x02, 0x64, 't', 'y', 'p', 'e',
            0x01}));
}

TEST(SimCbor, RoundTripsAndRecordsWhereItemsSat)
{
    // A map of two: key 1 holds 100 (18 64) and key 2 an inner map. That map starts at offset 5
    // with A1 and its last byte is at offset 9, so rawEnd is 10, one past the end.
    const Bytes input{0xA2, 0x01, 0x18, 0x64, 0x02, 0xA1, 0x01, 0x42, 0xAA, 0xBB};
    const auto result = decode(input);
    ASSERT_TRUE(result.value);
    EXPECT_EQ(encode(*result.value), input);
    const Value* inner = result.value->find(2);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->rawBegin, 5u);
    EXPECT_EQ(inner->rawEnd, 10u);
    EXPECT_EQ(result.value->find(1)->number, 100u);
}

TEST(SimCbor, RefusesMalformedInput)
{
    // The huge array announces 2^64 - 1 items with none following, so its count must not be
    // trusted for an allocation. The last case is 40 arrays nested in each other with nothing
    // inside; expecting TooDeep rather than Malformed shows that the depth limit strikes before
    // the missing innermost item is noticed.
    const std::vector<std::pair<Bytes, DecodeError>> cases = {
        {{}, DecodeError::Malformed},
        {{0x18}, DecodeError::Malformed}, // argument cut short
        {{0x5F, 0x41, 0x00, 0xFF}, DecodeError::Malformed}, // indefinite length
        {{0xC1, 0x00}, DecodeError::Malformed}, // tag
        {{0xF9, 0x00, 0x00}, DecodeError::Malformed}, // half float
        {{0xA2, 0x01, 0x00, 0x01, 0x00}, DecodeError::Malformed}, // duplicate key
        {{0x43, 0x01, 0x02}, DecodeError::Malformed}, // byte string longer than the input
        {{0x9B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, DecodeError::Malformed}, // huge array
        {{0x01, 0x02}, DecodeError::TrailingBytes},
        {Bytes(40, 0x81), DecodeError::TooDeep},
    };
    for (const auto& [input, error] : cases) {
        const auto result = decode(input);
        // A refusal must give no partial value as well as the exact error.
        EXPECT_FALSE(result.value);
        EXPECT_EQ(result.error, error);
    }
}

} // namespace
