#pragma once

// Token objects loaded again where the card says their class changed (by this or another program).
#include "Session.h"

#include <p11-kit/pkcs11.h>

class Tarn5Token;

constexpr CK_ULONG kAllObjectClasses = 0xFFFFFFFF;

// Reloads each changed class of the session's slot that objectClass names (kAllObjectClasses for
// every class); private classes only for a session that may see them. False when a class could not
// be loaded: *failedList names its list (TokenObjectList).
bool ReloadChangedClasses(CK_SESSION_OBJECT* session, Tarn5Token* token, CK_ULONG objectClass, int* failedList);
