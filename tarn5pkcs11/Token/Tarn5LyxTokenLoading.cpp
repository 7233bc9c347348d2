// Loading token objects: each class's directory walked by the in-use bits of the object flags
// record, one in-memory object per record. Loading only reads: the card is never written.
#include "Base/EccKeyData.h"
#include "Base/ObjectFlagsLayout.h"
#include "Base/RsaKeyData.h"
#include "Base/Token.h"
#include "Card/Tarn5.h"
#include "Store/ObjectAttributes.h"
#include "Store/SlotObjects.h"
#include "Token/Tarn5LyxToken.h"
#include "Token/TokenObjectAttributes.h"
#include "Token/TokenRecords.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// LoadObjects starts from this identifier and keeps it for secret keys; the other classes replace
// it with what GetExistingObjectDirectoryId finds.
constexpr uint16_t kSecretKeyDirectory = 0x5154;

// Writes the identifier high byte first, the order SelectFile is given it in: 5154 becomes 51 54.
void FileId(uint16_t id, uint8_t* bytes)
{
    bytes[0] = static_cast<uint8_t>(id >> 8);
    bytes[1] = static_cast<uint8_t>(id);
}

// The result of LoadFromCard goes back unchanged because LoadObjects tells three cases apart: 1 is
// a loaded record, -1 an empty one to skip, and anything else ends the whole load.
int LoadCertificate(Tarn5* card, const uint8_t* directory, uint8_t record, CK_OBJECT* object)
{
    TokenCertificateClass entry(card);
    DataObjectType blob;
    const int loaded = entry.LoadFromCard(directory, record, 0, &blob);
    if (loaded == 1)
        TokenObjectAttributes::AddCertificate(entry, blob, record, object);
    return loaded;
}

// Serves public and private data objects alike; only the directory passed in differs. The result
// has the same meaning as in LoadCertificate.
int LoadData(Tarn5* card, const uint8_t* directory, uint8_t record, CK_OBJECT* object)
{
    TokenCertificateClass entry(card);
    DataObjectType value;
    const int loaded = entry.LoadFromCard(directory, record, 0, &value);
    if (loaded == 1)
        TokenObjectAttributes::AddData(entry, value, record, object);
    return loaded;
}

// A key whose algorithm is not recognised still returns 1, so one odd record does not fail the
// load of the others. The record stays counted as in use.
int LoadSecretKey(Tarn5* card, const uint8_t* directory, uint8_t record, CK_OBJECT* object)
{
    TokenSecretKeyClass entry(card);
    const int loaded = entry.LoadFromCard(directory, record);
    if (loaded == 1 && !TokenObjectAttributes::AddSecretKey(entry, record, object))
        card->Log("Tarn5LyxToken::LoadSecretKeyObjects() - unknown algorithm, key not listed");
    return loaded;
}

} // namespace

// What LoadObjects needs to know about one object class. The kind is held by reference, so it must
// outlive the call; the loaders below pass constants of ObjectFlagsLayout. The load function must
// return 1, -1 or a failure, as LoadCertificate does.
struct Tarn5LyxToken::ObjectLoader {
    const char* name;
    uint8_t type; // the directory's object type
    const ObjectFlagsKind& kind;
    int list;
    std::function<int(const uint8_t* directory, uint8_t record, CK_OBJECT* object)> load;
};

