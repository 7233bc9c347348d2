// Host cryptography over libcrypto 3's EVP interfaces. Keys are built per call from the session's
// big-endian components and freed with the call; RSA private operations always run with the
// public exponent, so libcrypto blinds them.
#include "Store/OpenSsl.h"

#include "Base/Debug.h"
#include "Base/Pkcs11Helper.h"
#include "Platform/SecretBytes.h"
#include "Store/SessionRecord.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// One deleter for the libcrypto types, chosen by overload, so that every early return releases
// what was built so far. BIGNUMs go through BN_clear_free, which wipes them, because PushBn also
// puts private exponents and primes into them.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
    void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
template <class T> using Owned = std::unique_ptr<T, Free>;

// PssSignOrVerify knows only the length of the hash, so the length has to name the digest: 20
// bytes give SHA-1, 32 give SHA-256. Any other length gives null, and the PSS operation then
// fails.
const EVP_MD* DigestByLength(size_t length)
{
    switch (length) {
    case 16:
        return EVP_md5();
    case 20:
        return EVP_sha1();
    case 32:
        return EVP_sha256();
    case 48:
        return EVP_sha384();
    case 64:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

// The digest a hash-and-sign RSA mechanism implies: each mechanism signs with the digest its name
// says (SHA-1 for the plain ones), so a SHA-384 or SHA-512 signature is never a SHA-1 one in
// disguise.
CK_MECHANISM_TYPE RsaDigestMechanism(CK_MECHANISM_TYPE mechanism)
{
    switch (mechanism) {
    case CKM_SHA256_RSA_PKCS:
        return CKM_SHA256;
    case CKM_SHA384_RSA_PKCS:
        return CKM_SHA384;
    case CKM_SHA512_RSA_PKCS:
        return CKM_SHA512;
    default:
        return CKM_SHA_1;
    }
}

// Adds one big-endian number to the builder. The builder stores only a pointer to the BIGNUM until
// OSSL_PARAM_BLD_to_param runs, so the caller's keep vector must live until FromData has returned.
bool PushBn(
    OSSL_PARAM_BLD* builder, const char* name, const uint8_t* bytes, size_t length, std::vector<Owned<BIGNUM>>& keep)
{
    Owned<BIGNUM> bn(BN_bin2bn(bytes, static_cast<int>(length), nullptr));
    if (!bn || !OSSL_PARAM_BLD_push_BN(builder, name, bn.get()))
        return false;
    // Moving the owner does not move the BIGNUM itself, so the pointer the builder holds stays
    // valid even when the vector grows.
    keep.push_back(std::move(bn));
    return true;
}

// Turns the collected parameters into a key of the named type. The selection tells libcrypto
// whether to import a public key or a key pair. The import copies the values, so the parameters
// can be freed on return. Gives null on any failure.
Owned<EVP_PKEY> FromData(const char* type, OSSL_PARAM_BLD* builder, int selection)
{
    Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder));
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    // EVP calls can also fail with a negative value, so success is tested with <= 0 and not with a
    // plain negation.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0
        || EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) <= 0)
        return nullptr;
    return Owned<EVP_PKEY>(key);
}

// Borrowed pointers to big-endian components; the buffers must outlive the RsaKey call. n and d
// are both k bytes long. The crt entries are p, q, dP, dQ and qInv in that order, each primeLength
// bytes, and a primeLength of 0 means that there are none.
struct RsaParts {
    const uint8_t* n = nullptr;
    size_t k = 0;
    const uint8_t* e = nullptr;
    size_t eLength = 0;
    const uint8_t* d = nullptr; // null: public key only
    const uint8_t* crt[5] = {};
    size_t primeLength = 0;
};

// Builds a public key from n and e, or a key pair as soon as d is set. The CRT parts are added
// only when primeLength is not 0. An empty public exponent is refused, since every key built here
// carries one.
Owned<EVP_PKEY> RsaKey(const RsaParts& parts)
{
    Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
    std::vector<Owned<BIGNUM>> keep;
    if (!builder || parts.eLength == 0 || !PushBn(builder.get(), OSSL_PKEY_PARAM_RSA_N, parts.n, parts.k, keep)
        || !PushBn(builder.get(), OSSL_PKEY_PARAM_RSA_E, parts.e, parts.eLength, keep))
        return nullptr;
    if (parts.d != nullptr) {
        if (!PushBn(builder.get(), OSSL_PKEY_PARAM_RSA_D, parts.d, parts.k, keep))
            return nullptr;
        if (parts.primeLength != 0) {
            // The order must match RsaParts::crt, because the loop pairs names and parts by index.
            static const char* const names[] = {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2,
                OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
            for (int i = 0; i < 5; ++i)
                if (!PushBn(builder.get(), names[i], parts.crt[i], parts.primeLength, keep))
                    return nullptr;
        }
    }
    return FromData("RSA", builder.get(), parts.d != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY);
}

// Points into the session's own buffers without copying, so the session must stay unchanged until
// the key is built. Lengths are capped to the size of the fields, which keeps RsaKey from reading
// past them.
RsaParts SessionRsa(const CK_SESSION_OBJECT* session, bool withPrivate)
{
    RsaParts parts;
    parts.n = session->modulus;
    parts.k = std::min<size_t>(session->keyLength, sizeof session->modulus);
    parts.eLength = std::min<size_t>(session->publicExponentLength, sizeof session->publicExponent);
    // The exponent sits right-aligned in its field: with a length of 3, e points at the last three
    // bytes.
    parts.e = session->publicExponent + sizeof session->publicExponent - parts.eLength;
    if (withPrivate) {
        // A non-null d is what makes RsaKey build a key pair. It reads k bytes from here, the
        // length of the modulus.
        parts.d = session->privateExponent.data();
        parts.primeLength = std::min<size_t>(session->primeLength, session->prime1.size());
        const auto crt = session->CrtParts();
        for (size_t i = 0; i < crt.size(); ++i)
            parts.crt[i] = crt[i]->data();
    }
    return parts;
}

// One raw or padded RSA operation: public (encrypt) or private (decrypt).
int RsaRun(EVP_PKEY* key, bool encrypt, int padding, const uint8_t* in, size_t length, uint8_t* out, size_t* outLength)
{
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx)
        return 0;
    const int init = encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get());
    if (init <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) <= 0)
        return 0;
    // outLength goes in as the room in out and comes back as the number of bytes written, so
    // callers must set it first. With RSA_NO_PADDING the input has to be as long as the modulus.
    const int done = encrypt ? EVP_PKEY_encrypt(ctx.get(), out, outLength, in, length)
                             : EVP_PKEY_decrypt(ctx.get(), out, outLength, in, length);
    return done > 0 ? 1 : 0;
}

