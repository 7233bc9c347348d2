#pragma once

// The keys of signing and verification: what an init learns of the key, the key material a call
// loads into the session just before the RSA or EC operation, and the PSS encoding.
#include "Store/SessionRecord.h"

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>

class OpenSsl;
class Tarn5Token;

namespace SignatureKeys {

// An attribute of the object as a CK_ULONG or a CK_BBOOL; the fallback when absent or malformed.
CK_ULONG UlongAttribute(const CK_OBJECT* object, CK_ATTRIBUTE_TYPE type, CK_ULONG fallback);
bool BoolAttribute(const CK_OBJECT* object, CK_ATTRIBUTE_TYPE type, bool fallback);

// The PSS parameters of the mechanism: CKR_MECHANISM_PARAM_INVALID when absent, of the wrong size,
// naming a hash other than SHA-1/256/384/512 or a mask function other than MGF1 with one of them.
CK_RV TakePssParameters(const CK_MECHANISM* mechanism, SignatureOperation* operation);

// Init: the signature length and the card key file of a key (private for signing, else public).
// token: the token of the call, for the curve of an EC card key. CKR_KEY_TYPE_INCONSISTENT when the
// key's values do not fit the library's buffers or name no curve.
CK_RV Describe(const CK_OBJECT* key, bool privateSide, Tarn5Token* token, SignatureOperation* operation);

// The checks of a sign (privateSide) or verify init, with or without recovery, after the
// mechanism's flag: the key's class, usage, card record and type, the card's support and the PSS
// parameters; then the operation's description. reason receives the exit text of a refusal.
CK_RV Prepare(CK_SESSION_OBJECT* session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE hKey, bool privateSide,
    bool recover, SignatureOperation* operation, const char** reason);

// Call: a token key is still the key the operation began with (another program may have put
// another key in its record since; ConfirmTokenObject). Session keys always stand here.
bool KeyStands(CK_SESSION_OBJECT* session, Tarn5Token* token, CK_OBJECT_HANDLE key, bool onToken);

// Call: the key's values into the session's key fields (session keys: still in their protected
// form, for GetPlainKeyValue); the shared mechanism fields name the operation's mechanism.
// False when the key has gone or its values no longer fit.
bool Load(CK_SESSION_OBJECT* session, const SignatureOperation& operation, bool privateSide);

// Wipes the session's key fields after a call.
void Clear(CK_SESSION_OBJECT* session);

// The EMSA-PSS encoding of a hash for a modulus of modulusBits bits into k bytes (leading zero
// bytes included), with a random salt.
bool PssEncode(const SignatureOperation& operation, const uint8_t* hash, size_t hashLength, size_t modulusBits,
    uint8_t* out, size_t k);

// Checks the EMSA-PSS encoding (k bytes, what the public-key operation gave) of a hash.
bool PssVerify(const SignatureOperation& operation, const uint8_t* hash, size_t hashLength, size_t modulusBits,
    const uint8_t* encoded, size_t k);

// The bit length of a big-endian number.
size_t BitLength(const uint8_t* number, size_t length);

// The hash length of a PSS hash mechanism; 0 for another one.
size_t PssHashLength(CK_MECHANISM_TYPE hash);

// An EC point as the raw 04 X Y (or compressed) form: a DER OCTET STRING around it is taken off.
// Empty when the value is neither.
Bytes RawEcPoint(const uint8_t* value, size_t length);

} // namespace SignatureKeys
