// TLV reading and writing, the DER search, fixed-width text and attribute names.
#include "Base/Global.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One region to parse and what GetTLV must report. When found is false the remaining expectations
// are not looked at. valueOffset counts from the start of the region, so it also checks how many
// bytes the tag and the length took.
struct TlvCase {
    const char* name;
    Bytes region;
    bool found;
    uint16_t tag;
    size_t length;
    size_t valueOffset;
    Bytes regionAfter; // empty: unchanged
};

TEST(Tarn5GetTLV, ReadsTheForms)
{
    Bytes long144{0x04, 0x81, 0x90};
    long144.resize(3 + 144, 0x5A);
    // The length 144 (90 hex) stands here as a single byte, without the 81 that BER requires for
    // lengths above 7F.
    Bytes bare144{0x04, 0x90};
    bare144.resize(2 + 144, 0x5A);
    Bytes padded = bare144;
    // The spare byte gives room to insert the missing 81: 3 + 144 = 147 bytes fit, while bare144
    // has only 146 and must be refused.
    padded.push_back(0x00);
    Bytes rewritten{0x04, 0x81, 0x90};
    rewritten.resize(3 + 144, 0x5A);

    const std::vector<TlvCase> cases = {
        {"short", {0x04, 0x05, 1, 2, 3, 4, 5}, true, 0x04, 5, 2, {}},
        {"81 form", long144, true, 0x04, 144, 3, {}},
        {"bare long length rewritten", padded, true, 0x04, 144, 3, rewritten},
        {"bare long length without room", bare144, false, 0, 0, 0, {}},
        {"two-byte tag", {0xBF, 0x20, 0x02, 0xAA, 0xBB}, true, 0xBF20, 2, 3, {}},
        {"value past the region", {0x04, 0x05, 1, 2}, false, 0, 0, 0, {}},
        {"tag only", {0x04}, false, 0, 0, 0, {}},
        {"two-byte tag without length", {0x5F, 0x20}, false, 0, 0, 0, {}},
    };
    for (const auto& c : cases) {
        // GetTLV may rewrite the region it parses, so it gets a copy and the original stays
        // available for comparison.
        Bytes region = c.region;
        uint16_t tag = 0;
        size_t length = 0;
        uint8_t* value = GlobalClass::GetTLV(region.data(), region.size(), &tag, &length);
        ASSERT_EQ(value != nullptr, c.found) << c.name;
        if (!c.found)
            continue;
        EXPECT_EQ(tag, c.tag) << c.name;
        EXPECT_EQ(length, c.length) << c.name;
        EXPECT_EQ(value - region.data(), static_cast<long>(c.valueOffset)) << c.name;
        EXPECT_EQ(region, c.regionAfter.empty() ? c.region : c.regionAfter) << c.name;
    }
}

TEST(Tarn5FillTLVs, FillsRepeatedTagsWithOccurrenceMarkersAndNestedTemplates)
{
    GlobalClass::_tlvstruct inner[2];
    // Two entries with the same tag take successive occurrences: the first 80 goes to inner[0],
    // the second to inner[1].
    inner[0].tag = 0x80;
    inner[1].tag = 0x80;
    GlobalClass::_tlvstruct outer[2];
    outer[0].tag = 0x30;
    outer[0].nested = inner;
    outer[0].nestedCount = 2;
    outer[1].tag = 0x04;
    Bytes buffer{0x30, 0x06, 0x80, 0x01, 0x11, 0x80, 0x01, 0x22, 0x04, 0x01, 0x33, 0x00, 0x04, 0x01, 0x44};
    // Template 30 covers the six bytes with 11 and 22, and 04 holds 33. The 00 after it stops the
    // walk, so the last element with 44 is never reached.
    EXPECT_EQ(GlobalClass::FillTLVs(buffer.data(), buffer.size(), outer, 2), 3u);
    EXPECT_EQ(inner[0].filled, 1);
    EXPECT_EQ(inner[0].value[0], 0x11);
    // The marker is the number of the occurrence and not a mere flag, hence 2 for the second 80.
    EXPECT_EQ(inner[1].filled, 2);
    EXPECT_EQ(inner[1].value[0], 0x22);
    EXPECT_EQ(outer[1].value[0], 0x33) << "padding ends the walk";
}

