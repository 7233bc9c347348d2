/*
 * Does the card's RSA, ECDSA, block cipher and digest work on plain byte vectors with libcrypto.
 * Numbers enter as big-endian bytes through ToBn and leave through FromBn at a fixed length, so
 * results have a size the caller can predict. Failure shows as an empty vector or false, which has
 * to be checked before a result is used. A curve number from 1 to 4 selects the name, the NID and
 * the coordinate length from three lists kept in the same order. No key stays behind between
 * calls; Cipher hands its chaining value back through the iv.
 */
#include "CardKeys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>

namespace CardKeys {

namespace {

struct BnFree {
    // Overwrites the number before freeing it, since many of these hold private key parts.
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct CtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

Bn ToBn(const Bytes& bytes)
{
    return Bn(BN_bin2bn(bytes.data(), int(bytes.size()), nullptr));
}

// Fills with zeros on the left up to `length`. A value that does not fit gives an empty vector,
// which callers take as failure.
Bytes FromBn(const BIGNUM* bn, size_t length)
{
    Bytes out(length);
    if (BN_bn2binpad(bn, out.data(), int(length)) < 0)
        return {};
    return out;
}

const char* CurveName(uint8_t curve)
{
    switch (curve) {
    case 1:
        return "P-224";
    case 2:
        return "P-256";
    case 3:
        return "P-384";
    case 4:
        return "P-521";
    default:
        return nullptr;
    }
}

int CurveNid(uint8_t curve)
{
    // The order must match CurveName and CoordinateLength. An unknown curve gives 0, for which
    // libcrypto creates no group.
    const int nids[] = {NID_secp224r1, NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1};
    return curve >= 1 && curve <= 4 ? nids[curve - 1] : 0;
}

// An EC key of the curve with its private value, its point, or both.
Pkey EcKey(uint8_t curve, const Bytes* privateValue, const Bytes* point)
{
    const char* name = CurveName(curve);
    if (name == nullptr)
        return nullptr;
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, name, 0);
    // Declared outside the branch because the builder keeps only a pointer to the number until the
    // parameters are made from it below.
    Bn d;
    if (privateValue != nullptr) {
        d = ToBn(*privateValue);
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, d.get());
    }
    if (point != nullptr)
        OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point->data(), point->size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    // If the import fails, `key` stays null and the caller gets an empty Pkey. A private value
    // makes it a key pair, otherwise a public key.
    if (ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1)
        EVP_PKEY_fromdata(ctx.get(), &key, privateValue != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    return Pkey(key);
}

Bytes ModExp(const Bytes& base, const Bytes& exponent, const Bytes& modulus)
{
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    Bn b = ToBn(base), e = ToBn(exponent), m = ToBn(modulus), r(BN_new());
    // The base must be below the modulus, as RSA input is a number from 0 to n - 1. The zero check
    // comes first, because nothing can be reduced by zero.
    if (BN_is_zero(m.get()) || BN_cmp(b.get(), m.get()) >= 0
        || !BN_mod_exp(r.get(), b.get(), e.get(), m.get(), ctx.get()))
        return {};
    return FromBn(r.get(), modulus.size());
}

} // namespace

Bytes RsaPublic(const RsaKey& key, const Bytes& input)
{
    return ModExp(input, key.e, key.n);
}

Bytes RsaPrivate(const RsaKey& key, const Bytes& input)
{
    // Type 06 is a key with its CRT parts; other types use d and n directly.
    if (key.type != 0x06)
        return ModExp(input, key.d, key.n);
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    Bn c = ToBn(input), p = ToBn(key.p), q = ToBn(key.q), dp = ToBn(key.dp), dq = ToBn(key.dq), qinv = ToBn(key.qinv);
    Bn n(BN_new()), m1(BN_new()), m2(BN_new()), h(BN_new()), m(BN_new());
    // The modulus is computed from the primes, so this path does not depend on the n field of the
    // key.
    BN_mul(n.get(), p.get(), q.get(), ctx.get());
    if (BN_cmp(c.get(), n.get()) >= 0)
        return {};
    // Garner: m = m2 + q ((m1 - m2) qinv mod p).
    BN_mod_exp(m1.get(), c.get(), dp.get(), p.get(), ctx.get());
    BN_mod_exp(m2.get(), c.get(), dq.get(), q.get(), ctx.get());
    // The modular subtraction keeps h from going negative when m1 is smaller than m2. With p = 11,
    // q = 5, qinv = 9 and m = 13: m1 = 2, m2 = 3, h = 10, then 90 mod 11 = 2, and 3 + 5 * 2 = 13.
    BN_mod_sub(h.get(), m1.get(), m2.get(), p.get(), ctx.get());
    BN_mod_mul(h.get(), h.get(), qinv.get(), p.get(), ctx.get());
    BN_mul(m.get(), h.get(), q.get(), ctx.get());
    BN_add(m.get(), m.get(), m2.get());
    // Twice the length of p is the length of the modulus when both primes are equally long.
    return FromBn(m.get(), key.p.size() * 2);
}

// `k` is the modulus length in bytes and sets the field sizes. On failure some fields may already
// be written, but the type is set only once the last one is in place.
bool GenerateRsa(unsigned bits, size_t k, const Bytes& exponent, RsaKey* key)
{
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    Bn e = ToBn(exponent);
    EVP_PKEY* generated = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), int(bits)) != 1
        || EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) != 1
        || EVP_PKEY_generate(ctx.get(), &generated) != 1)
        return false;
    Pkey pkey(generated);
    const char* names[] = {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D,
        OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
        OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    // Runs parallel to `names`, and the length rule in the loop also goes by position, so the
    // three must change together.
    Bytes* fields[] = {&key->n, &key->e, &key->d, &key->p, &key->q, &key->dp, &key->dq, &key->qinv};
    for (size_t i = 0; i < 8; ++i) {
        // Starting from null makes libcrypto allocate the number, which is then freed here.
        BIGNUM* value = nullptr;
        if (EVP_PKEY_get_bn_param(pkey.get(), names[i], &value) != 1)
            return false;
        // The exponent e gets 16 bytes, n and d get k, and the primes and CRT values get half: for
        // k = 256 that is 128 bytes.
        const size_t length = i == 1 ? 16 : i < 3 ? k : k / 2;
        *fields[i] = FromBn(value, length);
        BN_clear_free(value);
        if (fields[i]->empty())
            return false;
    }
    key->type = 0x06;
    return true;
}