// The key import takes the curve as a name, while the rest of the code works with NIDs. Null for
// any other NID, including the 0 that GetNid gives for an unknown length, which makes EcKey fail.
const char* CurveName(int nid)
{
    switch (nid) {
    case NID_X9_62_prime256v1:
        return SN_X9_62_prime256v1;
    case NID_secp384r1:
        return SN_secp384r1;
    case NID_secp521r1:
        return SN_secp521r1;
    default:
        return nullptr;
    }
}

// An EC key from a private scalar (public point computed) or from an encoded public point.
Owned<EVP_PKEY> EcKey(
    int nid, const uint8_t* privateValue, size_t privateLength, const uint8_t* point, size_t pointLength)
{
    // With a private value, point and pointLength are ignored; without one, point must be a
    // complete encoding including its leading form byte. Both ways end in the same import, which
    // takes the curve name and the encoded public point.
    const char* name = CurveName(nid);
    Owned<EC_GROUP> group(EC_GROUP_new_by_curve_name(nid));
    Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
    if (name == nullptr || !group || !builder
        || !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, name, 0))
        return nullptr;
    std::vector<Owned<BIGNUM>> keep;
    std::vector<uint8_t> encoded;
    if (privateValue != nullptr) {
        if (!PushBn(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, privateValue, privateLength, keep))
            return nullptr;
        // The public point is the scalar times the curve's generator. keep.back() is the private
        // scalar that PushBn has just stored.
        Owned<EC_POINT> publicPoint(EC_POINT_new(group.get()));
        Owned<BN_CTX> bnContext(BN_CTX_new());
        if (!publicPoint || !bnContext
            || !EC_POINT_mul(group.get(), publicPoint.get(), keep.back().get(), nullptr, nullptr, bnContext.get()))
            return nullptr;
        // The first call has no buffer and only returns the size needed, 65 bytes for P-256; the
        // second call writes the encoding.
        encoded.resize(EC_POINT_point2oct(
            group.get(), publicPoint.get(), POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, bnContext.get()));
        if (encoded.empty()
            || !EC_POINT_point2oct(group.get(), publicPoint.get(), POINT_CONVERSION_UNCOMPRESSED, encoded.data(),
                encoded.size(), bnContext.get()))
            return nullptr;
    } else {
        encoded.assign(point, point + pointLength);
    }
    if (!OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size()))
        return nullptr;
    return FromData("EC", builder.get(), privateValue != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY);
}

// The ok flag carries a failure past the remaining steps, so the context is freed on every path.
// An input of 70,000 bytes is fed as 65,535 and then 4,465 bytes. An empty input skips the loop
// and gives the digest of the empty message. out needs room for the whole digest, and outLength is
// set only by the final step.
bool Hash(const EVP_MD* md, const uint8_t* data, size_t length, uint8_t* out, unsigned* outLength)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) == 1;
    // Fed in pieces of at most 65,535 bytes, as the card-side hash is.
    for (size_t done = 0; ok && done < length; done += 65535)
        ok = EVP_DigestUpdate(ctx, data + done, std::min<size_t>(65535, length - done)) == 1;
    ok = ok && EVP_DigestFinal_ex(ctx, out, outLength) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

// The whole PKCS #1 v1.5 block of k bytes: 00 01 FF.. 00 prefix value.
bool Pkcs1Block(
    size_t k, const uint8_t* prefix, size_t prefixLength, const uint8_t* value, size_t valueLength, uint8_t* block)
{
    // The 11 bytes are the three fixed ones, 00 01 and the closing 00, plus the minimum of eight
    // FF bytes.
    if (k < prefixLength + valueLength + 11)
        return false;
    block[0] = 0x00;
    block[1] = 0x01;
    // With k = 256, a 19-byte prefix and a 32-byte hash there are 256 - 19 - 32 - 3 = 202 FF
    // bytes. The closing 00 is then at 204, the prefix starts at 205 and the hash at 224, so it
    // ends exactly at byte 255.
    const size_t padding = k - prefixLength - valueLength - 3;
    std::memset(block + 2, 0xFF, padding);
    block[2 + padding] = 0x00;
    // RsaSignRecover passes a null prefix with length 0, and memcpy must not be given a null
    // pointer even for no bytes.
    if (prefixLength != 0)
        std::memcpy(block + 3 + padding, prefix, prefixLength);
    if (valueLength != 0)
        std::memcpy(block + 3 + padding + prefixLength, value, valueLength);
    return true;
}

// The block a signature covers: a digest gets its DigestInfo prefix, a value that already is a
// DigestInfo goes as it is.
bool DigestInfoBlock(size_t k, uint8_t* value, CK_ULONG valueLength, uint8_t* block)
{
    uint8_t prefix[19] = {};
    CK_ULONG prefixLength = 0;
    // valueLength is this function's own copy, so whatever the helper writes through its address
    // does not reach the caller. RsaSign and RsaVerify both come through here, which gives them
    // the same block for the same value.
    Pkcs11Helper::GetHashAndOid(&valueLength, value, &prefixLength, prefix);
    return Pkcs1Block(k, prefix, prefixLength, value, valueLength, block);
}

