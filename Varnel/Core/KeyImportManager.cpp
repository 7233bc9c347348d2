/*
 * Turns PKCS #12 and certificate files into DER bytes through libcrypto. Each PKCS #12 function
 * decodes the file afresh, so no decoded state passes between calls, and passwords travel as
 * NUL-terminated copies. The caller has to run loadLegacyAlgorithms before parsePkcs12 meets a
 * file encrypted with RC2. The results are plain byte containers that own their data, and the
 * libcrypto objects are freed before returning.
 */
#include "Core/KeyImportManager.h"

#include "Core/DerEncode.h"

#include "Core/CertificateInfo.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>

namespace KeyImportManager {

namespace {

using Pkcs12 = std::unique_ptr<PKCS12, decltype(&PKCS12_free)>;

Pkcs12 decode(const Bytes& file)
{
    // The d2i functions advance the pointer they are given, so they get a copy of it. An empty or
    // undecodable file gives a null holder, which every caller tests.
    const unsigned char* cursor = file.data();
    return Pkcs12(file.empty() ? nullptr : d2i_PKCS12(nullptr, &cursor, long(file.size())), &PKCS12_free);
}

// The password as libcrypto wants it: NUL-terminated, wiped after use.
SecretBytes terminated(const SecretBytes& password)
{
    SecretBytes text = password.copy();
    const uint8_t nul = 0;
    text.append(&nul, 1);
    return text;
}

const char* chars(const SecretBytes& text)
{
    return reinterpret_cast<const char*>(text.data());
}

} // namespace

void loadLegacyAlgorithms()
{
    // Loaded for the life of the process; loading "legacy" alone would hide the default ones.
    static OSSL_PROVIDER* const defaultAlgorithms = OSSL_PROVIDER_load(nullptr, "default");
    // Function-local statics load each provider once, even when several threads make the first
    // call together.
    static OSSL_PROVIDER* const legacyAlgorithms = OSSL_PROVIDER_load(nullptr, "legacy");
    (void)defaultAlgorithms;
    (void)legacyAlgorithms;
}

bool isPkcs12(const Bytes& file)
{
    return decode(file) != nullptr;
}

bool verifyPassword(const Bytes& file, const SecretBytes& password)
{
    const Pkcs12 p12 = decode(file);
    if (!p12)
        return false;
    const SecretBytes text = terminated(password);
    // Length -1 makes libcrypto measure the password with strlen, which is why the added
    // terminator is required.
    return PKCS12_verify_mac(p12.get(), chars(text), -1) == 1;
}

// With no key and three certificates, the first is shifted off the stack into certificateDer and
// the other two become caCertificateDers. Having left the stack, it is freed once, by X509_free,
// and is not listed twice.
std::vector<KeyDerBytes> parsePkcs12(const Bytes& file, const SecretBytes& password)
{
    const Pkcs12 p12 = decode(file);
    if (!p12)
        return {};
    const SecretBytes text = terminated(password);
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    // Null at the start, so libcrypto allocates the stack itself; after a successful parse all
    // three objects belong to this function, and every return from there on must free them.
    STACK_OF(X509)* authorities = nullptr;
    if (PKCS12_parse(p12.get(), chars(text), &key, &certificate, &authorities) != 1)
        return {};
    // Without a key no certificate is matched to one, so all of them come back as the others: a
    // file of certificates alone is taken as a certificate file is, by its first certificate.
    if (key == nullptr && certificate == nullptr && authorities != nullptr && sk_X509_num(authorities) > 0)
        certificate = sk_X509_shift(authorities);
    KeyDerBytes set;
    const int type = key ? EVP_PKEY_get_base_id(key) : EVP_PKEY_NONE;
    // EVP_PKEY_NONE stands for a file without a key and passes this test; only a key that is
    // present and neither EC nor RSA rejects the file.
    if (type != EVP_PKEY_NONE && type != EVP_PKEY_EC && type != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        X509_free(certificate);
        sk_X509_pop_free(authorities, X509_free);
        return {};
    }
    if (type != EVP_PKEY_NONE) {
        // ECPrivateKey or RSAPrivateKey, encoded straight into the secret type.
        set.privateKeyDer
            = derEncode<SecretBytes>(key, [](EVP_PKEY* k, unsigned char** out) { return i2d_PrivateKey(k, out); });
        // For EC, i2d_PublicKey would give just the point without its curve, so
        // SubjectPublicKeyInfo is used; the RSA form already holds modulus and exponent.
        set.publicKeyDer = type == EVP_PKEY_EC
            ? derEncode(key, [](EVP_PKEY* k, unsigned char** out) { return i2d_PUBKEY(k, out); })
            : derEncode(key, [](EVP_PKEY* k, unsigned char** out) { return i2d_PublicKey(k, out); });
    }
    set.certificateDer = derEncode(certificate, [](X509* c, unsigned char** out) { return i2d_X509(c, out); });
    for (int i = 0; authorities && i < sk_X509_num(authorities); ++i) {
        if (X509* authority = sk_X509_value(authorities, i))
            set.caCertificateDers.push_back(
                derEncode(authority, [](X509* c, unsigned char** out) { return i2d_X509(c, out); }));
    }
    EVP_PKEY_free(key);
    X509_free(certificate);
    // Frees the certificates left in the stack as well as the stack itself, and accepts null.
    sk_X509_pop_free(authorities, X509_free);
    std::vector<KeyDerBytes> sets;
    sets.push_back(std::move(set));
    return sets;
}

Bytes certificateDer(const QByteArray& content)
{
    // d2i_X509 moves this past what it read. If a 900-byte certificate sits in a 902-byte file,
    // the cursor stops two bytes short of the end and the result is dropped.
    const auto* cursor = reinterpret_cast<const unsigned char*>(content.constData());
    X509* certificate = d2i_X509(nullptr, &cursor, content.size());
    // DER must fill the file; anything else is tried as PEM.
    if (certificate != nullptr
        && cursor != reinterpret_cast<const unsigned char*>(content.constData()) + content.size()) {
        X509_free(certificate);
        certificate = nullptr;
    }
    if (certificate == nullptr) {
        // The BIO reads content in place without copying, so content must outlive it.
        BIO* bio = BIO_new_mem_buf(content.constData(), int(content.size()));
        if (bio != nullptr)
            certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    }
    if (certificate == nullptr)
        return {};
    // A null pointer makes i2d_X509 allocate the buffer, which is why it is released with
    // OPENSSL_free after the copy. A failed encoding returns no positive length and leaves bytes
    // empty.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    X509_free(certificate);
    Bytes bytes;
    if (length > 0)
        bytes.assign(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

QString thumbprint(const Bytes& certificateDer)
{
    if (certificateDer.empty())
        return {};
    // SHA1 writes exactly 20 bytes into memory the caller provides, so the digest is sized
    // beforehand.
    Bytes digest(SHA_DIGEST_LENGTH);
    SHA1(certificateDer.data(), certificateDer.size(), digest.data());
    return hexDigest(digest);
}

} // namespace KeyImportManager