Bytes Pkcs1Type1(const Bytes& payload, size_t k)
{
    // The 11 bytes are 00, 01, the closing 00 and at least eight FF.
    if (payload.size() + 11 > k)
        return {};
    Bytes block(k, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    // For k = 256 and a 51-byte payload the separator is at 204, which leaves 202 bytes of FF
    // before it.
    block[k - payload.size() - 1] = 0x00;
    std::copy(payload.begin(), payload.end(), block.end() - long(payload.size()));
    return block;
}

bool Pkcs1Type1Payload(const Bytes& block, Bytes* payload)
{
    if (block.size() < 11 || block[0] != 0x00 || block[1] != 0x01)
        return false;
    size_t at = 2;
    while (at < block.size() && block[at] == 0xFF)
        ++at;
    // Stopping at 10 or later means that eight or more FF were seen from index 2 on. Running off
    // the end means there is no separator. A separator in the last byte is accepted and gives an
    // empty payload.
    if (at < 10 || at == block.size() || block[at] != 0x00)
        return false;
    payload->assign(block.begin() + long(at + 1), block.end());
    return true;
}

// Chooses the hash by the digest's length alone; input of another length comes back unchanged.
Bytes WithDigestInfo(const Bytes& digest)
{
    static const Bytes sha1{0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
    Bytes prefix;
    if (digest.size() == 20) {
        prefix = sha1;
    } else if (digest.size() == 32 || digest.size() == 48 || digest.size() == 64) {
        const uint8_t variant = digest.size() == 32 ? 1 : digest.size() == 48 ? 2 : 3;
        // The outer length counts what follows it: for 32 bytes it is 0x11 + 32 = 0x31, and the
        // result has 51 bytes. The variant is the last byte of the hash's object identifier.
        prefix = {0x30, uint8_t(0x11 + digest.size()), 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04,
            0x02, variant, 0x05, 0x00, 0x04, uint8_t(digest.size())};
    } else {
        return digest;
    }
    prefix.insert(prefix.end(), digest.begin(), digest.end());
    return prefix;
}

size_t CoordinateLength(uint8_t curve)
{
    // 521 bits need 66 bytes, with seven bits of the first unused.
    const size_t lengths[] = {28, 32, 48, 66};
    return curve >= 1 && curve <= 4 ? lengths[curve - 1] : 0;
}

bool GenerateEc(uint8_t curve, Bytes* point, Bytes* privateValue)
{
    const char* name = CurveName(curve);
    if (name == nullptr)
        return false;
    // Only the private value is taken from the generated key. The point is computed again by
    // EcPublicPoint, so that it has the same uncompressed form as for an imported key.
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", name));
    BIGNUM* d = nullptr;
    if (!key || EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1)
        return false;
    *privateValue = FromBn(d, CoordinateLength(curve));
    BN_clear_free(d);
    *point = EcPublicPoint(curve, *privateValue);
    return !point->empty();
}

Bytes EcPublicPoint(uint8_t curve, const Bytes& privateValue)
{
    EC_GROUP* group = EC_GROUP_new_by_curve_name(CurveNid(curve));
    if (group == nullptr)
        return {};
    Bn d = ToBn(privateValue);
    EC_POINT* point = EC_POINT_new(group);
    // One format byte, then X and Y at full length: 65 bytes for P-256.
    Bytes out(1 + 2 * CoordinateLength(curve));
    // A private value must lie from 1 to the group order minus 1. The chain stops at the first
    // failure, and both objects are still freed after it.
    const bool ok = !BN_is_zero(d.get()) && BN_cmp(d.get(), EC_GROUP_get0_order(group)) < 0
        && EC_POINT_mul(group, point, d.get(), nullptr, nullptr, nullptr) == 1
        && EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr)
            == out.size();
    EC_POINT_free(point);
    EC_GROUP_free(group);
    return ok ? out : Bytes{};
}

Bytes EcdsaSign(uint8_t curve, const Bytes& privateValue, const Bytes& hash)
{
    // Also tests the private value, since one out of range has no point.
    const Bytes point = EcPublicPoint(curve, privateValue);
    if (point.empty())
        return {};
    Pkey key = EcKey(curve, &privateValue, &point);
    PkeyCtx ctx(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
    size_t length = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1
        || EVP_PKEY_sign(ctx.get(), nullptr, &length, hash.data(), hash.size()) != 1)
        return {};
    // The first call gave the largest size possible; the second sets `length` to the real one,
    // which the parser below must use.
    Bytes der(length);
    if (EVP_PKEY_sign(ctx.get(), der.data(), &length, hash.data(), hash.size()) != 1)
        return {};
    const uint8_t* at = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &at, long(length));
    if (sig == nullptr)
        return {};
    // DER integers vary in length, while the card's signature is r and s at full coordinate
    // length: always 64 bytes for P-256.
    const size_t coordinate = CoordinateLength(curve);
    Bytes out = FromBn(ECDSA_SIG_get0_r(sig), coordinate);
    const Bytes s = FromBn(ECDSA_SIG_get0_s(sig), coordinate);
    ECDSA_SIG_free(sig);
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

bool EcdsaVerify(uint8_t curve, const Bytes& point, const Bytes& hash, const Bytes& signature)
{
    const size_t coordinate = CoordinateLength(curve);
    // Checked before the signature is split in two below, so that both halves are fully there.
    if (coordinate == 0 || signature.size() != 2 * coordinate)
        return false;
    Pkey key = EcKey(curve, nullptr, &point);
    PkeyCtx ctx(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1)
        return false;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // The signature object takes over both numbers, so freeing it frees them too.
    ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), int(coordinate), nullptr),
        BN_bin2bn(signature.data() + coordinate, int(coordinate), nullptr));
    // Null makes libcrypto allocate the DER buffer, which is released after the check.
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    const bool ok = length > 0 && EVP_PKEY_verify(ctx.get(), der, size_t(length), hash.data(), hash.size()) == 1;
    OPENSSL_free(der);
    return ok;
}

