// Sessions: the global session list and the PXR_ functions over it. Login and logout move every
// session of a slot together; the card side of login lives in the login functions.
#include "Sessions/Session.h"

#include "Base/Global.h"
#include "Base/Pcsc.h"
#include "Base/Pkcs11Helper.h"
#include "KyvPkcs11.h"
#include "Store/LibraryState.h"
#include "Store/ObjectAttributes.h"
#include "Store/SlotObjects.h"
#include "Token/Tarn5Factory.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

namespace {

// Searches the list in order and returns null for an unknown handle. The list owns the record, so
// the pointer must not be used once the session has been removed.
CK_SESSION_OBJECT* FindSession(CK_SESSION_HANDLE hSession)
{
    for (const auto& session : pSessionList->Sessions())
        if (session->hSession == hSession)
            return session.get();
    return nullptr;
}

// Closing always ends a session; a connection the service no longer knows is only noted.
void EndSession(CK_SESSION_HANDLE hSession)
{
    // The record is needed until the disconnect is done, because it holds hCard; only then is it
    // taken off the list. An unknown handle is ignored, so ending a session twice does no harm.
    const CK_SESSION_OBJECT* session = FindSession(hSession);
    if (session == nullptr)
        return;
    if (pcsc == nullptr || pcsc->DisconnectCard(session->hCard) != SCARD_S_SUCCESS)
        debug.LOG("EndSession(): the card connection was already gone");
    pSessionList->Remove(hSession);
}

} // namespace

CK_RV OpenSessionOnCard(
    CK_SLOT_ID slotID, CK_FLAGS flags, void* pApplication, CK_NOTIFY notify, CK_SESSION_HANDLE* phSession)
{
    CTokenInfo& slot = gTokenInfo[slotID];
    slot.slotID = slotID;
    {
        // The card is read under the call's transaction, which ends before the session takes a
        // connection of its own.
        SCARDHANDLE handle = pcsc->CardHandle(slotID);
        Tarn5Factory factory(pcsc, &handle, &debug, &slot, Tarn5Factory::kTransaction, 0);
        // The held transaction is checked before anything read from the card is judged; without it
        // the version and token say nothing about the card.
        if (!factory.TransactionHeld())
            return slot.cardLeft ? CKR_TOKEN_NOT_PRESENT : CKR_DEVICE_ERROR;
        // A card that left while it was read is absent, not unknown.
        if (slot.cardOsVersion != kCardOsLyx || factory.Token() == nullptr)
            return slot.cardLeft ? CKR_TOKEN_NOT_PRESENT : CKR_TOKEN_NOT_RECOGNIZED;
        // A blank card opens, so that it can be initialised.
        const CK_RV status = factory.Token()->CheckInitializationStatus();
        if (status != CKR_OK && status != CKR_KYV_FIPS_TOKEN && status != CKR_KYV_TOKEN_BLANK)
            return CKR_TOKEN_NOT_RECOGNIZED;
    }
    // A key is made for every open, but PXR_OpenSession keeps it only when no other session of the
    // slot supplies the shared one. That function takes its own copy, so this one may go when the
    // call returns.
    const SecretBytes key = Pkcs11Helper::CreateNewEncryptionKey();
    debug.LOG("PXR_OpenSession");
    return PXR_OpenSession(slotID, flags, pApplication, notify, phSession, &slot.freshCard, key.data());
}

