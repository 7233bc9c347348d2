/*
 * Carries APDUs to the lent smart card and turns its callback replies into blocking calls. The
 * send methods go through the Apdu functions, which reach the card by way of transmitter() and
 * transmit(). A card must have been set first, or the exchange ends with kIOReturnNoDevice.
 */
#include "Communication/PcscHelper.h"

#include "Communication/Diagnostics.h"
#include "Platform/DeadlineSemaphore.h"

#include <optional>

namespace {

// What one exchange's reply leaves behind. Each exchange has its own, so a reply that comes
// after its exchange gave up is dropped here and never completes a later exchange.
struct ExchangeResult {
    DeadlineSemaphore done;
    std::mutex mutex;
    std::optional<Bytes> answer;
};

} // namespace

PcscHelper::PcscHelper(UserInputAction waitUserInputAction)
    : m_waitUserInputAction(std::move(waitUserInputAction))
{
}

void PcscHelper::setActiveCard(std::shared_ptr<SmartCard> card)
{
    std::lock_guard lock(m_cardMutex);
    m_activeCard = std::move(card);
}

std::shared_ptr<SmartCard> PcscHelper::activeCard() const
{
    std::lock_guard lock(m_cardMutex);
    return m_activeCard;
}

Apdu::Transmit PcscHelper::transmitter()
{
    // Calls the virtual transmit, so an override is used here too. The captured this means the
    // function must not outlive the helper.
    return [this](const Bytes& apdu) { return transmit(apdu); };
}

std::pair<Bytes, IoReturn> PcscHelper::transmit(const Bytes& apdu)
{
    // The local shared_ptr keeps the card alive for the whole exchange, even if setActiveCard
    // replaces it meanwhile.
    const auto card = activeCard();
    if (!card)
        return {{}, kIOReturnNoDevice};
    auto exchange = std::make_shared<ExchangeResult>();
    card->transmitRequest(apdu, [exchange](std::optional<Bytes> answer) {
        {
            std::lock_guard lock(exchange->mutex);
            exchange->answer = std::move(answer);
        }
        // Signalled only after the answer is stored, so a woken waiter cannot find it still unset.
        exchange->done.signal();
    });
    if (!exchange->done.wait(m_transmitLimit))
        return {{}, kIOReturnTimeout};
    std::lock_guard lock(exchange->mutex);
    if (!exchange->answer)
        return {{}, kIOReturnError};
    return {std::move(*exchange->answer), kIOReturnSuccess};
}

std::pair<Bytes, IoReturn> PcscHelper::sendApdu(const Bytes& header, const Bytes& data)
{
    return Apdu::sendApdu(transmitter(), header, data);
}

IoReturn PcscHelper::sendCmdSelect()
{
    const auto [answer, result] = sendApdu(NFCCTAP_SELECT, AID_FIDO);
    if (result != kIOReturnSuccess)
        return kIOReturnError;
    if (Apdu::isFidoSelectAnswer(answer))
        return kIOReturnSuccess;
    printDiagnostic("sendCmdSelect error: " + hexString(answer));
    return kIOReturnError;
}

std::pair<Bytes, IoReturn> PcscHelper::sendCmdCbor(const Bytes& request)
{
    // The flag lets only the first callback report waiting: three callbacks give one action(true),
    // and the exchange(false) below gives one action(false). With no callback, neither is called.
    auto outcome = Apdu::sendCtapRequest(transmitter(), request, cancel, [this] {
        if (!m_waitUserInput.exchange(true) && m_waitUserInputAction)
            m_waitUserInputAction(true);
    });
    if (m_waitUserInput.exchange(false) && m_waitUserInputAction)
        m_waitUserInputAction(false);
    return outcome;
}

std::pair<Bytes, IoReturn> PcscHelper::sendRawApdu(const Bytes& apdu)
{
    const auto parts = Apdu::splitRawApdu(apdu);
    if (!parts)
        return {{}, kIOReturnInvalid};
    auto [answer, result] = sendApdu(parts->first, parts->second);
    if (result != kIOReturnSuccess)
        return {{}, result};
    // The returned answer still carries its status word, unlike that of sendCmdCbor.
    if (Apdu::statusWord(answer) == SW_SUCCESS)
        return {std::move(answer), kIOReturnSuccess};
    // No caller sends raw APDUs this way; a refused one is an error without an answer.
    return {{}, kIOReturnError};
}
