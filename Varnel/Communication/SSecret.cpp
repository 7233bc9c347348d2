/*
 * Agrees on a secret with a peer key by P-256 ECDH and uses it for AES-256-CBC and HMAC-SHA-256.
 * Both ways of creation, with a generated or a given private key, meet in fromKeyPair, which
 * decodes the peer's point, computes the ECDH value and turns it into m_secret. The cipher and MAC
 * methods rely on the layout fixed there. Curve parameters, cipher and a prepared MAC context are
 * made on first use and then shared by all instances.
 */
#include "Communication/SSecret.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <string_view>

namespace {

constexpr size_t kCoordinateSize = 32;
constexpr size_t kBlockSize = 16;
constexpr const char* kCurveName = "prime256v1";

// These deleters let unique_ptr free each OpenSSL object on the early returns below.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct ParamBldFree {
    void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
// BN_clear_free wipes the number before releasing it, because the BIGNUM held this way is the
// private scalar.
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
struct GroupFree {
    void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
};
struct PointFree {
    void operator()(EC_POINT* point) const { EC_POINT_free(point); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// An EC key from the uncompressed point and, when given, the private scalar. The point must lie
// on P-256 (the decoder refuses anything else).
Pkey makeEcKey(const Bytes& point, const BIGNUM* privateKey)
{
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> builder(OSSL_PARAM_BLD_new());
    if (!builder || !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kCurveName, 0)
        || !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()))
        return nullptr;
    if (privateKey && !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, privateKey))
        return nullptr;
    // The builder refers to point and privateKey without copying them until this call, so both
    // must still be alive here.
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(builder.get()));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0
        || EVP_PKEY_fromdata(ctx.get(), &key, privateKey ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return nullptr;
    // The key is owned from here on, so a failed check below frees it.
    Pkey result(key);
    // The point must lie on the curve (P-256 has cofactor 1, so that is all a peer key needs).
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!check || EVP_PKEY_public_check_quick(check.get()) <= 0)
        return nullptr;
    return result;
}

// The curve parameters, made once: every key here is a P-256 key.
EVP_PKEY* curveParameters()
{
    // A local static is initialised once, even when threads make the first call together. The key
    // is shared, so callers must not free or change it, and a failure stays cached as null.
    static EVP_PKEY* const parameters = [] {
        EVP_PKEY* key = nullptr;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
        if (ctx && EVP_PKEY_paramgen_init(ctx) > 0 && EVP_PKEY_CTX_set_group_name(ctx, kCurveName) > 0)
            EVP_PKEY_paramgen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
        return key;
    }();
    return parameters;
}

Pkey peerKey(const KeyAgreement& peer)
{
    // Exact lengths are required: a coordinate sent as 31 bytes without its leading zero is
    // refused, not padded. With the 0x04 prefix of an uncompressed point this gives 1 + 32 + 32 =
    // 65 bytes.
    if (peer.keyX.size() != kCoordinateSize || peer.keyY.size() != kCoordinateSize || !curveParameters())
        return nullptr;
    Bytes point{0x04};
    appendBytes(point, peer.keyX);
    appendBytes(point, peer.keyY);
    // Decoding the point refuses one that is not on the curve.
    Pkey key(EVP_PKEY_new());
    // The encoded point does not name its curve, so the parameters must be copied in before it is
    // decoded.
    if (!key || EVP_PKEY_copy_parameters(key.get(), curveParameters()) <= 0
        || EVP_PKEY_set1_encoded_public_key(key.get(), point.data(), point.size()) <= 0)
        return nullptr;
    return key;
}

// A fresh key pair on the curve.
Pkey generateKey()
{
    if (!curveParameters())
        return nullptr;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, curveParameters(), nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_keygen(ctx.get(), &key) <= 0)
        return nullptr;
    return Pkey(key);
}

const EVP_CIPHER* aes256CbcCipher()
{
    // Fetched once and shared, so callers must not free it. A failed fetch leaves null, which
    // aes256Cbc tests for.
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    return cipher;
}

// The uncompressed public point of a private scalar: 0x04 || x || y.
std::optional<Bytes> publicPointOf(const BIGNUM* privateKey)
{
    std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    if (!group)
        return std::nullopt;
    std::unique_ptr<EC_POINT, PointFree> point(EC_POINT_new(group.get()));
    // With only the generator's scalar given, this computes privateKey times the curve's base
    // point.
    if (!point || !EC_POINT_mul(group.get(), point.get(), privateKey, nullptr, nullptr, nullptr))
        return std::nullopt;
    Bytes out(1 + 2 * kCoordinateSize);
    // A scalar of zero gives the point at infinity, which encodes as one byte instead of 65 and is
    // refused here.
    if (EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr)
        != out.size())
        return std::nullopt;
    return out;
}

