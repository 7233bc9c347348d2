// Token objects from their directory records: the attribute lists of loaded certificates, data
// objects, secret keys and EC keys.
#include "Token/TokenObjectAttributes.h"

#include "Platform/SecretBytes.h"
#include "Store/ObjectAttributes.h"
#include "Token/TokenRecords.h"

namespace {

// objectFlags bits of the directory records.
constexpr uint8_t kFlagPrivate = 0x80;
constexpr uint8_t kFlagModifiable = 0x40;
constexpr uint8_t kFlagTrusted = 0x20;
constexpr uint8_t kFlagLocal = 0x10;
// Shares bit 0x10 with kFlagLocal. The kind of record decides the meaning: AddCertificate reads
// the bit as the default certificate mark, the key functions read it as CKA_LOCAL.
constexpr uint8_t kFlagDefaultCertificate = 0x10;
constexpr uint8_t kFlagExtractable = 0x08;
constexpr uint8_t kFlagNeverExtractable = 0x04;
constexpr uint8_t kFlagSensitive = 0x02;
constexpr uint8_t kFlagAlwaysSensitive = 0x01;

// Starts the attribute list shared by all the object kinds here and hands the builder back, so
// that the caller can go on with the same chain. The record number comes in by reference, so the
// address given for CKA_KEY_ID is that of the caller's byte and not of a local of this function.
ObjectBuilder& Common(ObjectBuilder& builder, CK_OBJECT_CLASS objectClass, const DataObjectType& label,
    const DataObjectType& id, const uint8_t& record)
{
    return builder.Bool(CKA_TOKEN, true)
        .Ulong(CKA_CLASS, objectClass)
        .Bytes(CKA_LABEL, label)
        .Bytes(CKA_ID, id)
        .Bytes(CKA_KEY_ID, &record, 1);
}

} // namespace