// Position after 00 01 FF.. 00 with at least eight FF bytes; 0 when the block is not of that form.
size_t Pkcs1DataStart(const uint8_t* block, size_t length)
{
    // Returning 0 for failure is unambiguous, since the smallest valid start is 11.
    if (length < 11 || block[0] != 0x00 || block[1] != 0x01)
        return 0;
    size_t at = 2;
    while (at < length && block[at] == 0xFF)
        ++at;
    // Eight FF bytes fill positions 2 to 9, so the loop stops at 10 and 10 - 2 = 8 just passes;
    // the data then starts at 11. A block of nothing but FF bytes reaches the end and is refused.
    // A start equal to length means that the data is empty.
    if (at >= length || block[at] != 0x00 || at - 2 < 8)
        return 0;
    return at + 1;
}

} // namespace

// Null for any other mechanism, which GetDataHash reports as a failure.
const EVP_MD* DigestOf(CK_MECHANISM_TYPE mechanism)
{
    switch (mechanism) {
    case CKM_MD5:
        return EVP_md5();
    case CKM_SHA_1:
        return EVP_sha1();
    case CKM_SHA256:
        return EVP_sha256();
    case CKM_SHA384:
        return EVP_sha384();
    case CKM_SHA512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

OpenSsl::OpenSsl(Debug* debug)
    : m_debug(debug)
{
    // Only the initialisation: configuration modules are libcrypto's process-wide state, which
    // the application shares.
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
}

// out must have room for the 32 bytes of the digest.
int OpenSsl::Sha256(const uint8_t* data, size_t length, uint8_t* out)
{
    unsigned outLength = 0;
    return Hash(EVP_sha256(), data, length, out, &outLength) ? 1 : 0;
}

// Hashes with the mechanism found in session->digestMechanism, so that field has to be set first;
// SignedValue and EccSign do so right before calling. The length of the result is left in
// session->digestLength, where they read it. A failed call leaves the old length there.
int OpenSsl::GetDataHash(CK_SESSION_OBJECT* session, const uint8_t* data, size_t length, uint8_t* out)
{
    const EVP_MD* md = DigestOf(session->digestMechanism);
    if (md == nullptr)
        return 0;
    unsigned outLength = 0;
    if (!Hash(md, data, length, out, &outLength))
        return 0;
    session->digestLength = outLength;
    return 1;
}

// Raw RSA with the session's key: the public operation for encryption, the private one for
// decryption. The log lines carry the caller's name.
int OpenSsl::RsaRaw(CK_SESSION_OBJECT* session, bool usePrivateKey, const char* name, const uint8_t* in, size_t length,
    uint8_t* out, size_t* outLength)
{
    const std::string prefix = std::string("OpenSsl::") + name;
    m_debug->LOG((prefix + " Enter()").c_str());
    Owned<EVP_PKEY> key = RsaKey(SessionRsa(session, usePrivateKey));
    // Tells libcrypto how much room out has, so the caller's buffer must hold keyLength bytes.
    size_t produced = session->keyLength;
    // Raw RSA takes exactly one block of the modulus length, so callers pad beforehand. A block
    // whose number is not below the modulus is refused by libcrypto. After any failure outLength
    // is 0.
    if (!key || length != session->keyLength
        || !RsaRun(key.get(), !usePrivateKey, RSA_NO_PADDING, in, length, out, &produced)) {
        m_debug->LOG((prefix + " Exit Error ").c_str(), 0UL);
        *outLength = 0;
        return 0;
    }
    *outLength = produced;
    m_debug->LOG((prefix + " Exit Ok").c_str());
    return 1;
}

// RsaVerify and RsaVerifyRecover use this as well, because opening a signature is the same public
// operation as encrypting.
int OpenSsl::RsaEncrypt(CK_SESSION_OBJECT* session, const uint8_t* in, size_t length, uint8_t* out, size_t* outLength)
{
    return RsaRaw(session, false, "RsaEncrypt", in, length, out, outLength);
}

// Also the last step of RsaSign and RsaSignRecover, which pass a finished block of k bytes. No
// padding is removed here, so a decrypting caller gets the whole block.
int OpenSsl::RsaDecrypt(CK_SESSION_OBJECT* session, const uint8_t* in, size_t length, uint8_t* out, size_t* outLength)
{
    return RsaRaw(session, true, "RsaDecrypt", in, length, out, outLength);
}

int OpenSsl::PssSignOrVerify(CK_SESSION_OBJECT* session, bool sign, const uint8_t* hash, size_t hashLength,
    uint8_t* signature, size_t* signatureLength)
{
    // The caller's hash picks the digest and the salt length (the mechanism carries no parameters here).
    const EVP_MD* md = DigestByLength(hashLength);
    // Signing needs the private parts; for verification the key is built from n and e alone.
    Owned<EVP_PKEY> key = RsaKey(SessionRsa(session, sign));
    if (md == nullptr || !key)
        return 0;
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    // The padding mode comes before the salt length, because libcrypto accepts a salt length only
    // once PSS is selected. A 32-byte hash gives SHA-256 with a 32-byte salt. The mask generation
    // function is not set and so follows the signature digest.
    if (!ctx || (sign ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get())) <= 0
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) <= 0
        || EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0
        || EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), static_cast<int>(hashLength)) <= 0)
        return 0;
    // signatureLength must hold the room in signature on entry and is replaced by the length
    // written.
    if (sign)
        return EVP_PKEY_sign(ctx.get(), signature, signatureLength, hash, hashLength) > 0 ? 1 : 0;
    // Only 1 means that the signature matches. A mismatch gives 0 and an error can be negative,
    // and both are returned as 0.
    return EVP_PKEY_verify(ctx.get(), signature, *signatureLength, hash, hashLength) == 1 ? 1 : 0;
}

