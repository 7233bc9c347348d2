/*
 * Sends the plain commands of this card variant and reads keys through secure messaging. A secured
 * read derives the key from the serial number, wraps the command under a fresh challenge, sends
 * it, fetches the answer, checks its MAC and only then uses its status and decrypts its data. The
 * vector m_iv links these steps: it is filled with the challenge, stepped once for the command and
 * once more for the answer, so no other secured exchange may come in between and the order must
 * stay.
 */
#include "Card/Tarn5Lyx.h"

#include "Base/Debug.h"
#include "Base/Pcsc.h"
#include "Card/Tarn5Helper.h"
#include "Platform/SecretBytes.h"
#include "Store/OpenSsl.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// 61xx counts as success too: it says that answer bytes are waiting.
bool Accepted(uint16_t sw)
{
    return sw == 0x9000 || (sw >> 8) == 0x61;
}

} // namespace

int Tarn5Lyx::VerifyPin(uint8_t reference, const uint8_t* pin, size_t length)
{
    m_debug->LOG("Tarn5Lyx::VerifyPin() - Enter");
    // Lc is a single byte, so a longer PIN would be sent with a wrapped length.
    if (length > 255)
        return 0;
    SecretBytes command{Bytes{0x00, 0x20, 0x00, reference, static_cast<uint8_t>(length)}};
    command.append(pin, length);
    const int result = SendPinCommand(command.data(), command.size());
    m_debug->LOG("Tarn5Lyx::VerifyPin() - Exit");
    return result;
}

int Tarn5Lyx::VerifyPin(uint8_t reference, CPinCache* cache, size_t length)
{
    return Tarn5::VerifyPin(reference, cache, length);
}

// On entry outputLength is the room in output, on success it becomes 8. With less room no command
// is sent, and on failure it stays unchanged.
int Tarn5Lyx::GetSerialNumber(uint8_t* output, size_t* outputLength)
{
    static const uint8_t command[] = {0x80, 0x14, 0x00, 0x00, 0x08};
    if (*outputLength < 8 || !ReadCommand("Tarn5Lyx::GetSerialNumber", command, sizeof command, output, 8, 0))
        return 0;
    *outputLength = 8;
    return 1;
}

int Tarn5Lyx::GetFreeMemory(uint8_t* output)
{
    static const uint8_t command[] = {0x80, 0x14, 0x04, 0x00, 0x03};
    return ReadCommand("Tarn5Lyx::GetFreeMemory", command, sizeof command, output, 3, 0);
}

int Tarn5Lyx::GenerateEccKeyPair(uint8_t reference)
{
    const uint8_t command[] = {0x00, 0x46, 0x00, 0x00, 0x01, reference};
    return SimpleCommand("Tarn5Lyx::GenerateEccKeyPair", command, sizeof command, nullptr, nullptr, 0);
}

// Derives the two CMAC subkeys by doubling L once and twice. An outputLength of 16 gives K1 alone,
// 32 gives both.
void Tarn5Lyx::GenerateSubKeys(const uint8_t* key, size_t outputLength, uint8_t* output)
{
    const uint8_t zero[16] = {};
    // L = E(K, 0), then K1 and K2: three blocks of key-derived bytes.
    SecretBytes blocks{Bytes(48)};
    uint8_t* l = blocks.data();
    uint8_t* k1 = l + 16;
    uint8_t* k2 = l + 32;
    OpenSsl ssl(nullptr);
    ssl.AesEncrypt(zero, 16, l, nullptr, key);
    std::memcpy(k1, l, 16);
    Tarn5Helper::LeftShiftByOne(k1, 16);
    // The bit is tested in L because the shift has already dropped it from K1. A dropped bit is
    // folded back in as 0x87, the reduction constant for 128-bit blocks; K2 follows the same rule
    // from K1.
    if (l[0] & 0x80)
        k1[15] ^= 0x87;
    std::memcpy(k2, k1, 16);
    Tarn5Helper::LeftShiftByOne(k2, 16);
    if (k1[0] & 0x80)
        k2[15] ^= 0x87;
    std::memcpy(output, k1, std::min<size_t>(outputLength, 16));
    if (outputLength > 16)
        std::memcpy(output + 16, k2, std::min<size_t>(outputLength - 16, 16));
}

