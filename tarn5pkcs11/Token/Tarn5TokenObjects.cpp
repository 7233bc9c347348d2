// Certificate, data and secret-key objects from a caller's template: in memory for a session object, on the
// card (a directory record and a file of their own) for a token object.
#include "Card/Tarn5.h"
#include "Store/KeyValueProtection.h"
#include "Store/ModuleLog.h"
#include "Store/ObjectAttributes.h"
#include "Store/SecretKeyTemplate.h"
#include "Store/SessionRecord.h"
#include "Store/SlotObjects.h"
#include "Token/Tarn5Token.h"
#include "Token/TokenRecords.h"

#include <memory>
#include <string>

namespace {

// Limit in bytes for the label and the id of a token certificate; session certificates are not
// held to it.
constexpr size_t kMaxTokenIdLength = 64;
constexpr size_t kMaxSecretKeyIdLength = 32;
// The largest length that two bytes can hold.
constexpr size_t kMaxFileLength = 0xFFFF;
// These four values go to the token's methods as object types, so they must stay equal to the
// matching entries of Tarn5Token::ObjectType.
constexpr uint8_t kCertificateType = 1;
constexpr uint8_t kPublicDataType = 8;
constexpr uint8_t kPrivateDataType = 9;
constexpr uint8_t kSecretKeyType = 7;

// Logs the reason and returns the code unchanged, so that a failed check is a single return
// statement.
CK_RV Fail(Tarn5* card, const std::string& prefix, const char* text, CK_RV code)
{
    card->Log((prefix + text).c_str());
    return code;
}

// The new object's handle goes to its session, or to the slot's list of its class.
void Publish(CK_SESSION_OBJECT* session, std::unique_ptr<CK_OBJECT> object, CK_OBJECT_HANDLE* phObject)
{
    *phObject = object->handle;
    // After release() no smart pointer frees the object any more; from here on it is reached
    // through its handle.
    session->sessionObjects.Add(object.release()->handle);
}

// A record number for a new object of the type: a free one, or the first of a grown directory.
int AllocateRecord(Tarn5Token* token, uint8_t type, uint16_t* directoryId, const std::string& prefix)
{
    // Two kinds of failure are kept apart: -1 when the directory cannot be found, 0 when there is
    // no usable record number.
    if (!token->GetExistingObjectDirectoryId(type, directoryId))
        return -1;
    int record = token->GetFreeIndex(*directoryId);
    // A negative index means that the directory is full, and its absolute value is the first
    // record of the next one. With -11 a new directory is created, directoryId receives its id and
    // the record is 11. If the creation fails, the result is 0.
    if (record < 0) {
        if (token->CreateNewObjectDirectory(type, directoryId)) {
            record = -record;
        } else {
            token->Card()->Log((prefix + "Unable to create new object directory").c_str());
            record = 0;
        }
    }
    // The number has to fit one byte, since it becomes the low byte of the file id and the
    // one-byte CKA_KEY_ID; 256 therefore counts as no record.
    return record > 0xFF ? 0 : record;
}

// Writes a certificate or data object: its file (fileId), its record and its in-use bit; the
// in-memory object gets its record number as CKA_KEY_ID.
CK_RV StoreObject(Tarn5Token* token, CK_OBJECT* object, uint8_t type, uint16_t filePrefix,
    TokenCertificateClass& record, const DataObjectType& content, const std::string& prefix)
{
    Tarn5* card = token->Card();
    uint16_t directoryId = 0;
    // The record must hold the label and identifiers before a file or record is written.
    if (!token->GetExistingObjectDirectoryId(type, &directoryId))
        return Fail(card, prefix, "Device Error", CKR_DEVICE_ERROR);
    const uint8_t existing[] = {static_cast<uint8_t>(directoryId >> 8), static_cast<uint8_t>(directoryId)};
    // Checked against the directory that exists now, before AllocateRecord may create another, so
    // an oversized label is refused without a change on the card.
    if (!record.FitsRecord(existing))
        return Fail(card, prefix, "Label or identifiers too long for the record ", CKR_ATTRIBUTE_VALUE_INVALID);
    const int number = AllocateRecord(token, type, &directoryId, prefix);
    if (number < 0)
        return Fail(card, prefix, "Device Error", CKR_DEVICE_ERROR);
    if (number == 0)
        return Fail(card, prefix, "Device Memory - Key ID = 0 ", CKR_DEVICE_MEMORY);
    const auto n = static_cast<uint8_t>(number);
    ObjectBuilder(object).Bytes(CKA_KEY_ID, &n, 1);
    // The prefix has a zero low byte, so the record number fills it: 0x6300 with record 5 gives
    // file 0x6305. Record and file can thus be found from each other.
    const auto fileId = static_cast<uint16_t>(filePrefix | n);
    uint8_t size[2];
    // SetObjectFileSize fills the two size bytes from the content length. The same bytes create
    // the file and later go into the directory record, so the two agree.
    if (!token->SetObjectFileSize(type, content.Length(), size) || !token->CreateObjectFile(type, fileId, size))
        return Fail(card, prefix, "Unable to create new object file ", CKR_DEVICE_MEMORY);
    record.dataFileId[0] = static_cast<uint8_t>(fileId >> 8);
    record.dataFileId[1] = n;
    record.dataLength[0] = size[0];
    record.dataLength[1] = size[1];
    // Built again instead of reusing the earlier bytes, because AllocateRecord may have moved
    // directoryId to a new directory.
    const uint8_t directory[] = {static_cast<uint8_t>(directoryId >> 8), static_cast<uint8_t>(directoryId)};
    if (!record.SaveToCard(directory, n, &content))
        return Fail(card, prefix, "SaveToCard Error ", CKR_DEVICE_ERROR);
    // Data objects are marked in use before their file is activated; certificates after.
    const bool flagsFirst = type != kCertificateType;
    // Exactly one of the two flag updates runs, either here or after the activation, depending on
    // the type.
    if (flagsFirst && !token->UpdateObjectRecords(type, n, true))
        return Fail(card, prefix, "UpdateObjectRecordFlags ", CKR_DEVICE_ERROR);
    if (!token->ActivateObjectFile(fileId))
        return Fail(card, prefix, "ActivateFile Error ", CKR_DEVICE_ERROR);
    if (!flagsFirst && !token->UpdateObjectRecords(type, n, true))
        return Fail(card, prefix, "UpdateObjectRecords ", CKR_DEVICE_ERROR);
    return CKR_OK;
}

// The token object joins its slot's list; the class loads again at the next search.
void PublishTokenObject(Tarn5Token* token, std::unique_ptr<CK_OBJECT> object, int list, CK_OBJECT_HANDLE* phObject)
{
    CTokenInfo* slot = token->Card()->Slot();
    *phObject = object->handle;
    // The list takes over the handle and the smart pointer lets go, so this must come after the
    // last step that can fail.
    SlotObjectList(slot->slotID, list).Add(object.release()->handle);
    MarkForReload(*slot, list, kReloadOwnChange);
    token->UpdateTokenMemoryChangeCounter();
}

} // namespace

