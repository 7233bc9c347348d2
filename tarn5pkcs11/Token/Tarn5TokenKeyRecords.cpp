// Token keys on the card: their records saved, listed in the slot's key lists, and abandoned
// when a step of making them fails.
#include "Card/Tarn5.h"
#include "Store/LibraryState.h"
#include "Store/Object.h"
#include "Token/Tarn5Token.h"
#include "Token/TokenKeyHelpers.h"
#include "Token/TokenRecords.h"

#include <array>

namespace {

// The slot's object list and reload flag of a key's object type (public: 2 or 5, else private).
void AddToSlotKeyList(CK_SLOT_ID slot, uint8_t type, CK_OBJECT_HANDLE handle)
{
    // The slot id indexes fixed arrays, so one that is out of range is dropped silently; the
    // caller gets no sign that the key was not listed.
    if (slot >= kSlotCount)
        return;
    if (type == Tarn5Token::kRsaPublicKey || type == Tarn5Token::kEcPublicKey) {
        g_PubKeyObjectList[slot].Add(handle);
        gTokenInfo[slot].reloadPublicKeys = 1;
    } else {
        g_PriKeyObjectList[slot].Add(handle);
        gTokenInfo[slot].reloadPrivateKeys = 1;
    }
}

// The two bytes of a directory's file id.
std::array<uint8_t, 2> DirectoryFid(uint16_t directoryId)
{
    // High byte first: directory 0x5154 gives 51 54.
    return {static_cast<uint8_t>(directoryId >> 8), static_cast<uint8_t>(directoryId)};
}

} // namespace

CK_RV Tarn5Token::RegisterTokenKey(CK_OBJECT_HANDLE handle, uint8_t type, uint8_t record, uint16_t directoryId,
    TokenKeyClass& entry, const TokenKeyLog& log)
{
    // The key is listed in memory only once the card holds its record and in-use bit. On failure
    // the object and key file are still there, and removing them is up to the caller.
    const CK_RV saved = SaveTokenKeyRecord(type, record, directoryId, entry, log);
    if (saved == CKR_OK)
        ListTokenKey(handle, type);
    return saved;
}

CK_RV Tarn5Token::SaveTokenKeyRecord(
    uint8_t type, uint8_t record, uint16_t directoryId, TokenKeyClass& entry, const TokenKeyLog& log)
{
    const uint8_t directory[] = {static_cast<uint8_t>(directoryId >> 8), static_cast<uint8_t>(directoryId)};
    if (entry.SaveToCard(directory, record) != 1)
        return log.Fail(CKR_DEVICE_ERROR, "SaveToCard Error ");
    // The record is written before its bit is set, so a failed save cannot leave the bit pointing
    // at an unwritten record. If setting the bit fails, the record is cleared again.
    if (!UpdateObjectRecords(type, record, true)) {
        TokenKeyClass(m_card).ClearRecord(record, directory);
        return log.Fail(CKR_DEVICE_ERROR, "UpdateObjectRecords ");
    }
    return CKR_OK;
}

void Tarn5Token::ListTokenKey(CK_OBJECT_HANDLE handle, uint8_t type)
{
    // The card must have a slot attached here, as its id is read without a check.
    AddToSlotKeyList(m_card->Slot()->slotID, type, handle);
    UpdateTokenMemoryChangeCounter();
}

