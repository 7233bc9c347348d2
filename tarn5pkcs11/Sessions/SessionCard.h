#pragma once

// The card of a session's slot for one call: the factory with a PC/SC transaction, and the token
// object of the card (null when the card is not one the library serves or another card came in).
#include "Sessions/Session.h"
#include "Store/LibraryState.h"
#include "Token/Tarn5Factory.h"

class SessionCard {
public:
    explicit SessionCard(CK_SESSION_OBJECT* session)
        : m_factory(pcsc, &session->hCard, &debug, &Slot(session), Tarn5Factory::kTransaction, 0)
        , m_token(SessionCardStands(session) ? m_factory.Token() : nullptr)
    {
    }

    Tarn5Token* Token() const { return m_token; }
    Tarn5* Card() const { return m_token == nullptr ? nullptr : m_factory.Card(); }

private:
    static CTokenInfo& Slot(CK_SESSION_OBJECT* session)
    {
        CTokenInfo& slot = gTokenInfo[session->info.slotID];
        slot.slotID = session->info.slotID;
        return slot;
    }

    Tarn5Factory m_factory;
    Tarn5Token* m_token;
};
