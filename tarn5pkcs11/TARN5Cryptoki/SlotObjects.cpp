// The token objects a slot holds in memory: its six lists, the objects dropped from them, and who
// may see private objects.
#include "SlotObjects.h"

#include "ObjectAttributes.h"
#include "Pkcs11.h"
#include "Session.h"

#include <algorithm>

// Maps a slot and a list number to one of six global lists, and builds loading flags, retirement,
// visibility and handle lookup on that mapping. The order of the table must match the list
// constants used by ReloadFlag. Neither index is checked here, so callers keep the slot below
// kSlotCount and never pass the -1 that ListOfClass returns.
CCK_Object_List& SlotObjectList(CK_SLOT_ID slot, int list)
{
    static CCK_Object_List* const lists[] = {g_PubDataObjectList, g_PriDataObjectList, g_CertObjectList,
        g_PubKeyObjectList, g_PriKeyObjectList, g_SKeyObjectList};
    return lists[list][slot];
}

uint8_t& ReloadFlag(CTokenInfo& slot, int list)
{
    switch (list) {
    case kPublicDataList:
        return slot.reloadPublicData;
    case kPrivateDataList:
        return slot.reloadPrivateData;
    case kCertificateList:
        return slot.reloadCertificates;
    case kPublicKeyList:
        return slot.reloadPublicKeys;
    case kPrivateKeyList:
        return slot.reloadPrivateKeys;
    default:
        return slot.reloadSecretKeys;
    }
}

bool IsPrivateList(int list)
{
    return list == kPrivateDataList || list == kPrivateKeyList || list == kSecretKeyList;
}

// Only data objects are split by isPrivate; for the other classes the class alone picks the list.
// An unknown class gives -1.
int ListOfClass(CK_OBJECT_CLASS objectClass, bool isPrivate)
{
    switch (objectClass) {
    case CKO_DATA:
        return isPrivate ? kPrivateDataList : kPublicDataList;
    case CKO_CERTIFICATE:
        return kCertificateList;
    case CKO_PUBLIC_KEY:
        return kPublicKeyList;
    case CKO_PRIVATE_KEY:
        return kPrivateKeyList;
    case CKO_SECRET_KEY:
        return kSecretKeyList;
    default:
        return -1;
    }
}

void RetireObjects(CCK_Object_List& list)
{
    // The pointers move to g_RetiredObjects before EmptyList, while the list can still supply
    // them.
    for (CK_OBJECT* object : list.Objects())
        g_RetiredObjects.emplace_back(object);
    list.EmptyList();
}

void ForgetPrivateObjects(CK_SLOT_ID slot)
{
    if (slot >= kSlotCount)
        return;
    for (int list = 0; list < kTokenObjectListCount; ++list) {
        if (!IsPrivateList(list))
            continue;
        RetireObjects(SlotObjectList(slot, list));
        // An emptied list is flagged at once, so that it is not taken for the card's current
        // content.
        ReloadFlag(gTokenInfo[slot], list) = 1;
    }
}

void DestroyTokenObjects()
{
    for (CK_SLOT_ID slot = 0; slot < kSlotCount; ++slot) {
        for (int list = 0; list < kTokenObjectListCount; ++list) {
            RetireObjects(SlotObjectList(slot, list));
            ReloadFlag(gTokenInfo[slot], list) = 1;
        }
    }
    // Cleared last, because the loops above add to it.
    g_RetiredObjects.clear();
}

// Both the session state and the slot's login flag must agree. A security officer's session does
// not qualify, and the slot is range-checked before it is used as an index.
bool PrivateObjectsVisible(const CK_SESSION_OBJECT& session)
{
    const CK_STATE state = session.info.state;
    const CK_SLOT_ID slot = session.info.slotID;
    return (state == CKS_RO_USER_FUNCTIONS || state == CKS_RW_USER_FUNCTIONS) && slot < kSlotCount
        && gTokenInfo[slot].userLoggedIn != 0;
}

bool ObjectVisible(const CK_OBJECT& object, const CK_SESSION_OBJECT& session)
{
    return !ObjectBool(&object, CKA_PRIVATE, false) || PrivateObjectsVisible(session);
}

bool ListHolds(const CCK_Object_List& list, CK_OBJECT_HANDLE handle)
{
    const auto& objects = list.Objects();
    return std::any_of(
        objects.begin(), objects.end(), [handle](const CK_OBJECT* object) { return object->handle == handle; });
}

// Returns the first list holding the handle; a slot out of range and an unknown handle both give
// nullptr.
CCK_Object_List* SlotListHolding(CK_SLOT_ID slot, CK_OBJECT_HANDLE handle)
{
    if (slot >= kSlotCount)
        return nullptr;
    for (int list = 0; list < kTokenObjectListCount; ++list)
        if (ListHolds(SlotObjectList(slot, list), handle))
            return &SlotObjectList(slot, list);
    return nullptr;
}
