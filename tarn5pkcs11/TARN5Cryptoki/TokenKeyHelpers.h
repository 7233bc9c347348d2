#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>
#include <string>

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

// CKA_KEY_ID: the number of the key's directory record, one byte.
CK_RV AddKeyId(CK_OBJECT_HANDLE handle, uint8_t record);
// Usage bits of a key directory record.
uint8_t PublicUsage(bool encrypt, bool wrap, bool verify, bool verifyRecover);
uint8_t PrivateUsage(bool decrypt, bool sign, bool signRecover, bool unwrap);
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
// The slot's object list and reload flag of a key's object type (public: 2 or 5, else private).
void AddToSlotKeyList(CK_SLOT_ID slot, uint8_t type, CK_OBJECT_HANDLE handle);
