/*
 * Takes certificate and key DER apart into numbers, DER elements and a key type. A certificate
 * must satisfy both OpenSSL and DerParser; a key is decoded into an EVP_PKEY, private form first,
 * and its numbers are read by parameter name. Input that does not decode gives a struct with empty
 * byte fields, so callers tell failure by looking at those. curveName and modulusBits work on the
 * resulting bytes and need no key object.
 */
#include "Pki/KeyParameters.h"

#include "Core/DerEncode.h"

#include "Core/DerParser.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Key decodeKey(const SecretBytes& der)
{
    const unsigned char* cursor = der.data();
    // d2i_AutoPrivateKey works out the key type from the structure. A SubjectPublicKeyInfo fails
    // there and is tried next.
    EVP_PKEY* key = der.empty() ? nullptr : d2i_AutoPrivateKey(nullptr, &cursor, long(der.size()));
    if (key == nullptr && !der.empty()) {
        // The d2i functions may move the cursor, so the second attempt sets it back to the start.
        cursor = der.data();
        key = d2i_PUBKEY(nullptr, &cursor, long(der.size()));
    }
    return Key(key, &EVP_PKEY_free);
}

// A number of the key as big-endian bytes, left-padded to width when it is not 0; empty when the
// key has none or it does not fit.
SecretBytes numberOf(const EVP_PKEY* key, const char* name, int width = 0)
{
    // Given a null pointer, OpenSSL allocates the number and leaves it to the caller to free.
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1 || number == nullptr)
        return {};
    SecretBytes bytes;
    // Without a width the minimal length is used, so no leading zero appears: 65537 gives the
    // three bytes 01 00 01. With a width that is too small BN_bn2binpad returns -1, and the bytes
    // are cleared.
    const int size = width > 0 ? width : BN_num_bytes(number);
    bytes.resize(size_t(size));
    if (size > 0 && BN_bn2binpad(number, bytes.data(), size) != size)
        bytes.clear();
    // Overwrites the number before releasing it, since it may be a private one.
    BN_clear_free(number);
    return bytes;
}

Bytes publicOf(const SecretBytes& number)
{
    return number.bytes();
}

} // namespace

CertificateParameters makeCertificateParameters(const Bytes& der)
{
    if (der.empty())
        return {};
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> x509(d2i_X509(nullptr, &cursor, long(der.size())), &X509_free);
    if (!x509) {
        std::printf("Certificate Parsing Error: the certificate does not decode\n");
        return {};
    }
    const std::optional<TbsFields> fields = DerParser::parseTbs(der);
    if (!fields) {
        std::printf("Certificate Parsing Error: failed to parse TBS certificate\n");
        return {};
    }
    CertificateParameters parameters;
    parameters.thumbprint.resize(SHA_DIGEST_LENGTH);
    // The hash runs over the complete DER, signature included.
    SHA1(der.data(), der.size(), parameters.thumbprint.data());
    // Borrowed from x509: it must not be freed here, nor used once x509 is gone.
    const EVP_PKEY* key = X509_get0_pubkey(x509.get());
    parameters.keyType = key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA ? CKK_RSA : CKK_EC;
    // The subject summary here is the common name alone; a label comes only from a "CN=" part of it.
    const QString summary = DerParser::commonName(fields->subject).value_or(QString());
    // A common name of "Desk, CN=Card 7" gives the label "Card 7"; plain "Card 7" leaves the label
    // empty.
    for (const QString& part : summary.split(QLatin1Char(','))) {
        const QString trimmed = part.trimmed();
        if (trimmed.startsWith(QLatin1String("CN="))) {
            parameters.label = trimmed.mid(3);
            break;
        }
    }
    parameters.subject = derEncode(X509_get_subject_name(x509.get()), i2d_X509_NAME);
    parameters.issuer = derEncode(X509_get_issuer_name(x509.get()), i2d_X509_NAME);
    parameters.serialNumber = derEncode(X509_get0_serialNumber(x509.get()), i2d_ASN1_INTEGER);
    parameters.certificateBytes = der;
    return parameters;
}

EcKeyParameters ecKeyParameters(const SecretBytes& der)
{
    const Key key = decodeKey(der);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC)
        return {};
    char group[64] = {};
    size_t groupLength = 0;
    if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &groupLength) != 1)
        return {};
    // From a public key alone the private number is missing, so scalar stays empty while point and
    // curve are still filled.
    EcKeyParameters parameters;
    // The field size: 32, 48 or 66 bytes for P-256, P-384, P-521.
    parameters.scalar = numberOf(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, (EVP_PKEY_get_bits(key.get()) + 7) / 8);
    // Must come before the point is read, because it decides the form in which OpenSSL exports it.
    // For P-256 the uncompressed form is 1 + 32 + 32 = 65 bytes.
    EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed");
    size_t pointLength = 0;
    // The first call, with no buffer, only asks for the length; the second fills the buffer. If
    // that fails the point is emptied, not left as zeros.
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &pointLength) == 1
        && pointLength > 0) {
        parameters.point.resize(pointLength);
        if (EVP_PKEY_get_octet_string_param(
                key.get(), OSSL_PKEY_PARAM_PUB_KEY, parameters.point.data(), pointLength, &pointLength)
            != 1)
            parameters.point.clear();
    }
    // A group name that OpenSSL cannot resolve leaves curveOid empty and keeps the other fields.
    const int nid = OBJ_txt2nid(group);
    if (nid != NID_undef)
        parameters.curveOid = derEncode(OBJ_nid2obj(nid), i2d_ASN1_OBJECT);
    return parameters;
}

RsaParameters rsaKeyParameters(const SecretBytes& der)
{
    const Key key = decodeKey(der);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        return {};
    RsaParameters parameters;
    parameters.modulus = publicOf(numberOf(key.get(), OSSL_PKEY_PARAM_RSA_N));
    parameters.exponent = publicOf(numberOf(key.get(), OSSL_PKEY_PARAM_RSA_E));
    // A number the key does not have leaves just its own field empty, so a public key fills
    // modulus and exponent only.
    parameters.privExp = numberOf(key.get(), OSSL_PKEY_PARAM_RSA_D);
    parameters.p1 = numberOf(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
    parameters.p2 = numberOf(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2);
    parameters.exp1 = numberOf(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1);
    parameters.exp2 = numberOf(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2);
    parameters.coef = numberOf(key.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    return parameters;
}

QString curveName(const Bytes& oid)
{
    // These are whole OBJECT IDENTIFIER elements with tag and length, the form ecKeyParameters
    // stores in curveOid; the content bytes alone would not match.
    static const Bytes kP256{0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    static const Bytes kP384{0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};
    static const Bytes kP521{0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23};
    if (oid == kP256)
        return QStringLiteral("P-256");
    if (oid == kP384)
        return QStringLiteral("P-384");
    if (oid == kP521)
        return QStringLiteral("P-521");
    return QStringLiteral("Unknown (%1)").arg(QString::fromStdString(hexString(oid)).toLower());
}

CK_ULONG modulusBits(const Bytes& modulus)
{
    // 257 bytes with one leading zero give 256 * 8 = 2048. Whole bytes are counted, so zero bits
    // at the top of the first non-zero byte are included; an empty or all-zero modulus gives 0.
    size_t leading = 0;
    while (leading < modulus.size() && modulus[leading] == 0)
        ++leading;
    return CK_ULONG(modulus.size() - leading) * 8;
}
