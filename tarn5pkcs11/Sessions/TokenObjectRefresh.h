#pragma once

// Token objects loaded again where the card says their class changed (by this or another program).
#include "Store/SessionRecord.h"

#include <p11-kit/pkcs11.h>

#include <span>

class Tarn5Token;

constexpr CK_ULONG kAllObjectClasses = 0xFFFFFFFF;

// Reloads each changed class of the session's slot that objectClass names (kAllObjectClasses for
// every class); private classes only for a session that may see them. False when a class could not
// be loaded: *failedList names its list (TokenObjectList).
bool ReloadChangedClasses(CK_SESSION_OBJECT* session, Tarn5Token* token, CK_ULONG objectClass, int* failedList);

// The object of the handle for a call that uses it on the card (an operation's key, an object to
// change or destroy): a session object as SlotObject finds it, a token object only once it is
// confirmed to be still the object the handle was given for. When another program changed the
// object's kind on the card since this program last looked (the kinds' change counters in the
// flags this call read, so nothing is sent while nothing changed), the kind loads again: an
// unchanged object keeps its handle, and a handle whose object was replaced or removed answers
// CKR_OBJECT_HANDLE_INVALID (callers naming a key answer CKR_KEY_HANDLE_INVALID). CKR_DEVICE_ERROR
// when the kind cannot be loaded. token: the token of the call's card.
CK_RV ConfirmTokenObject(CK_SESSION_OBJECT* session, Tarn5Token* token, CK_OBJECT_HANDLE handle, CK_OBJECT** object);

// Whether a search for findClass (kAllObjectClasses for every class) looks in the token list.
bool ClassWanted(CK_ULONG findClass, int list);

// The token object lists in the order they load, and what a failed load of one reports.
std::span<const int> TokenListsInLoadOrder();
const char* LoadErrorText(int list);
