// Searching objects: the session objects of the slot's sessions and the token objects of the
// slot's lists, each class loaded from the card when the object flags say it changed.
#include "Base/Pcsc.h"
#include "Sessions/EntryFrame.h"
#include "Sessions/Session.h"
#include "Sessions/TokenObjectRefresh.h"
#include "Store/ObjectAttributes.h"
#include "Store/SlotObjects.h"
#include "Token/Tarn5Factory.h"

#include <vector>

namespace {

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
        return log.Error(LoadErrorText(failed), CKR_DEVICE_ERROR);
    const bool privateVisible = PrivateObjectsVisible(*session);
    for (const auto& other : pSessionList->Sessions())
        if (other->info.slotID == slotId)
            Collect(other->sessionObjects, session, &found);
    debug.LOG("C_FindObjects: Looking in Token Object List");
    for (const int list : TokenListsInLoadOrder())
        if (ClassWanted(findClass, list) && (privateVisible || !IsPrivateList(list)))
            Collect(SlotObjectList(slotId, list), session, &found);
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