std::optional<Bytes> publicPointOf(EVP_PKEY* key)
{
    Bytes out(1 + 2 * kCoordinateSize);
    size_t length = 0;
    // Length and prefix are both tested because fromKeyPair cuts x and y out at fixed offsets. A
    // compressed point, 33 bytes long, fails the length test.
    if (!EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &length)
        || length != out.size() || out[0] != 0x04)
        return std::nullopt;
    return out;
}

std::optional<SecretBytes> deriveZ(EVP_PKEY* own, EVP_PKEY* peer)
{
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
    // Holds the capacity of z going in and the number of bytes written coming out; both have to be
    // 32.
    size_t length = kCoordinateSize;
    SecretBytes z;
    z.resize(kCoordinateSize);
    // The peer's point was checked when it was decoded (peerKey): on P-256 that is the whole
    // check, so the key is not validated a second time, which would cost a scalar multiplication.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_derive_set_peer_ex(ctx.get(), peer, 0) <= 0
        || EVP_PKEY_derive(ctx.get(), z.data(), &length) <= 0 || length != kCoordinateSize)
        return std::nullopt;
    return z;
}

// HMAC-SHA-256 from a context prepared once: fetching the algorithms by name for every MAC
// costs more than computing it.
std::optional<Bytes> hmacSha256(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length)
{
    // The prepared context has its digest but no key. It is only copied after this, so each call
    // works on its own state.
    static EVP_MAC_CTX* const prepared = [] {
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
        EVP_MAC_free(mac);
        char digest[] = "SHA256";
        const OSSL_PARAM params[]
            = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
        if (ctx && EVP_MAC_CTX_set_params(ctx, params) <= 0) {
            EVP_MAC_CTX_free(ctx);
            ctx = nullptr;
        }
        return ctx;
    }();
    // A null key would tell EVP_MAC_init to keep the context's present key, so an empty key is
    // passed as a real address with length 0.
    static const uint8_t kNoKey = 0;
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(prepared ? EVP_MAC_CTX_dup(prepared) : nullptr);
    Bytes out(32);
    size_t written = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), keyLength ? key : &kNoKey, keyLength, nullptr) <= 0
        || EVP_MAC_update(ctx.get(), data, length) <= 0
        || EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) <= 0 || written != out.size())
        return std::nullopt;
    return out;
}

// HKDF-SHA-256 (RFC 5869) for one output block of 32 bytes: extract, then expand with counter 1.
std::optional<SecretBytes> hkdfSha256(const SecretBytes& ikm, const Bytes& salt, std::string_view info)
{
    // In the extract step the salt is the HMAC key and the input secret is the message, not the
    // reverse.
    auto extracted = hmacSha256(salt.data(), salt.size(), ikm.data(), ikm.size());
    if (!extracted)
        return std::nullopt;
    const SecretBytes prk(std::move(*extracted));
    // The first output block has no previous block in front of it, so the message is info and the
    // counter: "CTAP2 HMAC key" has 14 bytes and makes 15.
    Bytes block(info.begin(), info.end());
    block.push_back(0x01);
    auto okm = hmacSha256(prk.data(), prk.size(), block.data(), block.size());
    if (!okm)
        return std::nullopt;
    return SecretBytes(std::move(*okm));
}

// AES-256-CBC without padding under a 32-byte key. The output is held as a secret, since
// deciphering yields one.
std::optional<SecretBytes> aes256Cbc(
    bool encrypting, const uint8_t* key, const uint8_t* iv, const uint8_t* input, size_t length)
{
    // Without padding CBC takes whole blocks only: 20 bytes or none give nothing, 32 bytes give
    // 32.
    if (length == 0 || length % kBlockSize != 0)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    SecretBytes out;
    out.resize(length);
    int written = 0;
    int finalWritten = 0;
    // The caller must supply 32 bytes at key and 16 at iv, since bare pointers carry no length to
    // check. With padding off the output is as long as the input, so out needs no spare block.
    if (!ctx || !aes256CbcCipher()
        || EVP_CipherInit_ex(ctx.get(), aes256CbcCipher(), nullptr, key, iv, encrypting ? 1 : 0) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1
        || EVP_CipherUpdate(ctx.get(), out.data(), &written, input, static_cast<int>(length)) != 1
        || EVP_CipherFinal_ex(ctx.get(), out.data() + written, &finalWritten) != 1
        || static_cast<size_t>(written + finalWritten) != length)
        return std::nullopt;
    return out;
}

} // namespace

std::shared_ptr<const SSecret> SSecret::create(const KeyAgreement& peer, PinProtocol protocol)
{
    Pkey own = generateKey();
    if (!own)
        return nullptr;
    const auto point = publicPointOf(own.get());
    if (!point)
        return nullptr;
    return fromKeyPair(own.get(), *point, peer, protocol);
}

