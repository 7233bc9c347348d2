#pragma once

#include "Base/PinCache.h"
#include "Base/Token.h"
#include "Store/ModuleLog.h"

#include <PCSC/winscard.h>
#include <p11-kit/pkcs11.h>

#include <memory>
#include <mutex>
#include <vector>

class CCK_Object_List;
class CCK_Session_List;
class CK_OBJECT;
class Pcsc;

// Process-wide state of the library. Slot IDs index gTokenInfo and gPin; a slot ID is valid only
// after C_GetSlotList has listed the readers.
extern CPinCache gPin[kSlotCount];
extern CTokenInfo gTokenInfo[kSlotCount];
extern Pcsc* pcsc;
extern unsigned long sessionId;

// Token objects loaded from the card, one list per slot (index = slot ID) and class.
constexpr unsigned kObjectListCount = 255;
extern CCK_Object_List g_CertObjectList[kObjectListCount];
extern CCK_Object_List g_PubKeyObjectList[kObjectListCount];
extern CCK_Object_List g_PriKeyObjectList[kObjectListCount];
extern CCK_Object_List g_SKeyObjectList[kObjectListCount];
extern CCK_Object_List g_PubDataObjectList[kObjectListCount];
extern CCK_Object_List g_PriDataObjectList[kObjectListCount];
// Objects dropped from a slot's lists by a reload, a logout or a card change. Their handles are
// out of the registry at once; the objects themselves live on until the next load, so a call that
// still holds one while the lists change reads no freed memory.
extern std::vector<std::unique_ptr<CK_OBJECT>> g_RetiredObjects;
// All open sessions, newest first.
extern CCK_Session_List g_SessionList;
extern CCK_Session_List* pSessionList;

// Guards the global state in the frame of every exported function: consumers that initialise
// with CKF_OS_LOCKING_OK call from several threads.
std::recursive_mutex& LibraryMutex();

// The end of a use of the library (C_Finalize, or the unload of a library still in use): logs the
// logged-in slots out on their cards, releases the PC/SC context and frees every session, token
// object and slot record. Called under the library lock.
void FinalizeLibrary();
// Logs the slot's card out: wipes the slot's and its sessions' PIN caches, clears the login and
// resets the card through the handle, so the card forgets every verified PIN.
void LogOutCard(CK_SLOT_ID slot, SCARDHANDLE handle);
// True once the library's state is torn down (dlclose, or the process's exit): no call may touch
// it from then on, whatever order a consumer's exit handlers run in.
bool LibraryEnded();