CK_RV Tarn5Token::CreateCertificateObject(
    CK_SESSION_OBJECT* session, const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_OBJECT_HANDLE* phObject)
{
    const std::string prefix = "Tarn5Token::CreateCertificateObject() Exit - ERROR: ";
    m_card->Log("Tarn5Token::CreateCertificateObject() - Enter");
    const TemplateView view(pTemplate, count);
    // These four values make up the certificate's file on the card, but session objects must
    // supply them as well.
    if (!view.Given(CKA_SUBJECT) || !view.Given(CKA_SERIAL_NUMBER) || !view.Given(CKA_VALUE) || !view.Given(CKA_ISSUER))
        return Fail(m_card, prefix, "Attribute missing ", CKR_TEMPLATE_INCOMPLETE);
    // A template without CKA_PRIVATE passes as public; only an explicit true is refused.
    if (view.Bool(CKA_PRIVATE, false))
        return Fail(m_card, prefix, "Certificate are public objects", CKR_ATTRIBUTE_VALUE_INVALID);
    const bool token = view.Bool(CKA_TOKEN, false);
    const bool modifiable = view.Bool(CKA_MODIFIABLE, true);
    const DataObjectType label = view.Value(CKA_LABEL);
    const DataObjectType id = view.Value(CKA_ID);
    const DataObjectType application = view.Value(CKA_APPLICATION);
    const DataObjectType value = view.Value(CKA_VALUE);
    const DataObjectType issuer = view.Value(CKA_ISSUER);
    const DataObjectType serial = view.Value(CKA_SERIAL_NUMBER);
    const DataObjectType subject = view.Value(CKA_SUBJECT);
    // The limit comes from the card's record, so a session certificate may have a longer id or
    // label.
    if (token && (id.Length() > kMaxTokenIdLength || label.Length() > kMaxTokenIdLength))
        return Fail(m_card, prefix, "Id/Label > 64 ", CKR_ATTRIBUTE_VALUE_INVALID);
    // The blob holds four 2-byte lengths and must fit a file's 2-byte size.
    const size_t blobLength = value.Length() + issuer.Length() + serial.Length() + subject.Length() + 8;
    if (token && blobLength > kMaxFileLength)
        return Fail(m_card, prefix, "Device Memory - dataLength > 0xFFFF ", CKR_DEVICE_MEMORY);

    // The smart pointer owns the object until it is published, so each early return below also
    // frees it.
    auto object = std::make_unique<CK_OBJECT>();
    ObjectBuilder(object.get())
        .Bool(CKA_TOKEN, token)
        .Ulong(CKA_CLASS, CKO_CERTIFICATE)
        .Bytes(CKA_LABEL, label)
        .Bytes(CKA_ID, id)
        .Bytes(CKA_APPLICATION, application)
        .Bool(CKA_PRIVATE, false)
        .Bool(CKA_MODIFIABLE, modifiable)
        .Bytes(CKA_VALUE, value)
        .Bytes(CKA_ISSUER, issuer)
        .Bytes(CKA_SERIAL_NUMBER, serial)
        .Bytes(CKA_SUBJECT, subject);
    // Registration comes before publishing, which hands out the object's handle.
    gCryptokiObjectMaps.AddObject(object.get());
    if (!token) {
        Publish(session, std::move(object), phObject);
        m_card->Log("Tarn5Token::CreateCertificateObject() Exit - OK: Session Object ");
        return CKR_OK;
    }
    DataObjectType blob;
    // The order value, issuer, serial, subject is part of the file's layout and has to match the
    // code that splits the blob again.
    if (!TokenCertificateClass::MergeCertificateData(&blob, value, issuer, serial, subject))
        return Fail(m_card, prefix, "Device Memory - MergeCertificateData ", CKR_DEVICE_MEMORY);
    TokenCertificateClass record(m_card);
    record.label = label;
    record.objectFlags[0] = 0x06;
    // Bit 0x40 marks a modifiable object. Bit 0x80, which data objects use for private ones, stays
    // clear because private certificates were refused above.
    record.objectFlags[1] = modifiable ? 0x40 : 0x00;
    record.id = id;
    record.application = application;
    // The certificate's content goes to file 63nn, where nn is the record number.
    const CK_RV stored = StoreObject(this, object.get(), kCertificateType, 0x6300, record, blob, prefix);
    // On failure the object is freed on return and the caller's handle is left unwritten.
    if (stored != CKR_OK)
        return stored;
    PublishTokenObject(this, std::move(object), kCertificateList, phObject);
    m_card->Log("Tarn5Token::CreateCertificateObject() Exit - OK");
    return CKR_OK;
}