CK_RV PXR_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void*, CK_NOTIFY, CK_SESSION_HANDLE* phSession,
    uint8_t* freshCard, const uint8_t* key)
{
    debug.LOG("PXR_OpenSession() - Enter.");
    bool userMark = false;
    bool soMark = false;
    SecretBytes slotKey(key, 24);
    // Sessions of a card that has left must go before the loop below, or the new session would
    // take over their login state and protection key.
    EndSessionsOfChangedCard(slot);
    // With a nonzero freshCard the slot's other sessions are not consulted: the new session starts
    // in a public state with the caller's key.
    if (freshCard == nullptr || *freshCard == 0) {
        for (const auto& session : pSessionList->Sessions()) {
            if (session->info.slotID != slot)
                continue;
            if (IsUserState(session->info.state))
                userMark = true;
            if (session->info.state == CKS_RW_SO_FUNCTIONS) {
                // While the SO is logged in, a read-only session is refused. This happens before a
                // connection is taken, so there is nothing to release.
                if ((flags & CKF_RW_SESSION) == 0)
                    return CKR_SESSION_READ_WRITE_SO_EXISTS;
                soMark = true;
            }
            // All sessions of a slot share one protection key.
            const CPinCache& shared = session->protectionKey;
            // The caller's key is overwritten in place, so objects protected under one session's
            // key can be read through another session of the slot. A stored key that is not 24
            // bytes long is passed over.
            if (shared.GetLength() == slotKey.size())
                std::memcpy(slotKey.data(), shared.Reveal().data(), slotKey.size());
        }
    }
    if (pcsc == nullptr || !pcsc->Connect(slot)) {
        debug.LOG("PXR_OpenSession() Exit: ERROR - Token not present ");
        return CKR_TOKEN_NOT_PRESENT;
    }
    // The session owns its connection: no other call replaces or releases it.
    const SCARDHANDLE handle = pcsc->TakeWorkingHandle(slot);
    if (handle == 0) {
        debug.LOG("PXR_OpenSession() Exit: ERROR - hCard is NULL_PTR ");
        return CKR_DEVICE_ERROR;
    }
    uint32_t events = 0;
    // The card can leave between Connect and this point. No session owns the handle yet, so it has
    // to be disconnected here by hand.
    if (pcsc->CardEvents(slot, &events) == Pcsc::kCardOut) {
        pcsc->DisconnectCard(handle);
        return CKR_TOKEN_NOT_PRESENT;
    }
    auto session = std::make_unique<CK_SESSION_OBJECT>();
    session->info.slotID = slot;
    session->info.flags = flags;
    session->info.ulDeviceError = 0;
    session->hCard = handle;
    // The event count and the epoch record which card this session was opened on;
    // EndSessionsOfChangedCard compares both with the current values to tell whether that card is
    // still there.
    session->cardEvents = events;
    session->cardEpoch = gTokenInfo[slot].cardEpoch;
    session->protectionKey.Assign(slotKey.size(), slotKey.data());
    // Each user state is the public state plus one: a read-write session with userMark gets
    // CKS_RW_PUBLIC_SESSION (2) + 1 = 3, CKS_RW_USER_FUNCTIONS, and a read-only one 0 + 1 = 1. The
    // SO state needs no such choice, as read-only was refused above.
    if (soMark)
        session->info.state = CKS_RW_SO_FUNCTIONS;
    else
        session->info.state
            = ((flags & CKF_RW_SESSION) != 0 ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION) + (userMark ? 1 : 0);
    session->hSession = ++sessionId;
    *phSession = session->hSession;
    pSessionList->Add(std::move(session));
    // The mark is cleared only once the session is in the list, so a failed open leaves it set for
    // the next attempt.
    if (freshCard != nullptr)
        *freshCard = 0;
    debug.LOG("PXR_OpenSession(): OK..");
    debug.LOG("PXR_OpenSession() - Exit.");
    return CKR_OK;
}

CK_RV PXR_CloseSession(CK_SESSION_HANDLE hSession)
{
    debug.LOG("PXR_CloseSession() - Enter.");
    CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
    if (session == nullptr) {
        debug.LOG("PXR_CloseSession() Error: Session Handle Invalid");
        return CKR_SESSION_HANDLE_INVALID;
    }
    session->DestroySessionObjects();
    // The count is taken while this session is still listed, so 1 means it is the slot's last one.
    // The card is logged out before EndSession, because LogOutCard is given the connection that
    // EndSession closes.
    if (IsLoggedInState(session->info.state) && SessionCount(session->info.slotID) == 1)
        LogOutCard(session->info.slotID, session->hCard);
    EndSession(hSession);
    debug.LOG("PXR_CloseSession(): OK..");
    return CKR_OK;
}