// AES-CMAC cut to its first 4 bytes. The callers here pad to whole blocks beforehand, so K1 is
// used except for an empty input, which takes one padded block and K2.
void Tarn5Lyx::ComputeMac(const uint8_t* input, size_t length, uint8_t* output, const uint8_t* key)
{
    SecretBytes subKeys{Bytes(32)};
    GenerateSubKeys(key, 32, subKeys.data());
    // 16 bytes make one block, 17 make two, and an empty input still makes one.
    const size_t blocks = length == 0 ? 1 : (length + 15) / 16;
    std::vector<uint8_t> padded(blocks * 16, 0);
    if (length != 0)
        std::memcpy(padded.data(), input, length);
    const bool complete = length != 0 && length % 16 == 0;
    if (!complete)
        padded[length] = 0x80;
    // Separate subkeys keep a message that really ends in 80 00.. from having the same MAC as a
    // shorter one padded to those bytes.
    const uint8_t* subKey = complete ? subKeys.data() : subKeys.data() + 16;
    OpenSsl ssl(nullptr);
    uint8_t chain[16] = {};
    // The last block is left out here because it needs the subkey first. With a single block the
    // chaining value stays zero.
    if (blocks > 1) {
        std::vector<uint8_t> cipher((blocks - 1) * 16);
        ssl.AesEncrypt(padded.data(), cipher.size(), cipher.data(), nullptr, key);
        std::memcpy(chain, cipher.data() + cipher.size() - 16, 16);
    }
    uint8_t last[16];
    for (int i = 0; i < 16; ++i)
        last[i] = static_cast<uint8_t>(padded[(blocks - 1) * 16 + size_t(i)] ^ chain[i] ^ subKey[i]);
    uint8_t tag[16];
    ssl.AesEncrypt(last, 16, tag, nullptr, key);
    std::memcpy(output, tag, 4);
}

int Tarn5Lyx::IsResponseMacValid(const uint8_t* received, const uint8_t* computed)
{
    // Compares in constant time, so the duration does not tell how many leading bytes matched.
    if (CRYPTO_memcmp(received, computed, 4) != 0) {
        m_debug->LOG("Tarn5Lyx::IsResponseMacValid - FALSE");
        return 0;
    }
    return 1;
}

// Returns the length of the secured command, or 0 on failure. It sends GET CHALLENGE itself, so
// the result must be the next secured command sent, and building it again replaces m_iv.
size_t Tarn5Lyx::ConvertToSecureMessagingApdu(
    int kind, const uint8_t* plain, size_t plainLength, uint8_t* output, const uint8_t* key)
{
    if (plainLength < 4 || !GetChallenge(16, m_iv))
        return 0;
    Tarn5Helper::IncrementInitialVectorForSecureMessaging(m_iv, 16);
    // The first MAC block holds the header with the same changed class byte that is sent (80
    // becomes 8C), so the MAC covers the header as transmitted. The zeroed array supplies the rest
    // of the block.
    uint8_t macInput[16 + 3 + 256 + 16]
        = {0x89, 0x04, static_cast<uint8_t>(plain[0] ^ 0x0C), plain[1], plain[2], plain[3], 0x80};
    size_t macLength = 16;
    SecretBytes data{Bytes(256)};
    size_t cryptogramLength = 0;
    uint8_t indicator = 0;
    std::vector<uint8_t> cryptogram;
    if (kind == 2) {
        if (plainLength < 5)
            return 0;
        const uint8_t block[16] = {0x97, 0x01, plain[4], 0x80};
        std::memcpy(macInput + 16, block, 16);
        macLength = 32;
    } else if (plainLength > 5) {
        // Takes the smaller of the declared Lc and the bytes present, so nothing past the plain
        // command is read.
        size_t dataLength = std::min<size_t>(plain[4], plainLength - 5);
        if (dataLength > kSecuredBlock + 8)
            return 0;
        std::memcpy(data.data(), plain + 5, dataLength);
        // 20 data bytes are padded to 32 with indicator 1, while 32 stay as they are with
        // indicator 0. For both the MAC input is 16 + 3 + 32 = 51 bytes, padded to 64.
        if (dataLength % 16 != 0) {
            Tarn5Helper::PadDataForSecureMessaging(data.data(), &dataLength, 16 - dataLength % 16);
            indicator = 1;
        }
        cryptogram.resize(dataLength);
        OpenSsl(m_debug).AesEncrypt(data.data(), dataLength, cryptogram.data(), m_iv, key);
        cryptogramLength = dataLength;
        macLength = Tarn5Helper::PopulateDataForMacCalculation(
            cryptogram.data(), cryptogramLength, macInput, macLength, indicator);
        Tarn5Helper::PadDataForSecureMessaging(macInput, &macLength, 16 - macLength % 16);
    }
    uint8_t mac[4];
    ComputeMac(macInput, macLength, mac, key);
    return Tarn5Helper::ComposeActualSecureMessagingCommand(
        kind, plain, cryptogramLength, cryptogram.data(), indicator, mac, output);
}

