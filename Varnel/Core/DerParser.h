#pragma once

#include "Platform/Bytes.h"

#include <QDateTime>
#include <QString>

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <optional>

// The fields of a certificate that the certificate screens show and the import needs. subject and
// issuer hold the Name's RDN sets in reverse order, for display; they are not the certificate's
// own DER names.
struct TbsFields {
    int version = 1;
    Bytes serialNumber; // magnitude, big-endian, no sign byte
    QString signatureAlgorithmOid;
    Bytes subject;
    Bytes issuer;
    std::optional<QDateTime> notBefore;
    std::optional<QDateTime> notAfter;
    std::optional<uint16_t> keyUsage;
    Bytes subjectPublicKeyInfo;
};

// One DER element: its first tag byte, where its value starts, the value's length and the length of
// tag, length and value together.
struct DerElement {
    uint8_t tag = 0;
    size_t valueOffset = 0;
    size_t valueLength = 0;
    size_t totalLength = 0;
};

struct SignatureAlgorithmNames {
    QString hash; // "256", "1", or empty
    QString algorithm; // "RSA", "ECDSA", ...
};

// A small strict DER reader and the certificate fields read with libcrypto. Malformed input gives
// nothing or an empty value; nothing throws or prints.
namespace DerParser {

std::optional<TbsFields> parseTbs(const Bytes& der);
// GeneralizedTime "yyyyMMddHHmmssZ" or UTCTime "yyMMddHHmmssZ" (years 50-99 in the 1900s), UTC.
std::optional<QDateTime> parseAsn1Time(const ASN1_TIME* time);
QString oidText(const ASN1_OBJECT* object);
std::optional<DerElement> readTlv(const Bytes& bytes, size_t offset);
Bytes nameContent(const X509_NAME* name);
Bytes reverseRdnOrder(const Bytes& bytes);
Bytes encodeDerLength(size_t length);
// "CN=Jane Roe,O=Example,C=US" for a name in the TbsFields form.
QString nameText(const Bytes& name);
// The first commonName of a name in the TbsFields form, the last in the certificate's order.
std::optional<QString> commonName(const Bytes& name);
SignatureAlgorithmNames signatureAlgorithmNames(const QString& oid);

} // namespace DerParser
