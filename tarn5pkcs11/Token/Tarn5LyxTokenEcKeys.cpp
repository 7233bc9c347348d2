// EC keys on the card: the key file, keys made from a template, pairs generated on the card, and
// the private value read for host-side key agreement.
#include "Base/EccKeyData.h"
#include "Card/Tarn5.h"
#include "KyvPkcs11.h"
#include "Store/KeyTemplate.h"
#include "Store/KeyValueProtection.h"
#include "Store/Object.h"
#include "Store/OpenSsl.h"
#include "Store/SessionRecord.h"
#include "Token/Tarn5LyxToken.h"
#include "Token/TokenKeyHelpers.h"
#include "Token/TokenObjectAttributes.h"
#include "Token/TokenRecords.h"

#include <cstdio>
#include <cstring>

namespace {

// A key file opens with five header bytes and the key value follows at offset 5. The header holds
// the key type (0x01 private, 0x00 public), the curve, the partner's file id with its high byte
// first, and a link byte. ReadEccKeyRecord, WriteEccKeyRecord, LinkEccPartner and GetPrivateKey
// all rely on this layout, so it has to change in all four together.
constexpr size_t kHeaderLength = 5;
// ReadEccKeyRecord and WriteEccKeyRecord compare the selected file's descriptor with this value,
// so a file of another kind is refused before key bytes move in either direction.
constexpr uint8_t kEcKeyFileDescriptor = 0x19;
// Limit in bytes for CKA_ID and CKA_LABEL; a length of exactly 64 still passes. The two create
// methods apply it to token keys, and pair generation applies it to both templates.
constexpr size_t kMaxIdLength = 64;

// Splits a file id into the two bytes SelectFile takes, high byte first: 0x4101 becomes 41 01. The
// buffer must hold two bytes.
void FileId(uint16_t id, uint8_t* bytes)
{
    bytes[0] = static_cast<uint8_t>(id >> 8);
    bytes[1] = static_cast<uint8_t>(id);
}

// Logs the text and returns 0, which lets a failing method report and leave in a single return
// statement.
int Fail(Tarn5* card, const char* text)
{
    card->Log(text);
    return 0;
}

// Byte lengths that belong to one curve. With n bytes per coordinate, an uncompressed point takes
// 1 + 2n, a compressed one 1 + n, and the private value n.
struct CurveLengths {
    size_t point;
    size_t privateValue;
    size_t compressed;
};

// Maps the curve indicator to its lengths: indicator 2 has 32-byte coordinates, so 1 + 32 + 32 =
// 65, 32 and 33. Every value other than 1, 2 and 3 gets the largest set, and that includes 0,
// which the callers treat as an unknown curve. A caller that needs a known curve must therefore
// test for 0 itself.
CurveLengths LengthsOf(uint8_t curve)
{
    switch (curve) {
    case 1:
        return {57, 28, 29};
    case 2:
        return {65, 32, 33};
    case 3:
        return {97, 48, 49};
    default:
        // A 521-bit coordinate rounds up to 66 bytes, which gives 1 + 66 + 66 = 133 for the full
        // point.
        return {133, 66, 67};
    }
}

// The point as the library keeps it: a DER OCTET STRING around it (what standard callers pass)
// loses its wrapper, a raw point stays. The curve's lengths tell the two apart.
SecretBytes RawPoint(const uint8_t* value, size_t length, const CurveLengths& lengths)
{
    // The lengths are tested before the first byte because 0x04 is both the OCTET STRING tag and
    // the mark of an uncompressed point. For curve 2, a 65-byte value starting with 0x04 is kept
    // whole here, while a 67-byte one goes on to be unwrapped.
    if (length == lengths.point || length == lengths.compressed || length < 2 || value[0] != 0x04)
        return SecretBytes(value, length);
    size_t header = 2;
    size_t content = value[1];
    // Of the point sizes above, only 133 exceeds the 127 that a one-byte DER length can state.
    // Such a point arrives as 04 81 85 and 133 bytes, 136 in all, so the header is 3. A curve 2
    // point arrives as 04 41 and 65 bytes, with a header of 2.
    if (value[1] == 0x81 && length >= 3) {
        header = 3;
        content = value[2];
    } else if (value[1] >= 0x80) {
        // Longer length forms cannot belong to a point of these sizes, so the value is kept as
        // given. A two-byte value ending in 0x81 also lands here, which keeps value[2] from being
        // read past its end.
        return SecretBytes(value, length);
    }
    // The wrapper is removed only when its stated length fills the value exactly and the content
    // fits the curve. In the other cases the bytes come back unchanged, and it is left to the
    // caller to refuse them by length.
    if (header + content == length && (content == lengths.point || content == lengths.compressed))
        return SecretBytes(value + header, content);
    return SecretBytes(value, length);
}

} // namespace

