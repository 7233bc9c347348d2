/*
 * Turns raw public key values into libcrypto keys and uses them to encrypt or verify independently
 * of the module. RsaPublic and EcPublic each fill a parameter builder and hand it to FromData,
 * which makes the key. The caller owns the returned key and frees it with EVP_PKEY_free;
 * LibcryptoEncrypt and LibcryptoVerify only borrow it.
 */
#pragma once

// libcrypto keys that the module tests check the module's results with.
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <vector>

// Takes over the builder and frees it on success and failure alike, so callers must not touch it
// afterwards. Returns null when libcrypto rejects the values.
inline EVP_PKEY* FromData(const char* type, OSSL_PARAM_BLD* builder, int selection)
{
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx == nullptr || EVP_PKEY_fromdata_init(ctx) <= 0 || EVP_PKEY_fromdata(ctx, &key, selection, params) <= 0)
        key = nullptr;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    return key;
}

inline EVP_PKEY* RsaPublic(const std::vector<uint8_t>& n, const std::vector<uint8_t>& e)
{
    OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
    BIGNUM* bn = BN_bin2bn(n.data(), int(n.size()), nullptr);
    BIGNUM* be = BN_bin2bn(e.data(), int(e.size()), nullptr);
    OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_N, bn);
    OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_E, be);
    EVP_PKEY* key = FromData("RSA", b, EVP_PKEY_PUBLIC_KEY);
    // The builder refers to these numbers without copying them until FromData turns it into
    // parameters, so they can be freed only after that call.
    BN_free(bn);
    BN_free(be);
    return key;
}

// Encrypts with an RSA public key in libcrypto (padding: RSA_PKCS1_PADDING, RSA_NO_PADDING, ...);
// empty when libcrypto refuses.
inline std::vector<uint8_t> LibcryptoEncrypt(EVP_PKEY* key, const std::vector<uint8_t>& in, int padding)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    // Starts as the room in the output buffer; EVP_PKEY_encrypt replaces it with the number of
    // bytes written.
    size_t length = static_cast<size_t>(EVP_PKEY_get_size(key));
    std::vector<uint8_t> out(length);
    const bool encrypted = ctx != nullptr && EVP_PKEY_encrypt_init(ctx) > 0
        && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) > 0
        && EVP_PKEY_encrypt(ctx, out.data(), &length, in.data(), in.size()) > 0;
    EVP_PKEY_CTX_free(ctx);
    out.resize(encrypted ? length : 0);
    return out;
}

// A raw EC point from the attribute, with or without its DER OCTET STRING.
inline std::vector<uint8_t> RawPoint(const std::vector<uint8_t>& value)
{
    // 0x04 is both the OCTET STRING tag and the first byte of an uncompressed point, so the length
    // byte has to agree too. A wrapped P-256 point has 67 bytes and starts 04 41, and 0x41 is 65,
    // which is 67 - 2.
    if (value.size() > 2 && value[0] == 0x04 && value[1] == value.size() - 2)
        return std::vector<uint8_t>(value.begin() + 2, value.end());
    return value;
}

inline EVP_PKEY* EcPublic(const char* curve, const std::vector<uint8_t>& point)
{
    OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(b, OSSL_PKEY_PARAM_GROUP_NAME, curve, 0);
    OSSL_PARAM_BLD_push_octet_string(b, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    return FromData("EC", b, EVP_PKEY_PUBLIC_KEY);
}

// Verifies with libcrypto: md null verifies the raw payload (PKCS #1 v1.5 without hashing, or ECDSA
// over a given hash); pss with the salt length of the hash.
inline bool LibcryptoVerify(
    EVP_PKEY* key, const EVP_MD* md, bool pss, const std::vector<uint8_t>& tbs, const std::vector<uint8_t>& signature)
{
    std::vector<uint8_t> sig = signature;
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
        // r || s to DER
        const size_t c = signature.size() / 2;
        // A 64-byte signature splits into two 32-byte halves. ECDSA_SIG_set0 takes ownership of
        // both numbers, so ECDSA_SIG_free releases them as well.
        ECDSA_SIG* s = ECDSA_SIG_new();
        ECDSA_SIG_set0(
            s, BN_bin2bn(signature.data(), int(c), nullptr), BN_bin2bn(signature.data() + c, int(c), nullptr));
        unsigned char* der = nullptr;
        const int length = i2d_ECDSA_SIG(s, &der);
        sig.assign(der, der + length);
        OPENSSL_free(der);
        ECDSA_SIG_free(s);
    }
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    bool ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) > 0;
    if (ok && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA)
        ok = EVP_PKEY_CTX_set_rsa_padding(ctx, pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING) > 0;
    // EVP_PKEY_verify does not hash, so with a digest set, tbs must already be the hash made with
    // it.
    if (ok && md != nullptr)
        ok = EVP_PKEY_CTX_set_signature_md(ctx, md) > 0;
    if (ok && pss)
        ok = EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_DIGEST) > 0;
    // Compared with 1 because errors can come back as negative values, which would otherwise count
    // as true.
    ok = ok && EVP_PKEY_verify(ctx, sig.data(), sig.size(), tbs.data(), tbs.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}