// Produces the value to be signed or compared: the caller's bytes as they are for the two
// mechanisms that do not hash, otherwise their digest. value must hold length bytes in the first
// case and the longest digest, 64 bytes, in the second.
int OpenSsl::SignedValue(CK_SESSION_OBJECT* session, CK_MECHANISM_TYPE mechanism, const uint8_t* data, size_t length,
    uint8_t* value, CK_ULONG* valueLength, const char* hashError)
{
    if (mechanism == CKM_RSA_PKCS || mechanism == CKM_RSA_PKCS_PSS) {
        std::memcpy(value, data, length);
        *valueLength = length;
        return 1;
    }
    // GetDataHash takes its digest from the session, so the choice has to be stored before the
    // call.
    session->digestMechanism = RsaDigestMechanism(mechanism);
    if (!GetDataHash(session, data, length, value)) {
        m_debug->LOG(hashError);
        return 0;
    }
    *valueLength = session->digestLength;
    return 1;
}

// Signs in up to three steps: SignedValue gives the hash or the raw data, DigestInfoBlock pads it
// to k bytes, and RsaDecrypt applies the private key. PSS leaves after the first step, because
// libcrypto does that encoding itself. Each failure sets signatureLength to 0, and signature needs
// room for k bytes.
int OpenSsl::RsaSign(
    CK_SESSION_OBJECT* session, const uint8_t* data, size_t length, uint8_t* signature, size_t* signatureLength)
{
    const size_t k = session->keyLength;
    const CK_MECHANISM_TYPE mechanism = session->decryptSignMechanism;
    const bool hashed = mechanism != CKM_RSA_PKCS && mechanism != CKM_RSA_PKCS_PSS;
    // The length limit applies only to data that is signed as it stands; data to be hashed may be
    // of any length. The limit on k matches the cap in SessionRsa, so the key is built with the
    // full modulus.
    if (k == 0 || k > sizeof session->modulus || (!hashed && length > k)) {
        *signatureLength = 0;
        return 0;
    }
    // 64 bytes hold the longest digest, SHA-512. Unhashed data gets its own length but never less
    // than 64 bytes.
    SecretBytes value{Bytes(hashed ? 64 : std::max<size_t>(length, 64))};
    CK_ULONG valueLength = 0;
    const char* hashError = "OpenSsl::RsaSign GetDataHash Error ";
    if (!SignedValue(session, mechanism, data, length, value.data(), &valueLength, hashError)) {
        *signatureLength = 0;
        return 0;
    }
    if (mechanism == CKM_RSA_PKCS_PSS) {
        // A real PSS signature, never a PKCS #1 v1.5 one under the PSS name.
        size_t produced = k;
        const int done = PssSignOrVerify(session, true, value.data(), valueLength, signature, &produced);
        *signatureLength = done ? produced : 0;
        return done;
    }
    SecretBytes block{Bytes(k)};
    if (!DigestInfoBlock(k, value.data(), valueLength, block.data())) {
        *signatureLength = 0;
        return 0;
    }
    m_debug->LOGArrayHex("OpenSsl::RsaSign Data: ", block.data(), k);
    return RsaDecrypt(session, block.data(), k, signature, signatureLength);
}

// Signs the data itself, without hashing and without a DigestInfo prefix, so that RsaVerifyRecover
// can return it. With k = 256 at most 256 - 11 = 245 bytes fit; longer data is refused by
// Pkcs1Block.
int OpenSsl::RsaSignRecover(
    CK_SESSION_OBJECT* session, const uint8_t* data, size_t length, uint8_t* signature, size_t* signatureLength)
{
    const size_t k = session->keyLength;
    SecretBytes block{Bytes(k)};
    if (k == 0 || k > sizeof session->modulus || !Pkcs1Block(k, nullptr, 0, data, length, block.data())) {
        *signatureLength = 0;
        return 0;
    }
    m_debug->LOGArrayHex("OpenSsl::RsaSignRecover Data: ", block.data(), k);
    return RsaDecrypt(session, block.data(), k, signature, signatureLength);
}

// Mirrors RsaSign, but reads the verify mechanism and uses only the public key. Returns 1 for a
// match and 0 for everything else, so a mismatch and a processing error look the same to the
// caller.
int OpenSsl::RsaVerify(
    CK_SESSION_OBJECT* session, const uint8_t* data, size_t length, const uint8_t* signature, size_t signatureLength)
{
    const size_t k = session->keyLength;
    const CK_MECHANISM_TYPE mechanism = session->encryptVerifyMechanism;
    const bool hashed = mechanism != CKM_RSA_PKCS && mechanism != CKM_RSA_PKCS_PSS;
    if (k == 0 || signatureLength != k || (!hashed && length > k))
        return 0;
    std::vector<uint8_t> value(hashed ? 64 : std::max<size_t>(length, 64));
    CK_ULONG valueLength = 0;
    const char* hashError = "OpenSsl::RsaVerify GetDataHash Error ";
    if (!SignedValue(session, mechanism, data, length, value.data(), &valueLength, hashError))
        return 0;
    if (mechanism == CKM_RSA_PKCS_PSS) {
        // PssSignOrVerify takes the length by pointer because signing writes it; when verifying,
        // it reads neither more nor changes the signature, which is why the cast below is allowed.
        size_t sigLength = signatureLength;
        return PssSignOrVerify(session, false, value.data(), valueLength, const_cast<uint8_t*>(signature), &sigLength);
    }
    std::vector<uint8_t> recovered(k);
    size_t recoveredLength = 0;
    if (!RsaEncrypt(session, signature, signatureLength, recovered.data(), &recoveredLength) || recoveredLength != k)
        return 0;
    m_debug->LOGArrayHex("Signature: ", signature, signatureLength);
    m_debug->LOGArrayHex("Data: ", value.data(), valueLength);
    m_debug->LOGArrayHex("Result: ", recovered.data(), k);
    // The whole expected encoding, padding and DigestInfo included, compared in constant time.
    std::vector<uint8_t> expected(k);
    // The recovered block is not parsed. The block RsaSign would have made is built again and all
    // k bytes must agree, so shorter padding or extra bytes after the digest cause a mismatch.
    if (!DigestInfoBlock(k, value.data(), valueLength, expected.data()))
        return 0;
    return CRYPTO_memcmp(expected.data(), recovered.data(), k) == 0 ? 1 : 0;
}

