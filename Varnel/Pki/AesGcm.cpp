/*
 * Seals and opens byte strings with AES-256-GCM through OpenSSL's EVP interface. Both directions
 * share one setup that checks the sizes, loads key and nonce and feeds in the additional data.
 * Opening hands out plaintext only after the tag has been verified, and a failure in either
 * direction ends in an empty optional.
 */
#include "Pki/AesGcm.h"

#include <openssl/evp.h>

#include <memory>

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr int kTagSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// A context set up with key and nonce, with the additional data already fed in.
CipherContext startCipher(bool encrypt, const SecretBytes& key, const Bytes& aad, const Bytes& nonce)
{
    CipherContext ctx(nullptr, &EVP_CIPHER_CTX_free);
    if (key.size() != kKeySize || nonce.size() != kNonceSize)
        return ctx;
    ctx.reset(EVP_CIPHER_CTX_new());
    if (!ctx)
        return ctx;
    int outLength = 0;
    // The nonce length must be set after the cipher is chosen and before key and nonce are loaded,
    // hence two init calls. The -1 keeps the direction given in the first. A null output pointer
    // marks input as additional data: authenticated, not encrypted.
    const bool ready = EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) == 1
        && EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), -1) == 1
        && (aad.empty() || EVP_CipherUpdate(ctx.get(), nullptr, &outLength, aad.data(), int(aad.size())) == 1);
    if (!ready)
        ctx.reset();
    return ctx;
}

} // namespace

std::optional<AesGcmSealed> aesGcmSeal(
    const SecretBytes& key, const Bytes& aad, const Bytes& nonce, const SecretBytes& plaintext)
{
    CipherContext ctx = startCipher(true, key, aad, nonce);
    if (!ctx)
        return std::nullopt;
    AesGcmSealed sealed;
    sealed.ciphertext.resize(plaintext.size() + kTagSize);
    int length = 0;
    int finalLength = 0;
    if (!plaintext.empty()
        && EVP_EncryptUpdate(ctx.get(), sealed.ciphertext.data(), &length, plaintext.data(), int(plaintext.size()))
            != 1)
        return std::nullopt;
    // An empty plaintext skips the update, so length is still 0 and the seal is just a tag over
    // the additional data.
    if (EVP_EncryptFinal_ex(ctx.get(), sealed.ciphertext.data() + length, &finalLength) != 1)
        return std::nullopt;
    sealed.ciphertext.resize(size_t(length + finalLength));
    sealed.tag.resize(kTagSize);
    // The tag exists only once the final call has succeeded.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, sealed.tag.data()) != 1)
        return std::nullopt;
    return sealed;
}

std::optional<SecretBytes> aesGcmOpen(
    const SecretBytes& key, const Bytes& aad, const Bytes& nonce, const Bytes& ciphertext, const Bytes& tag)
{
    // The control call below reads 16 bytes whatever the vector holds, so a shorter tag must stop
    // here.
    if (tag.size() != size_t(kTagSize))
        return std::nullopt;
    CipherContext ctx = startCipher(false, key, aad, nonce);
    if (!ctx)
        return std::nullopt;
    SecretBytes plaintext;
    plaintext.resize(ciphertext.size() + kTagSize);
    int length = 0;
    int finalLength = 0;
    if (!ciphertext.empty()
        && EVP_DecryptUpdate(ctx.get(), plaintext.data(), &length, ciphertext.data(), int(ciphertext.size())) != 1)
        return std::nullopt;
    // The control call takes a non-const pointer, hence the copy. The tag must be set before the
    // final call, which does the comparison.
    Bytes expectedTag = tag;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, expectedTag.data()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), plaintext.data() + length, &finalLength) != 1)
        return std::nullopt;
    plaintext.truncate(size_t(length + finalLength));
    return plaintext;
}