CK_RV Tarn5Token::CreateDataObject(
    CK_SESSION_OBJECT* session, const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_OBJECT_HANDLE* phObject)
{
    const std::string prefix = "Tarn5Token::C_CreateDataObject() Exit - ERROR: ";
    m_card->Log("Tarn5Token::CreateDataObject() - Enter");
    const TemplateView view(pTemplate, count);
    // Label and application are optional; the value and the object id are required for session
    // objects too.
    if (!view.Given(CKA_VALUE) || !view.Given(CKA_OBJECT_ID))
        return Fail(
            m_card, "", "Tarn5Token::CreateDataObject() Exit - ERROR: Attribute missing ", CKR_TEMPLATE_INCOMPLETE);
    const bool token = view.Bool(CKA_TOKEN, false);
    const bool isPrivate = view.Bool(CKA_PRIVATE, false);
    const bool modifiable = view.Bool(CKA_MODIFIABLE, true);
    const DataObjectType label = view.Value(CKA_LABEL);
    const DataObjectType application = view.Value(CKA_APPLICATION);
    const DataObjectType objectId = view.Value(CKA_OBJECT_ID);
    const DataObjectType value = view.Value(CKA_VALUE);
    // The record and the file keep the length in two bytes.
    if (token && value.Length() > kMaxFileLength)
        return Fail(m_card, prefix, "Device Memory - dataLength > 0xFFFF ", CKR_DEVICE_MEMORY);

    auto object = std::make_unique<CK_OBJECT>();
    ObjectBuilder(object.get())
        .Bool(CKA_TOKEN, token)
        .Ulong(CKA_CLASS, CKO_DATA)
        .Bytes(CKA_LABEL, label)
        .Bytes(CKA_APPLICATION, application)
        .Bytes(CKA_OBJECT_ID, objectId)
        .Bool(CKA_PRIVATE, isPrivate)
        .Bool(CKA_MODIFIABLE, modifiable)
        .Bytes(CKA_VALUE, value);
    // From here the session and token paths part: a session object is finished once it is
    // registered and published, without any write to the card.
    gCryptokiObjectMaps.AddObject(object.get());
    if (!token) {
        Publish(session, std::move(object), phObject);
        m_card->Log("Tarn5Token::CreateDataObject() Exit - OK: Session Object ");
        return CKR_OK;
    }
    TokenCertificateClass record(m_card);
    record.label = label;
    record.objectFlags[0] = 0x06;
    // A private, modifiable object gets 0x80 | 0x40 = 0xC0; a public one that cannot be modified
    // gets 0x00.
    record.objectFlags[1] = static_cast<uint8_t>((isPrivate ? 0x80 : 0x00) | (modifiable ? 0x40 : 0x00));
    // The record has a single identifier field; for a data object it holds CKA_OBJECT_ID, where a
    // certificate keeps CKA_ID.
    record.id = objectId;
    record.application = application;
    // isPrivate decides the type, the file prefix and the list together: type 9, file 66nn and the
    // private list, or type 8, file 65nn and the public list. These three choices must stay in
    // step, or the object would be stored as one kind and listed as the other.
    const uint8_t type = isPrivate ? kPrivateDataType : kPublicDataType;
    const CK_RV stored = StoreObject(this, object.get(), type, isPrivate ? 0x6600 : 0x6500, record, value, prefix);
    if (stored != CKR_OK)
        return stored;
    PublishTokenObject(this, std::move(object), isPrivate ? kPrivateDataList : kPublicDataList, phObject);
    m_card->Log("Tarn5Token::C_CreateDataObject() Exit - OK");
    return CKR_OK;
}

