// RSA key objects: made from a template (session or token keys), generated on the card, and the
// objects of RSA keys found on the card.
#include "Base/Debug.h"
#include "Base/RsaKeyData.h"
#include "Card/Tarn5.h"
#include "KyvPkcs11.h"
#include "Store/KeyTemplate.h"
#include "Store/KeyValueProtection.h"
#include "Store/ModuleLog.h"
#include "Store/Object.h"
#include "Store/OpenSsl.h"
#include "Store/SessionRecord.h"
#include "Token/Tarn5Token.h"
#include "Token/TokenKeyHelpers.h"
#include "Token/TokenRecords.h"

#include <cstring>
#include <string>

namespace {

// Longest CKA_ID and CKA_LABEL, in bytes, accepted for a token key. Session keys are not held to
// it.
constexpr size_t kMaxTokenIdLength = 64;

// The low 8 bytes of an exponent given big-endian, right-aligned; false when it is longer.
bool ExponentBytes(const uint8_t* exponent, size_t length, uint8_t* out8)
{
    // Clearing all 8 bytes first gives the leading zeros: 01 00 01 becomes 00 00 00 00 00 01 00
    // 01. An absent exponent, of length 0, succeeds and leaves eight zeros.
    std::memset(out8, 0, 8);
    if (length > 8)
        return false;
    if (length != 0)
        std::memcpy(out8 + 8 - length, exponent, length);
    return true;
}

// A big-endian value right-aligned in a field of the given length (length <= field).
SecretBytes RightAligned(const uint8_t* value, size_t length, size_t field)
{
    // A 255-byte value in a 256-byte field lands at offset 1. A length above the field would wrap
    // the offset, so the caller has to rule that out first.
    SecretBytes out{Bytes(field)};
    std::memcpy(out.data() + field - length, value, length);
    return out;
}

// The first attributes of a key found on the card: token, class, names, record, private, modifiable.
void AddLoadedKeyHead(AttributeSet* a, CK_OBJECT_CLASS objectClass, const TokenKeyClass& record)
{
    // The second flag byte carries the attribute bits, of which 0x80 is private and 0x40
    // modifiable. The creating methods store the same bits through FillKeyRecord, so both sides
    // must change together.
    const uint8_t flags = record.objectFlags[1];
    a->Bool(CKA_TOKEN, true);
    a->Ulong(CKA_CLASS, objectClass);
    a->Bytes(CKA_LABEL, record.label.Data(), record.label.Length());
    a->Bytes(CKA_ID, record.id.Data(), record.id.Length());
    a->Bytes(CKA_KEY_ID, &record.recordNumber, 1);
    a->Bool(CKA_PRIVATE, flags & 0x80);
    a->Bool(CKA_MODIFIABLE, flags & 0x40);
}

// The last ones of an RSA key found on the card.
void AddLoadedRsaTail(AttributeSet* a, const TokenKeyClass& record, const std::basic_string<uint8_t>& exponent,
    const SecretBytes& modulus)
{
    a->Ulong(CKA_KEY_GEN_MECHANISM, CKM_RSA_PKCS_KEY_PAIR_GEN);
    a->Ulong(CKA_KEY_TYPE, CKK_RSA);
    // The length is stored in bits, high byte first: 08 00 gives 2048.
    a->Ulong(CKA_MODULUS_BITS, static_cast<CK_ULONG>(record.keyLength[0] << 8 | record.keyLength[1]));
    a->Bytes(CKA_PUBLIC_EXPONENT, exponent.data(), exponent.size());
    a->Bytes(CKA_MODULUS, modulus.data(), modulus.size());
}

} // namespace

