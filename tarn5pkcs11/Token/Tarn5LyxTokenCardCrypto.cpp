// Cryptography on the card: algorithm references, hashing, symmetric encryption with secret-key
// records, signing and verifying with key files, and the card's key generation.
#include "Card/Tarn5.h"
#include "Store/SessionRecord.h"
#include "Token/Tarn5LyxToken.h"

#include <algorithm>
#include <cstring>

namespace {

// The second argument of GetAlgorithm, which looks up the mechanism's reference for one kind of
// operation, so one mechanism can have a different reference for signing and for verifying.
constexpr uint8_t kEncipher = 0xB8;
constexpr uint8_t kDecipher = 0xF8;
constexpr uint8_t kSign = 0xF6;
constexpr uint8_t kVerify = 0xB6;
constexpr uint8_t kHash = 0xEA;
// Low byte of the 16-bit value that the template builders take; the algorithm reference is the
// high byte, so reference 0x11 gives 0x11C0.
constexpr uint8_t kUsage = 0xC0;
constexpr size_t kHashBlock = 255;
// A multiple of 16, so every block but the last holds whole cipher blocks and a chained mode
// carries on cleanly from one command to the next.
constexpr size_t kSymmetricBlock = 240;
constexpr size_t kSignatureBlock = 160;
constexpr uint8_t kMd5Prefix[]
    = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};

// A ready DigestInfo (or the MD5 and SHA-1 pair), or 16 bytes: a bare MD5 value.
bool IsDigestInfoLength(size_t length)
{
    // Only the length decides, the content is not looked at. 34 is the 18-byte MD5 prefix plus 16,
    // 35 is 15 + 20 for SHA-1, 36 the pair 16 + 20, and 51, 67 and 83 are 19 bytes before a 32, 48
    // or 64-byte hash.
    return length == 16 || length == 34 || length == 35 || length == 36 || length == 51 || length == 67 || length == 83;
}

// The mechanisms whose input is signed as given; the others are hashed on the card first.
bool SignsInputAsGiven(CK_MECHANISM_TYPE mechanism)
{
    return mechanism == CKM_RSA_PKCS || mechanism == CKM_RSA_PKCS_PSS || mechanism == CKM_ECDSA;
}

} // namespace

int Tarn5LyxToken::GetHashLength(CK_SESSION_OBJECT* session)
{
    const size_t length = HashLengthOf(session->digestMechanism);
    // An unknown digest mechanism fails and leaves the session's earlier digestLength as it was.
    if (length == 0)
        return 0;
    session->digestLength = length;
    return 1;
}

// Returns 1 with the digest in output, which must have room for the mechanism's full hash length,
// or 0 with *outputLength at 0. Empty data is refused.
int Tarn5LyxToken::HashOnCard(
    CK_MECHANISM_TYPE mechanism, const uint8_t* data, size_t length, uint8_t* output, size_t* outputLength)
{
    *outputLength = 0;
    const uint8_t algorithm = GetAlgorithm(mechanism, kHash);
    const size_t expected = HashLengthOf(mechanism);
    if (algorithm == 0xFF || expected == 0 || length == 0)
        return 0;
    uint8_t tmpl[8];
    BuildHashTemplate(algorithm, tmpl);
    size_t announced = 0;
    const int hashed = m_card->RunChain([&] {
        if (!m_card->SetSecurityEnvironment(tmpl))
            return 0;
        size_t done = 0;
        // The bound is 256 although blocks are 255 bytes, so the closing command gets 1 to 255
        // bytes and is not left empty: 256 bytes go as 255 + 1, 510 as 255 + 255, 600 as 255 + 255
        // + 90. The last argument is 1 while more blocks follow and 0 on the closing one.
        for (; length - done >= 256; done += kHashBlock)
            if (!m_card->ComputeHash(tmpl, data + done, kHashBlock, &announced, 1))
                return 0;
        return m_card->ComputeHash(tmpl, data + done, length - done, &announced, 0);
    });
    // The announced length is compared before the answer is fetched, so a digest of another size
    // does not reach output.
    if (!hashed || announced != expected)
        return 0;
    if (!m_card->GetResponse(expected, output, 0))
        return 0;
    *outputLength = expected;
    return 1;
}

