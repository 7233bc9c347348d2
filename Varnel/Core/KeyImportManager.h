#pragma once

#include "Platform/Bytes.h"
#include "Platform/SecretBytes.h"

#include <QByteArray>
#include <QString>

#include <vector>

// One key set of a PKCS #12 file. The private key is ECPrivateKey (EC) or PKCS #1 RSAPrivateKey
// (RSA) DER; the public key SubjectPublicKeyInfo (EC) or PKCS #1 RSAPublicKey (RSA).
struct KeyDerBytes {
    SecretBytes privateKeyDer;
    Bytes publicKeyDer;
    Bytes certificateDer;
    std::vector<Bytes> caCertificateDers;
};

// Unpacks PKCS #12 files with libcrypto: outside input, so the fuzz build takes it too.
namespace KeyImportManager {

// Loads libcrypto's legacy algorithms beside the default ones, once, so that files encrypted the
// older way (RC2, 3DES) open.
void loadLegacyAlgorithms();
// The bytes decode as PKCS #12 (whatever the password).
bool isPkcs12(const Bytes& file);
// The file's MAC verifies under the password; false for bytes that are not PKCS #12.
bool verifyPassword(const Bytes& file, const SecretBytes& password);
// The file's key set; empty when it does not unpack, or when its key is of a type the token
// cannot take (only RSA and EC are written), so that no certificate goes without its key. A file
// without a key holds its first certificate as the set's certificate, as a certificate file does.
std::vector<KeyDerBytes> parsePkcs12(const Bytes& file, const SecretBytes& password);
// The certificate of a DER or PEM file's bytes as DER; empty when they hold none.
Bytes certificateDer(const QByteArray& content);
// Lower-case hexadecimal SHA-1 of the certificate; empty for no bytes.
QString thumbprint(const Bytes& certificateDer);

} // namespace KeyImportManager
