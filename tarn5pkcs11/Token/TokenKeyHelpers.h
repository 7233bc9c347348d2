#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>
#include <string>

class AttributeSet;
class KeyTemplate;
class Tarn5;
class TokenKeyClass;

// The error exit of a key-creating operation: its prefix and the step's text into the log.
class TokenKeyLog {
public:
    TokenKeyLog(Tarn5* card, const char* prefix)
        : m_card(card)
        , m_prefix(prefix)
    {
    }
    CK_RV Fail(CK_RV rv, const char* text) const;

private:
    Tarn5* m_card;
    std::string m_prefix;
};

// The usages and flags of a new public key, from its template (defaults: every usage, modifiable).
struct PublicKeyFlags {
    bool encrypt, verify, verifyRecover, wrap, modifiable;
    static PublicKeyFlags From(const KeyTemplate& t);
    uint8_t Usage() const;
    // CKA_ENCRYPT, CKA_WRAP, CKA_VERIFY, CKA_VERIFY_RECOVER, CKA_MODIFIABLE.
    void AddTo(AttributeSet* a) const;
};

// The same for a private key (defaults: every usage, modifiable, private, sensitive, not
// extractable). A key is never-extractable exactly when it is not extractable, and always
// sensitive when it is sensitive.
struct PrivateKeyFlags {
    bool decrypt, sign, signRecover, unwrap, extractable, sensitive, isPrivate, modifiable;
    static PrivateKeyFlags From(const KeyTemplate& t);
    uint8_t Usage() const;
    // CKA_DECRYPT, CKA_SIGN, CKA_SIGN_RECOVER, CKA_UNWRAP, CKA_EXTRACTABLE, CKA_ALWAYS_SENSITIVE,
    // CKA_SENSITIVE, CKA_NEVER_EXTRACTABLE, CKA_MODIFIABLE.
    void AddTo(AttributeSet* a) const;
};

// CKA_CLASS, CKA_TOKEN, CKA_KEY_TYPE, CKA_ID, CKA_LABEL, CKA_LOCAL and CKA_KEY_GEN_MECHANISM of a key.
struct KeyNames;
void AddKeyHeader(
    AttributeSet* a, CK_OBJECT_CLASS objectClass, CK_KEY_TYPE keyType, bool token, const KeyNames& names, bool local);

// CKA_KEY_ID: the number of the key's directory record, one byte.
CK_RV AddKeyId(CK_OBJECT_HANDLE handle, uint8_t record);
// A key directory record: label and id from the template (or given), flags 06 xx, usage
// (00 xx for public keys, 02 xx for private ones), the key file and the key length in bits.
struct KeyNames {
    const uint8_t* label = nullptr;
    size_t labelLength = 0;
    const uint8_t* id = nullptr;
    size_t idLength = 0;
};
KeyNames NamesOf(const KeyTemplate& t);
// The labels of a generated pair: one given label serves both keys; with none each key is
// labelled with its own CKA_ID.
void PairLabels(KeyNames* publicKey, KeyNames* privateKey);
void FillKeyRecord(TokenKeyClass* entry, const KeyNames& names, uint16_t keyFileId, uint16_t keyBits, uint8_t flags,
    uint8_t usage, bool isPrivate);
// The minimal big-endian form of an 8-byte exponent (at least one byte).
std::basic_string<uint8_t> MinimalExponent(const uint8_t* exponent8);
