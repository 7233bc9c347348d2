#pragma once

#include "Platform/Bytes.h"
#include "Platform/SecretBytes.h"

#include <p11-kit/pkcs11.h>

#include <QString>

#include <cstdint>

// What the token objects need of a certificate. subject, issuer and serialNumber are the
// certificate's own DER fields (Name SEQUENCEs in certificate order, the INTEGER element).
struct CertificateParameters {
    Bytes subject;
    Bytes issuer;
    QString label;
    Bytes certificateBytes;
    Bytes serialNumber;
    Bytes thumbprint; // SHA-1 of the certificate, 20 bytes; empty when it does not parse
    CK_KEY_TYPE keyType = CKK_RSA;
};

struct EcKeyParameters {
    Bytes curveOid; // the named curve's OBJECT IDENTIFIER element
    SecretBytes scalar; // padded to the curve's field size
    Bytes point; // 04 || X || Y
};

// Big-endian, no leading zero bytes.
struct RsaParameters {
    Bytes modulus;
    Bytes exponent;
    SecretBytes p1;
    SecretBytes p2;
    SecretBytes coef;
    SecretBytes privExp;
    SecretBytes exp1;
    SecretBytes exp2;
};

CertificateParameters makeCertificateParameters(const Bytes& certificateDer);
// From an ECPrivateKey (or SubjectPublicKeyInfo) DER; all empty when it is no EC key. A scalar
// longer than the field gives an empty scalar.
EcKeyParameters ecKeyParameters(const SecretBytes& keyDer);
RsaParameters rsaKeyParameters(const SecretBytes& keyDer);
// "P-256", "P-384", "P-521", or "Unknown (<hex>)".
QString curveName(const Bytes& curveOid);
// The modulus's byte count after its leading zeros, times 8.
CK_ULONG modulusBits(const Bytes& modulus);
