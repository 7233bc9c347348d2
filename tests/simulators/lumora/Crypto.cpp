/*
 * Wraps OpenSSL 3 for P-256 keys, hashing, HMAC, HKDF and AES-CBC. Fetched algorithms, unkeyed
 * HMAC contexts and the curve's parameters live in function-local statics that are filled on first
 * use and kept; each operation then works in a context of its own. An EcKey gets its key from one
 * of the three factories, which also store the public coordinates beside it. Key import, key
 * agreement and AES report failure as an empty optional, while the other operations throw through
 * fail().
 */
#include "Crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace lumora::crypto {

namespace {

// The free function is a template argument, so the deleter holds no state and the smart pointers
// need no function pointer at run time. BIGNUMs go through BN_clear_free because one of them may
// hold a private scalar.
template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, Deleter<EVP_MAC_CTX, EVP_MAC_CTX_free>>;

[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string("crypto: ") + what);
}

// An array rather than a const pointer: EVP_PKEY_Q_keygen takes the curve name as a char* through
// its variable arguments.
char kGroup[] = "prime256v1";

// Two 32-byte coordinates give 65 bytes: 0x04, the mark of an uncompressed point, at index 0, x at
// 1 to 32 and y at 33 to 64. The fill value matters only for the first byte, as the copies
// overwrite the rest.
Bytes uncompressedPoint(const Bytes& x, const Bytes& y)
{
    Bytes point(1 + x.size() + y.size(), 0x04);
    std::copy(x.begin(), x.end(), point.begin() + 1);
    std::copy(y.begin(), y.end(), point.begin() + 1 + static_cast<std::ptrdiff_t>(x.size()));
    return point;
}

// The algorithms, fetched once: fetching them by name for every operation costs more than the
// operation itself. OpenSSL's fetched objects may be shared between threads.
const EVP_MD* sha256Md()
{
    // The static is initialised once, even with several threads calling. A failed fetch therefore
    // stays null for the life of the process, and callers have to test for it.
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

const EVP_CIPHER* aes256CbcCipher()
{
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    return cipher;
}

// An HMAC context with its digest set, to be duplicated per MAC; nothing for an unknown digest.
EVP_MAC_CTX* preparedHmac(std::string_view digest)
{
    // The context keeps its own reference to the MAC, so the MAC can be freed straight away. The
    // name is copied into a string because the parameter constructor wants a writable char*; its
    // length 0 means "measure the string".
    const auto prepare = [](const char* name) -> EVP_MAC_CTX* {
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
        EVP_MAC_free(mac);
        std::string digestName(name);
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName.data(), 0), OSSL_PARAM_construct_end()};
        if (ctx && EVP_MAC_CTX_set_params(ctx, params) <= 0) {
            EVP_MAC_CTX_free(ctx);
            ctx = nullptr;
        }
        return ctx;
    };
    // The first call prepares all three, whichever digest it asks for. These contexts never get a
    // key or data themselves; they serve as templates for duplication.
    static EVP_MAC_CTX* const sha1 = prepare("SHA1");
    static EVP_MAC_CTX* const sha256 = prepare("SHA256");
    static EVP_MAC_CTX* const sha512 = prepare("SHA512");
    if (digest == "SHA1")
        return sha1;
    if (digest == "SHA256")
        return sha256;
    if (digest == "SHA512")
        return sha512;
    return nullptr;
}

// The curve's parameters, made once: every key here is a P-256 key.
EVP_PKEY* curveParameters()
{
    static EVP_PKEY* const parameters = [] {
        EVP_PKEY* key = nullptr;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
        if (ctx && EVP_PKEY_paramgen_init(ctx) > 0 && EVP_PKEY_CTX_set_group_name(ctx, kGroup) > 0)
            EVP_PKEY_paramgen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
        return key;
    }();
    return parameters;
}

// A peer's public key. Decoding the point refuses one that is not on the curve, and as P-256
// has cofactor one, a point on the curve is all a valid public key needs.
PkeyPtr publicKeyFromPoint(const Bytes& point)
{
    if (!curveParameters())
        return nullptr;
    // The blank key needs its group before the point can be decoded, so the curve's parameters are
    // copied in first.
    PkeyPtr key(EVP_PKEY_new());
    if (!key || EVP_PKEY_copy_parameters(key.get(), curveParameters()) <= 0
        || EVP_PKEY_set1_encoded_public_key(key.get(), point.data(), point.size()) <= 0)
        return nullptr;
    return key;
}

