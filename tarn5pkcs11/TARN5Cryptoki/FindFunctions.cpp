// Searching objects: the session objects of the slot's sessions and the token objects of the
// slot's lists, each class loaded from the card when the object flags say it changed.
#include "EntryFrame.h"
#include "ObjectAttributes.h"
#include "ObjectFlagsLayout.h"
#include "Pcsc.h"
#include "Session.h"
#include "SlotObjects.h"
#include "Tarn5Factory.h"
#include "TokenObjectRefresh.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

struct ClassLoad {
    int list;
    const char* text;
    const char* error;
    int (Tarn5Token::*load)(CK_SLOT_ID);
    const ObjectFlagsKind& kind;
};

const ClassLoad kLoads[] = {
    {kPublicDataList, "C_FindObjects : Loading Public Data Objects from Token/Card", "LoadPublicDataObjects Error",
        &Tarn5Token::LoadPublicDataObjects, ObjectFlagsLayout::kPublicData},
    {kPrivateDataList, "C_FindObjects : Loading Private Data Objects from Token/Card", "LoadPrivatebDataObjects Error",
        &Tarn5Token::LoadPrivateDataObjects, ObjectFlagsLayout::kPrivateData},
    {kCertificateList, "C_FindObjects : Loading Certificate Objects from Token/Card", "LoadCertificateObjects Error",
        &Tarn5Token::LoadCertificateObjects, ObjectFlagsLayout::kCertificates},
    {kPublicKeyList, "C_FindObjects : Loading Public Key Objects from Token/Card", "LoadAllPublicKeyObjects Error",
        &Tarn5Token::LoadPublicKeyObjects, ObjectFlagsLayout::kPublicKeys},
    {kPrivateKeyList, "C_FindObjects : Loading Private Key Objects from Token/Card", "LoadPrivateKeyObjects Error",
        &Tarn5Token::LoadPrivateKeyObjects, ObjectFlagsLayout::kPrivateKeys},
    {kSecretKeyList, "C_FindObjects : Loading Secret Key Objects from Token/Card", "LoadSecretKeyObjects Error",
        &Tarn5Token::LoadSecretKeyObjects, ObjectFlagsLayout::kSecretKeys},
};

constexpr size_t kFirstChangeByte = ObjectFlagsLayout::kCertificates.changeByte;

const ClassLoad& LoadOfList(int list)
{
    for (const ClassLoad& load : kLoads)
        if (load.list == list)
            return load;
    return kLoads[0];
}

CK_OBJECT_CLASS ClassOfList(int list)
{
    switch (list) {
    case kPublicDataList:
    case kPrivateDataList:
        return CKO_DATA;
    case kCertificateList:
        return CKO_CERTIFICATE;
    case kPublicKeyList:
        return CKO_PUBLIC_KEY;
    case kPrivateKeyList:
        return CKO_PRIVATE_KEY;
    default:
        return CKO_SECRET_KEY;
    }
}

bool ClassWanted(CK_ULONG findClass, int list)
{
    return findClass == kAllObjectClasses || findClass == ClassOfList(list);
}

// The change counters of the flags this call read (bytes 4 to 9): whether another program changed
// the kind since this program last looked. Only the first bytes of the record, which every call
// reads anyway, are needed: no card command.
bool KindChangedElsewhere(const CTokenInfo& slot, const ObjectFlagsKind& kind)
{
    const size_t k = kind.changeByte - kFirstChangeByte;
    return (slot.changeCountersSeen & (1u << k)) == 0 || slot.tokenFlags[kind.changeByte] != slot.seenChangeCounters[k];
}

// The memory change counter moved though no kind's change counter did: a change by a program that
// keeps no change counters, which may have touched any kind.
bool UnsortedChangeElsewhere(const CTokenInfo& slot)
{
    if (!slot.objectMemoryCounterSeen)
        return true;
    if (slot.tokenFlags[ObjectFlagsLayout::kMemoryCounterByte] == slot.seenObjectMemoryCounter)
        return false;
    return std::none_of(std::begin(kLoads), std::end(kLoads),
        [&](const ClassLoad& load) { return KindChangedElsewhere(slot, load.kind); });
}

// Every kind another program changed since this program last looked loads again, and a handle of
// such a kind's object stays only when its object is still the one on the card. The change counters
// tell the kinds apart; flags that cannot be read, or a change of a program that keeps no counters,
// count as a change of every kind.
void MarkChangedClasses(Tarn5Token* token, CTokenInfo& slot)
{
    if (!token->FlagsRead()) {
        for (const ClassLoad& load : kLoads)
            MarkForReload(slot, load.list, kReloadOtherChange);
    } else {
        const bool unsorted = UnsortedChangeElsewhere(slot);
        for (const ClassLoad& load : kLoads) {
            if (!unsorted && !KindChangedElsewhere(slot, load.kind))
                continue;
            MarkForReload(slot, load.list, kReloadOtherChange);
            const size_t k = load.kind.changeByte - kFirstChangeByte;
            slot.seenChangeCounters[k] = slot.tokenFlags[load.kind.changeByte];
            slot.changeCountersSeen = static_cast<uint8_t>(slot.changeCountersSeen | (1u << k));
        }
        slot.seenObjectMemoryCounter = slot.tokenFlags[ObjectFlagsLayout::kMemoryCounterByte];
        slot.objectMemoryCounterSeen = true;
    }
    // The loaders walk the bitmaps of the whole record; without them they read every record.
    if (!token->GetObjectRecordFlags())
        for (const ClassLoad& load : kLoads)
            MarkForReload(slot, load.list, kReloadOtherChange);
}