// Checks the whole template before anything is created, then makes the host object, which is all a
// session key needs. A token key goes on to get a card file, its contents, activation and finally
// a directory record. From the moment the file exists, a failure leaves through the abandon
// lambda, which passes on the handle and the ids to be undone.
CK_RV Tarn5Token::CreateRsaPublicKeyObject(
    CK_SESSION_OBJECT* session, const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_OBJECT_HANDLE* phObject)
{
    const TokenKeyLog log(m_card, "Tarn5Token::CreateRsaPublicKeyObject() Exit - ERROR: ");
    m_card->Log("Tarn5Token::CreateRsaPublicKeyObject() - Enter");
    const KeyTemplate t(pTemplate, count);
    // These values are computed here or by AddKeyHeader, so a template may not supply them.
    if (t.AnyGiven({CKA_MODULUS_BITS, CKA_LOCAL, CKA_KEY_GEN_MECHANISM}))
        return log.Fail(CKR_ATTRIBUTE_READ_ONLY, "Public Key Attribute Read Only ");
    if (!t.Given(CKA_MODULUS) || !t.Given(CKA_PUBLIC_EXPONENT))
        return log.Fail(CKR_TEMPLATE_INCOMPLETE, "Attribute missing ");
    const size_t k = t.Length(CKA_MODULUS);
    if (!IsPukSizeValid(k))
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "Key len invalid");
    const PublicKeyFlags flags = PublicKeyFlags::From(t);
    const bool token = t.Bool(CKA_TOKEN, false);
    // The flags default to true, so this fires only when a template turns off all three. Wrapping
    // alone is not enough to accept the key.
    if (!flags.encrypt && !flags.verify && !flags.verifyRecover)
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "Key cant be used for verification or encryption ");
    if (t.Bool(CKA_PRIVATE, false))
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "Private CK_TRUE, public key is a public object");
    if (token && (t.Length(CKA_ID) > kMaxTokenIdLength || t.Length(CKA_LABEL) > kMaxTokenIdLength))
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "key Id/Label > 64 ");
    // The key file holds the exponent in 16 bytes.
    if (token && t.Length(CKA_PUBLIC_EXPONENT) > sizeof(RsaKeyData::exponent))
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "Exponent Length > 16 ");

    AttributeSet a;
    AddKeyHeader(&a, CKO_PUBLIC_KEY, CKK_RSA, token, NamesOf(t), false);
    a.Bool(CKA_PRIVATE, false);
    flags.AddTo(&a);
    a.Copy(CKA_MODULUS, t);
    a.Copy(CKA_PUBLIC_EXPONENT, t);
    // The modulus length k is in bytes, so 256 gives 2048 bits.
    a.Ulong(CKA_MODULUS_BITS, 8 * k);
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    if (OBJECT_Create(a.Data(), a.Count(), &handle) != CKR_OK)
        return log.Fail(CKR_DEVICE_ERROR, "OBJECT_Create Failed ");
    *phObject = handle;
    // A session key is finished here: no card file is made, and its handle goes on the session's
    // own list.
    if (!token) {
        session->sessionObjects.Add(handle);
        m_card->Log("Tarn5Token::CreateRsaPublicKeyObject() Exit - OK: Session Public key ");
        return CKR_OK;
    }

    uint16_t fileId = 0, directoryId = 0;
    // Object type 2 is the public key, here and in the directory lookups. The call fills in both
    // ids and returns the record number, where 0 means failure.
    const uint8_t record = CreateAsymmetricKeyObject(2, k, &fileId, &directoryId);
    // No file exists yet, so the ids are passed as zeros and only the handle and the caller's
    // output are left to deal with.
    if (record == 0)
        return AbandonTokenKey(handle, 0, 0, 0, 0, phObject, log.Fail(CKR_DEVICE_MEMORY, "No more memory"));
    auto abandon = [&](CK_RV rv) { return AbandonTokenKey(handle, fileId, 2, 0, directoryId, phObject, rv); };
    const CK_RV added = AddKeyId(handle, record);
    if (added != CKR_OK)
        return abandon(log.Fail(added, "OBJECT_AddTemplate Error "));
    // Failing to get the private key directory ends the creation, whereas finding no partner in it
    // is normal and is stored as file id 0.
    uint16_t privateDirectory = 0, partner = 0;
    if (!GetExistingObjectDirectoryId(3, &privateDirectory))
        return abandon(log.Fail(CKR_DEVICE_ERROR, "Device Error"));
    // Only a key that names itself can be this key's partner: an empty CKA_ID names none.
    if (t.Length(CKA_ID) == 0 || !FindMatchingKeyId(privateDirectory, t.Bytes(CKA_ID), t.Length(CKA_ID), &partner))
        partner = 0;

    RsaKeyData key;
    // The header holds the kind of key, the modulus length in units of 16 bytes and the partner's
    // file id, high byte first. With k = 256 and partner 0x1234, bytes 1 to 3 are 10 12 34 in hex.
    key.header[0] = RsaKeyData::kPublicKey;
    key.header[1] = static_cast<uint8_t>(k / 16);
    key.header[2] = static_cast<uint8_t>(partner >> 8);
    key.header[3] = static_cast<uint8_t>(partner);
    const size_t exponentLength = t.Length(CKA_PUBLIC_EXPONENT);
    // The exponent is right-aligned, so three bytes land at offset 13 of 16. The earlier length
    // check for token keys keeps this offset from wrapping.
    std::memcpy(key.exponent + sizeof key.exponent - exponentLength, t.Bytes(CKA_PUBLIC_EXPONENT), exponentLength);
    key.modulus = SecretBytes(t.Bytes(CKA_MODULUS), k);
    if (!WriteRsaKeyRecord(fileId, &key, 0))
        return abandon(log.Fail(CKR_DEVICE_ERROR, "WriteRsaKeyRecord Error "));
    if (!ActivateObjectFile(fileId))
        return abandon(log.Fail(CKR_DEVICE_ERROR, "ActivateFile Error "));
    TokenKeyClass entry(m_card);
    // The record is built and registered only after the key file is written and activated, so a
    // directory entry is not added for a key whose file failed. In the flags, 0x40 is the
    // modifiable bit that AddLoadedKeyHead reads back.
    FillKeyRecord(
        &entry, NamesOf(t), fileId, static_cast<uint16_t>(8 * k), flags.modifiable ? 0x41 : 0x01, flags.Usage(), false);
    const CK_RV registered = RegisterTokenKey(handle, 2, record, directoryId, entry, log);
    if (registered != CKR_OK)
        return abandon(registered);
    m_card->Log("Tarn5Token::CreateRsaPublicKeyObject() Exit - OK: ");
    return CKR_OK;
}