// Returns what follows the padding, including a DigestInfo prefix if the signer put one there.
// outLength is 0 on every failure.
int OpenSsl::RsaVerifyRecover(
    CK_SESSION_OBJECT* session, const uint8_t* signature, size_t length, uint8_t* out, size_t* outLength)
{
    // RsaRaw accepts only a length equal to keyLength, so on success this buffer holds the whole
    // block. The minimum of one byte covers an empty signature, which is then refused.
    std::vector<uint8_t> recovered(std::max<size_t>(length, 1));
    size_t recoveredLength = 0;
    *outLength = 0;
    if (!RsaEncrypt(session, signature, length, recovered.data(), &recoveredLength))
        return 0;
    m_debug->LOGArrayHex("Signature: ", signature, length);
    m_debug->LOGArrayHex("Result: ", recovered.data(), recoveredLength);
    // The start is at least 11, so out never receives more than the key length minus 11 bytes.
    const size_t start = Pkcs1DataStart(recovered.data(), recoveredLength);
    if (start == 0)
        return 0;
    *outLength = recoveredLength - start;
    std::memcpy(out, recovered.data() + start, *outLength);
    return 1;
}

// Recognises a curve by either of two lengths: a compressed point, one form byte plus X, or the
// bare X and Y together. For P-256 these are 1 + 32 = 33 and 2 * 32 = 64. P-521 coordinates take
// 66 bytes, hence 67 and 132. An uncompressed point with its 04 byte, such as 65 bytes, is not
// recognised, so callers convert first. The result 0 makes the group lookup fail.
int OpenSsl::GetNid(size_t length)
{
    switch (length) {
    case 33:
    case 64:
        return NID_X9_62_prime256v1;
    case 49:
    case 96:
        return NID_secp384r1;
    case 67:
    case 132:
        return NID_secp521r1;
    default:
        return 0;
    }
}

int OpenSsl::EccSign(
    CK_SESSION_OBJECT* session, const uint8_t* data, size_t length, uint8_t* signature, size_t* signatureLength)
{
    // For signing, keyLength counts both coordinates: 64 gives 32 bytes, which is also the length
    // of the private value.
    const size_t coordinate = session->keyLength / 2;
    *signatureLength = 0;
    uint8_t hash[EVP_MAX_MD_SIZE];
    const uint8_t* value = data;
    size_t valueLength = length;
    // Only this mechanism hashes here; for the others the data is signed as the caller passed it.
    if (session->decryptSignMechanism == CKM_ECDSA_SHA1) {
        session->digestMechanism = CKM_SHA_1;
        if (!GetDataHash(session, data, length, hash)) {
            m_debug->LOG("OpenSsl::EccSign() - GetDataHash error");
            return 0;
        }
        value = hash;
        valueLength = session->digestLength;
    }
    if (coordinate == 0 || coordinate > session->ecPrivateValue.size()) {
        m_debug->LOG("OpenSsl::EccSign() - BN_bin2bn bn_privateKey error");
        return 0;
    }
    Owned<EVP_PKEY> key = EcKey(GetNid(session->keyLength), session->ecPrivateValue.data(), coordinate, nullptr, 0);
    Owned<EVP_PKEY_CTX> ctx(key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr) : nullptr);
    // EVP_PKEY_get_size gives the largest DER signature this key can produce. EVP_PKEY_sign then
    // lowers derLength to the real length, which varies from one signature to the next.
    std::vector<uint8_t> der(key ? static_cast<size_t>(EVP_PKEY_get_size(key.get())) : 0);
    size_t derLength = der.size();
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0
        || EVP_PKEY_sign(ctx.get(), der.data(), &derLength, value, valueLength) <= 0) {
        m_debug->LOG("OpenSsl::EccSign() - Ecdsa sign error ");
        return 0;
    }
    // libcrypto signs into DER, while PKCS #11 wants r and s at fixed width. d2i_ECDSA_SIG
    // advances the pointer it is given, hence a separate cursor. An r of 31 bytes on P-256 gets
    // one leading 00 below; without it s would not start at byte 32.
    const uint8_t* cursor = der.data();
    Owned<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derLength)));
    if (!sig)
        return 0;
    // r || s, each left-padded to the coordinate length.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), signature, static_cast<int>(coordinate)) < 0
        || BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), signature + coordinate, static_cast<int>(coordinate)) < 0)
        return 0;
    *signatureLength = 2 * coordinate;
    return 1;
}

// Expands a compressed point to 04, X and Y. out must hold 1 + 2 * (length - 1) bytes, which is 65
// for a 33-byte input. Points that already start with 04 are refused here; EccVerify copies those
// directly.
bool OpenSsl::GetUncompressedPoint(const uint8_t* point, size_t length, uint8_t* out)
{
    Owned<EC_GROUP> group(EC_GROUP_new_by_curve_name(GetNid(length)));
    Owned<EC_POINT> decoded(group ? EC_POINT_new(group.get()) : nullptr);
    // The group is tested first: an unknown length, zero included, leaves decoded null, and point
    // is not read. Decoding computes Y from X and the parity in the form byte, and fails when the
    // curve has no such X.
    if (!decoded || length < 2 || (point[0] != 0x02 && point[0] != 0x03)
        || !EC_POINT_oct2point(group.get(), decoded.get(), point, length, nullptr)) {
        m_debug->LOG("EC_POINT_set_compressed_coordinates_GFp Error");
        return false;
    }
    if (EC_POINT_is_on_curve(group.get(), decoded.get(), nullptr) != 1) {
        m_debug->LOG(" EC_POINT_is_on_curve Error");
        return false;
    }
    const size_t outLength = 1 + 2 * (length - 1);
    if (EC_POINT_point2oct(group.get(), decoded.get(), POINT_CONVERSION_UNCOMPRESSED, out, outLength, nullptr)
        != outLength) {
        m_debug->LOG("EC_POINT_point2hex Error");
        return false;
    }
    return true;
}

