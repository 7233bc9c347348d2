// Token objects loaded again where the object flags say another program changed their kind, and
// the check that a handle still names the object it was given for.
#include "Sessions/TokenObjectRefresh.h"

#include "Base/ObjectFlagsLayout.h"
#include "Sessions/EntryLog.h"
#include "Store/LibraryState.h"
#include "Store/ObjectAttributes.h"
#include "Store/SessionRecord.h"
#include "Store/SlotObjects.h"
#include "Token/ChangeMarkers.h"
#include "Token/Tarn5Token.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>

namespace {

struct ClassLoad {
    int list;
    const char* text;
    const char* error;
    int (Tarn5Token::*load)(CK_SLOT_ID);
    const ObjectFlagsKind& kind;
};

const ClassLoad kLoads[] = {
    {kPublicDataList, "Loading Public Data Objects from Token/Card", "LoadPublicDataObjects Error",
        &Tarn5Token::LoadPublicDataObjects, ObjectFlagsLayout::kPublicData},
    {kPrivateDataList, "Loading Private Data Objects from Token/Card", "LoadPrivateDataObjects Error",
        &Tarn5Token::LoadPrivateDataObjects, ObjectFlagsLayout::kPrivateData},
    {kCertificateList, "Loading Certificate Objects from Token/Card", "LoadCertificateObjects Error",
        &Tarn5Token::LoadCertificateObjects, ObjectFlagsLayout::kCertificates},
    {kPublicKeyList, "Loading Public Key Objects from Token/Card", "LoadAllPublicKeyObjects Error",
        &Tarn5Token::LoadPublicKeyObjects, ObjectFlagsLayout::kPublicKeys},
    {kPrivateKeyList, "Loading Private Key Objects from Token/Card", "LoadPrivateKeyObjects Error",
        &Tarn5Token::LoadPrivateKeyObjects, ObjectFlagsLayout::kPrivateKeys},
    {kSecretKeyList, "Loading Secret Key Objects from Token/Card", "LoadSecretKeyObjects Error",
        &Tarn5Token::LoadSecretKeyObjects, ObjectFlagsLayout::kSecretKeys},
};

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

unsigned KindBit(const ObjectFlagsKind& kind)
{
    return 1u << ObjectFlagsLayout::KindIndex(kind);
}

// Every kind another program changed since this program last looked loads again, and a handle of
// such a kind's object stays only when its object is still the one on the card. Flags that cannot
// be read count as a change of every kind.
void MarkChangedClasses(Tarn5Token* token, CTokenInfo& slot)
{
    const unsigned changed = token->FlagsRead() ? KindsChangedElsewhere(slot) : kEveryKind;
    for (const ClassLoad& load : kLoads)
        if (changed & KindBit(load.kind))
            MarkForReload(slot, load.list, kReloadOtherChange);
    if (token->FlagsRead())
        SeeChangeMarkers(slot);
    // The loaders walk the bitmaps of the whole record; without them they read every record.
    if (!token->GetObjectRecordFlags())
        for (const ClassLoad& load : kLoads)
            MarkForReload(slot, load.list, kReloadOtherChange);
}

} // namespace

bool ClassWanted(CK_ULONG findClass, int list)
{
    return findClass == kAllObjectClasses || findClass == ClassOfList(list);
}

std::span<const int> TokenListsInLoadOrder()
{
    static const auto lists = [] {
        std::array<int, std::size(kLoads)> order{};
        std::transform(
            std::begin(kLoads), std::end(kLoads), order.begin(), [](const ClassLoad& load) { return load.list; });
        return order;
    }();
    return lists;
}

const char* LoadErrorText(int list)
{
    return LoadOfList(list).error;
}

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
        // The call that loads: a search, or a call that confirms a handle's object.
        debug.LOG((std::string(EntryLog::Running()) + " : " + load.text).c_str());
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
        && (KindsChangedElsewhere(slot) & KindBit(LoadOfList(list).kind)) == 0;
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