// Follows the same path as the public key, with two additions. A session key's secret values pass
// through the session's buffers and KeyValueProtection before they reach the object. A token key
// is linked both ways with a public key on the card that has the same modulus and exponent, and
// that link has to be undone if a later step fails.
CK_RV Tarn5Token::CreateRsaPrivateKeyObject(
    CK_SESSION_OBJECT* session, const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_OBJECT_HANDLE* phObject)
{
    const TokenKeyLog log(m_card, "Tarn5Token::CreateRsaPrivateKeyObject() Exit - ERROR: ");
    m_card->Log("Tarn5Token::CreateRsaPrivateKeyObject() - Enter");
    const KeyTemplate t(pTemplate, count);
    // The always-sensitive and never-extractable values are derived from the sensitive and
    // extractable flags in PrivateKeyFlags::AddTo, so a template may not set them itself.
    if (t.AnyGiven({CKA_KEY_GEN_MECHANISM, CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE, CKA_LOCAL}))
        return log.Fail(CKR_ATTRIBUTE_READ_ONLY, "Private Key Attributes Read Only ");
    if (!t.Given(CKA_PRIVATE_EXPONENT) || !t.Given(CKA_MODULUS))
        return log.Fail(CKR_TEMPLATE_INCOMPLETE, "Attribute missing ");
    const size_t k = t.Length(CKA_MODULUS);
    const size_t privateLength = t.Length(CKA_PRIVATE_EXPONENT);
    if (!IsPukSizeValid(k))
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "Modulus len invalid ");
    if (privateLength == 0)
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "Private Exponent len invalid ");
    // This also upholds the precondition of RightAligned. The test is on the given length, so a d
    // padded with zeros beyond k bytes is refused too.
    if (privateLength > k)
        return log.Fail(CKR_TEMPLATE_INCONSISTENT, "Private Exponent > Modulus Length ");
    // d is a big integer: without its leading zero bytes it may be shorter than the modulus.
    const SecretBytes privateExponent = RightAligned(t.Bytes(CKA_PRIVATE_EXPONENT), privateLength, k);
    const PrivateKeyFlags flags = PrivateKeyFlags::From(t);
    const bool token = t.Bool(CKA_TOKEN, false);
    if (!flags.sign && !flags.decrypt && !flags.signRecover)
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "Key can't sign or decrypt ");
    if (!flags.isPrivate) {
        m_card->Log("Tarn5Token::CreateRsaPrivateKeyObject Exit - ERROR: Private Key should be private");
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    // The defaults, sensitive and not extractable, pass this test. Only a template that asks for
    // something else is refused, and only for a token key.
    if (token && (flags.extractable || !flags.sensitive))
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "Token Private Keys are Non-Extractable and Sensitive ");
    if (token && (t.Length(CKA_ID) > kMaxTokenIdLength || t.Length(CKA_LABEL) > kMaxTokenIdLength))
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "key Id/Label > 64 ");
    // Filled only for token keys, and read only on the token path further down. The public
    // exponent is optional here: when it is missing, the eight bytes are zero.
    uint8_t exponent8[8];
    if (token && !ExponentBytes(t.Bytes(CKA_PUBLIC_EXPONENT), t.Length(CKA_PUBLIC_EXPONENT), exponent8))
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "Exponent Length > 8 ");
    const size_t half = k / 2;
    // The key counts as a CRT key only if all five parts are exactly half the modulus, for example
    // 128 bytes each for k = 256. One missing or shorter part makes it a plain modulus and
    // exponent key, and the other parts are then ignored.
    bool crt = true;
    for (CK_ATTRIBUTE_TYPE type : {CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT})
        crt = crt && t.Length(type) == half;

    AttributeSet a;
    AddKeyHeader(&a, CKO_PRIVATE_KEY, CKK_RSA, token, NamesOf(t), false);
    a.Bool(CKA_PRIVATE, true);
    flags.AddTo(&a);
    a.Copy(CKA_MODULUS, t);
    a.Copy(CKA_PUBLIC_EXPONENT, t);
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    if (OBJECT_Create(a.Data(), a.Count(), &handle) != CKR_OK)
        return log.Fail(CKR_DEVICE_ERROR, "OBJECT_Create Failed ");
    if (gCryptokiObjectMaps.GetObject(handle) == nullptr)
        return log.Fail(CKR_HOST_MEMORY, "Fail on Get Object ");
    *phObject = handle;

    if (!token) {
        AttributeSet values;
        {
            // The session's key buffers serve as working space. The inner block ends the eraser's
            // lifetime as soon as the values have been collected, before they are added to the
            // object.
            const KeyValueEraser eraser(session, KeyValueProtection::kRsaPrivateKey);
            std::memcpy(session->privateExponent.data(), privateExponent.data(), k);
            session->keyLength = k;
            // A length of 0 marks a key without CRT parts, and the loop below then adds the five
            // attributes with no bytes.
            session->primeLength = crt ? half : 0;
            const auto fields = session->CrtParts();
            const CK_ATTRIBUTE_TYPE types[]
                = {CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT};
            if (crt)
                for (size_t i = 0; i < 5; ++i)
                    std::memcpy(fields[i]->data(), t.Bytes(types[i]), half);
            // The attributes are taken from the same buffers after this call, so the object
            // receives what EncryptKeyValue leaves there. Collecting them earlier would store the
            // plain values.
            KeyValueProtection::EncryptKeyValue(session, KeyValueProtection::kRsaPrivateKey);
            for (size_t i = 0; i < 5; ++i)
                values.Bytes(types[i], fields[i]->data(), session->primeLength);
            values.Bytes(CKA_PRIVATE_EXPONENT, session->privateExponent.data(), k);
        }
        const CK_RV added = values.AddTo(handle);
        if (added != CKR_OK)
            return log.Fail(added, "OBJECT_AddTemplate Error ");
        session->sessionObjects.Add(handle);
        m_card->Log("Tarn5Token::CreateRsaPrivateKeyObject() Exit - OK: Session Private key ");
        return CKR_OK;
    }

    // The partner is looked up by key value, not by CKA_ID as for a public key. This comes before
    // any file is created, so an error here has only the host object to abandon.
    uint16_t publicDirectory = 0, publicFile = 0;
    if (!GetExistingObjectDirectoryId(2, &publicDirectory))
        return AbandonTokenKey(handle, 0, 0, 0, 0, phObject, log.Fail(CKR_DEVICE_ERROR, "Device Error"));
    if (!FindMatchingPublicKeyId(publicDirectory, exponent8, t.Bytes(CKA_MODULUS), k, &publicFile))
        publicFile = 0;
    uint16_t fileId = 0, directoryId = 0;
    // Type 4 is used only to create the file of a CRT key. Registering and abandoning use 3 for
    // both forms.
    const uint8_t type = crt ? 4 : 3;
    const uint8_t record = CreateAsymmetricKeyObject(type, k, &fileId, &directoryId);
    if (record == 0)
        return AbandonTokenKey(
            handle, 0, 0, 0, 0, phObject, log.Fail(CKR_DEVICE_MEMORY, "No More Memory on the Device"));
    // The lambda captures by reference, so it sees the value relinked has when a step fails.
    // Failures before the public key is touched therefore leave that key alone.
    bool relinked = false;
    auto abandon = [&](CK_RV rv) {
        // The matched public key was unpaired: it is again.
        const uint8_t fid[] = {static_cast<uint8_t>(publicFile >> 8), static_cast<uint8_t>(publicFile)};
        // Only the five header bytes are rewritten. The two zeros clear the partner's file id,
        // while the modulus length stays as it was.
        const uint8_t header[] = {RsaKeyData::kPublicKey, static_cast<uint8_t>(k / 16), 0x00, 0x00, 0x03};
        if (relinked && !(m_card->SelectFile(fid, nullptr) && PutPublicKey(0, sizeof header, header, 0)))
            m_card->Log("Tarn5Token::CreateRsaPrivateKeyObject() - the public key could not be unlinked");
        return AbandonTokenKey(handle, fileId, 3, 0, directoryId, phObject, rv);
    };
    const CK_RV added = AddKeyId(handle, record);
    if (added != CKR_OK)
        return abandon(log.Fail(added, "OBJECT_AddTemplate Error "));

    RsaKeyData key;
    // The first header byte tells the two private forms apart, and bytes 2 and 3 name the matched
    // public file, or 0 if there is none.
    key.header[0] = crt ? 0x03 : 0x01;
    key.header[1] = static_cast<uint8_t>(k / 16);
    key.header[2] = static_cast<uint8_t>(publicFile >> 8);
    key.header[3] = static_cast<uint8_t>(publicFile);
    key.header[4] = 0x03;
    // The 8-byte exponent fills the second half of the 16-byte field, which right-aligns it there.
    std::memcpy(key.exponent + 8, exponent8, 8);
    key.modulus = SecretBytes(t.Bytes(CKA_MODULUS), k);
    key.privateExponent = privateExponent.copy();
    if (crt) {
        // One buffer holds the five parts one after another, 640 bytes for k = 256, in the order
        // of the loop: both primes, both exponents, then the coefficient.
        key.crt = SecretBytes(Bytes(5 * half));
        size_t i = 0;
        for (CK_ATTRIBUTE_TYPE part : {CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT})
            std::memcpy(key.Crt(i++), t.Bytes(part), half);
    }
    const size_t exponentLength = t.Length(CKA_PUBLIC_EXPONENT);
    // The test takes the assembled key by pointer, and its result decides how both key files are
    // written. It must therefore run before the public record is built from key.modulus and before
    // either file is changed.
    const int byteOrder = OpenSsl(m_card->DebugLog()).EncryptDecryptTest(crt, exponentLength, &key);

    if (publicFile != 0) {
        // The matched public key now names this key as its partner; a failure here leaves it unlinked.
        if (byteOrder == 1) {
            RsaKeyData publicKey;
            publicKey.header[0] = RsaKeyData::kPublicKey;
            publicKey.header[1] = key.header[1];
            publicKey.header[2] = static_cast<uint8_t>(fileId >> 8);
            publicKey.header[3] = static_cast<uint8_t>(fileId);
            if (exponentLength != 0)
                std::memcpy(publicKey.exponent, t.Bytes(CKA_PUBLIC_EXPONENT), exponentLength);
            publicKey.modulus = key.modulus.copy();
            // Set before the write, so that a write that fails halfway is also undone if the
            // private key is later abandoned.
            relinked = true;
            WriteRsaKeyRecord(publicFile, &publicKey, 1);
        } else {
            // For any other result the public key's contents can stay, and only its header is
            // replaced to carry the new partner id.
            const uint8_t fid[] = {static_cast<uint8_t>(publicFile >> 8), static_cast<uint8_t>(publicFile)};
            const uint8_t header[] = {RsaKeyData::kPublicKey, key.header[1], static_cast<uint8_t>(fileId >> 8),
                static_cast<uint8_t>(fileId), 0x03};
            relinked = true;
            if (m_card->SelectFile(fid, nullptr))
                m_card->PutKey(uint16_t(0), sizeof header, header, 0);
        }
    }
    if (!WriteRsaKeyRecord(fileId, &key, byteOrder))
        return abandon(log.Fail(CKR_DEVICE_ERROR, "Device Error "));
    if (!ActivateObjectFile(fileId))
        return abandon(log.Fail(CKR_DEVICE_ERROR, "ActivateFile Error "));
    TokenKeyClass entry(m_card);
    // The bits are 0x80 private, 0x40 modifiable and 0x02 sensitive. The extractable bit 0x08
    // stays clear, in line with the check on token keys above.
    FillKeyRecord(
        &entry, NamesOf(t), fileId, static_cast<uint16_t>(8 * k), flags.modifiable ? 0xC2 : 0x82, flags.Usage(), true);
    const CK_RV registered = RegisterTokenKey(handle, 3, record, directoryId, entry, log);
    if (registered != CKR_OK)
        return abandon(registered);
    m_card->Log("Tarn5Token::CreateRsaPrivateKeyObject() Exit - OK ");
    return CKR_OK;
}

