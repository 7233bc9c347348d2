#pragma once

#include "Platform/PcscBackend.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One card on one reader and its card session. Every PC/SC call of the card runs on the card's
// own thread with a context of its own, so a call that blocks (a transmit to a card that does
// not answer, a transaction another process holds) never blocks its caller: callers get their
// replies on that thread and bound their waits themselves. The thread ends once the card object
// is gone and its last call has returned.
class SmartCard {
public:
    using SessionReply = std::function<void(bool began)>;
    // The answer with its status word, or none when the exchange failed or brought no data.
    using TransmitReply = std::function<void(std::optional<std::vector<uint8_t>> answer)>;

    SmartCard(std::shared_ptr<PcscBackend> backend, std::string reader);
    // Ends an open session and lets the thread finish its queued calls; does not wait for them.
    ~SmartCard();

    SmartCard(const SmartCard&) = delete;
    SmartCard& operator=(const SmartCard&) = delete;

    const std::string& reader() const { return m_reader; }

    // Connects (shared, T=0 or T=1) and begins a transaction.
    void beginSession(SessionReply reply);
    // Sends one APDU unchanged; fails without a session.
    void transmitRequest(std::vector<uint8_t> apdu, TransmitReply reply);
    // Connects (shared) without a transaction: the service keeps the card powered while any
    // program is connected, and every program may still open sessions of its own. Ended by
    // endSession or with the object.
    void keepPowered(SessionReply reply);
    // Ends the transaction and disconnects, leaving the card powered.
    void endSession();

private:
    struct Worker;
    const std::string m_reader;
    std::shared_ptr<Worker> m_worker;
};