CK_RV Tarn5Token::CreateSecretKeyObject(
    CK_SESSION_OBJECT* session, const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_OBJECT_HANDLE* phObject)
{
    const std::string prefix = "Tarn5Token::CreateSecretKeyObject() Exit - ERROR: ";
    m_card->Log("Tarn5Token::CreateSecretKeyObject() - Enter");
    const TemplateView view(pTemplate, count);
    // The library sets these attributes itself, so their mere presence is refused, whatever value
    // they carry.
    for (const CK_ATTRIBUTE_TYPE type : {CKA_LOCAL, CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE, CKA_KEY_GEN_MECHANISM})
        if (view.Given(type))
            return Fail(m_card, prefix, "Attribute Read Only ", CKR_ATTRIBUTE_READ_ONLY);
    CK_KEY_TYPE keyType = CKK_RSA;
    // Without a usable CKA_KEY_TYPE the type stays CKK_RSA, which is not a secret-key type. Such a
    // template therefore ends in CKR_ATTRIBUTE_TYPE_INVALID at one of the two type checks below.
    if (!view.Fixed(CKA_KEY_TYPE, &keyType, sizeof keyType)) {
        m_card->Log("Tarn5Token::CreateSecretKeyObject() - CKA_KEY_TYPE not supplied, getting "
                    "CK_UNAVAILABLE_INFORMATION instead");
        keyType = CKK_RSA;
    }
    // This rule belongs to the token mode, so a type that one mode accepts may be refused by
    // another. The list of known types below applies on top of it in every mode.
    if (!IsKeyTypeValid(keyType))
        return Fail(m_card, prefix, "Supplied Key Algorithm not supported ", CKR_ATTRIBUTE_TYPE_INVALID);
    const DataObjectType value = view.Value(CKA_VALUE);
    const bool known = keyType == CKK_DES || keyType == CKK_DES2 || keyType == CKK_DES3 || keyType == CKK_AES;
    const bool lengthValid = SecretKeyLengthValid(keyType, value.Length());
    // The type is judged before the length, so an unknown type reports a type error even when its
    // length is wrong as well.
    if (!known)
        return Fail(m_card, prefix, "Save To Token: CK_TRUE, supplied Key Algorithm not supported ",
            CKR_ATTRIBUTE_TYPE_INVALID);
    if (!lengthValid)
        return Fail(m_card, prefix, "Supplied Key Algorithm does not match Key length ", CKR_ATTRIBUTE_VALUE_INVALID);
    const bool token = view.Bool(CKA_TOKEN, false);
    // The defaults describe a key that passes the token rules below: not extractable, sensitive
    // and private. A template has to ask for anything else.
    const bool extractable = view.Bool(CKA_EXTRACTABLE, false);
    const bool sensitive = view.Bool(CKA_SENSITIVE, true);
    const bool isPrivate = view.Bool(CKA_PRIVATE, true);
    const bool modifiable = view.Bool(CKA_MODIFIABLE, true);
    const bool encrypt = view.Bool(CKA_ENCRYPT, true), decrypt = view.Bool(CKA_DECRYPT, true);
    const bool sign = view.Bool(CKA_SIGN, false), verify = view.Bool(CKA_VERIFY, false);
    const bool wrap = view.Bool(CKA_WRAP, true), unwrap = view.Bool(CKA_UNWRAP, true);
    const bool derive = view.Bool(CKA_DERIVE, true);
    // Five of the seven uses default to true. The check therefore fails only for a template that
    // switches off encrypt, decrypt, wrap, unwrap and derive and asks for neither sign nor verify.
    if (!(encrypt || decrypt || sign || verify || wrap || unwrap || derive))
        return Fail(m_card, prefix, "Key cant be used for crypto operation", CKR_ATTRIBUTE_VALUE_INVALID);
    // This holds for session keys as well as token keys.
    if (!isPrivate)
        return Fail(m_card, "", "Tarn5Token::CreateSecretKeyObject Exit - ERROR: Secret Key should be private",
            CKR_ATTRIBUTE_VALUE_INVALID);
    const DataObjectType label = view.Value(CKA_LABEL);
    const DataObjectType id = view.Value(CKA_ID);
    // A session key may be extractable or not sensitive; a key that goes to the card may be
    // neither.
    if (token && (extractable || !sensitive))
        return Fail(
            m_card, prefix, "Token Secret Keys are Sensitive and Non-Extractable ", CKR_ATTRIBUTE_VALUE_INVALID);
    // Half the limit of certificates, and again for token keys only.
    if (token && (id.Length() > kMaxSecretKeyIdLength || label.Length() > kMaxSecretKeyIdLength))
        return Fail(m_card, prefix, "Id/Label > 32 ", CKR_ATTRIBUTE_VALUE_INVALID);

    // The attributes are gathered before anything is stored, because StoreSecretKey builds the
    // directory record from the finished object and not from the caller's template.
    SecretKeyTemplate attributes;
    attributes.token = token;
    attributes.isPrivate = isPrivate;
    attributes.modifiable = modifiable;
    attributes.sensitive = sensitive;
    attributes.extractable = extractable;
    attributes.encrypt = encrypt;
    attributes.decrypt = decrypt;
    attributes.sign = sign;
    attributes.verify = verify;
    attributes.wrap = wrap;
    attributes.unwrap = unwrap;
    attributes.derive = derive;
    attributes.label = label;
    attributes.id = id;
    std::unique_ptr<CK_OBJECT> object = attributes.NewObject(keyType, value.Length(), false, sensitive, !extractable);
    const char* reason = "";
    // Ownership of the object moves into the call, which frees it on failure. The empty braces
    // select the default exit texts, and reason is set on each failure path, so it can be logged
    // below.
    const CK_RV stored
        = StoreSecretKey(session, std::move(object), keyType, value.Data(), value.Length(), phObject, {}, &reason);
    if (stored != CKR_OK)
        return Fail(m_card, prefix, reason, stored);
    m_card->Log("Tarn5Token::CreateSecretKeyObject() Exit - OK");
    return CKR_OK;
}

