#include "Crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace lumora::crypto {

namespace {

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
using KdfPtr = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF, EVP_KDF_free>>;
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX, EVP_KDF_CTX_free>>;

[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string("crypto: ") + what);
}

char kGroup[] = "prime256v1";

Bytes uncompressedPoint(const Bytes& x, const Bytes& y)
{
    Bytes point(1 + x.size() + y.size(), 0x04);
    std::copy(x.begin(), x.end(), point.begin() + 1);
    std::copy(y.begin(), y.end(), point.begin() + 1 + static_cast<std::ptrdiff_t>(x.size()));
    return point;
}

PkeyPtr keyFromData(const Bytes& point, const Bytes* scalar)
{
    ParamBldPtr builder(OSSL_PARAM_BLD_new());
    BnPtr d;
    if (!builder || !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroup, 0)
        || !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()))
        return nullptr;
    if (scalar) {
        d.reset(BN_bin2bn(scalar->data(), static_cast<int>(scalar->size()), nullptr));
        if (!d || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()))
            return nullptr;
    }
    ParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0
        || EVP_PKEY_fromdata(ctx.get(), &raw, scalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return nullptr;
    PkeyPtr key(raw);
    PkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) <= 0)
        return nullptr;
    return key;
}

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
};

EcKey::EcKey()
    : m_impl(std::make_unique<Impl>())
{
}
EcKey::~EcKey() = default;
EcKey::EcKey(EcKey&&) noexcept = default;
EcKey& EcKey::operator=(EcKey&&) noexcept = default;

EcKey EcKey::generate()
{
    EcKey key;
    key.m_impl->key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kGroup));
    if (!key.m_impl->key)
        fail("keygen");
    return key;
}

std::optional<EcKey> EcKey::fromPublic(const Bytes& x, const Bytes& y)
{
    if (x.size() != 32 || y.size() != 32)
        return std::nullopt;
    EcKey key;
    key.m_impl->key = keyFromData(uncompressedPoint(x, y), nullptr);
    if (!key.m_impl->key)
        return std::nullopt;
    return key;
}

std::optional<EcKey> EcKey::fromPrivate(const Bytes& scalar, const Bytes& x, const Bytes& y)
{
    if (scalar.size() != 32 || x.size() != 32 || y.size() != 32)
        return std::nullopt;
    EcKey key;
    key.m_impl->key = keyFromData(uncompressedPoint(x, y), &scalar);
    if (!key.m_impl->key)
        return std::nullopt;
    return key;
}

bool EcKey::valid() const
{
    return m_impl && m_impl->key;
}

Bytes EcKey::x() const
{
    return coordinate(m_impl->key.get(), OSSL_PKEY_PARAM_EC_PUB_X);
}

Bytes EcKey::y() const
{
    return coordinate(m_impl->key.get(), OSSL_PKEY_PARAM_EC_PUB_Y);
}

Bytes EcKey::privateScalar() const
{
    return coordinate(m_impl->key.get(), OSSL_PKEY_PARAM_PRIV_KEY);
}

std::optional<Bytes> EcKey::agree(const EcKey& peer) const
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_impl->key.get(), nullptr));
    size_t length = 0;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_derive_set_peer(ctx.get(), peer.m_impl->key.get()) <= 0
        || EVP_PKEY_derive(ctx.get(), nullptr, &length) <= 0)
        return std::nullopt;
    Bytes secret(length);
    if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) <= 0)
        return std::nullopt;
    secret.resize(length);
    return secret;
}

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
    if (!EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr))
        fail("sha256");
    return out;
}

Bytes hmac(std::string_view digest, const Bytes& key, const Bytes& data)
{
    Bytes out(EVP_MAX_MD_SIZE);
    size_t length = 0;
    const std::string name(digest);
    // An empty key is legal for HMAC, but OpenSSL wants a non-null pointer.
    static const uint8_t kEmpty = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, name.c_str(), nullptr, key.empty() ? &kEmpty : key.data(), key.size(),
            data.data(), data.size(), out.data(), out.size(), &length))
        fail("hmac");
    out.resize(length);
    return out;
}

Bytes hkdfSha256(const Bytes& ikm, const Bytes& salt, std::string_view info, size_t length)
{
    KdfPtr kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    KdfCtxPtr ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!ctx)
        fail("hkdf");
    char digest[] = "SHA256";
    std::string infoText(info);
    Bytes key = ikm;
    Bytes saltCopy = salt;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key.data(), key.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltCopy.data(), saltCopy.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, infoText.data(), infoText.size()),
        OSSL_PARAM_construct_end(),
    };
    Bytes out(length);
    const int ok = EVP_KDF_derive(ctx.get(), out.data(), out.size(), params);
    wipe(key);
    if (ok <= 0)
        fail("hkdf");
    return out;
}

std::optional<Bytes> aes256Cbc(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& data)
{
    if (key.size() != 32 || iv.size() != 16 || data.size() % 16 != 0)
        return std::nullopt;
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    Bytes out(data.size() + 16);
    int length = 0;
    int finalLength = 0;
    if (!ctx || !EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0)
        || !EVP_CIPHER_CTX_set_padding(ctx.get(), 0)
        || !EVP_CipherUpdate(ctx.get(), out.data(), &length, data.data(), static_cast<int>(data.size()))
        || !EVP_CipherFinal_ex(ctx.get(), out.data() + length, &finalLength))
        return std::nullopt;
    out.resize(static_cast<size_t>(length + finalLength));
    return out;
}

bool equalSecrets(const Bytes& a, const Bytes& b)
{
    return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

void wipe(Bytes& secret)
{
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

} // namespace lumora::crypto
