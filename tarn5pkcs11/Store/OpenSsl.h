#pragma once

#include "Base/Global.h"
#include "Base/RsaKeyData.h"

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>

class Debug;
struct CK_SESSION_OBJECT;
struct evp_md_st;

// libcrypto's digest for a PKCS #11 hash mechanism (MD5, SHA-1, SHA-2); null for any other.
const evp_md_st* DigestOf(CK_MECHANISM_TYPE mechanism);

// Host cryptography with session keys over libcrypto's EVP interfaces, built for one call.
// Methods return 1 for success and 0 for failure; keys made for a call are freed with it.
class OpenSsl {
public:
    explicit OpenSsl(Debug* debug);

    int GetDataHash(CK_SESSION_OBJECT* session, const uint8_t* data, size_t length, uint8_t* out);
    int RsaEncrypt(CK_SESSION_OBJECT* session, const uint8_t* in, size_t length, uint8_t* out, size_t* outLength);
    int RsaDecrypt(CK_SESSION_OBJECT* session, const uint8_t* in, size_t length, uint8_t* out, size_t* outLength);
    int RsaSign(
        CK_SESSION_OBJECT* session, const uint8_t* data, size_t length, uint8_t* signature, size_t* signatureLength);
    int RsaSignRecover(
        CK_SESSION_OBJECT* session, const uint8_t* data, size_t length, uint8_t* signature, size_t* signatureLength);
    int RsaVerify(CK_SESSION_OBJECT* session, const uint8_t* data, size_t length, const uint8_t* signature,
        size_t signatureLength);
    int RsaVerifyRecover(
        CK_SESSION_OBJECT* session, const uint8_t* signature, size_t length, uint8_t* out, size_t* outLength);
    int EccSign(
        CK_SESSION_OBJECT* session, const uint8_t* data, size_t length, uint8_t* signature, size_t* signatureLength);
    int EccVerify(CK_SESSION_OBJECT* session, const uint8_t* data, size_t length, const uint8_t* signature,
        size_t signatureLength);
    static int GetNid(size_t length);
    // 04 X Y from a compressed point; false (out untouched) when the point is not on the curve.
    bool GetUncompressedPoint(const uint8_t* point, size_t length, uint8_t* out);
    int SessionEncipher(CK_SESSION_OBJECT* session, const uint8_t* in, size_t length, uint8_t* out, size_t* outLength);
    int SessionDecipher(CK_SESSION_OBJECT* session, const uint8_t* in, size_t length, uint8_t* out, size_t* outLength);
    // X and Y (each length / 2 bytes) name a point of the curve of that size other than infinity.
    static bool IsCurvePoint(const uint8_t* xy, size_t length);
    // ECDH: the X coordinate of the shared point, length / 2 bytes, after the peer point's check.
    int DeriveSharedSecret(const uint8_t* privateValue, const uint8_t* peerPoint, size_t length, uint8_t* out);
    void DesEncrypt(const uint8_t* in, size_t length, uint8_t* out, const uint8_t* iv, const uint8_t* key);
    void AesEncrypt(const uint8_t* in, size_t length, uint8_t* out, const uint8_t* iv, const uint8_t* key);
    void AesDecrypt(const uint8_t* in, size_t length, uint8_t* out, const uint8_t* iv, const uint8_t* key);
    // 0 when the components are big-endian, 1 when every one is byte-reversed.
    int EncryptDecryptTest(bool withCrt, size_t publicExponentLength, RsaKeyData* key);
    static int Sha256(const uint8_t* data, size_t length, uint8_t* out);

private:
    int RsaRaw(CK_SESSION_OBJECT* session, bool usePrivateKey, const char* name, const uint8_t* in, size_t length,
        uint8_t* out, size_t* outLength);
    int Cipher(CK_SESSION_OBJECT* session, CK_MECHANISM_TYPE mechanism, bool encrypt, const uint8_t* in, size_t length,
        uint8_t* out);
    int PssSignOrVerify(CK_SESSION_OBJECT* session, bool sign, const uint8_t* hash, size_t hashLength,
        uint8_t* signature, size_t* signatureLength);
    // What an RSA signature covers: the data itself for the raw mechanisms, else its digest.
    int SignedValue(CK_SESSION_OBJECT* session, CK_MECHANISM_TYPE mechanism, const uint8_t* data, size_t length,
        uint8_t* value, CK_ULONG* valueLength, const char* hashError);

    Debug* m_debug;
};
