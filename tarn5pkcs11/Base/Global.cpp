/*
 * Turns attribute numbers into names, reads and writes tag-length-value data, searches DER, and
 * fills or reverses byte fields. FillTLVs walks a buffer with GetTLV and leaves pointers into that
 * buffer in the caller's template, so the buffer must outlive the entries. BuildTLV takes the same
 * kind of template the other way, with ComputeLenLen and WriteLength agreeing on the size of each
 * length field. GetDerTlv reads DER on its own, never changes its input, and hands out a copy of
 * what it finds. The functions keep no state between calls.
 */
#include "Base/Global.h"

#include <cstring>
#include <vector>

DataObjectType& DataObjectType::operator=(const DataObjectType& other)
{
    // Assigning an object to itself leaves the value untouched.
    if (this != &other)
        m_value = other.m_value.copy();
    return *this;
}

// A null source is allowed: the value is then made from the length alone.
void DataObjectType::Assign(size_t length, const uint8_t* bytes)
{
    // Copy first: the source may be this object's own buffer.
    m_value = bytes != nullptr ? SecretBytes(bytes, length) : SecretBytes(Bytes(length));
}

namespace {

struct AttributeName {
    unsigned long type;
    const char* name;
};

// Cryptoki v2.20 and its one-time-password amendment, spelt as the standard's header spells them.
constexpr AttributeName kAttributeNames[] = {
    {0x000, "CKA_CLASS"},
    {0x001, "CKA_TOKEN"},
    {0x002, "CKA_PRIVATE"},
    {0x003, "CKA_LABEL"},
    {0x010, "CKA_APPLICATION"},
    {0x011, "CKA_VALUE"},
    {0x012, "CKA_OBJECT_ID"},
    {0x080, "CKA_CERTIFICATE_TYPE"},
    {0x081, "CKA_ISSUER"},
    {0x082, "CKA_SERIAL_NUMBER"},
    {0x083, "CKA_AC_ISSUER"},
    {0x084, "CKA_OWNER"},
    {0x085, "CKA_ATTR_TYPES"},
    {0x086, "CKA_TRUSTED"},
    {0x087, "CKA_CERTIFICATE_CATEGORY"},
    {0x088, "CKA_JAVA_MIDP_SECURITY_DOMAIN"},
    {0x089, "CKA_URL"},
    {0x08A, "CKA_HASH_OF_SUBJECT_PUBLIC_KEY"},
    {0x08B, "CKA_HASH_OF_ISSUER_PUBLIC_KEY"},
    {0x090, "CKA_CHECK_VALUE"},
    {0x100, "CKA_KEY_TYPE"},
    {0x101, "CKA_SUBJECT"},
    {0x102, "CKA_ID"},
    {0x103, "CKA_SENSITIVE"},
    {0x104, "CKA_ENCRYPT"},
    {0x105, "CKA_DECRYPT"},
    {0x106, "CKA_WRAP"},
    {0x107, "CKA_UNWRAP"},
    {0x108, "CKA_SIGN"},
    {0x109, "CKA_SIGN_RECOVER"},
    {0x10A, "CKA_VERIFY"},
    {0x10B, "CKA_VERIFY_RECOVER"},
    {0x10C, "CKA_DERIVE"},
    {0x110, "CKA_START_DATE"},
    {0x111, "CKA_END_DATE"},
    {0x120, "CKA_MODULUS"},
    {0x121, "CKA_MODULUS_BITS"},
    {0x122, "CKA_PUBLIC_EXPONENT"},
    {0x123, "CKA_PRIVATE_EXPONENT"},
    {0x124, "CKA_PRIME_1"},
    {0x125, "CKA_PRIME_2"},
    {0x126, "CKA_EXPONENT_1"},
    {0x127, "CKA_EXPONENT_2"},
    {0x128, "CKA_COEFFICIENT"},
    {0x130, "CKA_PRIME"},
    {0x131, "CKA_SUBPRIME"},
    {0x132, "CKA_BASE"},
    {0x133, "CKA_PRIME_BITS"},
    {0x134, "CKA_SUBPRIME_BITS"},
    {0x160, "CKA_VALUE_BITS"},
    {0x161, "CKA_VALUE_LEN"},
    {0x162, "CKA_EXTRACTABLE"},
    {0x163, "CKA_LOCAL"},
    {0x164, "CKA_NEVER_EXTRACTABLE"},
    {0x165, "CKA_ALWAYS_SENSITIVE"},
    {0x166, "CKA_KEY_GEN_MECHANISM"},
    {0x170, "CKA_MODIFIABLE"},
    {0x180, "CKA_EC_PARAMS"},
    {0x181, "CKA_EC_POINT"},
    {0x200, "CKA_SECONDARY_AUTH"},
    {0x201, "CKA_AUTH_PIN_FLAGS"},
    {0x202, "CKA_ALWAYS_AUTHENTICATE"},
    {0x210, "CKA_WRAP_WITH_TRUSTED"},
    {0x220, "CKA_OTP_FORMAT"},
    {0x221, "CKA_OTP_LENGTH"},
    {0x222, "CKA_OTP_TIME_INTERVAL"},
    {0x223, "CKA_OTP_USER_FRIENDLY_MODE"},
    {0x224, "CKA_OTP_CHALLENGE_REQUIREMENT"},
    {0x225, "CKA_OTP_TIME_REQUIREMENT"},
    {0x226, "CKA_OTP_COUNTER_REQUIREMENT"},
    {0x227, "CKA_OTP_PIN_REQUIREMENT"},
    {0x228, "CKA_OTP_COUNTER"},
    {0x229, "CKA_OTP_TIME"},
    {0x22A, "CKA_OTP_USER_IDENTIFIER"},
    {0x22B, "CKA_OTP_SERVICE_IDENTIFIER"},
    {0x22C, "CKA_OTP_SERVICE_LOGO"},
    {0x22D, "CKA_OTP_SERVICE_LOGO_TYPE"},
    {0x300, "CKA_HW_FEATURE_TYPE"},
    {0x301, "CKA_RESET_ON_INIT"},
    {0x302, "CKA_HAS_RESET"},
    {0x400, "CKA_PIXEL_X"},
    {0x401, "CKA_PIXEL_Y"},
    {0x402, "CKA_RESOLUTION"},
    {0x403, "CKA_CHAR_ROWS"},
    {0x404, "CKA_CHAR_COLUMNS"},
    {0x405, "CKA_COLOR"},
    {0x406, "CKA_BITS_PER_PIXEL"},
    {0x480, "CKA_CHAR_SETS"},
    {0x481, "CKA_ENCODING_METHODS"},
    {0x482, "CKA_MIME_TYPES"},
    {0x500, "CKA_MECHANISM_TYPE"},
    {0x501, "CKA_REQUIRED_CMS_ATTRIBUTES"},
    {0x502, "CKA_DEFAULT_CMS_ATTRIBUTES"},
    {0x503, "CKA_SUPPORTED_CMS_ATTRIBUTES"},
    {0x40000211, "CKA_WRAP_TEMPLATE"},
    {0x40000212, "CKA_UNWRAP_TEMPLATE"},
    {0x40000600, "CKA_ALLOWED_MECHANISMS"},
    {0x80000000, "CKA_VENDOR_DEFINED"},
    {0x80000002, "CKA_KEY_ID"},
    {0x80000003, "CKA_DEFAULT_CERT"},
};

// Tags are held in 16 bits, so the value alone tells the size: 0x80 takes one byte, 0x5F20 two.
// BuildTLV's writeTag must split at the same limit, or the computed size would not match the bytes
// written.
size_t TagSize(uint16_t tag)
{
    return tag > 0xFF ? 2 : 1;
}

// Writes a BER length; returns the bytes written (0 when the length needs more than four bytes).
size_t WriteLength(uint8_t* out, uint64_t length)
{
    const size_t size = GlobalClass::ComputeLenLen(length);
    if (size == 0)
        return 0;
    if (size == 1) {
        out[0] = static_cast<uint8_t>(length);
        return 1;
    }
    // The first byte is 0x80 plus the number of length bytes, which follow with the highest first:
    // 300 has size 3 and is written as 82 01 2C.
    out[0] = static_cast<uint8_t>(0x80 | (size - 1));
    for (size_t i = 1; i < size; ++i)
        out[i] = static_cast<uint8_t>(length >> (8 * (size - 1 - i)));
    return size;
}

} // namespace

