// Loading token objects: each class's directory walked by the in-use bits of the object flags
// record, one in-memory object per record, and the class's bits and count repaired on the card.
#include "EccKeyData.h"
#include "ObjectAttributes.h"
#include "ObjectFlagsLayout.h"
#include "SlotObjects.h"
#include "Tarn5.h"
#include "Tarn5LyxToken.h"
#include "Token.h"
#include "TokenObjectAttributes.h"
#include "TokenRecords.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kObjectFlagsFile[] = {0x41, 0x29};
// The secret key directory has this fixed ID; those of the other classes are looked up on the
// card.
constexpr uint16_t kSecretKeyDirectory = 0x5154;

void FileId(uint16_t id, uint8_t* bytes)
{
    bytes[0] = static_cast<uint8_t>(id >> 8);
    bytes[1] = static_cast<uint8_t>(id);
}

// The result of LoadFromCard is passed on as it is, because LoadObjects tells -1 (skip the record)
// from other failures (give up the load). Attributes are added only on 1.
int LoadCertificate(Tarn5* card, const uint8_t* directory, uint8_t record, CK_OBJECT* object)
{
    TokenCertificateClass entry(card);
    DataObjectType blob;
    const int loaded = entry.LoadFromCard(directory, record, 0, &blob);
    if (loaded == 1)
        TokenObjectAttributes::AddCertificate(entry, blob, record, object);
    return loaded;
}

int LoadData(Tarn5* card, const uint8_t* directory, uint8_t record, CK_OBJECT* object)
{
    TokenCertificateClass entry(card);
    DataObjectType value;
    const int loaded = entry.LoadFromCard(directory, record, 0, &value);
    if (loaded == 1)
        TokenObjectAttributes::AddData(entry, value, record, object);
    return loaded;
}

} // namespace

namespace {

int LoadSecretKey(Tarn5* card, const uint8_t* directory, uint8_t record, CK_OBJECT* object)
{
    TokenSecretKeyClass entry(card);
    const int loaded = entry.LoadFromCard(directory, record);
    // An unknown algorithm still returns 1 with an object that LoadObjects counts but does not
    // list if it has no attributes. Its in-use bit thus stays set on the card.
    if (loaded == 1 && !TokenObjectAttributes::AddSecretKey(entry, record, object))
        card->Log("Tarn5LyxToken::LoadSecretKeyObjects() - unknown algorithm, key not listed");
    return loaded;
}

} // namespace

// What differs between the classes in the shared walk of LoadObjects. The load function returns 1
// for a record in use, -1 for one to skip, and anything else to fail the whole load; an object it
// leaves without attributes is counted but not listed.
struct Tarn5LyxToken::ObjectLoader {
    const char* name;
    uint8_t type; // the directory's object type
    const ObjectFlagsKind& kind;
    int list;
    std::function<int(const uint8_t* directory, uint8_t record, CK_OBJECT* object)> load;
};