int Tarn5Lyx::ValidateSecureMessagingResponse(const uint8_t* answer, size_t length, const uint8_t* key)
{
    // Steps the vector even when the check then fails. Call this once per answer and before
    // decrypting, since decryption uses the stepped value.
    Tarn5Helper::IncrementInitialVectorForSecureMessaging(m_iv, 16);
    if (length < 6) {
        m_debug->LOG("Tarn5Lyx::ValidateSecureMessagingResponse - Error, Exit");
        return 0;
    }
    // The last 6 bytes are the MAC object itself and are not covered by the MAC. An answer of only
    // 99 02 90 00 before it leaves 4 bytes, padded to 16.
    std::vector<uint8_t> input(answer, answer + length - 6);
    size_t inputLength = input.size();
    if (inputLength % 16 != 0) {
        input.resize(inputLength + 16 - inputLength % 16);
        Tarn5Helper::PadDataForSecureMessaging(input.data(), &inputLength, 16 - inputLength % 16);
    }
    uint8_t mac[4];
    ComputeMac(input.data(), inputLength, mac, key);
    if (!IsResponseMacValid(answer + length - 4, mac)) {
        m_debug->LOG("Tarn5Lyx::ValidateSecureMessagingResponse - Error, Exit");
        return 0;
    }
    return 1;
}

// Reads the status without checking the MAC. A malformed answer or one without a status gives
// 6F00, which no caller can mistake for success.
uint16_t Tarn5Lyx::GetSecureMessagingCommandStatus(const uint8_t* answer, size_t length)
{
    Tarn5Helper::SecuredAnswer parsed;
    if (!Tarn5Helper::ParseSecuredAnswer(answer, length, &parsed) || !parsed.hasStatus)
        return 0x6F00;
    return parsed.status;
}