// Reads one key file in two steps, because the header has to be known before the value can be
// sized. Returns 1 on success and 0 on failure; after a failure the header fields of the key may
// already have been overwritten, so the caller should not use it.
int Tarn5LyxToken::ReadEccKeyRecord(uint16_t keyFileId, EccKeyData* key)
{
    uint8_t fid[2];
    FileId(keyFileId, fid);
    Tarn5::FileInfoType info;
    if (!m_card->SelectFile(fid, &info))
        return Fail(m_card, "Tarn5LyxToken::ReadEccKeyRecord Error on SelectFile");
    if (info.fdb != kEcKeyFileDescriptor)
        return Fail(m_card, "Tarn5LyxToken::ReadEccKeyRecord Error - FDB Not Supported");
    uint8_t header[kHeaderLength];
    if (!m_card->GetKey(uint16_t(0), sizeof header, header))
        return Fail(m_card, "Tarn5LyxToken::ReadEccKeyRecord Error - GetKey");
    key->isPrivate = header[0] == 0x01;
    key->curve = header[1];
    key->partner = static_cast<uint16_t>(header[2] << 8 | header[3]);
    key->linked = header[4];
    const CurveLengths lengths = LengthsOf(key->curve);
    // A public value is read at full uncompressed length even if a compressed point was stored.
    // StoreTokenEcKey is given that same length when the file is made, so the file has room for
    // the read.
    const size_t valueLength = key->isPrivate ? lengths.privateValue : lengths.point;
    SecretBytes value{Bytes(valueLength)};
    if (!m_card->GetKey(static_cast<uint16_t>(kHeaderLength), valueLength, value.data()))
        return Fail(m_card, "Tarn5LyxToken::ReadEccKeyRecord Error - GetKey");
    if (key->isPrivate) {
        key->privateValue = std::move(value);
        return 1;
    }
    // A first byte other than 0x04 means the file holds a compressed point, of which only the
    // leading bytes count: 33 of the 65 read for curve 2. It is expanded here, so callers get an
    // uncompressed point in either case.
    if (value[0] != 0x04) {
        SecretBytes point{Bytes(lengths.point)};
        if (!OpenSsl(m_card->DebugLog()).GetUncompressedPoint(value.data(), lengths.compressed, point.data()))
            return Fail(m_card, "Tarn5LyxToken::ReadEccKeyRecord Error - Point");
        value = std::move(point);
    }
    key->point = std::move(value);
    return 1;
}

// Writes header and value to an existing key file, choosing the private or public command by
// key.isPrivate. The partner must already be set in the key, since it is part of the header and
// decides whether the pair check counts.
int Tarn5LyxToken::WriteEccKeyRecord(uint16_t keyFileId, const EccKeyData& key)
{
    uint8_t fid[2];
    FileId(keyFileId, fid);
    Tarn5::FileInfoType info;
    if (!m_card->SelectFile(fid, &info))
        return Fail(m_card, "Tarn5LyxToken::WriteEccKeyRecord Error on SelectFile");
    if (info.fdb != kEcKeyFileDescriptor)
        return Fail(m_card, "Tarn5LyxToken::WriteEccKeyRecord Error - FDB Not Supported");
    const SecretBytes& value = key.isPrivate ? key.privateValue : key.point;
    // An empty value would leave a file with a header and no key, so it is refused before anything
    // is sent.
    if (value.empty())
        return Fail(m_card, "Tarn5LyxToken::WriteEccKeyRecord Error - Memory Error");
    const uint8_t header[] = {static_cast<uint8_t>(key.isPrivate ? 0x01 : 0x00), key.curve,
        static_cast<uint8_t>(key.partner >> 8), static_cast<uint8_t>(key.partner), key.linked};
    SecretBytes content(header, sizeof header);
    content.append(value);
    // One unchained command, so that the card checks the pair as it takes the key.
    const int written = key.isPrivate ? PutPrivateKey(0, content.size(), content.data(), 0)
                                      : PutPublicKey(0, content.size(), content.data(), 0);
    if (!written)
        return Fail(m_card, "Tarn5LyxToken::WriteEccKeyRecord Error - PutKey");
    // The check result matters only when a partner is named; a key without one has nothing to be
    // compared with. By this point the key has been written, so the caller has to remove the file
    // when 0 comes back.
    if (!m_card->PairwiseCheckPassed() && key.partner != 0)
        return Fail(m_card, "Tarn5LyxToken::WriteEccKeyRecord Error - Pairwise failed");
    return 1;
}