// The handles of the list's objects that match the search and that the session may see.
void Collect(const CCK_Object_List& list, CK_SESSION_OBJECT* session, std::vector<CK_OBJECT_HANDLE>* found)
{
    if (list.Count() == 0)
        return;
    std::vector<CK_OBJECT_HANDLE> matched(list.Count());
    CK_ULONG cursor = 0;
    CK_ULONG count = 0;
    session->findCursor = &cursor;
    MyOBJECTFindObjects(list, session, matched.data(), matched.size(), &count);
    session->findCursor = nullptr;
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_OBJECT* object = gCryptokiObjectMaps.GetObject(matched[i]);
        if (object != nullptr && ObjectVisible(*object, *session))
            found->push_back(matched[i]);
    }
}

} // namespace

bool ReloadChangedClasses(CK_SESSION_OBJECT* session, Tarn5Token* token, CK_ULONG objectClass, int* failedList)
{
    CTokenInfo& slot = gTokenInfo[session->info.slotID];
    MarkChangedClasses(token, slot);
    // Private classes load only for a session that may see them: the card refuses their files
    // without the user's PIN, and public objects must not depend on that.
    const bool privateVisible = PrivateObjectsVisible(*session);
    for (const ClassLoad& load : kLoads) {
        if (!ClassWanted(objectClass, load.list) || !ReloadFlag(slot, load.list))
            continue;
        if (IsPrivateList(load.list) && !privateVisible)
            continue;
        debug.LOG(load.text);
        if (!(token->*load.load)(session->info.slotID)) {
            *failedList = load.list;
            return false;
        }
        ReloadFlag(slot, load.list) = kObjectsLoaded;
    }
    return true;
}

CK_RV ConfirmTokenObject(CK_SESSION_OBJECT* session, Tarn5Token* token, CK_OBJECT_HANDLE handle, CK_OBJECT** object)
{
    *object = SlotObject(*session, handle);
    if (*object == nullptr)
        return CKR_OBJECT_HANDLE_INVALID;
    const CK_SLOT_ID slotId = session->info.slotID;
    const CCK_Object_List* holder = SlotListHolding(slotId, handle);
    if (holder == nullptr || token == nullptr)
        return CKR_OK; // a session object: it lives in this process only
    int list = 0;
    while (list < kTokenObjectListCount && &SlotObjectList(slotId, list) != holder)
        ++list;
    const CTokenInfo& slot = gTokenInfo[slotId];
    const bool stands = token->FlagsRead() && !(*object)->changedElsewhere
        && !KindChangedElsewhere(slot, LoadOfList(list).kind) && !UnsortedChangeElsewhere(slot);
    if (stands)
        return CKR_OK;
    // Loaded again as a search would load it: an unchanged object keeps its handle, one that another
    // program replaced or removed loses it.
    int failed = -1;
    if (!ReloadChangedClasses(session, token, ClassOfList(list), &failed))
        return CKR_DEVICE_ERROR;
    *object = SlotObject(*session, handle);
    return *object == nullptr ? CKR_OBJECT_HANDLE_INVALID : CKR_OK;
}

namespace {

// Loads what changed and takes the search's result; CKR_OK or the failure that ends the search.
CK_RV CollectResults(const EntryLog& log, CK_SESSION_OBJECT* session)
{
    std::vector<CK_OBJECT_HANDLE>& found = session->findResults;
    found.clear();
    const CK_ULONG findClass = session->findClass;
    if (findClass != kAllObjectClasses && findClass > CKO_SECRET_KEY)
        return CKR_OK; // a class the token does not hold: nothing to find
    const CK_SLOT_ID slotId = session->info.slotID;
    CTokenInfo& slot = gTokenInfo[slotId];
    slot.slotID = slotId;
    Tarn5Factory factory(pcsc, &session->hCard, &debug, &slot, Tarn5Factory::kTransaction, 0);
    if (!SessionCardStands(session))
        return log.Error("Another card is in the reader", CKR_DEVICE_REMOVED);
    Tarn5Token* token = factory.Token();
    if (token == nullptr)
        return log.DeviceError();
    int failed = -1;
    if (!ReloadChangedClasses(session, token, findClass, &failed))
        for (const ClassLoad& load : kLoads)
            if (load.list == failed)
                return log.Error(load.error, CKR_DEVICE_ERROR);
    const bool privateVisible = PrivateObjectsVisible(*session);
    for (const auto& other : pSessionList->Sessions())
        if (other->info.slotID == slotId)
            Collect(other->sessionObjects, session, &found);
    debug.LOG("C_FindObjects: Looking in Token Object List");
    for (const ClassLoad& load : kLoads)
        if (ClassWanted(findClass, load.list) && (privateVisible || !IsPrivateList(load.list)))
            Collect(SlotObjectList(slotId, load.list), session, &found);
    return CKR_OK;
}

void EndSearch(CK_SESSION_OBJECT* session)
{
    session->findTemplate.clear();
    session->findValues.clear();
    session->findCount = 0;
    for (CK_ULONG& cursor : session->findCursors)
        cursor = 0;
    session->findCursor = nullptr;
    session->findClass = 0;
    session->findActive = 0;
    session->findResults.clear();
    session->findPosition = 0;
    session->findCollected = false;
}

} // namespace