// Walks the records whose in-use bit is set, replaces the slot's list with the objects built, then
// writes the bits and count of what was really found back to the card. Returns 1 only when that
// write succeeded too, so on 0 the list may be empty, old or already new, depending on the step
// that failed.
int Tarn5LyxToken::LoadObjects(const ObjectLoader& loader, CK_SLOT_ID slotId)
{
    const std::string name = loader.name;
    CTokenInfo* slot = m_card->Slot();
    uint16_t directoryId = kSecretKeyDirectory;
    uint8_t directory[2];
    Tarn5::FileInfoType info;
    // A failed lookup becomes directory 0, which the check below rejects before it selects a file.
    if (loader.type != kSecretKey && !GetExistingObjectDirectoryId(loader.type, &directoryId))
        directoryId = 0;
    FileId(directoryId, directory);
    if (directoryId == 0 || slot == nullptr || slotId >= kSlotCount || !m_card->SelectFile(directory, &info)
        || info.fdb != 0x04) {
        m_card->Log((name + " Exit - ERROR: Device Error").c_str());
        return 0;
    }
    const unsigned records = info.size[1];
    const ObjectFlagsKind& kind = loader.kind;
    // Rounded up to whole bytes: 12 bits take 2 bytes. The bitmap below has room for 256 bits,
    // which a kind must not exceed.
    const size_t bytes = (kind.bits + 7) / 8;
    uint8_t bitmap[32];
    if (slot->objectFlagsRead) {
        // The slot's copy starts at kCountsByte of the card record, so offsets into the record are
        // shifted back by that much.
        std::memcpy(bitmap, slot->objectFlags + (kind.bitmapByte - ObjectFlagsLayout::kCountsByte), bytes);
        m_card->Log((name + " - File4129: Reading Object Flags is Successful...").c_str());
    } else {
        // With every bit set, each record of the directory is tried, and the load results alone
        // decide which are in use.
        std::memset(bitmap, 0xFF, bytes);
        m_card->Log((name + " - File4129: Failed to Read Object Flags...Set to Read All Objects").c_str());
    }
    CCK_Object_List& list = SlotObjectList(slotId, loader.list);
    const auto reason = static_cast<ObjectReload>(ReloadFlag(*slot, loader.list));
    // No call holds an object of an earlier load any more.
    FreeRetiredObjects();
    std::vector<std::unique_ptr<CK_OBJECT>> loaded;
    unsigned count = 0;
    for (size_t i = 0; i < bytes; ++i) {
        const uint8_t wanted = bitmap[i];
        // The byte is cleared and gets back only the bits of records that load, which turns the
        // bitmap into the repaired one as the walk goes on.
        bitmap[i] = 0;
        for (unsigned j = 0; j < 8; ++j) {
            // Record numbers start at 1: byte 1, bit 2 is record 8 + 2 + 1 = 11.
            const unsigned record = static_cast<unsigned>(8 * i + j + 1);
            // Bits past the end of the directory are dropped here, and so are the spare bits of a
            // last byte that the kind does not fill.
            if (record > records || record > kind.bits || (wanted & (1u << j)) == 0)
                continue;
            auto object = std::make_unique<CK_OBJECT>();
            const int result = loader.load(directory, static_cast<uint8_t>(record), object.get());
            // The bit stays clear, so the repaired flags no longer claim this record.
            if (result == -1)
                continue;
            if (result != 1) {
                // A partial list must not pass for the whole class: the old objects are retired,
                // those loaded so far are destroyed on return, and the flags on the card stay
                // untouched.
                RetireObjects(list);
                m_card->Log((name + " Exit - ERROR: record " + std::to_string(record)).c_str());
                return 0;
            }
            bitmap[i] = static_cast<uint8_t>(bitmap[i] | (1u << j));
            ++count;
            if (!object->Nodes().empty())
                loaded.push_back(std::move(object));
        }
    }
    // The list changes only after the whole walk has succeeded.
    ReplaceListObjects(list, std::move(loaded), reason);
    // The repaired bits and count, on the card and in the slot record.
    uint8_t flags[ObjectFlagsLayout::kRecordLength];
    // The full record is read again because this class owns only its bitmap and count in it; the
    // other bytes must go back as they are on the card, and the slot's copy lacks those before
    // kCountsByte.
    if (!m_card->SelectFile(kObjectFlagsFile, nullptr) || m_card->ReadRecord(1, sizeof flags, flags) != 1) {
        m_card->Log((name + " Exit - ERROR: Cannot read the object flags").c_str());
        return 0;
    }
    std::memcpy(flags + kind.bitmapByte, bitmap, bytes);
    flags[kind.countByte] = static_cast<uint8_t>(count);
    if (m_card->WriteRecord(1, sizeof flags, flags, 0) != 1) {
        m_card->Log((name + " Exit - ERROR: Cannot write the object flags").c_str());
        return 0;
    }
    // The slot's copy follows only after the card took the write, so the two do not drift apart
    // when it fails.
    std::memcpy(slot->objectFlags, flags + ObjectFlagsLayout::kCountsByte, sizeof slot->objectFlags);
    slot->objectFlagsRead = 1;
    m_card->Log((name + " - Exit OK").c_str());
    return 1;
}

int Tarn5LyxToken::LoadCertificateObjects(CK_SLOT_ID slot)
{
    return LoadObjects(
        {"Tarn5LyxToken::LoadCertificateObjects()", kCertificate, ObjectFlagsLayout::kCertificates, kCertificateList,
            [this](const uint8_t* directory, uint8_t record, CK_OBJECT* object) {
                // The lambda is called only inside LoadObjects, so the captured pointer to this
                // token and the temporary loader outlive its use.
                return LoadCertificate(m_card, directory, record, object);
            }},
        slot);
}

int Tarn5LyxToken::LoadPublicDataObjects(CK_SLOT_ID slot)
{
    return LoadObjects(
        {"Tarn5LyxToken::LoadPublicDataObjects()", kPublicData, ObjectFlagsLayout::kPublicData, kPublicDataList,
            [this](const uint8_t* directory, uint8_t record, CK_OBJECT* object) {
                return LoadData(m_card, directory, record, object);
            }},
        slot);
}

