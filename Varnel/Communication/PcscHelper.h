#pragma once

#include "Communication/ApduExchange.h"
#include "Platform/Bytes.h"
#include "Platform/IoReturn.h"
#include "Platform/SmartCard.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

// The APDU transport to a key on a smart-card reader: CTAP and the vendor channel as ISO 7816-4
// APDUs to the card of the current NFC session. One instance serves every reader; the NFC
// session lends it the card (`activeCard`) for its duration. Exchanges run on the caller's
// thread, one at a time; `cancel` may be set from any thread.
class PcscHelper {
public:
    using UserInputAction = std::function<void(bool waiting)>;

    const uint8_t SW1_MORE_DATA = Apdu::SW1_MORE_DATA;
    const Bytes SW_SUCCESS = Apdu::SW_SUCCESS;
    const Bytes SW_UPDATE = Apdu::SW_UPDATE;
    const Bytes NFCCTAP_MSG = Apdu::NFCCTAP_MSG;
    const Bytes PROPRIETARY_MSG = Apdu::PROPRIETARY_MSG;
    const Bytes NFCCTAP_GETRESPONSE = Apdu::NFCCTAP_GETRESPONSE;
    const Bytes NFCCTAP_SELECT = Apdu::NFCCTAP_SELECT;
    const Bytes NFCCTAP_DESELECT = Apdu::NFCCTAP_DESELECT;
    const Bytes AID_FIDO = Apdu::AID_FIDO;

    // How long one APDU may take.
    static constexpr std::chrono::milliseconds kTransmitLimit{5000};

    explicit PcscHelper(UserInputAction waitUserInputAction);
    virtual ~PcscHelper() = default;

    PcscHelper(const PcscHelper&) = delete;
    PcscHelper& operator=(const PcscHelper&) = delete;

    // One exchange: the bytes out unchanged, the whole answer back.
    virtual std::pair<Bytes, IoReturn> transmit(const Bytes& apdu);
    // One command in short APDUs with chaining and GET RESPONSE.
    std::pair<Bytes, IoReturn> sendApdu(const Bytes& header, const Bytes& data);
    // Selects the FIDO applet: 0 when the key answered as one, else kIOReturnError.
    IoReturn sendCmdSelect();
    // A CTAP request with status-update polling; the answer without its status word.
    std::pair<Bytes, IoReturn> sendCmdCbor(const Bytes& request);
    // A complete APDU, re-sent as short chained APDUs.
    std::pair<Bytes, IoReturn> sendRawApdu(const Bytes& apdu);

    void setActiveCard(std::shared_ptr<SmartCard> card);
    std::shared_ptr<SmartCard> activeCard() const;

    // Stops a running CTAP request at its next poll.
    std::atomic<bool> cancel{false};

    void setTransmitLimit(std::chrono::milliseconds limit) { m_transmitLimit = limit; }

private:
    Apdu::Transmit transmitter();

    const UserInputAction m_waitUserInputAction;
    std::atomic<bool> m_waitUserInput{false};
    mutable std::mutex m_cardMutex;
    std::shared_ptr<SmartCard> m_activeCard;
    std::chrono::milliseconds m_transmitLimit = kTransmitLimit;
};