int Tarn5LyxToken::GetDataHash(
    CK_SESSION_OBJECT* session, const uint8_t* data, size_t length, uint8_t* output, size_t* outputLength)
{
    return HashOnCard(session->digestMechanism, data, length, output, outputLength);
}

int Tarn5LyxToken::SymmetricOperation(bool encrypt, CK_SESSION_OBJECT* session, const uint8_t* input, size_t length,
    uint8_t* output, size_t* outputLength)
{
    *outputLength = 0;
    // The session keeps one mechanism for encrypting and verifying and another for decrypting and
    // signing, so the direction picks the field as well as the reference.
    const CK_MECHANISM_TYPE mechanism = encrypt ? session->encryptVerifyMechanism : session->decryptSignMechanism;
    const uint8_t algorithm = GetAlgorithm(mechanism, encrypt ? kEncipher : kDecipher);
    // Only references 0x10 to 0x1F are accepted here; 0x21, for example, fails before the card is
    // addressed.
    if (algorithm == 0xFF || (algorithm & 0xF0) != 0x10 || length == 0)
        return 0;
    // The ECB references (even) take no initial vector.
    const bool chainedMode = (algorithm & 0x01) != 0;
    uint8_t tmpl[48];
    BuildConfidentialityTemplate(static_cast<uint16_t>(algorithm << 8 | kUsage), session->keyIndex,
        chainedMode ? session->iv.data() : nullptr, chainedMode ? std::min<size_t>(session->ivLength, 16) : 0, tmpl);
    // Both directions stay out of the log: a derivation's encryption gives a new key.
    const unsigned char logFlags = Tarn5::kSecretCommand | Tarn5::kSecretAnswer;
    size_t produced = 0;
    const int done = m_card->RunChain([&] {
        // Reset inside the chain body, together with sent, so that a repeated run would start
        // again at the first block and at the start of output.
        produced = 0;
        if (!m_card->SetSecurityEnvironment(tmpl))
            return 0;
        // Each block's answer is fetched before the next block is sent. 500 bytes go as 240, 240
        // and 20, and only the third, where sent + block reaches 500, ends the chain.
        for (size_t sent = 0; sent < length;) {
            const size_t block = std::min(kSymmetricBlock, length - sent);
            const bool last = sent + block == length;
            size_t announced = 0;
            const int accepted = encrypt ? m_card->Encrypt(tmpl, input + sent, block, &announced, last ? 0 : 1)
                                         : m_card->Decrypt(tmpl, input + sent, block, &announced, last ? 0 : 1);
            // The command layer takes any answer: a refusal must not pass for an empty block.
            const uint16_t sw = m_card->LastStatusWord();
            // An answer longer than its block fails, which keeps the total within length bytes of
            // output. An announced length of 0 with a good status is accepted, as the final total
            // is checked after the chain.
            if (!accepted || (sw != 0x9000 && (sw >> 8) != 0x61) || announced > block
                || (announced != 0 && !m_card->GetResponse(announced, output + produced, logFlags)))
                return 0;
            produced += announced;
            sent += block;
        }
        return 1;
    });
    // Output must be exactly as long as the input: no padding is added or removed here, so the
    // caller passes data already in the length the mode needs.
    if (!done || produced != length)
        return 0;
    *outputLength = produced;
    return 1;
}

int Tarn5LyxToken::SymmetricEncrypt(
    CK_SESSION_OBJECT* session, const uint8_t* input, size_t length, uint8_t* output, size_t* outputLength)
{
    return SymmetricOperation(true, session, input, length, output, outputLength);
}

