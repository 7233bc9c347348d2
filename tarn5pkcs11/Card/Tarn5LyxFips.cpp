/*
 * Sends PIN checks, PIN changes, record writes and key writes as secured commands. Each builder
 * makes a plain APDU, a five-byte header ending in the data length and then the data, and passes
 * it to RunSecured as kind 3. A 0 from there means no authentic answer; otherwise the inner status
 * decides the result. PIN commands share SecuredPinCommand, which also records that status as the
 * last status word.
 */
#include "Card/Tarn5LyxFips.h"

#include "Base/Debug.h"
#include "Base/Pcsc.h"
#include "Base/PinCache.h"
#include "Platform/SecretBytes.h"

#include <algorithm>
#include <string>

namespace {

// 61xx counts as success too: in ISO 7816 the command worked and answer bytes are waiting. 6301 is
// not accepted, so SM_PutKey has to test for it first.
bool Accepted(uint16_t sw)
{
    return sw == 0x9000 || (sw >> 8) == 0x61;
}

} // namespace

int Tarn5LyxFips::VerifyPin(uint8_t reference, const uint8_t* pin, size_t length)
{
    return SM_VerifyPin(reference, pin, length);
}

int Tarn5LyxFips::VerifyPin(uint8_t reference, CPinCache* cache, size_t length)
{
    // The shared path unmasks the cached PIN and verifies it through this class's secured VERIFY.
    return Tarn5::VerifyPin(reference, cache, length);
}

// Secured VERIFY and CHANGE REFERENCE DATA: no clearing SELECT follows them.
int Tarn5LyxFips::SecuredPinCommand(const char* name, const uint8_t* plain, size_t length)
{
    uint16_t inner = 0;
    if (!RunSecured(name, 3, plain, length, kSecretCommand, &inner, nullptr, 0))
        return 0;
    // The inner status stands for the card's answer, as a plain PIN command's would.
    m_pcsc->SetLastStatusWord(inner);
    if (Accepted(inner))
        return 1;
    m_debug->LOG((std::string(name) + "() - Error, Response SW1SW2 = ").c_str(), static_cast<unsigned long>(inner));
    return PinResult(inner);
}

int Tarn5LyxFips::SM_VerifyPin(uint8_t reference, const uint8_t* pin, size_t length)
{
    // Length 0: the retry-count query, secured without data (87 01 00).
    if (length > 20)
        return 0;
    SecretBytes plain{Bytes{0x00, 0x20, 0x00, reference, static_cast<uint8_t>(length)}};
    plain.append(pin, length);
    return SecuredPinCommand("Tarn5LyxFips::SM_VerifyPin", plain.data(), plain.size());
}

int Tarn5LyxFips::SM_ChangeCode(
    uint8_t reference, const uint8_t* oldPin, size_t oldLength, const uint8_t* newPin, size_t newLength)
{
    // Written as a subtraction so that huge lengths cannot wrap the sum: an old PIN of 100 bytes
    // leaves at most 132 for the new one. The total then fits the single length byte.
    if (oldLength > kSecuredBlock || newLength > kSecuredBlock - oldLength || oldLength + newLength == 0)
        return 0;
    SecretBytes plain{Bytes{0x00, 0x24, 0x00, reference, static_cast<uint8_t>(oldLength + newLength)}};
    plain.append(oldPin, oldLength);
    plain.append(newPin, newLength);
    return SecuredPinCommand("Tarn5LyxFips::SM_ChangeCode", plain.data(), plain.size());
}

int Tarn5LyxFips::SM_WriteRecord(uint8_t record, size_t length, const uint8_t* data, unsigned char logFlags)
{
    if (length == 0 || length > kSecuredBlock)
        return 0;
    SecretBytes plain{Bytes{0x00, 0xDC, record, 0x04, static_cast<uint8_t>(length)}};
    plain.append(data, length);
    uint16_t inner = 0;
    const int sent
        = RunSecured("Tarn5LyxFips::SM_WriteRecord", 3, plain.data(), plain.size(), logFlags, &inner, nullptr, 0);
    if (!sent)
        return 0;
    if (!Accepted(inner)) {
        m_debug->LOG("Tarn5LyxFips::SM_WriteRecord() - Error, Response SW1SW2 = ", static_cast<unsigned long>(inner));
        return 0;
    }
    return 1;
}

int Tarn5LyxFips::SM_PutKey(uint8_t p1, uint8_t p2, size_t length, const uint8_t* data, int chaining)
{
    if (length == 0 || length > kSecuredBlock)
        return 0;
    // Set before sending, so that the field describes this write. 6301 clears it while the method
    // still returns 1, so the result alone does not tell whether the check passed.
    m_pairwiseCheck = 1;
    SecretBytes plain{Bytes{static_cast<uint8_t>(chaining ? 0x90 : 0x80), 0xDA, p1, p2, static_cast<uint8_t>(length)}};
    plain.append(data, length);
    uint16_t inner = 0;
    const int sent
        = RunSecured("Tarn5LyxFips::SM_PutKey", 3, plain.data(), plain.size(), kSecretCommand, &inner, nullptr, 0);
    if (!sent)
        return 0;
    if (inner == 0x6301) {
        // Written; the card's pair-wise consistency check failed.
        m_pairwiseCheck = 0;
        return 1;
    }
    if (!Accepted(inner)) {
        m_debug->LOG("Tarn5LyxFips::SM_PutKey() - Error, Response SW1SW2 = ", static_cast<unsigned long>(inner));
        return 0;
    }
    return 1;
}

// Splits the data into blocks and puts each block's offset into P1 and P2, high byte first. 500
// bytes from offset 0 go as 232 at 0000, 232 at 00E8 and 36 at 01D0. Length 0 sends nothing and
// returns 1; a failure stops the loop with the earlier blocks already written.
int Tarn5LyxFips::SM_PutKey(uint16_t offset, size_t length, const uint8_t* data, int chaining)
{
    for (size_t done = 0; done < length; done += kSecuredBlock) {
        const size_t block = std::min(kSecuredBlock, length - done);
        const size_t at = offset + done;
        if (!SM_PutKey(static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at), block, data + done, chaining))
            return 0;
    }
    return 1;
}