// Makes the link mutual by rewriting the partner's five header bytes at offset 0, which leaves its
// key value from offset 5 untouched. A key without a partner succeeds with nothing to do.
int Tarn5LyxToken::LinkEccPartner(uint16_t keyFileId, const EccKeyData& key)
{
    if (key.partner == 0)
        return 1;
    // The partner names this key from now on; its own key-type byte stays as it is.
    uint8_t fid[2];
    FileId(key.partner, fid);
    // The partner is of the opposite kind, so its type byte is the inverse of this key's: for a
    // private key the partner is public and gets 0x00. The file id is the one of the key just
    // stored.
    const uint8_t header[] = {static_cast<uint8_t>(key.isPrivate ? 0x00 : 0x01), key.curve,
        static_cast<uint8_t>(keyFileId >> 8), static_cast<uint8_t>(keyFileId), 0x03};
    if (!m_card->SelectFile(fid, nullptr))
        return 0;
    // The command also follows the partner's kind, not the kind of the key passed in.
    return key.isPrivate ? PutPublicKey(0, sizeof header, header, 0) : PutPrivateKey(0, sizeof header, header, 0);
}

// Puts a validated key on the card for an object that already has a handle: find the partner,
// create the file, write and activate it, save the directory record, then link back. Each failing
// step leaves through AbandonTokenKey with what exists so far, so a new step must go in at the
// right place and use the same exit.
CK_RV Tarn5LyxToken::StoreTokenEcKey(CK_OBJECT_HANDLE handle, const KeyTemplate& t, EccKeyData& key, uint8_t flags,
    uint8_t usage, size_t valueLength, const TokenKeyLog& log, CK_OBJECT_HANDLE* phObject)
{
    // The partner is the key of the other kind with the same CKA_ID; an empty one names none.
    const uint8_t partnerType = key.isPrivate ? kEcPublicKey : kEcPrivateKey;
    uint16_t partnerDirectory = 0;
    if (!GetExistingObjectDirectoryId(partnerType, &partnerDirectory))
        return AbandonTokenKey(handle, 0, 0, 0, 0, phObject, log.Fail(CKR_DEVICE_ERROR, "Device Error"));
    // FindMatchingKeyId fills in key.partner on a match. On no match, or with an empty CKA_ID, the
    // field is set to 0, which WriteEccKeyRecord and LinkEccPartner read as having no partner.
    if (t.Length(CKA_ID) == 0 || !FindMatchingKeyId(partnerDirectory, t.Bytes(CKA_ID), t.Length(CKA_ID), &key.partner))
        key.partner = 0;
    const uint8_t type = key.isPrivate ? kEcPrivateKey : kEcPublicKey;
    uint16_t fileId = 0, directoryId = 0;
    // A record number of 0 means no file was created, which is why the exit below passes zeros and
    // not the file and directory ids.
    const uint8_t record = CreateAsymmetricKeyObject(type, valueLength, &fileId, &directoryId);
    if (record == 0)
        return AbandonTokenKey(handle, 0, 0, 0, 0, phObject, log.Fail(CKR_DEVICE_MEMORY, "No more memory"));
    // Used from here on, when the file exists. The first argument is the directory record to undo:
    // 0 while none has been saved, and the record number once SaveTokenKeyRecord has succeeded.
    auto abandon = [&](uint8_t savedRecord, CK_RV rv) {
        return AbandonTokenKey(handle, fileId, type, savedRecord, directoryId, phObject, rv);
    };
    const CK_RV added = AddKeyId(handle, record);
    if (added != CKR_OK)
        return abandon(0, log.Fail(added, "OBJECT_AddTemplate Error "));
    if (!WriteEccKeyRecord(fileId, key) || !ActivateObjectFile(fileId))
        return abandon(
            0, log.Fail(CKR_DEVICE_ERROR, key.isPrivate ? "WritePrkRecord Error " : "WritePukRecord Error "));
    TokenKeyClass entry(m_card);
    FillKeyRecord(&entry, NamesOf(t), fileId, 0, flags, usage, key.isPrivate);
    entry.ecParameters.Assign(t.Length(CKA_EC_PARAMS), t.Bytes(CKA_EC_PARAMS));
    const CK_RV saved = SaveTokenKeyRecord(type, record, directoryId, entry, log);
    if (saved != CKR_OK)
        return abandon(0, saved);
    // The partner is linked last: nothing after it can fail and leave it naming a key that is gone.
    if (!LinkEccPartner(fileId, key))
        return abandon(record, log.Fail(CKR_DEVICE_ERROR, "Partner link Error "));
    ListTokenKey(handle, type);
    return CKR_OK;
}