int Tarn5LyxToken::SymmetricDecrypt(
    CK_SESSION_OBJECT* session, const uint8_t* input, size_t length, uint8_t* output, size_t* outputLength)
{
    return SymmetricOperation(false, session, input, length, output, outputLength);
}

// *outputLength is read as well as written: on entry it is the signature length the caller
// expects, on success the number of bytes produced. Depending on the length of the value to sign,
// the work goes to AsymmetricSignRecover or to the card's signature command.
int Tarn5LyxToken::AsymmetricSignHash(
    CK_SESSION_OBJECT* session, const uint8_t* input, size_t length, uint8_t* output, size_t* outputLength)
{
    const CK_MECHANISM_TYPE mechanism = session->decryptSignMechanism;
    const size_t wanted = *outputLength;
    *outputLength = 0;
    SecretBytes value(input, length);
    if (!SignsInputAsGiven(mechanism)) {
        uint8_t digest[64];
        size_t digestLength = 0;
        if (!HashOnCard(mechanism, input, length, digest, &digestLength))
            return 0;
        value = SecretBytes(digest, digestLength);
    }
    // Tested after hashing, so an MD5 mechanism's 16-byte digest takes this route too, while 20,
    // 32, 48 and 64-byte digests go on to the signature command.
    if (IsDigestInfoLength(value.size())) {
        if (mechanism == CKM_ECDSA)
            return 0;
        if (value.size() == 16) {
            // 18 prefix bytes and the 16-byte hash make 34, the length of a ready MD5 DigestInfo.
            // Verifying builds the same value, so both sides work on equal bytes.
            SecretBytes prefixed(kMd5Prefix, sizeof kMd5Prefix);
            prefixed.append(value);
            value = std::move(prefixed);
        }
        *outputLength = wanted;
        return AsymmetricSignRecover(session, value.data(), value.size(), output, outputLength);
    }
    const uint8_t algorithm = GetAlgorithm(mechanism, kSign);
    if (algorithm == 0xFF || wanted == 0)
        return 0;
    uint8_t tmpl[16];
    BuildDigitalSignatureTemplate(static_cast<uint16_t>(algorithm << 8 | kUsage), session->keyFileId, tmpl);
    size_t announced = 0;
    if (!m_card->SetSecurityEnvironment(tmpl)
        || !m_card->ComputeDigitalSignature(tmpl, value.data(), value.size(), &announced))
        return 0;
    size_t read = 0;
    // Collects the signature in answers of at most 256 bytes. For 384 wanted bytes, a first answer
    // of 256 ending in status 6180 sets announced to 128, and the second round completes it. 6100
    // counts as 256; any status other than 61xx before wanted is reached is a failure. A first
    // announced length of 0 is tried as 256.
    while (read < wanted) {
        const size_t chunk = std::min({announced == 0 ? size_t(256) : announced, wanted - read, size_t(256)});
        if (!m_card->GetResponse(chunk, output + read, 0))
            return 0;
        read += chunk;
        const uint16_t sw = m_card->LastStatusWord();
        announced = (sw >> 8) == 0x61 ? ((sw & 0xFF) == 0 ? 256 : (sw & 0xFF)) : 0;
        if (announced == 0 && read < wanted)
            return 0;
    }
    *outputLength = read;
    return 1;
}