// Does nothing when the card's state cannot be told, so a failed query does not cost the caller
// its sessions. A session ends when the slot is empty, or when its event count or epoch differs
// from the current one; the second and third tests catch a card that was swapped between two
// calls.
void EndSessionsOfChangedCard(CK_SLOT_ID slot)
{
    uint32_t events = 0;
    const int card = pcsc == nullptr ? Pcsc::kCardUnknown : pcsc->CardEvents(slot, &events);
    if (card == Pcsc::kCardUnknown)
        return;
    // Handles are gathered first, since EndSession removes entries from the list that the loop
    // walks.
    std::vector<CK_SESSION_HANDLE> ended;
    for (const auto& session : pSessionList->Sessions())
        if (session->info.slotID == slot
            && (card == Pcsc::kCardOut || session->cardEvents != events
                || session->cardEpoch != gTokenInfo[slot].cardEpoch))
            ended.push_back(session->hSession);
    if (ended.empty())
        return;
    debug.LOG("EndSessionsOfChangedCard() - the card left slot ", slot);
    for (const CK_SESSION_HANDLE handle : ended)
        EndSession(handle);
    if (slot < kSlotCount) {
        // The login mark, the cached PIN and the private objects belonged to the card that left,
        // so they are dropped with its sessions. This is reached only when at least one session
        // ended.
        gTokenInfo[slot].userLoggedIn = 0;
        gPin[slot].Clear();
        ForgetPrivateObjects(slot);
    }
}

size_t SessionCount(CK_SLOT_ID slot)
{
    size_t count = 0;
    for (const auto& session : pSessionList->Sessions())
        count += session->info.slotID == slot ? 1 : 0;
    return count;
}

CK_RV PXR_CloseAllSessions(CK_SLOT_ID slot)
{
    debug.LOG("PXR_CloseAllSessions() - Enter.");
    // Closing a session changes the list, so the loop below works from a copy of the handles. The
    // first close that fails stops it and its code is returned.
    std::vector<CK_SESSION_HANDLE> handles;
    for (const auto& session : pSessionList->Sessions())
        if (session->info.slotID == slot)
            handles.push_back(session->hSession);
    for (const CK_SESSION_HANDLE handle : handles) {
        const CK_RV result = PXR_CloseSession(handle);
        if (result != CKR_OK)
            return result;
    }
    // A slot without sessions has nothing to close: that is success, not an invalid slot.
    debug.LOG("PXR_CloseAllSessions(): OK..");
    return CKR_OK;
}

// Compares only the epoch, without asking the reader unless it differs. After false the session
// may already have been removed, so the caller must not use the pointer again.
bool SessionCardStands(const CK_SESSION_OBJECT* session)
{
    const CK_SLOT_ID slot = session->info.slotID;
    if (slot >= kSlotCount || session->cardEpoch == gTokenInfo[slot].cardEpoch)
        return true;
    EndSessionsOfChangedCard(slot);
    return false;
}

CK_SESSION_OBJECT* PXR_GetSessionObject(CK_SESSION_HANDLE hSession)
{
    debug.LOG("PXR_GetSessionObject() - Enter.");
    CK_SESSION_OBJECT* found = FindSession(hSession);
    // A session of a card that left the reader has ended.
    if (found != nullptr) {
        EndSessionsOfChangedCard(found->info.slotID);
        // The first pointer may be dangling after the card check, so the handle is looked up
        // afresh; null now means that the session ended with its card.
        found = FindSession(hSession);
    }
    debug.LOG("PXR_GetSessionObject() - Exit.");
    return found;
}