// Walks one directory and replaces the in-memory list of its class. New objects gather in a local
// vector and reach the list only after the last record, so a load that breaks off never leaves a
// half-filled list. Returns 1 on success, also when no object was found, and 0 on failure.
int Tarn5LyxToken::LoadObjects(const ObjectLoader& loader, CK_SLOT_ID slotId)
{
    const std::string name = loader.name;
    CTokenInfo* slot = m_card->Slot();
    uint16_t directoryId = kSecretKeyDirectory;
    uint8_t directory[2];
    Tarn5::FileInfoType info;
    // A class without a directory gets identifier 0, which the check below turns into a device
    // error.
    if (loader.type != kSecretKey && !GetExistingObjectDirectoryId(loader.type, &directoryId))
        directoryId = 0;
    FileId(directoryId, directory);
    if (directoryId == 0 || slot == nullptr || slotId >= kSlotCount || !m_card->SelectFile(directory, &info)
        || info.fdb != 0x04) {
        m_card->Log((name + " Exit - ERROR: Device Error").c_str());
        return 0;
    }
    // The directory's own record count; flag bits beyond it are ignored in the walk.
    const unsigned records = info.size[1];
    const ObjectFlagsKind& kind = loader.kind;
    // Rounded up to whole bytes: 12 bits take 2 bytes. The result must not exceed the 32 bytes of
    // the two bitmaps.
    const size_t bytes = (kind.bits + 7) / 8;
    uint8_t bitmap[32];
    uint8_t wantedBitmap[32];
    if (slot->objectFlagsRead) {
        // The slot's copy of the flags starts at kCountsByte of the card record, as
        // KeepFlagsRecord stores it, while bitmapByte counts from the start of that record. The
        // difference is the position in the copy.
        std::memcpy(bitmap, slot->objectFlags + (kind.bitmapByte - ObjectFlagsLayout::kCountsByte), bytes);
        m_card->Log((name + " - File4129: Reading Object Flags is Successful...").c_str());
    } else {
        // Without flags every bit is set, so each record up to the directory's count is tried and
        // the empty ones drop out through the -1 result.
        std::memset(bitmap, 0xFF, bytes);
        m_card->Log((name + " - File4129: Failed to Read Object Flags...Set to Read All Objects").c_str());
    }
    // The walk rebuilds the bitmap from the records really found; this copy keeps the starting
    // state for the comparison at the end.
    std::memcpy(wantedBitmap, bitmap, bytes);
    CCK_Object_List& list = SlotObjectList(slotId, loader.list);
    // No call holds an object of an earlier load any more.
    FreeRetiredObjects();
    // The partner list describes the public-key files as they were at an earlier load. Dropping it
    // makes the next private key that needs it read the headers again.
    m_publicPartners.clear();
    m_publicPartnersRead = false;
    std::vector<std::unique_ptr<CK_OBJECT>> loaded;
    unsigned count = 0;
    for (size_t i = 0; i < bytes; ++i) {
        const uint8_t wanted = bitmap[i];
        bitmap[i] = 0;
        for (unsigned j = 0; j < 8; ++j) {
            // Records count from 1 while bits count from 0: byte 1, bit 2 is record 8 + 2 + 1 =
            // 11.
            const unsigned record = static_cast<unsigned>(8 * i + j + 1);
            if (record > records || record > kind.bits || (wanted & (1u << j)) == 0)
                continue;
            auto object = std::make_unique<CK_OBJECT>();
            const int result = loader.load(directory, static_cast<uint8_t>(record), object.get());
            // The bit stays cleared in the rebuilt bitmap, which is how the comparison after the
            // loop notices an empty record.
            if (result == -1)
                continue;
            if (result != 1) {
                // After a failed read the former list is retired as well, so no stale objects are
                // offered. The objects gathered so far are freed with the vector.
                RetireObjects(list);
                m_card->Log((name + " Exit - ERROR: record " + std::to_string(record)).c_str());
                return 0;
            }
            bitmap[i] = static_cast<uint8_t>(bitmap[i] | (1u << j));
            ++count;
            // A record that loaded without attributes is counted and keeps its bit but is not
            // listed.
            if (!object->Nodes().empty())
                loaded.push_back(std::move(object));
        }
    }
    ReplaceListObjects(list, std::move(loaded));
    // A bit whose record read empty stays set on the card: a search only reads, and an empty answer
    // is no proof that the record is free (a read the card answered short looks the same). Such a
    // record is read again at the next load and is not handed out for a new object.
    if (!std::equal(bitmap, bitmap + bytes, wantedBitmap))
        m_card->Log((name + " - records marked in use but empty are left as they are").c_str());
    m_card->Log((name + " - objects loaded: " + std::to_string(count)).c_str());
    m_card->Log((name + " - Exit OK").c_str());
    return 1;
}