CK_RV Tarn5Token::StoreTokenKeyPair(const PairKey& publicKey, TokenKeyClass& publicEntry, const PairKey& privateKey,
    TokenKeyClass& privateEntry, const TokenKeyLog& log, CK_OBJECT_HANDLE* phPublicKey, CK_OBJECT_HANDLE* phPrivateKey)
{
    // Until both in-use bits are set, loaders and searches see neither record.
    CK_RV rv = CKR_OK;
    // The private record is not tried when the public one fails; the cleanup below clears both
    // numbers either way.
    if (publicEntry.SaveToCard(DirectoryFid(publicKey.directoryId).data(), publicKey.record) != 1
        || privateEntry.SaveToCard(DirectoryFid(privateKey.directoryId).data(), privateKey.record) != 1)
        rv = log.Fail(CKR_DEVICE_ERROR, "SaveToCard Error ");
    else if (!ActivateObjectFile(publicKey.fileId) || !ActivateObjectFile(privateKey.fileId))
        rv = log.Fail(CKR_DEVICE_ERROR, "ActivateFile Error ");
    else {
        const RecordUse uses[] = {{publicKey.type, publicKey.record, true}, {privateKey.type, privateKey.record, true}};
        // The flags are read from the card first, and the update is tried only when that read
        // worked. It carries both keys in one call, which is what keeps half a pair from showing.
        if (!GetObjectRecordFlags() || !UpdateObjectRecordFlags(uses, 2))
            rv = log.Fail(CKR_DEVICE_ERROR, "UpdateObjectRecords ");
    }
    if (rv != CKR_OK)
        return AbandonTokenKeyPair(publicKey, privateKey, true, phPublicKey, phPrivateKey, rv);
    // Nothing can fail from here on, so the lists and the caller's handles change only for a pair
    // that is complete on the card.
    ListTokenKey(publicKey.handle, publicKey.type);
    ListTokenKey(privateKey.handle, privateKey.type);
    *phPublicKey = publicKey.handle;
    *phPrivateKey = privateKey.handle;
    return CKR_OK;
}

CK_RV Tarn5Token::AbandonTokenKeyPair(const PairKey& publicKey, const PairKey& privateKey, bool recordsWritten,
    CK_OBJECT_HANDLE* phPublicKey, CK_OBJECT_HANDLE* phPrivateKey, CK_RV rv)
{
    // The in-use bits are left alone, because StoreTokenKeyPair comes here only when their write
    // did not succeed or was not reached.
    for (const PairKey* key : {&publicKey, &privateKey}) {
        if (recordsWritten)
            TokenKeyClass(m_card).ClearRecord(key->record, DirectoryFid(key->directoryId).data());
        // A file id of 0 means that no key file was created. A failed deletion is only logged, so
        // the other key is still cleaned up and the caller gets the original error.
        if (key->fileId != 0 && !DeleteObjectFile(key->fileId))
            m_card->Log("Tarn5Token::AbandonTokenKeyPair() - a key file could not be deleted");
        if (key->handle != CK_INVALID_HANDLE)
            delete gCryptokiObjectMaps.GetObject(key->handle);
    }
    *phPublicKey = CK_INVALID_HANDLE;
    *phPrivateKey = CK_INVALID_HANDLE;
    return rv;
}

CK_RV Tarn5Token::AbandonTokenKey(CK_OBJECT_HANDLE handle, uint16_t fileId, uint8_t type, uint8_t savedRecord,
    uint16_t directoryId, CK_OBJECT_HANDLE* phObject, CK_RV rv)
{
    // Record 0 stands for a key whose directory record was not saved yet, which leaves just the
    // file and the object to remove.
    if (savedRecord != 0) {
        const uint8_t directory[] = {static_cast<uint8_t>(directoryId >> 8), static_cast<uint8_t>(directoryId)};
        TokenKeyClass(m_card).ClearRecord(savedRecord, directory);
        // The result is ignored on purpose of the return value: the caller is to see the error
        // that started the cleanup.
        UpdateObjectRecords(type, savedRecord, false);
    }
    if (fileId != 0 && !DeleteObjectFile(fileId))
        m_card->Log("Tarn5Token::AbandonTokenKey() - the key file could not be deleted");
    delete gCryptokiObjectMaps.GetObject(handle);
    *phObject = CK_INVALID_HANDLE;
    // Handing rv back lets a caller clean up and return its error in one statement.
    return rv;
}
