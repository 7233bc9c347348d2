// The end of a use of the library and the logout of a slot's card, over the process-wide state.
#include "Base/Pcsc.h"
#include "Store/LibraryState.h"
#include "Store/SessionRecord.h"
#include "Store/SlotObjects.h"

void LogOutCard(CK_SLOT_ID slot, SCARDHANDLE handle)
{
    debug.LOG("LogOutCard() - slot ", slot);
    if (slot < kSlotCount) {
        gTokenInfo[slot].userLoggedIn = 0;
        gTokenInfo[slot].outsideDf4100 = 1; // the reset leaves the card in its master file
        gPin[slot].Clear();
        ForgetPrivateObjects(slot);
    }
    for (const auto& session : pSessionList->Sessions()) {
        if (session->info.slotID != slot)
            continue;
        session->pinCache.Clear();
        session->DestroyPrivateSessionObjects();
    }
    // A reset drops the card's verified PINs, so no other program can use the user's keys.
    if (pcsc != nullptr && handle != 0 && !pcsc->Reconnect(slot, handle, SCARD_RESET_CARD))
        debug.LOG("LogOutCard() - ERROR: card reset failed");
}

void FinalizeLibrary()
{
    // A logged-in slot is logged out on the card too before the library lets go of it.
    bool loggedOut[kSlotCount] = {};
    for (const auto& session : g_SessionList.Sessions()) {
        const CK_SLOT_ID slot = session->info.slotID;
        if (slot < kSlotCount && !loggedOut[slot] && IsLoggedInState(session->info.state)) {
            LogOutCard(slot, session->hCard);
            loggedOut[slot] = true;
        }
    }
    delete pcsc;
    pcsc = nullptr;
    // Every session goes with its session objects, and the token objects go too: the next use of
    // the library loads them again.
    g_SessionList.EmptyList();
    DestroyTokenObjects();
    // Nothing of this use of the library outlives it: the next one reads every card afresh.
    for (unsigned i = 0; i < kSlotCount; ++i) {
        gPin[i].Clear();
        gTokenInfo[i] = CTokenInfo{};
        gTokenInfo[i].slotID = i;
        gTokenInfo[i].pinCache = &gPin[i];
    }
}
