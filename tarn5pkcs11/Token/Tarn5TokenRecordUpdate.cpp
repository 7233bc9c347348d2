// Rewriting the directory record of a token object after its attributes changed, and deleting a
// secret key from the card.
#include "Card/Tarn5.h"
#include "Store/ObjectAttributes.h"
#include "Token/Tarn5Token.h"
#include "Token/TokenRecords.h"

#include <cstring>

namespace {

// High byte first, the layout FileId() produces. Secret keys use this fixed directory, while the
// other kinds have theirs looked up by type.
constexpr uint8_t kSecretKeyDirectory[] = {0x51, 0x54};
constexpr uint8_t kSecretKeyType = 7;

// A usage bit stays set unless the object holds the attribute as one byte false.
uint8_t Bit(const CK_OBJECT& object, CK_ATTRIBUTE_TYPE type, uint8_t mask)
{
    const auto node = object.GetAttribute(type);
    const bool cleared = node && node->value && node->value->size() == 1 && (*node->value)[0] == 0;
    return cleared ? 0 : mask;
}

// File ids go to the card high byte first: 0x5154 becomes 0x51, 0x54.
void FileId(uint16_t id, uint8_t* bytes)
{
    bytes[0] = static_cast<uint8_t>(id >> 8);
    bytes[1] = static_cast<uint8_t>(id);
}

CK_RV DeviceError(Tarn5* card, const char* text)
{
    card->Log(text);
    return CKR_DEVICE_ERROR;
}

} // namespace

// Loads the stored record, lays the object's current attributes over it and saves it, so whatever
// the object does not supply survives as the card had it. A failure before SaveToCard() leaves the
// record untouched. A failure in the bookkeeping at the end is reported although the new record is
// already on the card.
CK_RV Tarn5Token::RewriteObjectRecord(const CK_OBJECT& object)
{
    CK_OBJECT_CLASS objectClass = 0;
    ObjectUlong(&object, CKA_CLASS, &objectClass);
    const DataObjectType index = ObjectBytes(&object, CKA_KEY_ID);
    // CKA_KEY_ID holds the one-byte number of the directory record, not the caller's CKA_ID.
    // Records count from 1, so 0 can name none.
    if (index.Length() != 1 || index.Data()[0] == 0)
        return DeviceError(m_card, "C_SetAttributeValue() Exit - ERROR: keyId is invalid ");
    const uint8_t record = index.Data()[0];
    const DataObjectType label = ObjectBytes(&object, CKA_LABEL);
    const DataObjectType id = ObjectBytes(&object, CKA_ID);
    uint16_t directoryId = 0;
    uint8_t directory[2];
    uint8_t type = 0;
    int saved = 0;
    switch (objectClass) {
    case CKO_DATA:
    case CKO_CERTIFICATE: {
        const bool data = objectClass == CKO_DATA;
        // The type picks the directory here and the change counter at the end: 9 for private data,
        // 8 for public data, 1 for a certificate.
        type = data ? (ObjectBool(&object, CKA_PRIVATE, false) ? 9 : 8) : 1;
        if (!GetExistingObjectDirectoryId(type, &directoryId))
            return DeviceError(m_card, "C_SetAttributeValue() Exit - ERROR: Device Error");
        FileId(directoryId, directory);
        TokenCertificateClass entry(m_card);
        if (entry.LoadFromCard(directory, record, 0, nullptr) != 1)
            return DeviceError(m_card, "C_SetAttributeValue() Exit - ERROR: Device Error");
        entry.label = label;
        if (data) {
            entry.application = ObjectBytes(&object, CKA_APPLICATION);
        } else {
            entry.id = id;
            // Bit 0x10 alone follows CKA_DEFAULT_CERT. A stored 0x95 becomes 0x85 when the
            // attribute is false, and the other flags stay.
            entry.objectFlags[1] = static_cast<uint8_t>(
                (entry.objectFlags[1] & ~0x10) | (ObjectBool(&object, CKA_DEFAULT_CERT, false) ? 0x10 : 0));
        }
        saved = entry.SaveToCard(directory, record, nullptr);
        break;
    }
    case CKO_PUBLIC_KEY:
    case CKO_PRIVATE_KEY: {
        const bool isPublic = objectClass == CKO_PUBLIC_KEY;
        type = isPublic ? 2 : 3;
        if (!GetExistingObjectDirectoryId(type, &directoryId))
            return DeviceError(m_card, "C_SetAttributeValue() Exit - ERROR: Device Error");
        FileId(directoryId, directory);
        TokenKeyClass entry(m_card);
        if (entry.LoadFromCard(directory, record) != 1)
            return DeviceError(m_card, "C_SetAttributeValue() Exit - ERROR: Device Error");
        // The masks 0x74 and 0x8B are complements: the public key owns the bits in 0x8B, the
        // private key those in 0x74, and each leaves the other's bits as stored. A public record
        // with 0xFF whose object has only CKA_WRAP false becomes 0xF7.
        entry.usage[1] = isPublic
            ? static_cast<uint8_t>((entry.usage[1] & 0x74) | Bit(object, CKA_ENCRYPT, 0x80)
                | Bit(object, CKA_VERIFY, 0x02) | Bit(object, CKA_VERIFY_RECOVER, 0x01) | Bit(object, CKA_WRAP, 0x08))
            : static_cast<uint8_t>((entry.usage[1] & 0x8B) | Bit(object, CKA_DECRYPT, 0x40)
                | Bit(object, CKA_SIGN, 0x20) | Bit(object, CKA_SIGN_RECOVER, 0x10) | Bit(object, CKA_UNWRAP, 0x04));
        entry.label = label;
        entry.id = id;
        saved = entry.SaveToCard(directory, record);
        break;
    }
    case CKO_SECRET_KEY: {
        type = kSecretKeyType;
        TokenSecretKeyClass entry(m_card);
        if (entry.LoadFromCard(kSecretKeyDirectory, record) != 1)
            return DeviceError(m_card, "C_SetAttributeValue() Exit - ERROR: Device Error");
        // A secret key has both directions of each operation, so six bits (0xEE) are rebuilt. The
        // two left over, 0x10 and 0x01, are the recover bits of the key pairs and keep their
        // stored value.
        entry.usage[1] = static_cast<uint8_t>((entry.usage[1] & 0x11) | Bit(object, CKA_ENCRYPT, 0x80)
            | Bit(object, CKA_DECRYPT, 0x40) | Bit(object, CKA_SIGN, 0x20) | Bit(object, CKA_VERIFY, 0x02)
            | Bit(object, CKA_WRAP, 0x08) | Bit(object, CKA_UNWRAP, 0x04));
        // Derivation sits in the top bit of the next byte; the lower seven bits are kept.
        entry.usage[2] = static_cast<uint8_t>((entry.usage[2] & 0x7F) | Bit(object, CKA_DERIVE, 0x80));
        entry.label = label;
        entry.id = id;
        saved = entry.SaveToCard(kSecretKeyDirectory, record);
        break;
    }
    default:
        return DeviceError(m_card, "C_SetAttributeValue() Exit - ERROR: Device Error");
    }
    // Each branch leaves its save result here, so a failed save returns before the change counter
    // moves.
    if (!saved)
        return DeviceError(m_card, "C_SetAttributeValue() Exit - ERROR: SaveToCard Error ");
    // The kind's change counter moves, so other programs read the object again; its count stays.
    if (!GetObjectRecordFlags() || !MarkObjectRecordRewritten(type, record))
        return DeviceError(m_card, "C_SetAttributeValue() Exit - ERROR: UpdateObjectRecords ");
    return CKR_OK;
}

