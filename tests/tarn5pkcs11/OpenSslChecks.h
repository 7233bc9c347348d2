/*
 * Gives the tests an RSA key whose components are plain big-endian byte strings of fixed width,
 * and lets libcrypto alone judge or produce signatures with it. The fixture extracts the numbers
 * once, at construction; Load copies them into a session record, so the code under test and the
 * checker work on the same key. Verify judges a finished signature, Open exposes the padded block
 * inside one, and RawSign turns a hand-made block into a signature.
 */
#pragma once

// libcrypto used directly, as the independent checker of what the library and the card compute:
// RSA keys with their components, signature checks and the raw operations, digests.
#include "Platform/Bytes.h"
#include "Store/SessionRecord.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>

// Left-pads the number with zeros to width bytes, so a value with a leading zero byte keeps its
// place in fixed-size fields. The width must be large enough for the number.
inline Bytes BnParam(EVP_PKEY* key, const char* name, size_t width)
{
    // Must start null: libcrypto then allocates the number, and this function frees it.
    BIGNUM* bn = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1) << name;
    Bytes out(width);
    BN_bn2binpad(bn, out.data(), int(width));
    BN_free(bn);
    return out;
}

struct RsaFixture {
    EVP_PKEY* key = nullptr;
    Bytes n, e, d, p, q, dp, dq, qinv;
    size_t k = 0;

    explicit RsaFixture(int bits)
        : RsaFixture(EVP_RSA_gen(unsigned(bits)), size_t(bits) / 8)
    {
    }
    // Takes the key over; modulus length in bytes.
    RsaFixture(EVP_PKEY* adopted, size_t modulusLength)
    {
        key = adopted;
        k = modulusLength;
        n = BnParam(key, OSSL_PKEY_PARAM_RSA_N, k);
        // Three bytes hold 65537 (01 00 01), the default exponent of EVP_RSA_gen; an adopted key
        // needs an exponent that fits as well.
        e = BnParam(key, OSSL_PKEY_PARAM_RSA_E, 3);
        d = BnParam(key, OSSL_PKEY_PARAM_RSA_D, k);
        p = BnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR1, k / 2);
        q = BnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR2, k / 2);
        dp = BnParam(key, OSSL_PKEY_PARAM_RSA_EXPONENT1, k / 2);
        dq = BnParam(key, OSSL_PKEY_PARAM_RSA_EXPONENT2, k / 2);
        qinv = BnParam(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, k / 2);
    }
    ~RsaFixture() { EVP_PKEY_free(key); }
    // The destructor frees the key, so a copy would free it a second time.
    RsaFixture(const RsaFixture&) = delete;
    RsaFixture& operator=(const RsaFixture&) = delete;

    void Load(CK_SESSION_OBJECT& s, bool crt) const
    {
        s.keyLength = k;
        std::memcpy(s.modulus, n.data(), k);
        s.publicExponentLength = e.size();
        // Right-aligned in a 16-byte field: a 3-byte exponent lands at offsets 13 to 15.
        std::memcpy(s.publicExponent + 16 - e.size(), e.data(), e.size());
        std::memcpy(s.privateExponent.data(), d.data(), k);
        // Without crt the five CRT buffers keep their earlier contents; only this length turns 0.
        s.primeLength = crt ? k / 2 : 0;
        if (crt) {
            std::memcpy(s.prime1.data(), p.data(), k / 2);
            std::memcpy(s.prime2.data(), q.data(), k / 2);
            std::memcpy(s.exponent1.data(), dp.data(), k / 2);
            std::memcpy(s.exponent2.data(), dq.data(), k / 2);
            std::memcpy(s.coefficient.data(), qinv.data(), k / 2);
        }
    }

    // Independent check: libcrypto's own PKCS #1 v1.5 / PSS verification with a digest.
    bool Verify(const EVP_MD* md, int padding, const Bytes& hash, const Bytes& signature) const
    {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        bool ok = EVP_PKEY_verify_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) > 0
            && EVP_PKEY_CTX_set_signature_md(ctx, md) > 0;
        // The salt must be as long as the hash, 32 bytes for SHA-256; another salt length fails.
        if (padding == RSA_PKCS1_PSS_PADDING)
            ok = ok && EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, int(hash.size())) > 0;
        ok = ok && EVP_PKEY_verify(ctx, signature.data(), signature.size(), hash.data(), hash.size()) == 1;
        EVP_PKEY_CTX_free(ctx);
        return ok;
    }
    // The raw public operation, to look at a signature's block.
    Bytes Open(const Bytes& signature) const
    {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        Bytes out(k);
        // In and out: libcrypto reads the buffer's capacity here before it writes the result
        // length.
        size_t length = k;
        EXPECT_GT(EVP_PKEY_encrypt_init(ctx), 0);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
        EXPECT_GT(EVP_PKEY_encrypt(ctx, out.data(), &length, signature.data(), signature.size()), 0);
        EVP_PKEY_CTX_free(ctx);
        return out;
    }
    // The raw private operation on a block of our choice (a forger's tool in the tests).
    Bytes RawSign(const Bytes& block) const
    {
        // Unpadded decryption is block^d mod n, so Open gives the block back. The block must be k
        // bytes long and, as a number, below n; a leading 00 ensures the latter.
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        Bytes out(k);
        size_t length = k;
        EXPECT_GT(EVP_PKEY_decrypt_init(ctx), 0);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
        EXPECT_GT(EVP_PKEY_decrypt(ctx, out.data(), &length, block.data(), block.size()), 0);
        EVP_PKEY_CTX_free(ctx);
        return out;
    }
};

inline Bytes Digest(const EVP_MD* md, const Bytes& data)
{
    Bytes out(size_t(EVP_MD_get_size(md)));
    unsigned length = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr);
    return out;
}