namespace {

// The flag byte of a secret key's directory record, from the key's own attributes.
uint8_t SecretKeyFlags(const CK_OBJECT& object)
{
    // A private, modifiable, sensitive key gives 0x80 | 0x40 | 0x02 = 0xC2; if it was also always
    // sensitive and never extractable, the result is 0xC7. A missing CKA_PRIVATE or CKA_MODIFIABLE
    // counts as true, the other attributes as false.
    return static_cast<uint8_t>((ObjectBool(&object, CKA_PRIVATE, true) ? 0x80 : 0)
        | (ObjectBool(&object, CKA_MODIFIABLE, true) ? 0x40 : 0) | (ObjectBool(&object, CKA_LOCAL, false) ? 0x10 : 0)
        | (ObjectBool(&object, CKA_EXTRACTABLE, false) ? 0x08 : 0)
        | (ObjectBool(&object, CKA_NEVER_EXTRACTABLE, false) ? 0x04 : 0)
        | (ObjectBool(&object, CKA_SENSITIVE, false) ? 0x02 : 0)
        | (ObjectBool(&object, CKA_ALWAYS_SENSITIVE, false) ? 0x01 : 0));
}

} // namespace

CK_RV Tarn5Token::StoreSecretKey(CK_SESSION_OBJECT* session, std::unique_ptr<CK_OBJECT> object, CK_KEY_TYPE keyType,
    const uint8_t* value, size_t length, CK_OBJECT_HANDLE* phKey, const SecretKeyStoreTexts& texts, const char** reason)
{
    // The session is used on this branch alone; a token key takes nothing from it.
    if (!ObjectBool(object.get(), CKA_TOKEN, false)) {
        // The value is kept only in its protected form.
        const SecretBytes protectedValue = KeyValueProtection::Protect(session->protectionKey, value, length);
        // An empty result means that the protection failed. The key is then refused, so the plain
        // value does not end up in the object.
        if (protectedValue.empty()) {
            *reason = texts.sessionAdd;
            return CKR_FUNCTION_FAILED;
        }
        ObjectBuilder(object.get()).Bytes(CKA_VALUE, protectedValue.data(), protectedValue.size());
        Publish(session, std::move(object), phKey);
        return CKR_OK;
    }
    uint8_t algorithm = 0xFF;
    // The value is written first because the card record it lands in supplies the number for
    // everything that follows: CKA_KEY_ID, the directory record and the in-use bit.
    const int index = WriteKeyRecord(keyType, &algorithm, value, length);
    // Zero or less means that nothing was written, and a number above 255 would not fit the
    // one-byte index.
    if (index <= 0 || index > 0xFF) {
        *reason = texts.noSpace;
        return CKR_DEVICE_MEMORY;
    }
    const auto n = static_cast<uint8_t>(index);
    ObjectBuilder(object.get()).Bytes(CKA_KEY_ID, &n, 1);
    const CK_OBJECT& key = *object;
    TokenSecretKeyClass record(m_card);
    record.label = ObjectBytes(&key, CKA_LABEL);
    record.objectFlags[0] = 0x06;
    record.objectFlags[1] = SecretKeyFlags(key);
    record.id = ObjectBytes(&key, CKA_ID);
    record.usage[0] = 0x06;
    // A key for encrypt, decrypt, wrap and unwrap gives 0x80 | 0x40 | 0x08 | 0x04 = 0xCC. Derive
    // does not fit in this byte and takes the top bit of the next one. A missing attribute counts
    // as not allowed.
    record.usage[1] = static_cast<uint8_t>((ObjectBool(&key, CKA_ENCRYPT, false) ? 0x80 : 0)
        | (ObjectBool(&key, CKA_DECRYPT, false) ? 0x40 : 0) | (ObjectBool(&key, CKA_SIGN, false) ? 0x20 : 0)
        | (ObjectBool(&key, CKA_WRAP, false) ? 0x08 : 0) | (ObjectBool(&key, CKA_UNWRAP, false) ? 0x04 : 0)
        | (ObjectBool(&key, CKA_VERIFY, false) ? 0x02 : 0));
    record.usage[2] = ObjectBool(&key, CKA_DERIVE, false) ? 0x80 : 0x00;
    record.algorithm[0] = algorithm;
    // All secret keys share file 6401, so the file id alone does not identify a key; keyIndex
    // names its record in that file.
    record.keyFileId[0] = 0x64;
    record.keyFileId[1] = 0x01;
    record.keyIndex = n;
    // Secret keys have one fixed directory, and the directory record has the same number as the
    // key record, so no search for a free index is needed here.
    const uint8_t directory[] = {0x51, 0x54};
    const bool saved = record.SaveToCard(directory, n) == 1;
    // When the save fails the flags are not touched, and the saved variable then tells which of
    // the two steps to report.
    if (!saved || !UpdateObjectRecords(kSecretKeyType, n, true)) {
        *reason = saved ? texts.flags : texts.save;
        // Nothing of the key stays on the card: its value, its record and its in-use bit go again.
        EraseKeyRecord(n);
        if (saved)
            TokenKeyClass(m_card).ClearRecord(n, directory);
        // The bit is cleared even though setting it may have failed, since a failed update does
        // not prove that the card was left unchanged. The result is ignored because the call
        // reports an error anyway.
        UpdateObjectRecords(kSecretKeyType, n, false);
        return CKR_DEVICE_ERROR;
    }
    // The key is listed last, when its value, record and bit are all on the card, so a search
    // cannot meet a half-stored key through the list.
    PublishTokenObject(this, std::move(object), kSecretKeyList, phKey);
    return CKR_OK;
}