int Tarn5LyxToken::LoadPrivateDataObjects(CK_SLOT_ID slot)
{
    return LoadObjects(
        {"Tarn5LyxToken::LoadPrivateDataObjects()", kPrivateData, ObjectFlagsLayout::kPrivateData, kPrivateDataList,
            [this](const uint8_t* directory, uint8_t record, CK_OBJECT* object) {
                return LoadData(m_card, directory, record, object);
            }},
        slot);
}

int Tarn5LyxToken::LoadSecretKeyObjects(CK_SLOT_ID slot)
{
    return LoadObjects(
        {"Tarn5LyxToken::LoadSecretKeyObjects()", kSecretKey, ObjectFlagsLayout::kSecretKeys, kSecretKeyList,
            [this](const uint8_t* directory, uint8_t record, CK_OBJECT* object) {
                return LoadSecretKey(m_card, directory, record, object);
            }},
        slot);
}

int Tarn5LyxToken::LoadPublicKeyObjects(CK_SLOT_ID slot)
{
    // RSA and EC public keys are both loaded from this one directory; LoadKey tells them apart by
    // record.
    return LoadObjects(
        {"Tarn5LyxToken::LoadPublicKeyObjects()", kRsaPublicKey, ObjectFlagsLayout::kPublicKeys, kPublicKeyList,
            [this](const uint8_t* directory, uint8_t record, CK_OBJECT* object) {
                return LoadKey(directory, record, true, object);
            }},
        slot);
}

int Tarn5LyxToken::LoadPrivateKeyObjects(CK_SLOT_ID slot)
{
    return LoadObjects(
        {"Tarn5LyxToken::LoadPrivateKeyObjects()", kPrivateKey, ObjectFlagsLayout::kPrivateKeys, kPrivateKeyList,
            [this](const uint8_t* directory, uint8_t record, CK_OBJECT* object) {
                return LoadKey(directory, record, false, object);
            }},
        slot);
}

// Builds the attributes of one RSA or EC key from its directory record and, where needed, its key
// file. The result separates a key that merely cannot be shown (1, object left empty) from a card
// failure (0), by comparing the fault count before and after.
int Tarn5LyxToken::LoadKey(const uint8_t* directory, uint8_t record, bool publicKey, CK_OBJECT* object)
{
    TokenKeyClass entry(m_card);
    const int loaded = entry.LoadFromCard(directory, record);
    if (loaded != 1)
        return loaded;
    // A key whose attributes cannot be read from its key file stays counted, unlisted; a key file
    // the card failed to deliver fails the load.
    const unsigned faults = m_card->DeviceFaults();
    // A key length of zero in both bytes marks an EC key; RSA records carry their length.
    if ((entry.keyLength[0] | entry.keyLength[1]) == 0) {
        AddEccKeyAttributes(entry, publicKey, object);
        return m_card->DeviceFaults() == faults ? 1 : 0;
    }
    const CK_OBJECT_HANDLE handle
        = publicKey ? CreateRsaPublicKeyAttributeList(entry) : CreateRsaPrivateKeyAttributeList(entry);
    // The RSA builders make an object of their own. Its attributes are passed to the caller's
    // object, and it is destroyed on return.
    std::unique_ptr<CK_OBJECT> built(gCryptokiObjectMaps.GetObject(handle));
    // Without a built object the caller's stays empty, and the key is counted but not listed
    // unless the card reported a fault.
    if (built)
        for (const auto& node : built->Nodes())
            object->Add(CK_ATTRIBUTE{node->type, node->value ? node->value->data() : nullptr, node->length});
    return m_card->DeviceFaults() == faults ? 1 : 0;
}

// A private key is described from its directory record alone, while a public key also needs the
// point from its key file. If that read fails, nothing is added and LoadKey decides by the fault
// count.
void Tarn5LyxToken::AddEccKeyAttributes(const TokenKeyClass& entry, bool publicKey, CK_OBJECT* object)
{
    if (!publicKey) {
        TokenObjectAttributes::AddEccPrivateKey(entry, object);
        return;
    }
    EccKeyData key;
    // The two ID bytes are joined high byte first: 61 and 05 give 0x6105.
    if (ReadEccKeyRecord(static_cast<uint16_t>(entry.keyFileId[0] << 8 | entry.keyFileId[1]), &key))
        TokenObjectAttributes::AddEccPublicKey(entry, key.point, object);
}