TEST(Tarn5BuildTLV, EncodesNestedTemplatesWithBerLengths)
{
    Bytes value(200, 0xAB);
    GlobalClass::_tlvstruct entry;
    entry.tag = 0x04;
    entry.length = value.size();
    entry.value = value.data();
    size_t size = 0;
    // Without a buffer nothing is written and 0 is returned, but size still receives the room
    // needed. The real call then returns the bytes written.
    EXPECT_EQ(GlobalClass::BuildTLV(&entry, 1, 0x30, nullptr, 0, &size), 0u);
    // 200 is C8 hex and needs the 81 form, so the entry takes 3 + 200 = 203 bytes (CB hex); the
    // wrapper 30 81 CB adds 3 more, 206 in all.
    EXPECT_EQ(size, 206u);
    Bytes out(size);
    ASSERT_EQ(GlobalClass::BuildTLV(&entry, 1, 0x30, out.data(), out.size(), &size), 206u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{0x30, 0x81, 0xCB, 0x04, 0x81, 0xC8}));

    GlobalClass::_tlvstruct inner;
    inner.tag = 0x80;
    inner.length = 1;
    uint8_t one = 0x07;
    inner.value = &one;
    GlobalClass::_tlvstruct outer;
    outer.tag = 0xBF20;
    outer.nested = &inner;
    outer.nestedCount = 1;
    Bytes nested(16);
    // An outer tag of 0 adds no wrapper, so the output starts with the entry's own BF 20. Two tag
    // bytes, one length byte and the three of 80 01 07 make 6.
    ASSERT_EQ(GlobalClass::BuildTLV(&outer, 1, 0, nested.data(), nested.size(), &size), 6u);
    EXPECT_EQ(Bytes(nested.begin(), nested.begin() + 6), (Bytes{0xBF, 0x20, 0x03, 0x80, 0x01, 0x07}));
    EXPECT_EQ(outer.value, nullptr) << "the template is left as it was";
}

TEST(Tarn5ComputeLenLen, CountsTheLengthField)
{
    // The values sit at the steps of the BER length field: 7F is the last to fit one byte, 80
    // needs 81 80, and 100 needs 82 01 00. Four length bytes are the limit, so anything beyond 32
    // bits gives 0.
    EXPECT_EQ(GlobalClass::ComputeLenLen(0x7F), 1u);
    EXPECT_EQ(GlobalClass::ComputeLenLen(0x80), 2u);
    EXPECT_EQ(GlobalClass::ComputeLenLen(0x100), 3u);
    EXPECT_EQ(GlobalClass::ComputeLenLen(0x10000), 4u);
    EXPECT_EQ(GlobalClass::ComputeLenLen(0x1000000), 5u);
    EXPECT_EQ(GlobalClass::ComputeLenLen(0x100000000ULL), 0u);
}