KYV_EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate, unsigned long ulCount)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_FindObjectsInit", ExitStyle::Dash);
        debug.LOG("Parameter: hSession = ", hSession);
        if (pcsc == nullptr)
            return log.NotInitialized();
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        // A running search goes on: a second Init neither replaces nor ends it.
        if (session->findActive)
            return log.Error("Operation Active", CKR_OPERATION_ACTIVE);
        if (pTemplate == nullptr && ulCount != 0)
            return log.Error("pTemplate is NULL", CKR_ARGUMENTS_BAD);
        CK_ULONG findClass = kAllObjectClasses;
        for (CK_ULONG i = 0; i < ulCount; ++i) {
            const CK_ATTRIBUTE& entry = pTemplate[i];
            if (entry.pValue == nullptr && entry.ulValueLen != 0)
                return log.Error("pValue is NULL", CKR_ARGUMENTS_BAD);
            if (entry.type != CKA_CLASS)
                continue;
            // A class is a CK_ULONG; anything else cannot name one.
            if (entry.ulValueLen != sizeof(CK_OBJECT_CLASS))
                return log.Error("CKA_CLASS length invalid", CKR_ATTRIBUTE_VALUE_INVALID);
            std::memcpy(&findClass, entry.pValue, sizeof findClass);
        }
        EndSearch(session);
        DebugShowTemplates(&debug, pTemplate, ulCount);
        if (ulCount == 0)
            debug.LOG("C_FindObjectsInit: Template is NULL, searching for all objects");
        session->SetFindTemplate(pTemplate, ulCount);
        // A class the token does not hold finds nothing (consumers search every class).
        session->findClass = findClass;
        session->findActive = 1;
        return log.Ok();
    });
}

KYV_EXPORT CK_RV C_FindObjects(
    CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE* phObject, unsigned long ulMaxObjectCount, CK_ULONG* pulObjectCount)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_FindObjects", ExitStyle::Dash);
        debug.LOG("Parameter: hSession = ", hSession);
        debug.LOG("Parameter: ulMaxObjectCount = ", ulMaxObjectCount);
        if (pcsc == nullptr)
            return log.NotInitialized();
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        if (!session->findActive)
            return log.Error("CryptoKi Operation not Initialized", CKR_OPERATION_NOT_INITIALIZED);
        // Bad arguments leave the search as it was.
        if (ulMaxObjectCount == 0 || pulObjectCount == nullptr || phObject == nullptr)
            return log.Error("Invalid Arguments", CKR_ARGUMENTS_BAD);
        if (!session->findCollected) {
            // A failure here ends the search.
            session->findActive = 0;
            const CK_RV collected = CollectResults(log, session);
            if (collected != CKR_OK) {
                if (PXR_GetSessionObject(hSession) != nullptr)
                    EndSearch(session);
                return collected;
            }
            session->findCollected = true;
            session->findActive = 1;
        }
        CK_ULONG count = 0;
        while (count < ulMaxObjectCount && session->findPosition < session->findResults.size()) {
            const CK_OBJECT_HANDLE handle = session->findResults[session->findPosition++];
            // An object destroyed since the search began is not handed out, nor a private one
            // after a logout.
            const CK_OBJECT* object = gCryptokiObjectMaps.GetObject(handle);
            if (object == nullptr || !ObjectVisible(*object, *session))
                continue;
            phObject[count++] = handle;
            debug.LOG("C_FindObjects: Object Handle - ", handle);
        }
        *pulObjectCount = count;
        debug.LOG("C_FindObjects: Number of Objects found - ", count);
        return log.Ok();
    });
}

KYV_EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_FindObjectsFinal", ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.NotInitialized();
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        if (!session->findActive)
            return log.Error("Operation not Initialized", CKR_OPERATION_NOT_INITIALIZED);
        EndSearch(session);
        return log.Ok();
    });
}
