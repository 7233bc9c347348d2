// The token objects a slot holds in memory: its six lists, the objects dropped from them, and who
// may see private objects.
#include "Store/SlotObjects.h"

#include "Store/LibraryState.h"
#include "Store/ObjectAttributes.h"
#include "Store/SessionRecord.h"

#include <algorithm>
#include <cstring>
#include <iterator>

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

void MarkForReload(CTokenInfo& slot, int list, ObjectReload reason)
{
    uint8_t& flag = ReloadFlag(slot, list);
    flag = std::max<uint8_t>(flag, reason);
    const auto slotId = static_cast<CK_SLOT_ID>(&slot - gTokenInfo);
    if (reason == kReloadOtherChange && slotId < kSlotCount)
        for (CK_OBJECT* object : SlotObjectList(slotId, list).Objects())
            object->changedElsewhere = true;
}

bool IsPrivateList(int list)
{
    return list == kPrivateDataList || list == kPrivateKeyList || list == kSecretKeyList;
}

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

void RetireObject(CK_OBJECT* object)
{
    gCryptokiObjectMaps.RemoveObject(object->handle);
    g_RetiredObjects.emplace_back(object);
}

void RetireObjects(CCK_Object_List& list)
{
    for (CK_OBJECT* object : list.Objects())
        RetireObject(object);
    list.EmptyList();
}

namespace {

// The attributes that tell one card object from another after this program's own change; the
// record number and class must match.
constexpr CK_ATTRIBUTE_TYPE kIdentityTypes[]
    = {CKA_KEY_TYPE, CKA_PRIVATE, CKA_ID, CKA_LABEL, CKA_VALUE, CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_EC_POINT,
        CKA_EC_PARAMS, CKA_SUBJECT, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_APPLICATION, CKA_OBJECT_ID};
// What names an object on the card besides its record and class: another program may change its
// label, usage or application, and the object stays the one the handle was given for.
constexpr CK_ATTRIBUTE_TYPE kCardNameTypes[] = {CKA_KEY_TYPE, CKA_ID, CKA_PRIVATE};
// The attributes that show an object's content: a certificate's or data object's value, a key's
// modulus or point.
constexpr CK_ATTRIBUTE_TYPE kContentTypes[] = {CKA_VALUE, CKA_MODULUS, CKA_EC_POINT};

enum class Compared { kEqual, kDifferent, kAbsent };

Compared CompareAttribute(const CK_OBJECT& a, const CK_OBJECT& b, CK_ATTRIBUTE_TYPE type)
{
    const auto x = a.GetAttribute(type), y = b.GetAttribute(type);
    if (!x || !y)
        return Compared::kAbsent;
    const size_t xLength = x->value ? x->value->size() : 0, yLength = y->value ? y->value->size() : 0;
    if (xLength != yLength)
        return Compared::kDifferent;
    return xLength == 0 || std::memcmp(x->value->data(), y->value->data(), xLength) == 0 ? Compared::kEqual
                                                                                         : Compared::kDifferent;
}

bool HasContent(const CK_OBJECT& object, CK_ATTRIBUTE_TYPE type)
{
    const auto node = object.GetAttribute(type);
    return node && node->value && !node->value->empty();
}

bool SameObject(const CK_OBJECT& old, const CK_OBJECT& loaded)
{
    if (CompareAttribute(old, loaded, CKA_KEY_ID) != Compared::kEqual
        || CompareAttribute(old, loaded, CKA_CLASS) != Compared::kEqual)
        return false;
    const bool partnersDiffer
        = !old.partnerContent.empty() && !loaded.partnerContent.empty() && old.partnerContent != loaded.partnerContent;
    if (!old.changedElsewhere) {
        return !partnersDiffer && std::none_of(std::begin(kIdentityTypes), std::end(kIdentityTypes), [&](auto type) {
            return CompareAttribute(old, loaded, type) == Compared::kDifferent;
        });
    }
    // After another program's change: the same record, class, key type, CKA_ID and privacy, and the
    // same content, which the card must show (a key put in the record of another, with its label and
    // ID, differs only there). An object whose content the card does not show (a secret key, an EC
    // private key without its public half) cannot be told from one put in its place: it gets a new
    // handle, and its old one answers invalid.
    if (std::any_of(std::begin(kCardNameTypes), std::end(kCardNameTypes),
            [&](auto type) { return CompareAttribute(old, loaded, type) == Compared::kDifferent; }))
        return false;
    bool shown = false;
    for (const CK_ATTRIBUTE_TYPE type : kContentTypes) {
        if (!HasContent(loaded, type))
            continue;
        if (CompareAttribute(old, loaded, type) != Compared::kEqual)
            return false;
        shown = true;
    }
    if (!loaded.partnerContent.empty()) {
        if (old.partnerContent != loaded.partnerContent)
            return false;
        shown = true;
    }
    return shown;
}

} // namespace