const char* GlobalClass::GetAttributeTypeToString(unsigned long type)
{
    // Only exact numbers match: 0x80000000 has a name, 0x80000001 gets the fallback. The result
    // points to a string literal, so the caller must not free it.
    for (const auto& entry : kAttributeNames) {
        if (entry.type == type)
            return entry.name;
    }
    return "UKNOWN_ATTRIBUTE";
}

// Returns a pointer to the value inside the caller's buffer, or null, in which case tag and length
// are not set. The buffer must be writable, since one length form is rewritten in place.
uint8_t* GlobalClass::GetTLV(uint8_t* object, size_t remaining, uint16_t* tag, size_t* length)
{
    if (object == nullptr || remaining < 2)
        return nullptr;
    size_t position = 1;
    uint16_t foundTag = object[0];
    // Low five bits all set mean that the tag goes on in a second byte: 5F 20 is read as 0x5F20. A
    // third tag byte is not looked for.
    if ((object[0] & 0x1F) == 0x1F) {
        foundTag = static_cast<uint16_t>((object[0] << 8) | object[1]);
        position = 2;
    }
    // A two-byte tag may have used up the range, leaving no length byte to read.
    if (position >= remaining)
        return nullptr;
    const uint8_t first = object[position];
    size_t valueLength = 0;
    size_t valueStart = 0;
    // Three forms are told apart: below 0x80 the byte is the length, 81 followed by 0x80 or more
    // is the long form, and every other first byte, 0x82 included, is itself taken as the length.
    // The longest value read is therefore 255 bytes.
    if (first < 0x80) {
        valueLength = first;
        valueStart = position + 1;
    } else if (first == 0x81 && position + 1 < remaining && object[position + 1] >= 0x80) {
        valueLength = object[position + 1];
        valueStart = position + 2;
    } else {
        // An older writer's bare one-byte length: read as 81 L, in place, so a write-back is corrected.
        valueLength = first;
        valueStart = position + 2;
        // Tested with the corrected header, one byte longer, and before anything moves, so a
        // failure leaves the buffer as it was. 53 90 with 144 value bytes needs 147 bytes of room,
        // not 146.
        if (valueStart + valueLength > remaining)
            return nullptr;
        // Shifts everything from the length byte on by one place, and the last byte of the range
        // falls off. In the example 53 90 becomes 53 81 90 and the value starts at offset 3.
        // Pointers taken earlier into the shifted part no longer fit.
        std::memmove(object + position + 1, object + position, remaining - position - 1);
        object[position] = 0x81;
    }
    if (valueStart + valueLength > remaining)
        return nullptr;
    *tag = foundTag;
    *length = valueLength;
    return object + valueStart;
}