int Tarn5LyxToken::AsymmetricVerify(
    CK_SESSION_OBJECT* session, const uint8_t* data, size_t length, const uint8_t* signature, size_t signatureLength)
{
    const CK_MECHANISM_TYPE mechanism = session->encryptVerifyMechanism;
    SecretBytes value(data, length);
    if (!SignsInputAsGiven(mechanism)) {
        uint8_t digest[64];
        size_t digestLength = 0;
        if (!HashOnCard(mechanism, data, length, digest, &digestLength))
            return 0;
        value = SecretBytes(digest, digestLength);
    }
    if (IsDigestInfoLength(value.size()) && mechanism != CKM_ECDSA) {
        if (value.size() == 16) {
            SecretBytes prefixed(kMd5Prefix, sizeof kMd5Prefix);
            prefixed.append(value);
            value = std::move(prefixed);
        }
        // Sized by the signature, as recoveredLength goes in as 0 and tells the callee nothing
        // about the room. The recovered value must match in length before its bytes are compared.
        Bytes recovered(signatureLength);
        size_t recoveredLength = 0;
        return AsymmetricVerifyRecover(session, signature, signatureLength, recovered.data(), &recoveredLength)
                && recoveredLength == value.size() && std::memcmp(recovered.data(), value.data(), value.size()) == 0
            ? 1
            : 0;
    }
    const uint8_t algorithm = GetAlgorithm(mechanism, kVerify);
    // The hash length has to fit the single length byte after 9A.
    if (algorithm == 0xFF || value.size() > 0xFF || signatureLength == 0)
        return 0;
    uint8_t tmpl[16];
    BuildDigitalSignatureTemplate(static_cast<uint16_t>(algorithm << 8 | kUsage), session->keyFileId, tmpl);
    return m_card->RunChain([&] {
        if (!m_card->SetSecurityEnvironment(tmpl))
            return 0;
        // The signature goes in 9E elements of up to 160 bytes; the last block also carries 9A hash.
        size_t done = 0;
        // The strict comparison leaves 1 to 160 signature bytes for the closing block: 160 go
        // there whole, 256 are split into 160 + 96.
        for (; signatureLength - done > kSignatureBlock; done += kSignatureBlock) {
            Bytes block{0x9E, static_cast<uint8_t>(kSignatureBlock)};
            block.insert(block.end(), signature + done, signature + done + kSignatureBlock);
            if (!m_card->VerifyDigitalSignature(tmpl, block.data(), block.size(), 1))
                return 0;
        }
        Bytes last{0x9E, static_cast<uint8_t>(signatureLength - done)};
        last.insert(last.end(), signature + done, signature + signatureLength);
        last.push_back(0x9A);
        last.push_back(static_cast<uint8_t>(value.size()));
        last.insert(last.end(), value.data(), value.data() + value.size());
        // The closing block has to fit one command. With 96 signature bytes and a 32-byte hash it
        // is 2 + 96 + 2 + 32 = 132 bytes; after a full 160 bytes the hash may have at most 91.
        return last.size() <= 255 && m_card->VerifyDigitalSignature(tmpl, last.data(), last.size(), 0) ? 1 : 0;
    });
}

int Tarn5LyxToken::GenerateRsaKeyPair(
    uint16_t publicKeyFile, uint16_t privateKeyFile, unsigned long modulusBits, const uint8_t* exponent)
{
    uint8_t tmpl[16];
    // Both key files are set in the security environment before the generation command, which
    // itself names no file. The two values share the high byte and differ in the low one: 0x80 for
    // the public file, 0x40 for the private one.
    BuildDigitalSignatureTemplate(0x2280, publicKeyFile, tmpl);
    if (!m_card->SetSecurityEnvironment(tmpl))
        return 0;
    BuildDigitalSignatureTemplate(0x2240, privateKeyFile, tmpl);
    if (!m_card->SetSecurityEnvironment(tmpl))
        return 0;
    return m_card->GenerateRsaKeyPair(modulusBits, exponent);
}

int Tarn5LyxToken::GenerateEccKeyPair(uint16_t publicKeyFile, uint16_t privateKeyFile, uint8_t curve)
{
    uint8_t tmpl[16];
    // Same order as for RSA, with 0x42 as the high byte; the curve indicator goes only to the
    // generation command.
    BuildDigitalSignatureTemplate(0x4280, publicKeyFile, tmpl);
    if (!m_card->SetSecurityEnvironment(tmpl))
        return 0;
    BuildDigitalSignatureTemplate(0x4240, privateKeyFile, tmpl);
    if (!m_card->SetSecurityEnvironment(tmpl))
        return 0;
    return m_card->GenerateEccKeyPair(curve);
}
