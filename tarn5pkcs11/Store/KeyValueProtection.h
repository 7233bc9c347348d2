#pragma once

#include "Platform/SecretBytes.h"

#include <cstddef>
#include <cstdint>

class CPinCache;
struct CK_SESSION_OBJECT;

// Key values of session keys are held encrypted under the slot's protection key (AES-192-CBC,
// zero IV). Single values (EC private values, secret keys) are padded first with PKCS #7 padding,
// a full block when the length is already a multiple of 16, so that every value comes back exactly.
namespace KeyValueProtection {

// Kinds of key value a session holds.
constexpr int kRsaPrivateKey = 3;
constexpr int kEcPrivateValue = 6;
constexpr int kSecretValue = 7;

// The padded, encrypted form; empty when there is no protection key.
SecretBytes Protect(const CPinCache& protectionKey, const uint8_t* plain, size_t length);
// The plain value of a protected one; empty when it does not decrypt to a padded value.
SecretBytes Reveal(const CPinCache& protectionKey, const uint8_t* protectedValue, size_t length);
// Whole 16-byte blocks in place, without padding (the RSA components).
bool EncryptBlocks(const CPinCache& protectionKey, uint8_t* buffer, size_t length);
bool DecryptBlocks(const CPinCache& protectionKey, uint8_t* buffer, size_t length);
// The session's key value of a kind (3 RSA, 6 EC, 7 secret key) protected, plain, or wiped.
void EncryptKeyValue(CK_SESSION_OBJECT* session, int kind);
void GetPlainKeyValue(CK_SESSION_OBJECT* session, int kind);
void EraseKeyValue(CK_SESSION_OBJECT* session, int kind);

} // namespace KeyValueProtection

// Erases the session's key fields of a kind when it ends, on every way out of its scope: for the
// moments a key stands in those fields in clear.
class KeyValueEraser {
public:
    KeyValueEraser(CK_SESSION_OBJECT* session, int kind)
        : m_session(session)
        , m_kind(kind)
    {
    }
    ~KeyValueEraser();
    KeyValueEraser(const KeyValueEraser&) = delete;
    KeyValueEraser& operator=(const KeyValueEraser&) = delete;

private:
    CK_SESSION_OBJECT* m_session;
    int m_kind;
};

// The session's protected key value of a kind in clear for the guard's life, erased when it ends.
class PlainKeyValue {
public:
    PlainKeyValue(CK_SESSION_OBJECT* session, int kind);

private:
    KeyValueEraser m_eraser;
};