std::shared_ptr<const SSecret> SSecret::createWithPrivateKey(
    const KeyAgreement& peer, PinProtocol protocol, const SecretBytes& privateKey)
{
    std::unique_ptr<BIGNUM, BnFree> scalar(BN_bin2bn(privateKey.data(), static_cast<int>(privateKey.size()), nullptr));
    if (!scalar)
        return nullptr;
    // The public half is computed from the scalar, so the pair handed to makeEcKey belongs
    // together.
    const auto point = publicPointOf(scalar.get());
    if (!point)
        return nullptr;
    Pkey own = makeEcKey(*point, scalar.get());
    if (!own)
        return nullptr;
    return fromKeyPair(own.get(), *point, peer, protocol);
}

std::shared_ptr<const SSecret> SSecret::fromKeyPair(
    EVP_PKEY* own, const Bytes& ownPoint, const KeyAgreement& peer, PinProtocol protocol)
{
    Pkey peerPublic = peerKey(peer);
    if (!peerPublic)
        return nullptr;
    const auto z = deriveZ(own, peerPublic.get());
    if (!z)
        return nullptr;

    // The constructor is private, out of reach of make_shared. The object is filled while
    // non-const and leaves as const.
    std::shared_ptr<SSecret> result(new SSecret);
    result->m_pinProtocol = protocol;
    // ownPoint is 0x04, x, y: bytes 1 to 32 are x and bytes 33 to 64 are y.
    result->m_keyAgreement.keyX.assign(ownPoint.begin() + 1, ownPoint.begin() + 1 + kCoordinateSize);
    result->m_keyAgreement.keyY.assign(ownPoint.begin() + 1 + kCoordinateSize, ownPoint.end());
    // Protocol one uses a single 32-byte key for both cipher and MAC, the SHA-256 of the ECDH
    // value.
    if (protocol == PinProtocol::one) {
        result->m_secret = SecretBytes(sha256(z->bytes()));
        return result;
    }
    const Bytes zeroSalt(32, 0);
    auto hmacKey = hkdfSha256(*z, zeroSalt, "CTAP2 HMAC key");
    const auto aesKey = hkdfSha256(*z, zeroSalt, "CTAP2 AES key");
    if (!hmacKey || !aesKey)
        return nullptr;
    // The HMAC key must come first: authenticate uses the first 32 bytes of the key it is given,
    // and aesKey skips 32.
    result->m_secret = std::move(*hmacKey);
    result->m_secret.append(*aesKey);
    return result;
}

const uint8_t* SSecret::aesKey() const
{
    // The pointer leads into m_secret, so it is valid only as long as this object.
    return isProtocolOne() ? m_secret.data() : m_secret.data() + 32;
}

std::optional<Bytes> SSecret::encrypt(const SecretBytes& plaintext, size_t count) const
{
    assert(count > 0 && count % kBlockSize == 0 && count <= plaintext.size());
    // The assert is absent in builds with NDEBUG, so the range is tested again. A count such as
    // 20, which is not whole blocks, is then refused by aes256Cbc.
    if (count == 0 || count > plaintext.size())
        return std::nullopt;
    const std::array<uint8_t, kBlockSize> zeroIv{};
    // Protocol two draws a new IV for each call, so equal plaintexts give different ciphertexts.
    // When randomBytes yields nothing, no ciphertext is made.
    std::optional<Bytes> iv = isProtocolOne() ? Bytes(zeroIv.begin(), zeroIv.end()) : randomBytes(kBlockSize);
    if (!iv)
        return std::nullopt;
    const auto body = aes256Cbc(true, aesKey(), iv->data(), plaintext.data(), count);
    if (!body)
        return std::nullopt;
    // Protocol two sends its IV in front of the ciphertext; protocol one's IV is all zeros.
    Bytes out = isProtocolOne() ? Bytes() : std::move(*iv);
    // For a count of 32 the result is 32 bytes under protocol one and 16 + 32 = 48 under protocol
    // two.
    appendBytes(out, body->bytes());
    return out;
}

std::optional<SecretBytes> SSecret::decrypt(const Bytes& ciphertext) const
{
    if (isProtocolOne()) {
        const std::array<uint8_t, kBlockSize> zeroIv{};
        return aes256Cbc(false, aesKey(), zeroIv.data(), ciphertext.data(), ciphertext.size());
    }
    // Tested before the subtraction below, which would wrap around for a shorter input. Exactly 16
    // bytes leave an empty body, which aes256Cbc refuses; 48 bytes leave 32.
    if (ciphertext.size() < kBlockSize)
        return std::nullopt;
    return aes256Cbc(
        false, aesKey(), ciphertext.data(), ciphertext.data() + kBlockSize, ciphertext.size() - kBlockSize);
}

Bytes SSecret::authenticate(const SecretBytes& key, const Bytes& message) const
{
    // Given the 64-byte secret of protocol two, this uses its HMAC half and leaves the AES half
    // out.
    auto mac = hmacSha256(key.data(), std::min<size_t>(key.size(), 32), message.data(), message.size());
    if (!mac)
        return {}; // no MAC at all, which every key refuses
    // Shrinking keeps the leading bytes, so protocol one's MAC is the first half of the HMAC
    // output.
    mac->resize(isProtocolOne() ? 16 : 32);
    return *mac;
}
