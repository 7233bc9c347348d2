/*
 * Builds and takes apart the byte strings of secure messaging and derives its keys, without
 * talking to the card. For a command, data is padded, its cryptogram laid out by one routine for
 * both the MAC input and the command, and the command composed around the finished MAC. An answer
 * is split into pointers into the caller's buffer. Output buffers carry no size, so callers must
 * provide the room. The diversification setting is the only shared state.
 */
#include "Card/Tarn5Helper.h"

#include "Platform/SecretBytes.h"
#include "Store/OpenSsl.h"

#include <algorithm>
#include <cstring>

Tarn5Helper::DiversificationScheme& Tarn5Helper::Scheme()
{
    // Handed out by reference, so a change applies to every later derivation; keys already written
    // under the old setting would no longer match.
    static DiversificationScheme scheme;
    return scheme;
}

// The caller works out padLength and leaves that much room behind the data: 20 bytes with
// padLength 12 become 32, the first added byte being 0x80.
void Tarn5Helper::PadDataForSecureMessaging(uint8_t* buffer, size_t* length, size_t padLength)
{
    if (padLength == 0)
        return;
    buffer[*length] = 0x80;
    std::memset(buffer + *length + 1, 0, padLength - 1);
    *length += padLength;
}

size_t Tarn5Helper::PopulateDataForMacCalculation(
    const uint8_t* cryptogram, size_t length, uint8_t* buffer, size_t position, uint8_t paddingIndicator)
{
    buffer[position++] = 0x87;
    // The length counts the indicator too: a 16-byte cryptogram gives 0x11, and from position 16
    // the return value is 35.
    buffer[position++] = static_cast<uint8_t>(length + 1);
    buffer[position++] = paddingIndicator;
    std::memcpy(buffer + position, cryptogram, length);
    return position + length;
}

size_t Tarn5Helper::ComposeActualSecureMessagingCommand(int kind, const uint8_t* plain, size_t cryptogramLength,
    const uint8_t* cryptogram, uint8_t paddingIndicator, const uint8_t* mac, uint8_t* output)
{
    size_t at = 0;
    output[at++] = static_cast<uint8_t>(plain[0] ^ 0x0C);
    output[at++] = plain[1];
    output[at++] = plain[2];
    output[at++] = plain[3];
    if (kind == 2) {
        // 9 = 3 bytes of the 97 object + 6 of the MAC object. With a 16-byte cryptogram Lc is 25
        // instead: 3 + 16 + 6.
        output[at++] = 9;
        output[at++] = 0x97;
        output[at++] = 0x01;
        output[at++] = plain[4];
    } else if (cryptogramLength == 0) {
        output[at++] = 9;
        output[at++] = 0x87;
        output[at++] = 0x01;
        output[at++] = 0x00;
    } else {
        // One length byte even above 0x7F: the card reads it so (Lc = cryptogram + 9).
        output[at++] = static_cast<uint8_t>(cryptogramLength + 9);
        at = PopulateDataForMacCalculation(cryptogram, cryptogramLength, output, at, paddingIndicator);
    }
    output[at++] = 0x8E;
    output[at++] = 0x04;
    std::memcpy(output + at, mac, 4);
    return at + 4;
}

// Counts as one big-endian number: 00 FF becomes 01 00, and a vector of all FF wraps to zero.
void Tarn5Helper::IncrementInitialVectorForSecureMessaging(uint8_t* vector, size_t length)
{
    for (size_t i = length; i-- > 0;)
        if (++vector[i] != 0)
            return;
}

void Tarn5Helper::LeftShiftByOne(uint8_t* bytes, size_t length)
{
    // Going upwards reads each next byte before it is shifted. The top bit of the first byte is
    // lost, so callers test it on an unshifted copy.
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>((bytes[i] << 1) | (i + 1 < length ? bytes[i + 1] >> 7 : 0));
}