int OpenSsl::EccVerify(
    CK_SESSION_OBJECT* session, const uint8_t* data, size_t length, const uint8_t* signature, size_t signatureLength)
{
    uint8_t hash[EVP_MAX_MD_SIZE];
    const uint8_t* value = data;
    size_t valueLength = length;
    // Hashes into locals and not through GetDataHash, so the session's digest mechanism and length
    // keep their values.
    if (session->encryptVerifyMechanism == CKM_ECDSA_SHA1) {
        unsigned hashLength = 0;
        if (!Hash(EVP_sha1(), data, length, hash, &hashLength)) {
            m_debug->LOG("OpenSsl::EccVerify GetDataHash Error ");
            return 0;
        }
        value = hash;
        valueLength = hashLength;
    }
    // For verification, keyLength is the length of the encoded point, form byte included, and not
    // the two coordinates as in EccSign.
    const size_t keyLength = std::min<size_t>(session->keyLength, sizeof session->ecPoint);
    if (keyLength < 2)
        return 0;
    uint8_t uncompressed[sizeof session->ecPoint];
    size_t coordinate = 0;
    // Both forms end with the same coordinate length: 65 bytes give (65 - 1) / 2 = 32, and a
    // compressed point of 33 bytes gives 33 - 1 = 32.
    if (session->ecPoint[0] == 0x04) {
        coordinate = (keyLength - 1) / 2;
        std::memcpy(uncompressed, session->ecPoint, keyLength);
    } else {
        coordinate = keyLength - 1;
        // A point that does not decompress fails the verification.
        if (1 + 2 * coordinate > sizeof uncompressed
            || !GetUncompressedPoint(session->ecPoint, keyLength, uncompressed))
            return 0;
    }
    if (signatureLength != 2 * coordinate)
        return 0;
    // GetNid knows the compressed length, so coordinate + 1 is passed: 33 for P-256. A point of
    // any other size finds no curve and gives no key.
    Owned<EVP_PKEY> key = EcKey(GetNid(coordinate + 1), nullptr, 0, uncompressed, 1 + 2 * coordinate);
    if (!key) {
        m_debug->LOG("OpenSsl::EccVerify() - Set set_public_key_affine_coordinates error");
        return 0;
    }
    Owned<ECDSA_SIG> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(signature, static_cast<int>(coordinate), nullptr);
    BIGNUM* s = BN_bin2bn(signature + coordinate, static_cast<int>(coordinate), nullptr);
    // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds. Until then they are freed
    // here, and BN_free accepts null.
    if (!sig || r == nullptr || s == nullptr || !ECDSA_SIG_set0(sig.get(), r, s)) {
        BN_free(r);
        BN_free(s);
        return 0;
    }
    uint8_t* der = nullptr;
    // EVP_PKEY_verify expects DER. Because der starts as null, i2d_ECDSA_SIG allocates the buffer,
    // which therefore has to be released with OPENSSL_free.
    const int derLength = i2d_ECDSA_SIG(sig.get(), &der);
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    // Only a result of 1 counts as valid; 0 is a mismatch and negative values are errors.
    const bool valid = derLength > 0 && ctx && EVP_PKEY_verify_init(ctx.get()) > 0
        && EVP_PKEY_verify(ctx.get(), der, static_cast<size_t>(derLength), value, valueLength) == 1;
    OPENSSL_free(der);
    if (!valid)
        m_debug->LOG("OpenSsl::EccVerify() - Ecdsa sign error ");
    return valid ? 1 : 0;
}

// Runs one part of a session's encryption or decryption and writes as many bytes as it reads.
// Padding is neither added nor removed, even for the _PAD mechanisms, so their callers handle it.
// For CBC the last cipher block replaces session->iv: after encrypting 48 bytes with AES, out
// bytes 32 to 47 become the next IV. When decrypting, that block is read from in after out has
// been written, so the two buffers must not overlap.
int OpenSsl::Cipher(CK_SESSION_OBJECT* session, CK_MECHANISM_TYPE mechanism, bool encrypt, const uint8_t* in,
    size_t length, uint8_t* out)
{
    const size_t keyLength = session->keyLength;
    SecretBytes key{Bytes(24)};
    const EVP_CIPHER* cipher = nullptr;
    size_t block = 8;
    bool cbc = false;
    switch (mechanism) {
    case CKM_DES_CBC:
    case CKM_DES_CBC_PAD:
        cbc = true;
        [[fallthrough]];
    case CKM_DES_ECB:
        // Single DES as triple DES with three equal keys.
        if (keyLength < 8)
            return 0;
        // With three equal keys, encrypt-decrypt-encrypt cancels down to one DES pass. Triple DES
        // is in libcrypto 3's default provider, while single DES needs the legacy one.
        for (int i = 0; i < 3; ++i)
            std::memcpy(key.data() + 8 * i, session->keyValue.data(), 8);
        cipher = cbc ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb();
        break;
    case CKM_DES3_CBC:
    case CKM_DES3_CBC_PAD:
        cbc = true;
        [[fallthrough]];
    case CKM_DES3_ECB:
        if (keyLength != 16 && keyLength != 24)
            return 0;
        std::memcpy(key.data(), session->keyValue.data(), 16);
        // A 16-byte key K1 K2 is extended to K1 K2 K1; a 24-byte key brings its own third part
        // from offset 16.
        std::memcpy(key.data() + 16, session->keyValue.data() + (keyLength == 24 ? 16 : 0), 8);
        cipher = cbc ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb();
        break;
    case CKM_AES_CBC:
    case CKM_AES_CBC_PAD:
        cbc = true;
        [[fallthrough]];
    case CKM_AES_ECB:
        block = 16;
        // Any other key length leaves cipher null and is refused after the switch.
        if (keyLength == 16)
            cipher = cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
        else if (keyLength == 24)
            cipher = cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
        else if (keyLength == 32)
            cipher = cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
        break;
    default:
        break;
    }
    // Padding is off, so a partial block could not be finished. A length of 0 passes and leaves
    // the IV as it was.
    if (cipher == nullptr || length % block != 0)
        return 0;
    // AES reads the session's key directly, since the 24-byte buffer filled above is for the DES
    // variants and too short for AES-256.
    const uint8_t* keyBytes = block == 16 ? session->keyValue.data() : key.data();
    Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    int produced = 0;
    int finalLength = 0;
    // With padding off, decryption does not hold back the last block, so the update writes all the
    // output and the final step adds nothing. ECB gets no IV.
    const bool ok = ctx
        && EVP_CipherInit_ex(ctx.get(), cipher, nullptr, keyBytes, cbc ? session->iv.data() : nullptr, encrypt)
        && EVP_CIPHER_CTX_set_padding(ctx.get(), 0)
        && EVP_CipherUpdate(ctx.get(), out, &produced, in, static_cast<int>(length))
        && EVP_CipherFinal_ex(ctx.get(), out + produced, &finalLength);
    if (!ok)
        return 0;
    // The chaining value continues with the next part: the last cipher block.
    if (cbc && length >= block)
        std::memcpy(session->iv.data(), (encrypt ? out : in) + length - block, block);
    return 1;
}