// Counts the whole length field, its leading byte included: 127 needs 1 byte, 128 needs 2, 256
// needs 3. From 4 GiB on it returns 0, which callers must treat as a failure.
size_t GlobalClass::ComputeLenLen(uint64_t length)
{
    if (length < 0x80)
        return 1;
    if (length < 0x100)
        return 2;
    if (length < 0x10000)
        return 3;
    if (length < 0x1000000)
        return 4;
    if (length < 0x100000000ULL)
        return 5;
    return 0;
}

// Returns how many entries without a nested template were filled, at all depths. Malformed data is
// not reported separately: the walk ends there and what was filled before stays, so callers have
// to judge by the count. The entries must come in with filled at 0, or they count as taken.
size_t GlobalClass::FillTLVs(uint8_t* buffer, size_t length, _tlvstruct* entries, size_t count)
{
    size_t leaves = 0;
    size_t position = 0;
    while (position < length) {
        // 00 or FF where a tag should start is taken as the unused rest of the buffer.
        if (buffer[position] == 0x00 || buffer[position] == 0xFF)
            break;
        uint16_t tag = 0;
        size_t valueLength = 0;
        uint8_t* value = GetTLV(buffer + position, length - position, &tag, &valueLength);
        if (value == nullptr)
            break;
        // Repeated tags go to entries of the same tag in template order, numbered from 1: with two
        // such entries the first element marks one 1, the second marks the other 2. A third finds
        // no free entry and is skipped, as is a tag the template lacks.
        uint8_t lastMarker = 0;
        for (size_t i = 0; i < count; ++i) {
            _tlvstruct& entry = entries[i];
            if (entry.tag != tag)
                continue;
            if (entry.filled != 0) {
                lastMarker = entry.filled;
                continue;
            }
            entry.filled = static_cast<uint8_t>(lastMarker + 1);
            // Set for a nested entry too, so BuildTLV later writes these bytes as they stand and
            // ignores the nested template unless the value is cleared.
            entry.value = value;
            entry.length = valueLength;
            if (entry.nested != nullptr)
                leaves += FillTLVs(value, valueLength, entry.nested, entry.nestedCount);
            else
                leaves += 1;
            // One element fills one entry; without this it would fill all free entries of its tag.
            break;
        }
        // Counted from the value pointer because GetTLV may have made the header one byte longer.
        position = static_cast<size_t>(value - buffer) + valueLength;
    }
    return leaves;
}