// Keys must be 8, 16 or 24 bytes for DES and 16, 24 or 32 for AES. The data must be whole blocks
// and not empty. In CBC mode `iv` is both input and output.
Bytes Cipher(bool des, bool cbc, const Bytes& key, Bytes* iv, const Bytes& data, bool encrypt)
{
    const size_t block = des ? 8 : 16;
    if (data.empty() || data.size() % block != 0)
        return {};
    const EVP_CIPHER* cipher = nullptr;
    Bytes k = key;
    if (des) {
        // Single and two-key DES as three-key DES with repeated keys.
        if (key.size() == 8) {
            // Encrypting, decrypting and encrypting again with one key equals a single encryption,
            // so K K K is plain DES. Two keys become K1 K2 K1.
            k.insert(k.end(), key.begin(), key.end());
            k.insert(k.end(), key.begin(), key.end());
        } else if (key.size() == 16)
            k.insert(k.end(), key.begin(), key.begin() + 8);
        else if (key.size() != 24)
            return {};
        cipher = cbc ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb();
    } else if (key.size() == 16) {
        cipher = cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    } else if (key.size() == 24) {
        cipher = cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    } else if (key.size() == 32) {
        cipher = cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    } else {
        return {};
    }
    if (cbc && (iv == nullptr || iv->size() != block))
        return {};
    Bytes out(data.size() + block);
    int produced = 0, last = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, k.data(), cbc ? iv->data() : nullptr, encrypt ? 1 : 0) == 1
        && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1
        && EVP_CipherUpdate(ctx, out.data(), &produced, data.data(), int(data.size())) == 1
        && EVP_CipherFinal_ex(ctx, out.data() + produced, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // Returning here leaves the caller's iv as it was.
    if (!ok)
        return {};
    // The spare block has to be cut off first, because the iv is taken from the end. It is the
    // last ciphertext block in both directions: from the output when encrypting, from the input
    // when decrypting.
    out.resize(size_t(produced + last));
    // The chaining value for the next block of a chained command.
    if (cbc)
        *iv = encrypt ? Bytes(out.end() - long(block), out.end()) : Bytes(data.end() - long(block), data.end());
    return out;
}

Bytes Digest(uint8_t reference, const Bytes& data)
{
    const EVP_MD* md = reference == 0x80 ? EVP_sha1()
        : reference == 0x82              ? EVP_sha256()
        : reference == 0x84              ? EVP_sha384()
        : reference == 0x88              ? EVP_sha512()
                                         : nullptr;
    // An unknown reference gives an empty result, which no supported hash can produce.
    if (md == nullptr)
        return {};
    Bytes out(size_t(EVP_MD_get_size(md)));
    unsigned length = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr);
    return out;
}

} // namespace CardKeys