// Makes a public key object from a template. All template checks come before OBJECT_Create, so a
// refused template leaves no object behind. A session key is finished once its handle is on the
// session's list; a token key goes on to StoreTokenEcKey.
CK_RV Tarn5LyxToken::CreateEccPublicKeyObject(
    CK_SESSION_OBJECT* session, const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_OBJECT_HANDLE* phObject)
{
    const TokenKeyLog log(m_card, "Tarn5LyxToken::CreateEccPublicKeyObject() Exit - ERROR: ");
    const KeyTemplate t(pTemplate, count);
    if (t.AnyGiven({CKA_LOCAL, CKA_KEY_GEN_MECHANISM}))
        return log.Fail(CKR_ATTRIBUTE_READ_ONLY, "Public Key Attribute Read Only ");
    if (!t.Given(CKA_EC_POINT) || !t.Given(CKA_EC_PARAMS))
        return log.Fail(CKR_TEMPLATE_INCOMPLETE, "Attribute missing ");
    const PublicKeyFlags flags = PublicKeyFlags::From(t);
    const bool token = t.Bool(CKA_TOKEN, false);
    if (!flags.encrypt && !flags.verify)
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "Key cant be used for verification or encryption");
    if (token && (t.Length(CKA_ID) > kMaxIdLength || t.Length(CKA_LABEL) > kMaxIdLength))
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "key Id/Label > 64 ");
    const uint8_t curve = GetCurveIndicator(t.Bytes(CKA_EC_PARAMS), t.Length(CKA_EC_PARAMS));
    // A token key needs a curve the card knows, to size and check its file.
    if (token && curve == 0)
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "Curve Name is invalid");
    // A session key can get here with curve 0 and is then measured with the largest curve's
    // lengths. Its point is not checked against them, as the length test below applies to token
    // keys.
    const CurveLengths lengths = LengthsOf(curve);
    const SecretBytes point = RawPoint(t.Bytes(CKA_EC_POINT), t.Length(CKA_EC_POINT), lengths);
    if (token && point.size() != lengths.point && point.size() != lengths.compressed)
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "EC point does not fit the curve ");

    AttributeSet a;
    AddKeyHeader(&a, CKO_PUBLIC_KEY, CKK_EC, token, NamesOf(t), false);
    a.Bool(CKA_PRIVATE, false);
    flags.AddTo(&a);
    a.Copy(CKA_EC_PARAMS, t);
    const DataObjectType pointAttribute = TokenObjectAttributes::EcPointAttribute(point.data(), point.size());
    a.Bytes(CKA_EC_POINT, pointAttribute.Data(), pointAttribute.Length());
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    if (OBJECT_Create(a.Data(), a.Count(), &handle) != CKR_OK)
        return log.Fail(CKR_DEVICE_ERROR, "OBJECT_Create Failed ");
    *phObject = handle;
    if (!token) {
        session->sessionObjects.Add(handle);
        return CKR_OK;
    }

    EccKeyData key;
    key.curve = curve;
    key.point = point.copy();
    // The file is sized for the uncompressed point even when the template gave a compressed one,
    // because ReadEccKeyRecord reads that many bytes. A modifiable key adds 0x40 to the record
    // flags: 0x01 becomes 0x41.
    return StoreTokenEcKey(handle, t, key, flags.modifiable ? 0x41 : 0x01, flags.Usage(), lengths.point, log, phObject);
}