// Meant to be called twice: with a null output it only sets sizeNeeded and returns 0, then with a
// buffer of that size it returns the bytes written. An outerTag of 0 means no wrapper. sizeNeeded
// must not be null, and it stays unset when a length cannot be encoded.
size_t GlobalClass::BuildTLV(
    const _tlvstruct* entries, size_t count, uint16_t outerTag, uint8_t* output, size_t capacity, size_t* sizeNeeded)
{
    // Nested templates without a value are encoded first into buffers of their own.
    std::vector<std::vector<uint8_t>> nestedBytes(count);
    // 64 bits wide, so that the sum can pass 4 GiB and be refused below instead of wrapping in a
    // narrower size_t.
    uint64_t content = 0;
    for (size_t i = 0; i < count; ++i) {
        const _tlvstruct& entry = entries[i];
        uint64_t valueLength = entry.length;
        if (entry.nested != nullptr && entry.value == nullptr) {
            size_t nestedSize = 0;
            // The same two calls for the nested template, first for the size and then for the
            // bytes. An empty one skips the second call, since its result of 0 would look like a
            // failure.
            BuildTLV(entry.nested, entry.nestedCount, 0, nullptr, 0, &nestedSize);
            nestedBytes[i].resize(nestedSize);
            if (nestedSize > 0
                && BuildTLV(entry.nested, entry.nestedCount, 0, nestedBytes[i].data(), nestedSize, &nestedSize) == 0)
                return 0;
            valueLength = nestedSize;
        }
        const size_t lengthSize = ComputeLenLen(valueLength);
        if (lengthSize == 0)
            return 0;
        // An entry with tag 0x80 and 200 bytes counts 1 + 2 + 200 = 203; inside outer tag 0x5F20
        // the total becomes 203 + 2 + 2 = 207.
        content += TagSize(entry.tag) + lengthSize + valueLength;
    }
    uint64_t total = content;
    if (outerTag != 0) {
        const size_t lengthSize = ComputeLenLen(content);
        if (lengthSize == 0)
            return 0;
        total += TagSize(outerTag) + lengthSize;
    }
    if (total >= 0x100000000ULL)
        return 0;
    *sizeNeeded = static_cast<size_t>(total);
    // sizeNeeded is already set, so a caller whose buffer was too small learns the right size.
    // Beyond this test the writes need no checks of their own.
    if (output == nullptr || capacity < total)
        return 0;
    size_t position = 0;
    auto writeTag = [&](uint16_t tag) {
        if (tag > 0xFF)
            output[position++] = static_cast<uint8_t>(tag >> 8);
        output[position++] = static_cast<uint8_t>(tag);
    };
    if (outerTag != 0) {
        writeTag(outerTag);
        position += WriteLength(output + position, content);
    }
    for (size_t i = 0; i < count; ++i) {
        const _tlvstruct& entry = entries[i];
        // Must be the same condition as in the first pass, or the sizes counted there would not
        // match what is written.
        const bool built = entry.nested != nullptr && entry.value == nullptr;
        const uint8_t* value = built ? nestedBytes[i].data() : entry.value;
        const size_t valueLength = built ? nestedBytes[i].size() : entry.length;
        writeTag(entry.tag);
        position += WriteLength(output + position, valueLength);
        // An entry of length 0 may have a null value, which must not reach memcpy.
        if (valueLength > 0)
            std::memcpy(output + position, value, valueLength);
        position += valueLength;
    }
    return position;
}