int Tarn5Helper::GenerateDiversifiedKey(
    const uint8_t* serial, size_t serialLength, const uint8_t* value, uint8_t* output)
{
    if (serial == nullptr || serialLength != 8 || output == nullptr)
        return 0;
    const DiversificationScheme& scheme = Scheme();
    // V, the hashed block (serial, V reversed, V, serial reversed) and its digest: key-derived,
    // so they live in one wiped buffer.
    SecretBytes work{Bytes(8 + 32 + 32)};
    uint8_t* v = work.data();
    uint8_t* block = v + 8;
    uint8_t* digest = block + 32;
    if (value != nullptr) {
        std::memcpy(v, value, 8);
    } else {
        std::memcpy(v, serial, 8);
        // The sum wraps within the byte: with the default step, 0x70 becomes 0x15.
        v[scheme.changedByte % 8] = static_cast<uint8_t>(v[scheme.changedByte % 8] + scheme.step);
    }
    std::memcpy(block, serial, 8);
    std::reverse_copy(v, v + 8, block + 8);
    std::memcpy(block + 16, v, 8);
    std::reverse_copy(serial, serial + 8, block + 24);
    // The offset is capped at 8 because 8 + 24 reaches exactly the end of the 32-byte digest.
    const int done = OpenSsl::Sha256(block, 32, digest);
    if (done)
        std::memcpy(output, digest + std::min<size_t>(scheme.keyOffset, 8), 24);
    return done;
}

namespace {

// One data object of the answer; the 87 length may come as one byte (also 0x80..0xFF) or as 81 L.
bool NextObject(
    const uint8_t* answer, size_t length, size_t* at, uint8_t* tag, const uint8_t** value, size_t* valueLength)
{
    if (*at + 2 > length)
        return false;
    *tag = answer[*at];
    size_t position = *at + 1;
    size_t objectLength = answer[position++];
    // 87 81 L: taken as the long form only when the one-byte reading is not followed by 99 or 8E.
    const size_t shortEnd = position + objectLength;
    // 0x81 is ambiguous: it may mean 129 bytes (indicator and 128 of cryptogram) or announce a
    // length byte. A 99 or 8E right after 129 bytes decides for the first.
    const bool shortFits = shortEnd < length && (answer[shortEnd] == 0x99 || answer[shortEnd] == 0x8E);
    if (*tag == 0x87 && objectLength == 0x81 && !shortFits && position < length)
        objectLength = answer[position++];
    if (position + objectLength > length)
        return false;
    *value = answer + position;
    *valueLength = objectLength;
    *at = position + objectLength;
    return true;
}

} // namespace

// Succeeds only at an 8E object that ends the answer. 99 02 90 00 8E 04 and 4 MAC bytes give
// status 9000 and macInputLength 4. The status object may be absent, so callers check hasStatus.
bool Tarn5Helper::ParseSecuredAnswer(const uint8_t* answer, size_t length, SecuredAnswer* parsed)
{
    *parsed = SecuredAnswer{};
    if (answer == nullptr || length < 6)
        return false;
    size_t at = 0;
    while (at < length) {
        uint8_t tag = 0;
        const uint8_t* value = nullptr;
        size_t valueLength = 0;
        const size_t start = at;
        if (!NextObject(answer, length, &at, &tag, &value, &valueLength))
            return false;
        switch (tag) {
        case 0x87:
            // Without an indicator byte, the subtraction below would wrap to a huge length.
            if (valueLength < 1)
                return false;
            parsed->paddingIndicator = value[0];
            parsed->cryptogram = value + 1;
            parsed->cryptogramLength = valueLength - 1;
            break;
        case 0x81:
            parsed->plain = value;
            parsed->plainLength = valueLength;
            break;
        case 0x99:
            if (valueLength != 2)
                return false;
            parsed->hasStatus = true;
            parsed->status = static_cast<uint16_t>(value[0] << 8 | value[1]);
            break;
        case 0x8E:
            // The MAC ends the answer.
            if (valueLength != 4 || at != length)
                return false;
            parsed->mac = value;
            parsed->macInputLength = start;
            return true;
        default:
            return false;
        }
    }
    return false;
}