// Makes a private key object from a template. A token key must be non-extractable and sensitive
// and have the exact value length of its curve. A session key may be looser, but its value has to
// fit the session's buffer, through which it is encrypted before it joins the object.
CK_RV Tarn5LyxToken::CreateEccPrivateKeyObject(
    CK_SESSION_OBJECT* session, const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_OBJECT_HANDLE* phObject)
{
    const TokenKeyLog log(m_card, "Tarn5LyxToken::CreateEccPrivateKeyObject() Exit - ERROR: ");
    const KeyTemplate t(pTemplate, count);
    if (t.AnyGiven({CKA_KEY_GEN_MECHANISM, CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE, CKA_LOCAL}))
        return log.Fail(CKR_ATTRIBUTE_READ_ONLY, "Private Key Attribute Read Only ");
    if (!t.Given(CKA_VALUE) || !t.Given(CKA_EC_PARAMS))
        return log.Fail(CKR_TEMPLATE_INCOMPLETE, "Attribute missing ");
    const PrivateKeyFlags flags = PrivateKeyFlags::From(t);
    const bool token = t.Bool(CKA_TOKEN, false);
    if (!flags.decrypt && !flags.sign)
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "Key can't sign or decrypt ");
    if (!flags.isPrivate)
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "Private Key should be private");
    if (token && (flags.extractable || !flags.sensitive))
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "Token Private Keys are Non-Extractable and Sensitive");
    if (token && (t.Length(CKA_ID) > kMaxIdLength || t.Length(CKA_LABEL) > kMaxIdLength))
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "key Id/Label > 64 ");
    const uint8_t curve = GetCurveIndicator(t.Bytes(CKA_EC_PARAMS), t.Length(CKA_EC_PARAMS));
    const CurveLengths lengths = LengthsOf(curve);
    const size_t valueLength = t.Length(CKA_VALUE);
    // The second condition holds for session and token keys alike and bounds the memcpy into
    // ecPrivateValue further down; the longest value accepted is one byte less than that buffer.
    if ((token && (curve == 0 || valueLength != lengths.privateValue))
        || valueLength > decltype(CK_SESSION_OBJECT::ecPrivateValue)::size() - 1)
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "Curve or value length invalid ");

    AttributeSet a;
    AddKeyHeader(&a, CKO_PRIVATE_KEY, CKK_EC, token, NamesOf(t), false);
    a.Bool(CKA_PRIVATE, true);
    flags.AddTo(&a);
    a.Copy(CKA_EC_PARAMS, t);
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    if (OBJECT_Create(a.Data(), a.Count(), &handle) != CKR_OK)
        return log.Fail(CKR_DEVICE_ERROR, "OBJECT_Create Failed ");
    *phObject = handle;
    if (!token) {
        AttributeSet value;
        {
            // The eraser is created before the plain value enters the session buffer, and the
            // inner block ends its life before the attribute is added to the object.
            const KeyValueEraser eraser(session, KeyValueProtection::kEcPrivateValue);
            std::memcpy(session->ecPrivateValue.data(), t.Bytes(CKA_VALUE), valueLength);
            session->keyLength = valueLength;
            KeyValueProtection::EncryptKeyValue(session, KeyValueProtection::kEcPrivateValue);
            // The length is taken from the session again and not from valueLength, because
            // EncryptKeyValue works on the session's own buffer and length.
            value.Bytes(CKA_VALUE, session->ecPrivateValue.data(), session->keyLength);
        }
        const CK_RV added = value.AddTo(handle);
        if (added != CKR_OK)
            return log.Fail(added, "OBJECT_AddTemplate Error ");
        session->sessionObjects.Add(handle);
        return CKR_OK;
    }

    EccKeyData key;
    key.isPrivate = true;
    key.curve = curve;
    key.privateValue = SecretBytes(t.Bytes(CKA_VALUE), valueLength);
    // The flags follow the public key's pattern: 0x82, or 0xC2 when 0x40 is added for a modifiable
    // key.
    return StoreTokenEcKey(
        handle, t, key, flags.modifiable ? 0xC2 : 0x82, flags.Usage(), lengths.privateValue, log, phObject);
}