// Builds the key by import: group, public point and scalar go into a parameter list, and the
// public point is checked once the key exists. The builder refers to the pushed values without
// copying them, so d, point and scalar must live until OSSL_PARAM_BLD_to_param has run.
PkeyPtr keyPairFromData(const Bytes& point, const Bytes& scalar)
{
    ParamBldPtr builder(OSSL_PARAM_BLD_new());
    BnPtr d(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
    if (!builder || !d || !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroup, 0)
        || !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size())
        || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()))
        return nullptr;
    ParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0
        || EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) <= 0)
        return nullptr;
    PkeyPtr key(raw);
    PkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) <= 0)
        return nullptr;
    return key;
}

// Reads one number of the key as exactly 32 big-endian bytes. BN_bn2binpad fills up with leading
// zeros, so a value that needs only 31 bytes still comes out as 32; a plain conversion would
// shorten it. A key without the named number, such as a public key asked for its scalar, ends in
// an exception.
Bytes coordinate(EVP_PKEY* key, const char* name)
{
    BIGNUM* raw = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &raw))
        fail("coordinate");
    BnPtr value(raw);
    Bytes out(32);
    if (BN_bn2binpad(value.get(), out.data(), static_cast<int>(out.size())) != 32)
        fail("coordinate size");
    return out;
}

} // namespace

struct EcKey::Impl {
    PkeyPtr key;
    // The public point's coordinates, taken once when the key is made: asking OpenSSL for them
    // exports the whole key each time.
    Bytes x;
    Bytes y;

    // Splits the encoded public point. Only the 65-byte form starting with 0x04 is accepted, since
    // a compressed point carries no y to cut out.
    void takeCoordinates()
    {
        Bytes point(65);
        size_t length = 0;
        if (!EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length)
            || length != point.size() || point[0] != 0x04)
            fail("public point");
        x.assign(point.begin() + 1, point.begin() + 33);
        y.assign(point.begin() + 33, point.end());
    }
};

// Leaves an Impl without a key, so valid() is false until a factory fills it in.
EcKey::EcKey()
    : m_impl(std::make_unique<Impl>())
{
}
// The destructor and the moves are defined here because unique_ptr can destroy an Impl only where
// its definition is visible.
EcKey::~EcKey() = default;
EcKey::EcKey(EcKey&&) noexcept = default;
EcKey& EcKey::operator=(EcKey&&) noexcept = default;

EcKey EcKey::generate()
{
    EcKey key;
    key.m_impl->key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kGroup));
    if (!key.m_impl->key)
        fail("keygen");
    key.m_impl->takeCoordinates();
    return key;
}

std::optional<EcKey> EcKey::fromPublic(const Bytes& x, const Bytes& y)
{
    // Each length is checked by itself: 31 and 33 bytes would also add up to a 65-byte point, but
    // with the border between x and y in the wrong place.
    if (x.size() != 32 || y.size() != 32)
        return std::nullopt;
    EcKey key;
    key.m_impl->key = publicKeyFromPoint(uncompressedPoint(x, y));
    if (!key.m_impl->key)
        return std::nullopt;
    key.m_impl->x = x;
    key.m_impl->y = y;
    return key;
}

std::optional<EcKey> EcKey::fromPrivate(const Bytes& scalar, const Bytes& x, const Bytes& y)
{
    if (scalar.size() != 32 || x.size() != 32 || y.size() != 32)
        return std::nullopt;
    EcKey key;
    key.m_impl->key = keyPairFromData(uncompressedPoint(x, y), scalar);
    if (!key.m_impl->key)
        return std::nullopt;
    key.m_impl->x = x;
    key.m_impl->y = y;
    return key;
}

bool EcKey::valid() const
{
    // Covers both empty states: a default-made key has an Impl without a key, a moved-from one has
    // no Impl at all. The other members dereference m_impl unchecked, so they must not be called
    // on a moved-from key.
    return m_impl && m_impl->key;
}

Bytes EcKey::x() const
{
    return m_impl->x;
}

Bytes EcKey::y() const
{
    return m_impl->y;
}

Bytes EcKey::privateScalar() const
{
    return coordinate(m_impl->key.get(), OSSL_PKEY_PARAM_PRIV_KEY);
}

// Needs a private key on this side and a key in the peer. The first derive call, with a null
// buffer, only asks for the size; the second writes the secret and sets the length actually used.
std::optional<Bytes> EcKey::agree(const EcKey& peer) const
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_impl->key.get(), nullptr));
    size_t length = 0;
    // Every peer key was checked when it was made (fromPublic): no second check here.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0
        || EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.m_impl->key.get(), 0) <= 0
        || EVP_PKEY_derive(ctx.get(), nullptr, &length) <= 0)
        return std::nullopt;
    Bytes secret(length);
    if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) <= 0)
        return std::nullopt;
    secret.resize(length);
    return secret;
}

