#pragma once

#include "Card/Tarn5Lyx.h"
#include "Card/Tarn5LyxFips.h"
#include "Token/Tarn5LyxToken.h"
#include "Token/Tarn5LyxTokenFips.h"

#include <PCSC/winscard.h>

class Debug;
class Pcsc;
struct CTokenInfo;

// Built on the stack of every card-touching call: checks the context and the card handle, notices
// a changed card, optionally holds a PC/SC transaction for the call, probes the card-OS version
// once per card and picks the card and token objects of the card's variant.
class Tarn5Factory {
public:
    static constexpr unsigned char kTransaction = 1;
    static constexpr unsigned char kDisconnectAtEnd = 2;

    Tarn5Factory(
        Pcsc* pcsc, SCARDHANDLE* handle, Debug* debug, CTokenInfo* slot, unsigned char flags, uint16_t versionHint);
    ~Tarn5Factory();

    Tarn5Factory(const Tarn5Factory&) = delete;
    Tarn5Factory& operator=(const Tarn5Factory&) = delete;

    // Begins the transaction; the PC/SC result.
    LONG LockCard();
    LONG UnlockCard();
    LONG CardDisconnect();

    // Null for a card the library does not serve (older OS, failed probe).
    Tarn5* Card() const { return m_card; }
    Tarn5Token* Token() const { return m_token; }
    bool TransactionHeld() const { return m_held; }

private:
    // Begins the call's transaction, taking the card up again after another program reset it and
    // replacing a connection that no longer works; false when the card cannot be held, and then no
    // command may be sent.
    bool HoldCard(SCARDHANDLE* handle);
    void ReplaceConnection(SCARDHANDLE* handle);

    static constexpr int kHoldAttempts = 4;

    Tarn5Lyx m_lyx;
    Tarn5LyxFips m_lyxFips;
    Tarn5LyxToken m_lyxToken;
    Tarn5LyxTokenFips m_lyxTokenFips;
    bool m_lock = false;
    bool m_disconnect = false;
    bool m_held = false;
    bool m_cardReset = false; // another program reset the card before this call held it
    SCARDHANDLE m_hCard = 0;
    Tarn5* m_card = nullptr;
    Tarn5Token* m_token = nullptr;
    Pcsc* m_pcsc;
    Debug* m_debug;
    CTokenInfo* m_slot;
    unsigned long m_departures; // the process's count when the factory began
};
