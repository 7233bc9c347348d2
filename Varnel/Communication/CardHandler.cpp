/*
 * Turns the slot states of one reader into arrival and removal reports and keeps at most one card
 * session for it. Notifications pass through handleState, which acts on changes of m_present.
 * connect only starts a session; its callback later decides under the lock whether the session is
 * still wanted, by comparing its card with m_activeCard.
 */
#include "Communication/CardHandler.h"

#include "Platform/Bytes.h"

CardHandler::CardHandler(std::shared_ptr<PcscBackend> backend, const std::string& reader,
    std::optional<SlotStatus> slot, CardAction cardAction)
    : m_backend(std::move(backend))
    , m_cardAction(std::move(cardAction))
    , m_name(slot ? reader : std::string())
{
    std::lock_guard lock(m_lock);
    m_currentSlot = std::move(slot);
    // Without a slot nothing is observed, so later notifications are ignored and the name stays
    // empty.
    m_observing = m_currentSlot.has_value();
    if (m_observing)
        handleState(m_currentSlot->state);
}

void CardHandler::slotStateChanged(const SlotStatus& status)
{
    std::lock_guard lock(m_lock);
    if (!m_observing)
        return;
    m_currentSlot = status;
    handleState(status.state);
}

void CardHandler::handleState(SlotState state)
{
    switch (state) {
    case SlotState::validCard:
        // Repeated validCard notifications report the card once.
        if (!m_present) {
            m_present = true;
            if (m_cardAction)
                m_cardAction(true, m_name);
        }
        break;
    case SlotState::empty:
        if (m_present) {
            // The session ends before the removal is reported, and m_present is still true while
            // that callback runs.
            disconnect();
            if (m_cardAction)
                m_cardAction(false, m_name);
            m_present = false;
        }
        break;
    case SlotState::missing:
        // invalidate makes the absence report itself, so none is made here.
        invalidate();
        m_present = false;
        break;
    case SlotState::probing:
    case SlotState::muteCard:
        break;
    }
}

std::optional<std::string> CardHandler::getAtr() const
{
    std::lock_guard lock(m_lock);
    if (!m_currentSlot || m_currentSlot->atr.empty())
        return std::nullopt;
    return hexString(m_currentSlot->atr);
}

void CardHandler::connect(ConnectCompletion completion)
{
    std::lock_guard lock(m_lock);
    // m_opening keeps a second call from starting another session while the first is pending.
    if (!m_present || m_connected || m_opening || !m_currentSlot)
        return;
    auto card = std::make_shared<SmartCard>(m_backend, m_name);
    m_activeCard = card;
    m_opening = true;
    const auto deadline = std::chrono::steady_clock::now() + kSessionLimit;
    // The weak pointer keeps a pending request from holding the handler alive. The card is
    // captured strongly, so it can still be closed when the handler has gone.
    std::weak_ptr<CardHandler> weakSelf = weak_from_this();
    card->beginSession([weakSelf, card, deadline, completion = std::move(completion)](bool began) {
        const auto self = weakSelf.lock();
        if (!self) {
            if (began)
                card->endSession();
            return;
        }
        std::lock_guard guard(self->m_lock);
        // After invalidate, or once a newer card took its place, a late callback must not touch
        // the shared state.
        const bool current = self->m_activeCard == card;
        if (current)
            self->m_opening = false;
        // A session nobody waits for any more, or for a card that has left, is closed at once.
        const bool keep = began && current && self->m_present && std::chrono::steady_clock::now() <= deadline;
        if (keep) {
            self->m_connected = true;
        } else {
            if (began)
                card->endSession();
            if (current)
                self->m_activeCard.reset();
        }
        if (completion)
            completion(keep);
    });
}

void CardHandler::disconnect()
{
    std::lock_guard lock(m_lock);
    // A session still opening is left alone here; its callback closes it if the card has left by
    // then.
    if (!m_connected)
        return;
    if (m_activeCard)
        m_activeCard->endSession();
    m_activeCard.reset();
    m_connected = false;
}

void CardHandler::invalidate()
{
    std::lock_guard lock(m_lock);
    if (m_activeCard) {
        m_activeCard->endSession();
        m_activeCard.reset();
    }
    m_opening = false;
    if (m_cardAction)
        m_cardAction(false, m_name);
    m_observing = false;
}

std::shared_ptr<SmartCard> CardHandler::activeCard() const
{
    std::lock_guard lock(m_lock);
    // A card whose session is still opening is not handed out.
    return m_connected ? m_activeCard : nullptr;
}

bool CardHandler::present() const
{
    std::lock_guard lock(m_lock);
    return m_present;
}

bool CardHandler::connected() const
{
    std::lock_guard lock(m_lock);
    return m_connected;
}