// Rebuilds the host object from two sources: names, flags, usage and bit length come from the
// directory record, modulus and exponent from the key file. If the file can't be read, no object
// is made and the invalid handle is returned.
CK_OBJECT_HANDLE Tarn5Token::CreateRsaPublicKeyAttributeList(const TokenKeyClass& record)
{
    const uint16_t fileId = static_cast<uint16_t>(record.keyFileId[0] << 8 | record.keyFileId[1]);
    RsaKeyData key;
    if (!ReadRsaKeyRecord(fileId, &key, 0))
        return CK_INVALID_HANDLE;
    // The usage bits mirror PublicKeyFlags::Usage(), so a key allowed all four operations has
    // 0x8B.
    const uint8_t flags = record.objectFlags[1], usage = record.usage[1];
    const auto exponent = MinimalExponent(key.exponent);
    AttributeSet a;
    AddLoadedKeyHead(&a, CKO_PUBLIC_KEY, record);
    a.Bool(CKA_TRUSTED, flags & 0x20);
    a.Bool(CKA_LOCAL, flags & 0x10);
    a.Bool(CKA_ENCRYPT, usage & 0x80);
    a.Bool(CKA_WRAP, usage & 0x08);
    a.Bool(CKA_VERIFY, usage & 0x02);
    a.Bool(CKA_VERIFY_RECOVER, usage & 0x01);
    AddLoadedRsaTail(&a, record, exponent, key.modulus);
    CK_OBJECT* object = CK_OBJECT::Create();
    OBJECT_AddTemplate(object, a.Data(), a.Count());
    return object->handle;
}

