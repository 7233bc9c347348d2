#pragma once

#include "Base/Global.h"
#include "Store/Object.h"

#include <p11-kit/pkcs11.h>

#include <cstdint>

class SecretBytes;
class TokenCertificateClass;
class TokenKeyClass;
class TokenSecretKeyClass;

// The attributes of a token object as its directory record (and the content read with it)
// describes it; record: the record's number in its directory, the object's CKA_KEY_ID.
namespace TokenObjectAttributes {

// blob: the certificate data; a blob that does not split gives empty parts.
void AddCertificate(const TokenCertificateClass& entry, const DataObjectType& blob, uint8_t record, CK_OBJECT* object);
void AddData(const TokenCertificateClass& entry, const DataObjectType& value, uint8_t record, CK_OBJECT* object);
// False, adding nothing, for an algorithm code the library does not know.
bool AddSecretKey(const TokenSecretKeyClass& entry, uint8_t record, CK_OBJECT* object);
void AddEccPublicKey(const TokenKeyClass& entry, const SecretBytes& point, CK_OBJECT* object);
// CKA_EC_POINT as consumers read it: the DER OCTET STRING around the point (the card files and the
// library's own checks keep the bare point).
DataObjectType EcPointAttribute(const uint8_t* point, size_t length);
// The private value stays on the card.
void AddEccPrivateKey(const TokenKeyClass& entry, CK_OBJECT* object);

// Key type and value length of a secret key by the card's algorithm code; false for a code the
// library does not know.
bool SecretKeyTypeOfAlgorithm(uint8_t algorithm, CK_KEY_TYPE* type, CK_ULONG* length);

} // namespace TokenObjectAttributes