// Takes its mechanism from the encrypt side of the session, and SessionDecipher from the decrypt
// side, so both operations can be set up at once. They share session->iv, however, which each CBC
// part moves on.
int OpenSsl::SessionEncipher(
    CK_SESSION_OBJECT* session, const uint8_t* in, size_t length, uint8_t* out, size_t* outLength)
{
    const int done = Cipher(session, session->encryptVerifyMechanism, true, in, length, out);
    *outLength = done ? length : 0;
    return done;
}

// The output is as long as the input: for a _PAD mechanism the padding bytes are still at its end.
int OpenSsl::SessionDecipher(
    CK_SESSION_OBJECT* session, const uint8_t* in, size_t length, uint8_t* out, size_t* outLength)
{
    const int done = Cipher(session, session->decryptSignMechanism, false, in, length, out);
    *outLength = done ? length : 0;
    return done;
}

// xy is X followed by Y without a form byte. The 04 is put in front because EC_POINT_oct2point
// needs it, so 64 bytes become 65. A length without a known curve gives no group and therefore
// false.
bool OpenSsl::IsCurvePoint(const uint8_t* xy, size_t length)
{
    std::vector<uint8_t> encoded(1 + length);
    encoded[0] = 0x04;
    std::memcpy(encoded.data() + 1, xy, length);
    Owned<EC_GROUP> group(EC_GROUP_new_by_curve_name(GetNid(length)));
    Owned<EC_POINT> point(group ? EC_POINT_new(group.get()) : nullptr);
    return point && EC_POINT_oct2point(group.get(), point.get(), encoded.data(), encoded.size(), nullptr) == 1
        && !EC_POINT_is_at_infinity(group.get(), point.get())
        && EC_POINT_is_on_curve(group.get(), point.get(), nullptr) == 1;
}

// ECDH on the curve that length selects. length covers both coordinates of the peer point, while
// privateValue and out are half of it: 64 means P-256 with 32 bytes each. The result is the raw
// shared value; no key derivation function is applied.
int OpenSsl::DeriveSharedSecret(const uint8_t* privateValue, const uint8_t* peerPoint, size_t length, uint8_t* out)
{
    m_debug->LOG("OpenSsl::DeriveSharedSecret() - Enter");
    const size_t half = length / 2;
    const int nid = GetNid(length);
    // Comes before EcKey, so a peer point that is not on the curve ends the call before the
    // private value is used.
    if (!IsCurvePoint(peerPoint, length)) {
        m_debug->LOG("OpenSsl::DeriveSharedSecret() - the peer point is not on the curve");
        return 0;
    }
    std::vector<uint8_t> encoded(1 + length);
    encoded[0] = 0x04;
    std::memcpy(encoded.data() + 1, peerPoint, length);
    Owned<EVP_PKEY> key = EcKey(nid, privateValue, half, nullptr, 0);
    if (!key) {
        m_debug->LOG("OpenSsl::DeriveSharedSecret() - BN_bin2bn bn_privateKey error");
        return 0;
    }
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0) {
        m_debug->LOG("OpenSsl::DeriveSharedSecret() - derive init error");
        return 0;
    }
    Owned<EVP_PKEY> peer = EcKey(nid, nullptr, 0, encoded.data(), encoded.size());
    if (!peer || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) <= 0) {
        m_debug->LOG("OpenSsl::DeriveSharedSecret() - Set set_public_key_affine_coordinates error");
        return 0;
    }
    size_t secretLength = 0;
    // Without a buffer the call only reports the length. It must equal a coordinate, 32 bytes for
    // P-256, since exactly half bytes are copied to out at the end.
    if (EVP_PKEY_derive(ctx.get(), nullptr, &secretLength) <= 0 || secretLength != half) {
        m_debug->LOG("OpenSsl::DeriveSharedSecret() - Derive error 1");
        return 0;
    }
    SecretBytes secret{Bytes(secretLength)};
    if (EVP_PKEY_derive(ctx.get(), secret.data(), &secretLength) <= 0 || secretLength != half) {
        m_debug->LOG("OpenSsl::DeriveSharedSecret() - Derive error 2");
        return 0;
    }
    // The X coordinate, exactly as long as a coordinate of the curve.
    std::memcpy(out, secret.data(), half);
    return 1;
}

