#pragma once

#include "Debug.h"
#include "PinCache.h"
#include "Token.h"

#include <mutex>

class CCK_Object_List;
class Pcsc;

// Process-wide state of the library. Slot IDs index gTokenInfo and gPin; a slot ID is valid only
// after C_GetSlotList has listed the readers.
extern Debug debug;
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

// Guards the global state in the frame of every exported function: consumers that initialise
// with CKF_OS_LOCKING_OK call from several threads.
std::recursive_mutex& LibraryMutex();

// The end of a use of the library (C_Finalize, or the unload of a library still in use): logs the
// logged-in slots out on their cards, releases the PC/SC context and frees every session, token
// object and slot record. Called under the library lock.
void FinalizeLibrary();
// True once the library's state is torn down (dlclose, or the process's exit): no call may touch
// it from then on, whatever order a consumer's exit handlers run in.
bool LibraryEnded();