void ReplaceListObjects(CCK_Object_List& list, std::vector<std::unique_ptr<CK_OBJECT>> loaded)
{
    std::vector<CK_OBJECT*> old(list.Objects().begin(), list.Objects().end());
    list.EmptyList();
    std::vector<CK_OBJECT_HANDLE> handles;
    for (auto& object : loaded) {
        const auto kept = std::find_if(
            old.begin(), old.end(), [&](const CK_OBJECT* o) { return o != nullptr && SameObject(*o, *object); });
        if (kept != old.end()) {
            (*kept)->EmptyList();
            for (const auto& node : object->Nodes())
                (*kept)->Add(CK_ATTRIBUTE{node->type, node->value ? node->value->data() : nullptr, node->length});
            (*kept)->partnerContent = object->partnerContent;
            (*kept)->changedElsewhere = false;
            handles.push_back((*kept)->handle);
            *kept = nullptr;
            continue;
        }
        gCryptokiObjectMaps.AddObject(object.get());
        handles.push_back(object.release()->handle);
    }
    for (CK_OBJECT* object : old)
        if (object != nullptr)
            RetireObject(object);
    // In load order, as a load into an empty list adds them.
    for (const CK_OBJECT_HANDLE handle : handles)
        list.Add(handle);
}

void FreeRetiredObjects()
{
    g_RetiredObjects.clear();
}

void ForgetSlotObjects(CK_SLOT_ID slot)
{
    if (slot >= kSlotCount)
        return;
    for (int list = 0; list < kTokenObjectListCount; ++list)
        RetireObjects(SlotObjectList(slot, list));
}

void ForgetPrivateObjects(CK_SLOT_ID slot)
{
    if (slot >= kSlotCount)
        return;
    for (int list = 0; list < kTokenObjectListCount; ++list) {
        if (!IsPrivateList(list))
            continue;
        RetireObjects(SlotObjectList(slot, list));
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
    FreeRetiredObjects();
}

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

CK_OBJECT* SlotObject(const CK_SESSION_OBJECT& session, CK_OBJECT_HANDLE handle)
{
    CK_OBJECT* object = gCryptokiObjectMaps.GetObject(handle);
    if (object == nullptr)
        return nullptr;
    const CK_SLOT_ID slot = session.info.slotID;
    if (SlotListHolding(slot, handle) != nullptr)
        return object;
    for (const auto& other : pSessionList->Sessions())
        if (other->info.slotID == slot && ListHolds(other->sessionObjects, handle))
            return object;
    return nullptr;
}

bool ListHolds(const CCK_Object_List& list, CK_OBJECT_HANDLE handle)
{
    const auto& objects = list.Objects();
    return std::any_of(
        objects.begin(), objects.end(), [handle](const CK_OBJECT* object) { return object->handle == handle; });
}

CCK_Object_List* SlotListHolding(CK_SLOT_ID slot, CK_OBJECT_HANDLE handle)
{
    if (slot >= kSlotCount)
        return nullptr;
    for (int list = 0; list < kTokenObjectListCount; ++list)
        if (ListHolds(SlotObjectList(slot, list), handle))
            return &SlotObjectList(slot, list);
    return nullptr;
}
