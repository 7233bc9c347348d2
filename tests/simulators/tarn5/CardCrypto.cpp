/*
 * Wraps libcrypto's EVP interfaces in functions on byte vectors: AES-192 in two modes through one
 * shared routine, a CMAC with the same key size, 80 00 padding, a counter and a key derivation.
 * The ciphers run without padding of their own, so data has to be whole 16-byte blocks, which Pad
 * produces and Unpad undoes. Nothing is kept between calls; Unpad and Increment change their
 * argument in place.
 */
#include "CardCrypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>

namespace CardCrypto {

namespace {

// The key must have 24 bytes and the iv, where the mode takes one, 16: libcrypto gets bare
// pointers and reads the lengths the cipher implies.
Bytes Run(const EVP_CIPHER* cipher, const Bytes& key, const Bytes* iv, const Bytes& data, bool encrypt)
{
    Bytes out(data.size() + 16);
    int produced = 0, last = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv ? iv->data() : nullptr, encrypt ? 1 : 0);
    // Padding is on by default and would add a block when encrypting; without it the output is as
    // long as the input.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &produced, data.data(), int(data.size()));
    EVP_CipherFinal_ex(ctx, out.data() + produced, &last);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(produced + last));
    return out;
}

} // namespace

Bytes AesCbc(const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt)
{
    return Run(EVP_aes_192_cbc(), key, &iv, data, encrypt);
}

Bytes AesEcb(const Bytes& key, const Bytes& data, bool encrypt)
{
    return Run(EVP_aes_192_ecb(), key, nullptr, data, encrypt);
}

Bytes Cmac(const Bytes& key, const Bytes& message)
{
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    char cipher[] = "AES-192-CBC";
    // The length 0 makes libcrypto measure the name with strlen.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0), OSSL_PARAM_END};
    Bytes tag(16);
    size_t length = 0;
    EVP_MAC_init(ctx, key.data(), key.size(), params);
    EVP_MAC_update(ctx, message.data(), message.size());
    EVP_MAC_final(ctx, tag.data(), &length, tag.size());
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return tag;
}

Bytes Pad(Bytes data, bool always)
{
    // With `always` set, 16 bytes grow to 32, so that Unpad finds a marker even after a full
    // block.
    if (!always && data.size() % 16 == 0)
        return data;
    data.push_back(0x80);
    while (data.size() % 16 != 0)
        data.push_back(0x00);
    return data;
}

bool Unpad(Bytes& data)
{
    // The zeros go before the marker is checked, so 01 00 00 gives false and is left as 01.
    while (!data.empty() && data.back() == 0x00)
        data.pop_back();
    if (data.empty() || data.back() != 0x80)
        return false;
    data.pop_back();
    return true;
}

void Increment(Bytes& counter)
{
    // Big-endian with carry: 00 FF becomes 01 00, and FF FF wraps to 00 00.
    for (size_t i = counter.size(); i-- > 0;)
        if (++counter[i] != 0)
            return;
}

Bytes PersonalisedSmKey(const Bytes& serial)
{
    // The library's default diversification: V = serial with byte 7 stepped by A5.
    Bytes v = serial;
    // The sum wraps at 256, and the serial needs at least 8 bytes. A last byte of 34 becomes D9.
    v[7] = uint8_t(v[7] + 0xA5);
    return PersonalisedKey(serial, v);
}

Bytes PersonalisedKey(const Bytes& serial, const Bytes& v)
{
    // SHA-256 over serial, V reversed, V, serial reversed; digest bytes 4 to 27.
    Bytes block = serial;
    block.insert(block.end(), v.rbegin(), v.rend());
    block.insert(block.end(), v.begin(), v.end());
    block.insert(block.end(), serial.rbegin(), serial.rend());
    Bytes digest(32);
    unsigned length = 0;
    EVP_Digest(block.data(), block.size(), digest.data(), &length, EVP_sha256(), nullptr);
    // The 24 bytes taken are exactly one AES-192 key.
    return Bytes(digest.begin() + 4, digest.begin() + 28);
}

} // namespace CardCrypto