// A result of 1 means that the exchange worked and the answer was authentic, not that the card
// agreed: callers must still judge innerStatus. The data buffer is written only when that status
// is 9000 or 61xx.
int Tarn5Lyx::RunSecured(const char* name, int kind, const uint8_t* plain, size_t plainLength, unsigned char logFlags,
    uint16_t* innerStatus, uint8_t* data, size_t dataLength)
{
    const std::string prefix(name);
    m_debug->LOG((prefix + "() - Generate Encryption Key").c_str());
    SecretBytes key{Bytes(kKeyLength)};
    if (!GenerateDiversifiedKey(nullptr, key.data())) {
        m_debug->LOG((prefix + "() - Generate Encryption Key Error").c_str());
        return 0;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        SecretBytes secured{Bytes(5 + 3 + 256 + 6)};
        const size_t securedLength = ConvertToSecureMessagingApdu(kind, plain, plainLength, secured.data(), key.data());
        if (securedLength <= 4)
            return 0;
        const int sent = SendApdu(secured.data(), securedLength, nullptr, nullptr, logFlags);
        if (sent == 1)
            continue; // repaired, not resent: build it again under a fresh challenge
        if (sent != 0)
            return LogSendError(name);
        const uint16_t sw = m_pcsc->LastStatusWord();
        // The secured answer is fetched separately, so even a plain 9000 is a failure here: it
        // announces no answer to authenticate.
        if ((sw >> 8) != 0x61) {
            m_debug->LOG((prefix + "() - Error, SW1SW2 = ").c_str(), static_cast<unsigned long>(sw));
            return 0;
        }
        // SW2 00 stands for 256. 611D means 29 bytes: 19 for a 16-byte cryptogram object, 4 for
        // the status and 6 for the MAC.
        const size_t waiting = (sw & 0xFF) == 0 ? 256 : (sw & 0xFF);
        SecretBytes answer{Bytes(256)};
        if (!GetResponse(waiting, answer.data(), kSecretAnswerInLog))
            return 0;
        // Authentic first: an inner status is believed only under a valid MAC.
        if (!ValidateSecureMessagingResponse(answer.data(), waiting, key.data()))
            return 0;
        Tarn5Helper::SecuredAnswer parsed;
        const bool wellFormed = Tarn5Helper::ParseSecuredAnswer(answer.data(), waiting, &parsed);
        *innerStatus = wellFormed && parsed.hasStatus ? parsed.status : 0x6F00;
        // With indicator 0 nothing was padded, so the length must match exactly. For 24 bytes
        // asked, a 32-byte cryptogram passes with indicator 1 and is refused with indicator 0.
        if (data != nullptr && Accepted(*innerStatus)) {
            // Key material comes encrypted (87) only; a plain 81 object is refused.
            if (!wellFormed || parsed.cryptogram == nullptr || parsed.cryptogramLength % 16 != 0
                || parsed.cryptogramLength < dataLength
                || (parsed.paddingIndicator == 0 && parsed.cryptogramLength != dataLength)) {
                m_debug->LOG((prefix + "() - Error, no cryptogram").c_str());
                return 0;
            }
            SecretBytes clear{Bytes(parsed.cryptogramLength)};
            OpenSsl(m_debug).AesDecrypt(parsed.cryptogram, parsed.cryptogramLength, clear.data(), m_iv, key.data());
            std::memcpy(data, clear.data(), dataLength);
        }
        return 1;
    }
    // Reached only when both attempts ended in a repair without a resend.
    return LogSendError(name);
}

int Tarn5Lyx::SM_GetKey(uint8_t p1, uint8_t p2, size_t length, uint8_t* answer)
{
    if (length == 0 || length > kSecuredBlock)
        return 0;
    const uint8_t plain[] = {0x80, 0xCA, p1, p2, static_cast<uint8_t>(length)};
    uint16_t inner = 0;
    if (!RunSecured("Tarn5Lyx::SM_GetKey", 2, plain, sizeof plain, 0, &inner, answer, length))
        return 0;
    // 6301 also returns 1, but RunSecured copies no data for it, so the answer buffer then keeps
    // its earlier contents.
    if (!Accepted(inner) && inner != 0x6301) {
        m_debug->LOG("Tarn5Lyx::SM_GetKey() - Error, Response SW1SW2 = ", static_cast<unsigned long>(inner));
        return 0;
    }
    return 1;
}

// Each block is a secured exchange of its own, with P1 and P2 holding its offset: 0x0180 is sent
// as 01 80. A length of 0 succeeds without a command, and a failure part-way leaves the earlier
// blocks in answer.
int Tarn5Lyx::SM_GetKey(uint16_t offset, size_t length, uint8_t* answer)
{
    for (size_t done = 0; done < length; done += kSecuredBlock) {
        const size_t block = std::min(kSecuredBlock, length - done);
        const size_t at = offset + done;
        if (!SM_GetKey(static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at), block, answer + done))
            return 0;
    }
    return 1;
}
