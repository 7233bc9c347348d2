/*
 * Talks to a card whose type is not yet known, to find its version and read its serial number.
 * Both queries go through SendApdu, whose result covers the transport only, so they take the
 * card's own verdict from LastStatusWord afterwards.
 */
#include "Card/TarnFactory.h"

#include "Base/Debug.h"
#include "Base/Pcsc.h"
#include "Base/Token.h"

#include <cstring>

int TarnFactory::SendApdu(const uint8_t* command, size_t length, uint8_t* answer, size_t* answerLength)
{
    const int result = m_pcsc->Transmit(command, length, answer, answerLength, m_slot, m_hCard, 0);
    if (result == 0)
        return 0;
    return ResendApdu(result, command, length, answer, answerLength);
}

// Retries once after a reconnect; a second failure, whatever its kind, becomes kTransmitFailed.
int TarnFactory::ResendApdu(int reason, const uint8_t* command, size_t length, uint8_t* answer, size_t* answerLength)
{
    // Before a card class is chosen only a reset card is repaired.
    if (reason != 1)
        return Pcsc::kTransmitFailed;
    if (!m_pcsc->Reconnect(m_slot->slotID, m_hCard, SCARD_LEAVE_CARD))
        return Pcsc::kTransmitFailed;
    return m_pcsc->Transmit(command, length, answer, answerLength, m_slot, m_hCard, 0) == 0 ? 0 : Pcsc::kTransmitFailed;
}

// The first probe's status word is itself the version, except that 9520 is ambiguous: a second
// probe answered with 9000 turns it into 9530.
uint16_t TarnFactory::GetVersion()
{
    static const uint8_t probe[] = {0x80, 0x14, 0x05, 0x00, 0x00};
    if (SendApdu(probe, sizeof probe, nullptr, nullptr) != 0)
        return kCardOsUnreadable;
    const uint16_t sw = m_pcsc->LastStatusWord();
    if (sw == 0x95C0 || sw == 0x9540)
        return sw;
    if (sw != 0x9520)
        return kCardOsUnreadable;
    static const uint8_t secondProbe[] = {0x80, 0x14, 0x04, 0x00, 0x02};
    uint8_t answer[2];
    size_t answerLength = sizeof answer;
    if (SendApdu(secondProbe, sizeof secondProbe, answer, &answerLength) != 0)
        return kCardOsUnreadable;
    return m_pcsc->LastStatusWord() == 0x9000 ? 0x9530 : 0x9520;
}

int TarnFactory::GetSerialNumber(uint16_t version, uint8_t* output)
{
    size_t expected = 0;
    if (version == 0x9520 || version == 0x9530 || version == 0x9540)
        expected = 6;
    else if (version == kCardOsLyx || version == kCardOsUnreadable)
        expected = 8;
    else
        return 0;
    const uint8_t command[] = {0x80, 0x14, 0x00, 0x00, static_cast<uint8_t>(expected)};
    uint8_t answer[8];
    size_t answerLength = sizeof answer;
    if (SendApdu(command, sizeof command, answer, &answerLength) != 0)
        return 0;
    // An answer of another length is refused, so output receives exactly 6 or 8 bytes and must
    // have room for them.
    if (m_pcsc->LastStatusWord() != 0x9000 || answerLength != expected)
        return 0;
    std::memcpy(output, answer, expected);
    return 1;
}