// Returns 1 only when the key value, the directory record and the bookkeeping have all been dealt
// with. The same index names the directory record and the key to erase.
int Tarn5Token::DeleteSecretKeyObject(uint8_t index)
{
    TokenSecretKeyClass entry(m_card);
    // The loaded content is not used further. The load stops the deletion before anything is
    // destroyed when the record cannot be read.
    if (entry.LoadFromCard(kSecretKeyDirectory, index) != 1) {
        m_card->Log("Tarn5Token::DeleteSecretKeyObject() Exit - ERROR");
        return 0;
    }
    // The key leaves the card's key file first: a cleared directory record alone would leave it
    // usable by anyone who names its key reference.
    if (!EraseKeyRecord(index)) {
        m_card->Log("Tarn5Token::DeleteSecretKeyObject() Exit - ERROR: the key value could not be overwritten");
        return 0;
    }
    TokenKeyClass directoryRecord(m_card);
    if (!directoryRecord.ClearRecord(index, kSecretKeyDirectory)) {
        m_card->Log("Tarn5Token::DeleteSecretKeyObject() Exit - ERROR");
        return 0;
    }
    // Runs last, so the bookkeeping changes only once the record is cleared. If it fails, the
    // method returns 0 although the key and its record are already gone.
    if (!UpdateObjectRecords(kSecretKeyType, index, false)) {
        m_card->Log("Tarn5Token::DeleteSecretKeyObject() Exit - ERROR: UpdateObjectRecordFlags");
        return 0;
    }
    return 1;
}
