// Raw RSA with a key on the card: the public-key operation (PSO ENCIPHER) and the private-key
// operation (PSO DECIPHER), and the PKCS #1 type 1 signature with recovery built on them.
#include "Base/Debug.h"
#include "Card/Tarn5.h"
#include "Store/SessionRecord.h"
#include "Token/Tarn5Token.h"

#include <algorithm>
#include <cstring>

namespace {

// The most data one command carries here, which is also the limit of a one-byte length field.
constexpr size_t kBlock = 255;
constexpr uint8_t kEncipherTemplate = 0xB8;
constexpr uint8_t kDecipherTemplate = 0xF8;
constexpr uint8_t kKeyFileForm = 0x80;
constexpr uint8_t kUsage = 0xC0;

} // namespace

// Returns 1 on success and 0 on failure. The output length stays 0 until every byte has arrived,
// although the buffer may already be partly written when a later step fails. The caller must
// provide room for as many bytes as the input has.
int Tarn5Token::RsaCardOperation(CK_SESSION_OBJECT* session, bool privateKey, const uint8_t* input, size_t length,
    uint8_t* output, size_t* outputLength)
{
    const CK_MECHANISM_TYPE mechanism = privateKey ? session->decryptSignMechanism : session->encryptVerifyMechanism;
    const uint8_t algorithm = GetAlgorithm(mechanism, privateKey ? kDecipherTemplate : kEncipherTemplate);
    *outputLength = 0;
    // 0xFF from GetAlgorithm means the session's mechanism has no card algorithm, so nothing is
    // sent.
    if (algorithm == 0xFF)
        return 0;
    uint8_t tmpl[16];
    // The first byte combines the key file form with the algorithm and the second is the usage: an
    // algorithm of 0x0A would give 0x8AC0.
    BuildConfidentialityTemplate(
        static_cast<uint16_t>((kKeyFileForm | algorithm) << 8 | kUsage), session->keyFileId, nullptr, 0, tmpl);
    size_t announced = 0;
    // Selecting the key and sending the data run as one chain. The counter is local to the lambda,
    // so running it again would start from the first block.
    const int sent = m_card->RunChain([&] {
        m_card->ClearMseTemplateInSystemMemory();
        if (!m_card->SetSecurityEnvironment(tmpl))
            return 0;
        size_t done = 0;
        // Stopping at 255 or fewer leaves 1 to 255 bytes for the final command, which is marked by
        // the last argument 0. An input of 256 bytes goes out as 255 and 1.
        for (; length - done >= 256; done += kBlock)
            if (!(privateKey ? m_card->Decrypt(tmpl, input + done, kBlock, &announced, 1)
                             : m_card->Encrypt(tmpl, input + done, kBlock, &announced, 1)))
                return 0;
        if (length == 0)
            return 1;
        return privateKey ? m_card->Decrypt(tmpl, input + done, length - done, &announced, 0)
                          : m_card->Encrypt(tmpl, input + done, length - done, &announced, 0);
    });
    if (length == 0)
        return sent;
    if (!sent || announced == 0 || announced > length)
        return 0;
    const unsigned char logFlags = privateKey ? Tarn5::kSecretCommand | Tarn5::kSecretAnswer : 0;
    if (!m_card->GetResponse(announced, output, logFlags))
        return 0;
    // An answer longer than announced is fetched in a second part: with 384 bytes and 256
    // announced, 128 more go to offset 256.
    if (announced < length && !m_card->GetResponse(length - announced, output + announced, logFlags))
        return 0;
    *outputLength = length;
    return 1;
}

int Tarn5Token::AsymmetricEncrypt(
    CK_SESSION_OBJECT* session, const uint8_t* input, size_t length, uint8_t* output, size_t* outputLength)
{
    return RsaCardOperation(session, false, input, length, output, outputLength);
}

int Tarn5Token::AsymmetricDecrypt(
    CK_SESSION_OBJECT* session, const uint8_t* input, size_t length, uint8_t* output, size_t* outputLength)
{
    return RsaCardOperation(session, true, input, length, output, outputLength);
}

int Tarn5Token::AsymmetricSignRecover(
    CK_SESSION_OBJECT* session, const uint8_t* data, size_t length, uint8_t* output, size_t* outputLength)
{
    // On entry the output length carries the modulus length k, so it must be read before it is
    // cleared.
    const size_t k = *outputLength;
    *outputLength = 0;
    if (k < 11 || length > k - 11)
        return 0;
    SecretBytes block{Bytes(k)};
    block[0] = 0x00;
    block[1] = 0x01;
    // The limit of k - 11 guarantees at least eight FF bytes. With k = 256 and 51 bytes of data
    // there are 202 of them, the zero is at index 204 and the data starts at 205.
    std::memset(block.data() + 2, 0xFF, k - length - 3);
    block[k - length - 1] = 0x00;
    std::memcpy(block.data() + k - length, data, length);
    m_card->LogHex("Tarn5Token::AsymmetricSignRecover Data: ", block.data(), block.size());
    return AsymmetricDecrypt(session, block.data(), block.size(), output, outputLength);
}

int Tarn5Token::AsymmetricVerifyRecover(
    CK_SESSION_OBJECT* session, const uint8_t* signature, size_t length, uint8_t* output, size_t* outputLength)
{
    *outputLength = 0;
    Bytes block(length);
    size_t blockLength = 0;
    // The shortest block with a complete frame is 00 01 00. The length test also stops an empty
    // signature, for which the card operation can succeed with no output.
    if (!AsymmetricEncrypt(session, signature, length, block.data(), &blockLength) || blockLength < 3)
        return 0;
    m_card->LogHex("Signature: ", signature, length);
    m_card->LogHex("Result: ", block.data(), blockLength);
    if (block[0] != 0x00 || block[1] != 0x01)
        return 0;
    size_t position = 2;
    while (position < blockLength && block[position] == 0xFF)
        ++position;
    if (position == blockLength || block[position] != 0x00)
        return 0;
    // What follows the zero separator is the recovered data: a separator at index 204 of 256
    // leaves 51 bytes, and one in the last place leaves none.
    const size_t carried = blockLength - position - 1;
    std::memcpy(output, block.data() + position + 1, carried);
    *outputLength = carried;
    return 1;
}