namespace TokenObjectAttributes {

void AddCertificate(const TokenCertificateClass& entry, const DataObjectType& blob, uint8_t record, CK_OBJECT* object)
{
    DataObjectType value, issuer, serial, subject;
    // The result needs no check: on failure SplitCertificateData releases all four parts, so the
    // object never gets a mixture of parsed and missing parts.
    TokenCertificateClass::SplitCertificateData(blob, &value, &issuer, &serial, &subject);
    // The flags come from a DER BIT STRING, whose first byte counts the unused bits; the flag bits
    // themselves are in the second. A field of 06 C0 thus means private (0x80) and modifiable
    // (0x40).
    const uint8_t flags = entry.objectFlags[1];
    ObjectBuilder builder(object);
    Common(builder, CKO_CERTIFICATE, entry.label, entry.id, record)
        .Bool(CKA_DEFAULT_CERT, flags & kFlagDefaultCertificate)
        .Bool(CKA_PRIVATE, flags & kFlagPrivate)
        .Bool(CKA_MODIFIABLE, flags & kFlagModifiable)
        .Bool(CKA_TRUSTED, flags & kFlagTrusted)
        .Ulong(CKA_CERTIFICATE_TYPE, CKC_X_509)
        .Bytes(CKA_VALUE, value)
        .Bytes(CKA_SERIAL_NUMBER, serial)
        .Bytes(CKA_ISSUER, issuer)
        .Bytes(CKA_SUBJECT, subject);
}

// Data objects have no secret state of their own, so CKA_EXTRACTABLE and CKA_SENSITIVE are
// constants here and the matching record bits are not consulted. The record's id serves twice, as
// CKA_ID and as CKA_OBJECT_ID.
void AddData(const TokenCertificateClass& entry, const DataObjectType& value, uint8_t record, CK_OBJECT* object)
{
    const uint8_t flags = entry.objectFlags[1];
    ObjectBuilder builder(object);
    Common(builder, CKO_DATA, entry.label, entry.id, record)
        .Bool(CKA_EXTRACTABLE, true)
        .Bool(CKA_SENSITIVE, false)
        .Bool(CKA_PRIVATE, flags & kFlagPrivate)
        .Bool(CKA_MODIFIABLE, flags & kFlagModifiable)
        .Bytes(CKA_APPLICATION, entry.application)
        .Bytes(CKA_OBJECT_ID, entry.id)
        .Bytes(CKA_VALUE, value);
}

bool AddSecretKey(const TokenSecretKeyClass& entry, uint8_t record, CK_OBJECT* object)
{
    CK_KEY_TYPE keyType = 0;
    CK_ULONG valueLength = 0;
    // This lookup must stay ahead of the builder: an unknown algorithm code then leaves the object
    // untouched, and the caller can drop it without cleaning up.
    if (!SecretKeyTypeOfAlgorithm(entry.algorithm[0], &keyType, &valueLength))
        return false;
    const uint8_t flags = entry.objectFlags[1];
    const uint8_t usage = entry.usage[1];
    // Secret keys carry a third usage byte, of which only bit 0x80 (derive) is read. The second
    // byte holds the other usages: 0xC0 there gives encrypt (0x80) and decrypt (0x40), and 0x22
    // gives sign and verify.
    const uint8_t usage2 = entry.usage[2];
    const bool extractable = flags & kFlagExtractable;
    const bool sensitive = flags & kFlagSensitive;
    ObjectBuilder builder(object);
    Common(builder, CKO_SECRET_KEY, entry.label, entry.id, record)
        .Ulong(CKA_KEY_TYPE, keyType)
        .Bool(CKA_PRIVATE, flags & kFlagPrivate)
        .Bool(CKA_MODIFIABLE, flags & kFlagModifiable)
        .Bool(CKA_TRUSTED, flags & kFlagTrusted)
        .Bool(CKA_EXTRACTABLE, extractable)
        // The key's history as its record keeps it: a key that was once extractable or not
        // sensitive (an unwrapped key, or one derived from such a key) stays marked so.
        .Bool(CKA_ALWAYS_SENSITIVE, sensitive && (flags & kFlagAlwaysSensitive))
        .Bool(CKA_SENSITIVE, sensitive)
        .Bool(CKA_LOCAL, flags & kFlagLocal)
        .Bool(CKA_NEVER_EXTRACTABLE, !extractable && (flags & kFlagNeverExtractable))
        .Bool(CKA_DERIVE, usage2 & 0x80)
        .Bool(CKA_WRAP, usage & 0x08)
        .Bool(CKA_UNWRAP, usage & 0x04)
        .Bool(CKA_ENCRYPT, usage & 0x80)
        .Bool(CKA_DECRYPT, usage & 0x40)
        .Bool(CKA_SIGN, usage & 0x20)
        .Bool(CKA_VERIFY, usage & 0x02)
        .Ulong(CKA_VALUE_LEN, valueLength);
    return true;
}

// The record number is taken from the entry rather than from a parameter, so recordNumber must be
// set before the call; TokenKeyClass::LoadFromCard does so on success.
void AddEccPublicKey(const TokenKeyClass& entry, const SecretBytes& point, CK_OBJECT* object)
{
    const uint8_t flags = entry.objectFlags[1];
    const uint8_t usage = entry.usage[1];
    ObjectBuilder builder(object);
    Common(builder, CKO_PUBLIC_KEY, entry.label, entry.id, entry.recordNumber)
        .Bool(CKA_PRIVATE, flags & kFlagPrivate)
        .Bool(CKA_MODIFIABLE, flags & kFlagModifiable)
        .Bool(CKA_TRUSTED, flags & kFlagTrusted)
        .Bool(CKA_LOCAL, flags & kFlagLocal)
        .Bool(CKA_ENCRYPT, usage & 0x80)
        .Bool(CKA_WRAP, usage & 0x08)
        .Bool(CKA_VERIFY, usage & 0x02)
        .Bool(CKA_VERIFY_RECOVER, usage & 0x01)
        .Ulong(CKA_KEY_GEN_MECHANISM, CKM_EC_KEY_PAIR_GEN)
        .Ulong(CKA_KEY_TYPE, CKK_EC)
        .Bytes(CKA_EC_PARAMS, entry.ecParameters)
        .Bytes(CKA_EC_POINT, EcPointAttribute(point.data(), point.size()));
}

// Here the two history attributes simply mirror the current flags: a sensitive key counts as
// always sensitive, and one that is not extractable as never extractable. The record bits 0x04 and
// 0x01, which AddSecretKey also demands, are not read for EC private keys.
void AddEccPrivateKey(const TokenKeyClass& entry, CK_OBJECT* object)
{
    const uint8_t flags = entry.objectFlags[1];
    const uint8_t usage = entry.usage[1];
    const bool extractable = flags & kFlagExtractable;
    const bool sensitive = flags & kFlagSensitive;
    ObjectBuilder builder(object);
    Common(builder, CKO_PRIVATE_KEY, entry.label, entry.id, entry.recordNumber)
        .Bool(CKA_PRIVATE, flags & kFlagPrivate)
        .Bool(CKA_MODIFIABLE, flags & kFlagModifiable)
        .Bool(CKA_LOCAL, flags & kFlagLocal)
        .Bool(CKA_EXTRACTABLE, extractable)
        .Bool(CKA_NEVER_EXTRACTABLE, !extractable)
        .Bool(CKA_SENSITIVE, sensitive)
        .Bool(CKA_ALWAYS_SENSITIVE, sensitive)
        .Bool(CKA_DECRYPT, usage & 0x40)
        .Bool(CKA_UNWRAP, usage & 0x04)
        .Bool(CKA_SIGN, usage & 0x20)
        .Bool(CKA_SIGN_RECOVER, usage & 0x10)
        .Ulong(CKA_KEY_GEN_MECHANISM, CKM_EC_KEY_PAIR_GEN)
        .Ulong(CKA_KEY_TYPE, CKK_EC)
        .Bytes(CKA_EC_PARAMS, entry.ecParameters);
}

DataObjectType EcPointAttribute(const uint8_t* point, size_t length)
{
    // The longest point (P-521 uncompressed) is 133 bytes: one length byte after 0x81 suffices.
    std::basic_string<uint8_t> der{0x04};
    // DER lengths below 0x80 fit in one byte; longer ones need a prefix byte. A 65-byte point
    // becomes 04 41 and the point, a 133-byte point becomes 04 81 85 and the point. A point above
    // 255 bytes would need a second length byte, which is not produced here.
    if (length >= 0x80)
        der.push_back(0x81);
    der.push_back(static_cast<uint8_t>(length));
    der.append(point, length);
    return DataObjectType(der.size(), der.data());
}

// The length is the key's full size in bytes, parity bits of the DES family included, as
// CKA_VALUE_LEN wants it. For example 0x24 gives CKK_AES with 24 bytes. An unknown code leaves
// both outputs as they were, so callers must test the result before using them.
bool SecretKeyTypeOfAlgorithm(uint8_t algorithm, CK_KEY_TYPE* type, CK_ULONG* length)
{
    switch (algorithm) {
    case 0x11:
        *type = CKK_DES, *length = 8;
        return true;
    case 0x12:
        *type = CKK_DES2, *length = 16;
        return true;
    case 0x14:
        *type = CKK_DES3, *length = 24;
        return true;
    case 0x22:
        *type = CKK_AES, *length = 16;
        return true;
    case 0x24:
        *type = CKK_AES, *length = 24;
        return true;
    case 0x28:
        *type = CKK_AES, *length = 32;
        return true;
    default:
        return false;
    }
}

} // namespace TokenObjectAttributes