// A DER signature varies in length with its two integers. The sizing call gives an upper bound,
// for example 72 bytes, and the final resize cuts the buffer to what was written, perhaps 71.
Bytes EcKey::sign(const Bytes& message) const
{
    MdCtxPtr ctx(EVP_MD_CTX_new());
    size_t length = 0;
    if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, m_impl->key.get(), nullptr) <= 0
        || EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()) <= 0)
        fail("sign");
    Bytes signature(length);
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) <= 0)
        fail("sign");
    signature.resize(length);
    return signature;
}

Bytes randomBytes(size_t count)
{
    Bytes out(count);
    if (count && RAND_bytes(out.data(), static_cast<int>(count)) != 1)
        fail("random");
    return out;
}

Bytes sha256(const Bytes& data)
{
    Bytes out(32);
    unsigned int length = 0;
    if (!sha256Md() || !EVP_Digest(data.data(), data.size(), out.data(), &length, sha256Md(), nullptr))
        fail("sha256");
    return out;
}

// Duplicating the prepared context leaves the shared one unkeyed for the next caller. An unknown
// digest yields no context and so throws. The buffer starts at the largest digest size and is cut
// to 20, 32 or 64 bytes.
Bytes hmac(std::string_view digest, const Bytes& key, const Bytes& data)
{
    EVP_MAC_CTX* const prepared = preparedHmac(digest);
    MacCtxPtr ctx(prepared ? EVP_MAC_CTX_dup(prepared) : nullptr);
    Bytes out(EVP_MAX_MD_SIZE);
    size_t length = 0;
    // An empty key is legal for HMAC, but OpenSSL wants a non-null pointer.
    static const uint8_t kEmpty = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), key.empty() ? &kEmpty : key.data(), key.size(), nullptr) <= 0
        || EVP_MAC_update(ctx.get(), data.data(), data.size()) <= 0
        || EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) <= 0)
        fail("hmac");
    out.resize(length);
    return out;
}

Bytes hkdfSha256(const Bytes& ikm, const Bytes& salt, std::string_view info, size_t length)
{
    // RFC 5869 on the prepared HMAC: OpenSSL's HKDF fetches its digest and MAC anew on every call.
    constexpr size_t kHashLength = 32;
    // The limit is 8160 bytes, 255 blocks, because the block counter is one byte. At exactly 8160
    // the last block uses counter 255 and the loop ends before the wrapped value is used.
    if (length > 255 * kHashLength)
        fail("hkdf length");
    Bytes prk = hmac("SHA256", salt, ikm);
    Bytes out;
    // Output grows in whole blocks and overshoots by less than one, so this reservation rules out
    // a reallocation that would leave a copy of key material in freed memory.
    out.reserve(length + kHashLength);
    Bytes block;
    // Each block is the HMAC of the previous block, the info and the counter; the first has no
    // previous block. For 42 bytes the loop runs twice, makes 64 and the resize below keeps 42. A
    // length of 0 skips it.
    for (uint8_t counter = 1; out.size() < length; ++counter) {
        Bytes input = block;
        input.insert(input.end(), info.begin(), info.end());
        input.push_back(counter);
        wipe(block);
        block = hmac("SHA256", prk, input);
        wipe(input);
        out.insert(out.end(), block.begin(), block.end());
    }
    wipe(block);
    wipe(prk);
    out.resize(length);
    return out;
}

std::optional<Bytes> aes256Cbc(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& data)
{
    if (key.size() != 32 || iv.size() != 16 || data.size() % 16 != 0)
        return std::nullopt;
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    // OpenSSL may ask for up to one block more than the input, so the buffer has 16 spare bytes.
    // The resize at the end keeps only what update and final wrote.
    Bytes out(data.size() + 16);
    int length = 0;
    int finalLength = 0;
    // Padding is on by default after the cipher is set, so it is switched off after the init call
    // and before any data. Left on, encrypting 32 bytes would give 48, and decrypting would expect
    // padding at the end.
    if (!ctx || !aes256CbcCipher()
        || !EVP_CipherInit_ex(ctx.get(), aes256CbcCipher(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0)
        || !EVP_CIPHER_CTX_set_padding(ctx.get(), 0)
        || !EVP_CipherUpdate(ctx.get(), out.data(), &length, data.data(), static_cast<int>(data.size()))
        || !EVP_CipherFinal_ex(ctx.get(), out.data() + length, &finalLength))
        return std::nullopt;
    out.resize(static_cast<size_t>(length + finalLength));
    return out;
}

bool equalSecrets(const Bytes& a, const Bytes& b)
{
    // Different lengths return at once, so only the contents are compared in constant time. Empty
    // vectors skip the call because their data pointer may be null.
    return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

// OPENSSL_cleanse is used because a plain fill before release could be optimised away. It must run
// before clear(), which sets the size to 0; afterwards the vector is empty and can be reused, as
// hkdfSha256 does with its block.
void wipe(Bytes& secret)
{
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

} // namespace lumora::crypto