// The modulus and exponent are taken from the paired public key's file, found through this key's
// file id. A missing partner still yields an object, but failing to get the public key directory
// does not.
CK_OBJECT_HANDLE Tarn5Token::CreateRsaPrivateKeyAttributeList(const TokenKeyClass& record)
{
    uint16_t publicDirectory = 0;
    if (!GetExistingObjectDirectoryId(2, &publicDirectory)) {
        m_card->Log("Tarn5Token::CreateRsaPrivateKeyAttributeList() Exit - ERROR: Device Error");
        return CK_INVALID_HANDLE;
    }
    const uint16_t fileId = static_cast<uint16_t>(record.keyFileId[0] << 8 | record.keyFileId[1]);
    // The public half gives the modulus and exponent; without it they stay empty.
    RsaKeyData key;
    uint16_t publicFile = 0;
    // Starting again from an empty key discards anything a failed read may have put there, and the
    // empty modulus then signals that there is no public half.
    if (!FindMatchingPublicKeyId(publicDirectory, fileId, &publicFile) || !ReadRsaKeyRecord(publicFile, &key, 0))
        key = RsaKeyData{};
    // Without a public half the exponent attribute becomes three zero bytes and the modulus
    // attribute has length 0.
    const auto exponent = key.modulus.empty() ? std::basic_string<uint8_t>(3, 0) : MinimalExponent(key.exponent);
    const uint8_t flags = record.objectFlags[1], usage = record.usage[1];
    const bool extractable = flags & 0x08, sensitive = flags & 0x02;
    AttributeSet a;
    AddLoadedKeyHead(&a, CKO_PRIVATE_KEY, record);
    a.Bool(CKA_LOCAL, flags & 0x10);
    a.Bool(CKA_EXTRACTABLE, extractable);
    // Derived from the stored extractable and sensitive bits, as for a key made in this session.
    a.Bool(CKA_NEVER_EXTRACTABLE, !extractable);
    a.Bool(CKA_SENSITIVE, sensitive);
    a.Bool(CKA_ALWAYS_SENSITIVE, sensitive);
    // These bits mirror PrivateKeyFlags::Usage(), where all four together give 0x74.
    a.Bool(CKA_DECRYPT, usage & 0x40);
    a.Bool(CKA_UNWRAP, usage & 0x04);
    a.Bool(CKA_SIGN, usage & 0x20);
    a.Bool(CKA_SIGN_RECOVER, usage & 0x10);
    AddLoadedRsaTail(&a, record, exponent, key.modulus);
    CK_OBJECT* object = CK_OBJECT::Create();
    OBJECT_AddTemplate(object, a.Data(), a.Count());
    return object->handle;
}