namespace {

// Unlike Cipher, it works without a session and does not advance the IV, so each call starts a new
// chain. Null buffers or an empty input return at once with out untouched. The input must consist
// of whole blocks; a trailing partial block is not written.
void CbcNoPadding(const EVP_CIPHER* cipher, bool encrypt, const uint8_t* in, size_t length, uint8_t* out,
    const uint8_t* iv, const uint8_t* key)
{
    if (in == nullptr || out == nullptr || key == nullptr || length == 0)
        return;
    // Stands in for a missing IV. 16 bytes suit AES, and triple DES reads only the first 8.
    uint8_t zero[16] = {};
    Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    int produced = 0;
    int finalLength = 0;
    if (ctx && EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv != nullptr ? iv : zero, encrypt)
        && EVP_CIPHER_CTX_set_padding(ctx.get(), 0))
        if (EVP_CipherUpdate(ctx.get(), out, &produced, in, static_cast<int>(length)))
            EVP_CipherFinal_ex(ctx.get(), out + produced, &finalLength);
}

} // namespace

// Three-key triple DES: key must have 24 bytes, and iv 8 bytes or be null.
void OpenSsl::DesEncrypt(const uint8_t* in, size_t length, uint8_t* out, const uint8_t* iv, const uint8_t* key)
{
    CbcNoPadding(EVP_des_ede3_cbc(), true, in, length, out, iv, key);
}

// The cipher is fixed to AES-192, so key must have 24 bytes. AesDecrypt reverses it when given the
// same key and IV.
void OpenSsl::AesEncrypt(const uint8_t* in, size_t length, uint8_t* out, const uint8_t* iv, const uint8_t* key)
{
    CbcNoPadding(EVP_aes_192_cbc(), true, in, length, out, iv, key);
}

void OpenSsl::AesDecrypt(const uint8_t* in, size_t length, uint8_t* out, const uint8_t* iv, const uint8_t* key)
{
    CbcNoPadding(EVP_aes_192_cbc(), false, in, length, out, iv, key);
}

// Finds out whether a key's components are in reversed byte order. It encrypts a short text with
// the public key and decrypts it with the private one, first with the components as given, then
// with each one reversed. The result is 1 only when the second attempt was needed and worked; it
// is 0 when the key works as given, when neither order works and when the sizes do not fit.
int OpenSsl::EncryptDecryptTest(bool withCrt, size_t publicExponentLength, RsaKeyData* key)
{
    m_debug->LOG("EncryptDecryptTest Enter()");
    static const uint8_t kText[10] = {'K', 'e', 'y', ' ', 'o', 'r', 'd', 'e', 'r', '!'};
    const size_t k = key->modulus.size();
    // Each of the five CRT parts is half as long as the modulus: with k = 256 they are 128 bytes
    // each, 640 in all.
    const size_t half = k / 2;
    if (k == 0 || publicExponentLength == 0 || publicExponentLength > sizeof key->exponent
        || (withCrt && key->crt.size() < 5 * half) || (!withCrt && key->privateExponent.size() < k))
        return 0;
    // Copies, so that the caller's components stay as given.
    std::vector<uint8_t> e(
        key->exponent + sizeof key->exponent - publicExponentLength, key->exponent + sizeof key->exponent);
    SecretBytes n{Bytes(k)};
    SecretBytes d{Bytes(k)};
    SecretBytes crt{Bytes(5 * half)};
    std::memcpy(n.data(), key->modulus.data(), k);
    if (withCrt)
        std::memcpy(crt.data(), key->crt.data(), 5 * half);
    else
        std::memcpy(d.data(), key->privateExponent.data(), k);

    // Captures the copies by reference, so the second run sees the reversed bytes. A false result
    // is expected for a key in the wrong order: the numbers may still form a key, but the text
    // does not come back.
    auto roundTrip = [&](const char* encryptText, const char* decryptText) {
        RsaParts parts;
        parts.n = n.data();
        parts.k = k;
        parts.e = e.data();
        parts.eLength = e.size();
        // parts.d is still null here, which makes this the public key; setting it below turns the
        // same parts into a key pair.
        Owned<EVP_PKEY> publicKey = RsaKey(parts);
        std::vector<uint8_t> cipherText(k);
        size_t cipherLength = k;
        if (!publicKey
            || !RsaRun(publicKey.get(), true, RSA_PKCS1_PADDING, kText, sizeof kText, cipherText.data(), &cipherLength))
            return false;
        m_debug->LOGArrayHex(encryptText, cipherText.data(), cipherLength);
        parts.d = d.data(); // all zero with CRT: the primes carry the key
        if (withCrt) {
            parts.primeLength = half;
            for (int i = 0; i < 5; ++i)
                parts.crt[i] = crt.data() + i * half;
        }
        Owned<EVP_PKEY> privateKey = RsaKey(parts);
        SecretBytes plain{Bytes(k)};
        size_t plainLength = k;
        const bool ok = privateKey
            && RsaRun(
                privateKey.get(), false, RSA_PKCS1_PADDING, cipherText.data(), cipherLength, plain.data(), &plainLength)
            && plainLength == sizeof kText && std::memcmp(plain.data(), kText, sizeof kText) == 0;
        m_debug->LOGArrayHex(decryptText, plain.data(), ok ? plainLength : 0);
        return ok;
    };
    int result = 0;
    if (!roundTrip("Encrypt result", "Decrypt result")) {
        GlobalClass::SwapEndian(e.data(), e.size());
        GlobalClass::SwapEndian(n.data(), k);
        if (withCrt) {
            // Each part is a number of its own and is reversed separately. Reversing all five as
            // one run would also put them in the opposite order, with qInv where p belongs.
            for (int i = 0; i < 5; ++i)
                GlobalClass::SwapEndian(crt.data() + i * half, half);
        } else {
            GlobalClass::SwapEndian(d.data(), k);
        }
        result = roundTrip("Encrypt result2", "Decrypt result2") ? 1 : 0;
    }
    m_debug->LOG("EncryptDecryptTest Exit");
    return result;
}