int Tarn5LyxToken::LoadCertificateObjects(CK_SLOT_ID slot)
{
    return LoadObjects(
        {"Tarn5LyxToken::LoadCertificateObjects()", kCertificate, ObjectFlagsLayout::kCertificates, kCertificateList,
            [this](const uint8_t* directory, uint8_t record, CK_OBJECT* object) {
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

// The directory type is named for RSA, but the directory also holds elliptic-curve keys; LoadKey
// tells them apart record by record.
int Tarn5LyxToken::LoadPublicKeyObjects(CK_SLOT_ID slot)
{
    return LoadObjects(
        {"Tarn5LyxToken::LoadPublicKeyObjects()", kRsaPublicKey, ObjectFlagsLayout::kPublicKeys, kPublicKeyList,
            [this](const uint8_t* directory, uint8_t record, CK_OBJECT* object) {
                return LoadKey(directory, record, true, object);
            }},
        slot);
}

// Private keys also receive the content of their public partners, so this load may read public-key
// files too.
int Tarn5LyxToken::LoadPrivateKeyObjects(CK_SLOT_ID slot)
{
    return LoadObjects(
        {"Tarn5LyxToken::LoadPrivateKeyObjects()", kPrivateKey, ObjectFlagsLayout::kPrivateKeys, kPrivateKeyList,
            [this](const uint8_t* directory, uint8_t record, CK_OBJECT* object) {
                return LoadKey(directory, record, false, object);
            }},
        slot);
}

// Builds a key object from its directory entry and key file. The functions that add attributes
// report no failure themselves, so the card's fault counter is compared before and after: an
// unchanged counter with no attributes means an unlisted key, a changed one means a failed load.
int Tarn5LyxToken::LoadKey(const uint8_t* directory, uint8_t record, bool publicKey, CK_OBJECT* object)
{
    TokenKeyClass entry(m_card);
    const int loaded = entry.LoadFromCard(directory, record);
    if (loaded != 1)
        return loaded;
    // A key whose attributes cannot be read from its key file stays counted, unlisted; a key file
    // the card failed to deliver fails the load.
    const unsigned faults = m_card->DeviceFaults();
    // An entry with both length bytes zero is taken as an elliptic-curve key; a length of 08 00
    // has a nonzero byte and goes the RSA way.
    if ((entry.keyLength[0] | entry.keyLength[1]) == 0) {
        AddEccKeyAttributes(entry, publicKey, object);
        if (m_card->DeviceFaults() != faults)
            return 0;
        // Called after the fault comparison on purpose: a partner that cannot be read leaves the
        // content empty and does not fail the load of the private key.
        AddPartnerContent(entry, publicKey, false, object);
        return 1;
    }
    const CK_OBJECT_HANDLE handle
        = publicKey ? CreateRsaPublicKeyAttributeList(entry) : CreateRsaPrivateKeyAttributeList(entry);
    // The created object is owned here and destroyed on return, once its attributes have been
    // added to the caller's object. If the handle yields no object, the caller's object stays
    // empty and the key unlisted.
    std::unique_ptr<CK_OBJECT> built(gCryptokiObjectMaps.GetObject(handle));
    if (built)
        for (const auto& node : built->Nodes())
            object->Add(CK_ATTRIBUTE{node->type, node->value ? node->value->data() : nullptr, node->length});
    if (m_card->DeviceFaults() != faults)
        return 0;
    AddPartnerContent(entry, publicKey, true, object);
    return 1;
}

// A private key is described from the directory entry alone. A public key needs its point from the
// key file, and if that cannot be read the object stays empty.
void Tarn5LyxToken::AddEccKeyAttributes(const TokenKeyClass& entry, bool publicKey, CK_OBJECT* object)
{
    if (!publicKey) {
        TokenObjectAttributes::AddEccPrivateKey(entry, object);
        return;
    }
    EccKeyData key;
    if (ReadEccKeyRecord(static_cast<uint16_t>(entry.keyFileId[0] << 8 | entry.keyFileId[1]), &key))
        TokenObjectAttributes::AddEccPublicKey(entry, key.point, object);
}

// Does nothing for public keys or for an object without attributes, which will not be listed and
// so is not worth the card reads.
void Tarn5LyxToken::AddPartnerContent(const TokenKeyClass& entry, bool publicKey, bool rsa, CK_OBJECT* object)
{
    if (!publicKey && !object->Nodes().empty())
        object->partnerContent
            = PartnerContent(static_cast<uint16_t>(entry.keyFileId[0] << 8 | entry.keyFileId[1]), rsa);
}

// Returns the moduli or points of the public keys whose header names this private-key file, joined
// in file order. The result is empty when there is no partner or when one of them cannot be read,
// never a partial join.
Bytes Tarn5LyxToken::PartnerContent(uint16_t privateKeyFileId, bool rsa)
{
    if (!m_publicPartnersRead) {
        // Every public-key file the flags mark in use (every one the directory holds without
        // them), with the partner its header names: two commands each, once per load.
        m_publicPartnersRead = true;
        uint16_t directoryId = 0;
        uint8_t directory[2];
        Tarn5::FileInfoType info;
        // Leaving early here keeps the list empty with its flag already set, so the remaining
        // private keys of this load do not repeat the failing commands.
        if (!GetExistingObjectDirectoryId(kRsaPublicKey, &directoryId))
            return {};
        FileId(directoryId, directory);
        if (!m_card->SelectFile(directory, &info) || info.fdb != 0x04)
            return {};
        const CTokenInfo* slot = m_card->Slot();
        const uint8_t* bitmap = slot != nullptr && slot->objectFlagsRead
            ? slot->objectFlags + (ObjectFlagsLayout::kPublicKeys.bitmapByte - ObjectFlagsLayout::kCountsByte)
            : nullptr;
        for (unsigned n = 1; n <= info.size[1] && n <= ObjectFlagsLayout::kPublicKeys.bits; ++n) {
            // Record 10 is byte 1, bit 1, the reverse of the numbering in LoadObjects.
            if (bitmap != nullptr && (bitmap[(n - 1) / 8] & (1u << ((n - 1) % 8))) == 0)
                continue;
            // The file number follows the directory record: record 10 has file 610A.
            const auto file = static_cast<uint16_t>(0x6100 | n);
            uint8_t header[5];
            // Header bytes 2 and 3 hold the partner's identifier, high byte first: 62 0A names
            // 620A. A header that cannot be read, or whose first byte is not 0, adds no partner.
            if (ReadKeyFileHeader(file, header) && header[0] == 0x00)
                m_publicPartners.emplace_back(file, static_cast<uint16_t>(header[2] << 8 | header[3]));
        }
    }
    Bytes content;
    for (const auto& [file, partner] : m_publicPartners) {
        if (partner != privateKeyFileId)
            continue;
        if (rsa) {
            RsaKeyData key;
            if (!ReadRsaKeyRecord(file, &key, 0))
                return {};
            content.insert(content.end(), key.modulus.data(), key.modulus.data() + key.modulus.size());
        } else {
            EccKeyData key;
            if (!ReadEccKeyRecord(file, &key))
                return {};
            content.insert(content.end(), key.point.data(), key.point.data() + key.point.size());
        }
    }
    return content;
}