// Finds the next element with the tag between *position and end and copies it, header included, to
// output. On success *position is the start of that element, not its end, so the caller has to
// step past it before searching for another. When the range runs out *position is where the walk
// stopped; on a malformed header or length it is unchanged.
int GlobalClass::GetDerTlv(const uint8_t* der, size_t* position, size_t end, uint8_t tag, DataObjectType* output)
{
    if (der == nullptr || position == nullptr || output == nullptr)
        return 0;
    size_t pos = *position;
    while (pos < end) {
        if (pos + 1 >= end)
            return 0;
        const uint8_t foundTag = der[pos];
        const uint8_t first = der[pos + 1];
        size_t header = 2;
        size_t length = first;
        if (first == 0x81) {
            if (pos + 2 >= end)
                return 0;
            length = der[pos + 2];
            header = 3;
        } else if (first == 0x82) {
            if (pos + 3 >= end)
                return 0;
            // The high byte comes first: 82 01 2C gives 300.
            length = (size_t(der[pos + 2]) << 8) | der[pos + 3];
            header = 4;
        } else if (first >= 0x80) {
            // The indefinite form 80 and lengths of three bytes or more end the search.
            return 0;
        }
        // These two are entered rather than skipped, so their children are searched as if they
        // stood in one flat row. Since this comes before the comparison, asking for 0x30 or 0xA1
        // itself never finds anything.
        if (foundTag == 0xA1 || foundTag == 0x30) {
            pos += header;
            continue;
        }
        // The checks above ensure that the header lies before end, so the subtraction cannot wrap.
        // Adding length to pos instead might overflow.
        if (length > end - pos - header)
            return 0;
        if (foundTag == tag) {
            output->Assign(header + length, der + pos);
            *position = pos;
            return 1;
        }
        pos += header + length;
    }
    *position = pos;
    return 0;
}

// Fills a fixed-width field without a terminator, as Cryptoki's text fields are laid out: "KEY" in
// a width of 8 gets five blanks. Longer text is cut at the width, and null text gives blanks only.
void GlobalClass::MemCpy_PadSpaces(uint8_t* destination, size_t width, const char* text)
{
    size_t i = 0;
    for (; i < width && text != nullptr && text[i] != '\0'; ++i)
        destination[i] = static_cast<uint8_t>(text[i]);
    for (; i < width; ++i)
        destination[i] = ' ';
}

void GlobalClass::SwapEndian(uint8_t* buffer, size_t length)
{
    // Half the length is enough because each round swaps a pair; going on to the end would swap
    // them back. An odd middle byte stays: 01 02 03 becomes 03 02 01.
    for (size_t i = 0; i < length / 2; ++i) {
        const uint8_t keep = buffer[i];
        buffer[i] = buffer[length - 1 - i];
        buffer[length - 1 - i] = keep;
    }
}
