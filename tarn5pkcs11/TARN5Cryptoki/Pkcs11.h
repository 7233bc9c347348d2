#pragma once

#include "Debug.h"
#include "PinCache.h"
#include "Token.h"

#include <mutex>

class Pcsc;

// Process-wide state of the library. Slot IDs index gTokenInfo and gPin; a slot ID is valid only
// after C_GetSlotList has listed the readers.
extern Debug debug;
extern CPinCache gPin[kSlotCount];
extern CTokenInfo gTokenInfo[kSlotCount];
extern Pcsc* pcsc;
extern unsigned long sessionId;

// Guards the global state in the frame of every exported function: consumers that initialise
// with CKF_OS_LOCKING_OK call from several threads.
std::recursive_mutex& LibraryMutex();