TEST(Tarn5GetDerTlv, FindsTheTagInsideTemplatesAndRefusesOverlongLengths)
{
    // The search descends into templates: A1 starts at offset 2, the integer inside it at 4, and
    // the wanted 04 at 7. The result holds the element with its header, five bytes here.
    const Bytes der{0x30, 0x0C, 0xA1, 0x03, 0x02, 0x01, 0x05, 0x04, 0x03, 0xAA, 0xBB, 0xCC, 0x05, 0x00};
    size_t position = 0;
    DataObjectType found;
    ASSERT_EQ(GlobalClass::GetDerTlv(der.data(), &position, der.size(), 0x04, &found), 1);
    EXPECT_EQ(position, 7u);
    EXPECT_EQ(Bytes(found.Data(), found.Data() + found.Length()), (Bytes{0x04, 0x03, 0xAA, 0xBB, 0xCC}));

    // The outer length 0104 is 260: a 4-byte header and 256 bytes of value. The found element has
    // that same length because its header is included.
    Bytes longForm{0x30, 0x82, 0x01, 0x04, 0x04, 0x82, 0x01, 0x00};
    longForm.resize(8 + 256, 0x11);
    position = 0;
    ASSERT_EQ(GlobalClass::GetDerTlv(longForm.data(), &position, longForm.size(), 0x04, &found), 1);
    EXPECT_EQ(found.Length(), 260u);

    // The inner element claims 7F, 127 bytes, with a single byte left.
    const Bytes hostile{0x30, 0x03, 0x04, 0x7F, 0x00};
    position = 0;
    EXPECT_EQ(GlobalClass::GetDerTlv(hostile.data(), &position, hostile.size(), 0x04, &found), 0);
    // The claimed length is 1 and would fit, so the refusal is due to the three-byte length form
    // alone.
    const Bytes unsupported{0x04, 0x83, 0x00, 0x00, 0x01, 0x00};
    position = 0;
    EXPECT_EQ(GlobalClass::GetDerTlv(unsupported.data(), &position, unsupported.size(), 0x04, &found), 0);
}

TEST(Tarn5FixedWidthText, PadsTruncatesAndSwaps)
{
    // The seventh byte is a sentinel: a width of 6 must leave the 7E as it is.
    uint8_t field[7] = {0, 0, 0, 0, 0, 0, 0x7E};
    GlobalClass::MemCpy_PadSpaces(field, 6, "ABC");
    EXPECT_EQ(Bytes(field, field + 7), (Bytes{'A', 'B', 'C', ' ', ' ', ' ', 0x7E}));
    GlobalClass::MemCpy_PadSpaces(field, 2, "ABC");
    EXPECT_EQ(Bytes(field, field + 3), (Bytes{'A', 'B', 'C'})) << "exactly width bytes";
    uint8_t bytes[] = {1, 2, 3};
    GlobalClass::SwapEndian(bytes, 3);
    EXPECT_EQ(Bytes(bytes, bytes + 3), (Bytes{3, 2, 1}));
}

TEST(Tarn5AttributeNames, NamesStandardVendorAndUnknownTypes)
{
    EXPECT_STREQ(GlobalClass::GetAttributeTypeToString(0x180), "CKA_EC_PARAMS");
    EXPECT_STREQ(GlobalClass::GetAttributeTypeToString(0x134), "CKA_SUBPRIME_BITS");
    EXPECT_STREQ(GlobalClass::GetAttributeTypeToString(0x503), "CKA_SUPPORTED_CMS_ATTRIBUTES");
    EXPECT_STREQ(GlobalClass::GetAttributeTypeToString(0x40000211), "CKA_WRAP_TEMPLATE");
    EXPECT_STREQ(GlobalClass::GetAttributeTypeToString(0x80000002), "CKA_KEY_ID");
    EXPECT_STREQ(GlobalClass::GetAttributeTypeToString(0x80000003), "CKA_DEFAULT_CERT");
    // The expected text is spelled just as the function returns it. 80000001 lies right before two
    // known vendor types, so the vendor range as a whole is not taken as known.
    EXPECT_STREQ(GlobalClass::GetAttributeTypeToString(0x80000001), "UKNOWN_ATTRIBUTE");
}

TEST(Tarn5DataObject, CopiesDeeplyAndAssignsFromItself)
{
    const uint8_t bytes[] = {1, 2, 3};
    DataObjectType a(3, bytes);
    DataObjectType b = a;
    b.Data()[0] = 9;
    EXPECT_EQ(a.Data()[0], 1);
    // The source lies inside the object's own buffer, so Assign must not release or overwrite that
    // buffer before the bytes are copied out.
    a.Assign(2, a.Data() + 1);
    EXPECT_EQ(Bytes(a.Data(), a.Data() + a.Length()), (Bytes{2, 3}));
}

} // namespace
