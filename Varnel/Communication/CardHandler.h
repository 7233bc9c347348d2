#pragma once

#include "Platform/PcscBackend.h"
#include "Platform/SmartCard.h"
#include "Platform/SmartCardSlot.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// Follows one reader's slot: reports cards arriving and leaving, opens and ends the card session
// through which the NFC transport reaches the key, and reads the card's ATR.
//
// State notifications are handled on the notifying thread under the handler's recursive lock,
// one at a time, so that disconnect and invalidate can be called from that handling. Lock
// order: pcscLock before the handler's lock; the handler never takes pcscLock. The card
// callback may run with either lock held and must not block.
class CardHandler : public std::enable_shared_from_this<CardHandler> {
public:
    using CardAction = std::function<void(bool present, const std::string& reader)>;
    using ConnectCompletion = std::function<void(bool connected)>;

    // A card session that begins later than this after its request is ended at once, since the
    // caller has stopped waiting for it.
    static constexpr std::chrono::milliseconds kSessionLimit{2000};

    // slot: the reader's current status; none when the slot could not be obtained. The current
    // state is handled at once, so a card already on the reader is reported before this returns.
    CardHandler(std::shared_ptr<PcscBackend> backend, const std::string& reader, std::optional<SlotStatus> slot,
        CardAction cardAction);

    CardHandler(const CardHandler&) = delete;
    CardHandler& operator=(const CardHandler&) = delete;

    // A notification of the slot's state; ignored once the handler is invalidated.
    void slotStateChanged(const SlotStatus& status);

    // The card's ATR as upper-case hexadecimal text; none without a slot or an ATR.
    std::optional<std::string> getAtr() const;

    // Opens the card session when a card is present and no session is open or opening. The
    // completion runs on the card's thread, and only when a session was requested.
    void connect(ConnectCompletion completion);
    void disconnect();
    // Ends any session, reports the card absent (whether or not one was there) and stops
    // observing the slot. Called with the lock held or from outside.
    void invalidate();

    const std::string& name() const { return m_name; }
    std::shared_ptr<SmartCard> activeCard() const;
    bool present() const;
    bool connected() const;

private:
    void handleState(SlotState state);

    const std::shared_ptr<PcscBackend> m_backend;
    const CardAction m_cardAction;
    const std::string m_name;
    mutable std::recursive_mutex m_lock;
    std::optional<SlotStatus> m_currentSlot;
    std::shared_ptr<SmartCard> m_activeCard;
    bool m_present = false;
    bool m_connected = false;
    bool m_opening = false;
    bool m_observing = false;
};
