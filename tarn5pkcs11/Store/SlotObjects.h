#pragma once

#include "Base/Token.h"
#include "Store/Object.h"

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <memory>
#include <vector>

struct CK_SESSION_OBJECT;
struct CTokenInfo;

// The token-object lists of a slot, in the order searches walk them.
enum TokenObjectList : int {
    kPublicDataList,
    kPrivateDataList,
    kCertificateList,
    kPublicKeyList,
    kPrivateKeyList,
    kSecretKeyList,
    kTokenObjectListCount,
};

CCK_Object_List& SlotObjectList(CK_SLOT_ID slot, int list);
uint8_t& ReloadFlag(CTokenInfo& slot, int list);
// Marks the list to load again; a reason already noted that keeps fewer handles stands. Another
// program's change marks every object of the list as it stands now: at the next load each keeps its
// handle only when the card shows the same content (objects made after the mark are this program's).
void MarkForReload(CTokenInfo& slot, int list, ObjectReload reason);
// Lists whose every object is private: not loaded and not searched without the user's login.
bool IsPrivateList(int list);
// The list that a class of token objects lives in; -1 for a class the token does not hold.
int ListOfClass(CK_OBJECT_CLASS objectClass, bool isPrivate);

// Empties the list; its objects join the retired ones.
void RetireObjects(CCK_Object_List& list);
void RetireObject(CK_OBJECT* object);
// Frees the retired objects (their handles are long gone).
void FreeRetiredObjects();
// A card change: nothing of the slot's earlier card stays reachable.
void ForgetSlotObjects(CK_SLOT_ID slot);
// Puts a fresh load of the list's objects in its place, in load order. A loaded object that is one
// of the list's objects unchanged takes that object's place: the old object takes the loaded
// attributes and keeps its handle. The list's other objects are retired; new ones registered.
// Unchanged: the same record and class, and (for an object marked changed elsewhere) the same key
// type, CKA_ID and privacy with the same content on the card; else no attribute that differs.
void ReplaceListObjects(CCK_Object_List& list, std::vector<std::unique_ptr<CK_OBJECT>> loaded);
// At logout: the slot keeps no private object in memory, and loads them again after a login.
void ForgetPrivateObjects(CK_SLOT_ID slot);
// At C_Finalize: every token object is destroyed and every class loads again.
void DestroyTokenObjects();

// The session may see private objects: a user session on a slot where the user is logged in.
bool PrivateObjectsVisible(const CK_SESSION_OBJECT& session);
bool ObjectVisible(const CK_OBJECT& object, const CK_SESSION_OBJECT& session);
// The object of the handle when it belongs to the session's slot: a session object of a session of
// that slot or a token object of its lists. Null for anything else (another slot's object, a stale
// handle), so that a handle never reaches another card's key or escapes its own slot's login.
CK_OBJECT* SlotObject(const CK_SESSION_OBJECT& session, CK_OBJECT_HANDLE handle);
// The slot's list that holds the handle, or null.
CCK_Object_List* SlotListHolding(CK_SLOT_ID slot, CK_OBJECT_HANDLE handle);
bool ListHolds(const CCK_Object_List& list, CK_OBJECT_HANDLE handle);
