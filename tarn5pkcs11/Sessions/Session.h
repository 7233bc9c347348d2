#pragma once

#include "Store/SessionRecord.h"

#include <PCSC/winscard.h>
#include <p11-kit/pkcs11.h>

#include <cstddef>

// The card side of C_OpenSession after its argument checks: the card must be a LYX card of OS
// 95C0, initialised or blank; then a session with a new protection key. CKR_TOKEN_NOT_RECOGNIZED
// for another card.
CK_RV OpenSessionOnCard(
    CK_SLOT_ID slot, CK_FLAGS flags, void* pApplication, CK_NOTIFY notify, CK_SESSION_HANDLE* phSession);
// key: the new session's 24-byte protection key; replaced by the slot's key when other sessions exist.
CK_RV PXR_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void* pApplication, CK_NOTIFY notify,
    CK_SESSION_HANDLE* phSession, uint8_t* freshCard, const uint8_t* key);
CK_RV PXR_CloseSession(CK_SESSION_HANDLE hSession);
CK_RV PXR_CloseAllSessions(CK_SLOT_ID slot);
CK_SESSION_OBJECT* PXR_GetSessionObject(CK_SESSION_HANDLE hSession);
CK_RV PXR_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO* info);
CK_RV PXR_GetSessionInfo(const CK_SESSION_OBJECT* session, CK_SESSION_INFO* info);
// The state rules of a login, changing nothing: CKR_OK when the login may go ahead.
CK_RV PXR_CheckLogin(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType);
CK_RV PXR_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType);
// Ends the slot's sessions opened on a card that has since left the reader (removed, or removed
// and another put in) and forgets the slot's login and cached PIN.
void EndSessionsOfChangedCard(CK_SLOT_ID slot);
// After a call's factory read the card: false, with the slot's sessions ended, when the card
// turned out to be another one than the session's.
bool SessionCardStands(const CK_SESSION_OBJECT* session);
size_t SessionCount(CK_SLOT_ID slot);
CK_RV PXR_Logout(CK_SESSION_HANDLE hSession);
