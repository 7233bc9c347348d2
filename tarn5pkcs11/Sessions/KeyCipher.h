#pragma once

// The cipher work of a secret key or an RSA key, on the card for a token key and on the host for
// a session key: shared by encryption and decryption and by wrapping, unwrapping and derivation.
#include "Store/SessionRecord.h"

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>

class Tarn5Token;

// One symmetric mechanism: its block, its mode and the keys it takes.
struct SymmetricRule {
    CK_MECHANISM_TYPE mechanism;
    size_t block;
    bool cbc, padded;
    CK_KEY_TYPE keyType, otherKeyType;
    CK_ULONG lengths[3];
    const char* typeError;
    const char* sizeError;
    const char* paramError;
};

// The rule of a DES, triple-DES or AES mechanism in ECB, CBC or CBC with padding; null for another.
const SymmetricRule* SymmetricRuleOf(CK_MECHANISM_TYPE mechanism);
bool RuleTakesKey(const SymmetricRule& rule, CK_KEY_TYPE keyType);
bool RuleTakesLength(const SymmetricRule& rule, CK_ULONG length);

// The operation of a symmetric mechanism with a secret key object: its card record or its session
// value, the block, the mode and the IV (iv: the mechanism's parameter, block bytes, or null).
void DescribeSymmetric(const CK_OBJECT* key, const SymmetricRule& rule, const uint8_t* iv, CipherOperation* out);

// The raw RSA operation of the direction on one block of the key's modulus length.
bool RunRsa(CK_SESSION_OBJECT* session, Tarn5Token* token, const CipherOperation& operation, bool encrypt,
    const uint8_t* block, uint8_t* out);

// The symmetric operation of the direction; the operation's chaining value moves on.
bool RunSymmetric(CK_SESSION_OBJECT* session, Tarn5Token* token, CipherOperation& operation, bool encrypt,
    const uint8_t* in, size_t length, uint8_t* out);

// The message of a PKCS #1 v1.5 encryption block, found in constant time: its offset, or 0 when the
// block is not 00 02, at least eight non-zero bytes, 00, message.
size_t Pkcs1MessageStart(const uint8_t* block, size_t k);