CK_RV PXR_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO* info)
{
    const CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
    if (session == nullptr) {
        debug.LOG("PXR_GetSessionInfo() Error: Session Handle Invalid.");
        return CKR_SESSION_HANDLE_INVALID;
    }
    *info = session->info;
    char text[128];
    std::snprintf(text, sizeof text, "flag=%lx state=%lx slot=%lx dev=%lx", info->flags, info->state, info->slotID,
        info->ulDeviceError);
    debug.LOG("PXR_GetSessionInfo(): Exit OK", text);
    return CKR_OK;
}

// Takes a record the caller already holds and, unlike the overload by handle, does not check
// whether the card has changed.
CK_RV PXR_GetSessionInfo(const CK_SESSION_OBJECT* session, CK_SESSION_INFO* info)
{
    if (session == nullptr) {
        debug.LOG("PXR_GetSessionInfo() Error: Session Handle Invalid");
        return CKR_SESSION_HANDLE_INVALID;
    }
    *info = session->info;
    debug.LOG("PXR_GetSessionInfo(): OK..");
    return CKR_OK;
}

CK_RV PXR_CheckLogin(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType)
{
    CK_SESSION_INFO info{};
    const CK_RV result = PXR_GetSessionInfo(hSession, &info);
    if (result != CKR_OK)
        return result;
    // The session's own state is tested first, so a repeated login is reported as such and not as
    // another user's login.
    if ((userType == CKU_USER && IsUserState(info.state)) || (userType == CKU_SO && info.state == CKS_RW_SO_FUNCTIONS))
        return CKR_USER_ALREADY_LOGGED_IN;
    // The calling session is part of this loop: a read-only session asking for an SO login gets
    // CKR_SESSION_READ_ONLY_EXISTS because of its own flags. For other user types only an SO login
    // on the slot stands in the way.
    for (const auto& session : pSessionList->Sessions()) {
        if (session->info.slotID != info.slotID)
            continue;
        if (userType == CKU_SO) {
            if (IsUserState(session->info.state))
                return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
            if ((session->info.flags & CKF_RW_SESSION) == 0)
                return CKR_SESSION_READ_ONLY_EXISTS;
        } else if (session->info.state == CKS_RW_SO_FUNCTIONS) {
            return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
        }
    }
    return CKR_OK;
}

CK_RV PXR_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType)
{
    debug.LOG("PXR_Login() - Enter.");
    const CK_RV allowed = PXR_CheckLogin(hSession, userType);
    if (allowed != CKR_OK)
        return allowed;
    const CK_SLOT_ID slot = PXR_GetSessionObject(hSession)->info.slotID;
    // Login belongs to the slot, so every session on it changes state. The read-write flag, fixed
    // at opening, selects the user state; the SO state needs no choice because PXR_CheckLogin
    // refuses read-only sessions.
    for (const auto& session : pSessionList->Sessions()) {
        if (session->info.slotID != slot)
            continue;
        if (userType == CKU_SO)
            session->info.state = CKS_RW_SO_FUNCTIONS;
        else
            session->info.state
                = (session->info.flags & CKF_RW_SESSION) != 0 ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
    }
    debug.LOG("PXR_Login(): OK..");
    debug.LOG("PXR_Login() - Exit.");
    return CKR_OK;
}

CK_RV PXR_Logout(CK_SESSION_HANDLE hSession)
{
    debug.LOG("PXR_Logout() - Enter.");
    CK_SESSION_INFO info{};
    const CK_RV result = PXR_GetSessionInfo(hSession, &info);
    if (result != CKR_OK)
        return result;
    if (!IsUserState(info.state) && info.state != CKS_RW_SO_FUNCTIONS)
        return CKR_USER_NOT_LOGGED_IN;
    // All sessions of the slot return to the public state that fits their flags. Only the recorded
    // states change here: LogOutCard is not called, and the slot's userLoggedIn mark and cached
    // PIN are left alone.
    for (const auto& session : pSessionList->Sessions())
        if (session->info.slotID == info.slotID)
            session->info.state
                = (session->info.flags & CKF_RW_SESSION) != 0 ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
    debug.LOG("PXR_Logout(): OK");
    debug.LOG("PXR_Logout() - Exit.");
    return CKR_OK;
}