// Generates a token key pair on the card. Both templates are checked first, then both files are
// created, the card fills them, the public point is read back, and objects and directory entries
// are made. The session is not used, and CKA_TOKEN is not consulted: both objects are made as
// token objects.
CK_RV Tarn5LyxToken::GenerateEccKeyPair(CK_SESSION_OBJECT*, const CK_ATTRIBUTE* publicTemplate, CK_ULONG publicCount,
    const CK_ATTRIBUTE* privateTemplate, CK_ULONG privateCount, CK_OBJECT_HANDLE* phPublicKey,
    CK_OBJECT_HANDLE* phPrivateKey)
{
    const TokenKeyLog log(m_card, "Tarn5LyxToken::GenerateEccKeyPair() Exit - ERROR: ");
    const KeyTemplate pub(publicTemplate, publicCount), pri(privateTemplate, privateCount);
    // The point results from the generation, so a template may not supply it.
    if (pub.AnyGiven({CKA_KEY_GEN_MECHANISM, CKA_LOCAL, CKA_EC_POINT}))
        return log.Fail(CKR_ATTRIBUTE_READ_ONLY, "Public Key Attribute Read Only ");
    const PublicKeyFlags publicFlags = PublicKeyFlags::From(pub);
    if (!publicFlags.encrypt && !publicFlags.verify)
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "Key cant be used for verification or encryption");
    if (pub.Bool(CKA_PRIVATE, false))
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "Public Key is a public object");
    if (!pub.Given(CKA_EC_PARAMS))
        return log.Fail(CKR_TEMPLATE_INCOMPLETE, "No EC parameter supplied ");
    if (pub.Length(CKA_ID) > kMaxIdLength || pub.Length(CKA_LABEL) > kMaxIdLength)
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "public key Id/Label > 64 ");
    // The curve comes from the public template alone. The private template may not name one, so
    // the two halves cannot disagree.
    if (pri.AnyGiven(
            {CKA_KEY_GEN_MECHANISM, CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE, CKA_LOCAL, CKA_EC_PARAMS, CKA_VALUE}))
        return log.Fail(CKR_ATTRIBUTE_READ_ONLY, "Private Key Attribute Read Only ");
    const PrivateKeyFlags privateFlags = PrivateKeyFlags::From(pri);
    if (!privateFlags.decrypt && !privateFlags.sign)
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "Key can't sign or decrypt ");
    if (!privateFlags.isPrivate || !privateFlags.sensitive || privateFlags.extractable)
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "Private Key should be private, sensitive and non-extractable ");
    if (pri.Length(CKA_ID) > kMaxIdLength || pri.Length(CKA_LABEL) > kMaxIdLength)
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "private key Id/Label > 64 ");
    KeyNames publicNames = NamesOf(pub), privateNames = NamesOf(pri);
    PairLabels(&publicNames, &privateNames);
    const uint8_t curve = GetCurveIndicator(pub.Bytes(CKA_EC_PARAMS), pub.Length(CKA_EC_PARAMS));
    if (curve == 0)
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "Curve Name is invalid");
    const CurveLengths lengths = LengthsOf(curve);

    PairKey publicKey, privateKey;
    publicKey.type = kEcPublicKey;
    privateKey.type = kEcPrivateKey;
    publicKey.record
        = CreateAsymmetricKeyObject(kEcPublicKey, lengths.point, &publicKey.fileId, &publicKey.directoryId);
    // The private file is not attempted when the public one failed, and a 0 in either record leads
    // to the shared exit below.
    privateKey.record = publicKey.record == 0
        ? 0
        : CreateAsymmetricKeyObject(kEcPrivateKey, lengths.privateValue, &privateKey.fileId, &privateKey.directoryId);
    // The lambda captures the two PairKey structures by reference, so each exit sees the files and
    // handles that exist at that moment.
    const auto abandon
        = [&](CK_RV rv) { return AbandonTokenKeyPair(publicKey, privateKey, false, phPublicKey, phPrivateKey, rv); };
    if (publicKey.record == 0 || privateKey.record == 0)
        return abandon(log.Fail(CKR_DEVICE_MEMORY, "No more memory"));
    if (!GenerateEccKeyPair(publicKey.fileId, privateKey.fileId, curve)) {
        char line[64];
        // The status word is logged before the cleanup, whose own card commands could replace it.
        // The text takes 40 characters and the number 8, which fits the buffer.
        std::snprintf(line, sizeof line, "Tarn5LyxToken::GenerateEccKeyPair() SW: %08X", m_card->LastStatusWord());
        m_card->Log(line);
        return abandon(log.Fail(CKR_DEVICE_ERROR, "GenerateKeyPair Error "));
    }
    EccKeyData key;
    // The host has not seen the generated point, so it is read from the public key file.
    // ReadEccKeyRecord returns it uncompressed, the form used for CKA_EC_POINT and the private
    // object's partner content.
    if (!ReadEccKeyRecord(publicKey.fileId, &key))
        return abandon(log.Fail(CKR_DEVICE_ERROR, "ReadEccKeyRecord Error "));

    AttributeSet p;
    AddKeyHeader(&p, CKO_PUBLIC_KEY, CKK_EC, true, publicNames, true);
    p.Bytes(CKA_KEY_ID, &publicKey.record, 1);
    publicFlags.AddTo(&p);
    p.Bool(CKA_PRIVATE, false);
    p.Bool(CKA_TRUSTED, false);
    const DataObjectType pointAttribute = TokenObjectAttributes::EcPointAttribute(key.point.data(), key.point.size());
    p.Bytes(CKA_EC_POINT, pointAttribute.Data(), pointAttribute.Length());
    p.Copy(CKA_EC_PARAMS, pub);
    CK_RV rv = OBJECT_Create(p.Data(), p.Count(), &publicKey.handle);
    if (rv != CKR_OK)
        return abandon(log.Fail(rv, "Pub OBJECT_Create Error "));
    AttributeSet q;
    AddKeyHeader(&q, CKO_PRIVATE_KEY, CKK_EC, true, privateNames, true);
    q.Bool(CKA_PRIVATE, privateFlags.isPrivate);
    q.Bytes(CKA_KEY_ID, &privateKey.record, 1);
    privateFlags.AddTo(&q);
    q.Copy(CKA_EC_PARAMS, pub);
    rv = OBJECT_Create(q.Data(), q.Count(), &privateKey.handle);
    if (rv != CKR_OK)
        return abandon(log.Fail(rv, "Pri OBJECT_Create Error "));
    // What a later load finds for the private key: its partner's point.
    if (CK_OBJECT* made = gCryptokiObjectMaps.GetObject(privateKey.handle))
        made->partnerContent.assign(key.point.data(), key.point.data() + key.point.size());

    TokenKeyClass publicEntry(m_card), privateEntry(m_card);
    FillKeyRecord(&publicEntry, publicNames, publicKey.fileId, 0, publicFlags.modifiable ? 0x51 : 0x11,
        publicFlags.Usage(), false);
    FillKeyRecord(&privateEntry, privateNames, privateKey.fileId, 0, privateFlags.modifiable ? 0xD7 : 0x97,
        privateFlags.Usage(), true);
    // Both directory entries take the parameters from the public template, the only one allowed to
    // carry them.
    for (TokenKeyClass* entry : {&publicEntry, &privateEntry})
        entry->ecParameters.Assign(pub.Length(CKA_EC_PARAMS), pub.Bytes(CKA_EC_PARAMS));
    return StoreTokenKeyPair(publicKey, publicEntry, privateKey, privateEntry, log, phPublicKey, phPrivateKey);
}

// Reads length bytes of a private value over secure messaging, starting after the five header
// bytes. The file id is 0x62 followed by the record number, so record 3 is file 6203. Any result
// of SM_GetKey other than 1 is reported as 0, and the output must then not be used.
int Tarn5LyxToken::GetPrivateKey(uint8_t record, size_t length, uint8_t* output)
{
    const uint8_t fid[] = {0x62, record};
    if (!m_card->SelectFile(fid, nullptr))
        return 0;
    return m_card->SM_GetKey(static_cast<uint16_t>(kHeaderLength), length, output) == 1 ? 1 : 0;
}
