#pragma once

#include "Object.h"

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

// Objects dropped from a slot's lists by a reload or a logout: they stay registered, so an old
// handle still resolves (and is refused where list membership counts), until C_Finalize.
extern std::vector<std::unique_ptr<CK_OBJECT>> g_RetiredObjects;

CCK_Object_List& SlotObjectList(CK_SLOT_ID slot, int list);
uint8_t& ReloadFlag(CTokenInfo& slot, int list);
// Lists whose every object is private: not loaded and not searched without the user's login.
bool IsPrivateList(int list);
// The list that a class of token objects lives in; -1 for a class the token does not hold.
int ListOfClass(CK_OBJECT_CLASS objectClass, bool isPrivate);

// Empties the list; its objects join the retired ones.
void RetireObjects(CCK_Object_List& list);
// At logout: the slot keeps no private object in memory, and loads them again after a login.
void ForgetPrivateObjects(CK_SLOT_ID slot);
// At C_Finalize: every token object is destroyed and every class loads again.
void DestroyTokenObjects();

// The session may see private objects: a user session on a slot where the user is logged in.
bool PrivateObjectsVisible(const CK_SESSION_OBJECT& session);
bool ObjectVisible(const CK_OBJECT& object, const CK_SESSION_OBJECT& session);
// The slot's list that holds the handle, or null.
CCK_Object_List* SlotListHolding(CK_SLOT_ID slot, CK_OBJECT_HANDLE handle);
bool ListHolds(const CCK_Object_List& list, CK_OBJECT_HANDLE handle);
