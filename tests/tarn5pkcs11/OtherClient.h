#pragma once

#include "SimCard.h"

#include <PCSC/winscard.h>

#include <cstdint>
#include <vector>

// A second PC/SC client of the same reader, as another program on the machine would be.
class OtherClient {
public:
    OtherClient()
    {
        SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &m_context);
        DWORD protocol = 0;
        m_connected = SCardConnect(m_context, SimCard::ReaderName().c_str(), SCARD_SHARE_SHARED,
                          SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &m_card, &protocol)
            == SCARD_S_SUCCESS;
        m_pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    }
    ~OtherClient()
    {
        if (m_connected)
            SCardDisconnect(m_card, SCARD_LEAVE_CARD);
        SCardReleaseContext(m_context);
    }
    // The status word of the command; a reset reported by the service is acknowledged once.
    uint16_t Send(std::vector<uint8_t> apdu)
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            uint8_t answer[258];
            DWORD length = sizeof answer;
            const LONG result = SCardTransmit(m_card, m_pci, apdu.data(), DWORD(apdu.size()), nullptr, answer, &length);
            if (result == LONG(SCARD_W_RESET_CARD)) {
                DWORD protocol = 0;
                SCardReconnect(
                    m_card, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD, &protocol);
                continue;
            }
            if (result != SCARD_S_SUCCESS || length < 2)
                return 0;
            return uint16_t(answer[length - 2] << 8 | answer[length - 1]);
        }
        return 0;
    }
    // Writes the token-information file's first byte unchanged: allowed only while the user PIN
    // stands verified on the card.
    uint16_t WriteUnderUserPin()
    {
        Send({0x00, 0xA4, 0x00, 0x00, 0x02, 0x41, 0x00});
        Send({0x00, 0xA4, 0x00, 0x00, 0x02, 0x50, 0x32});
        return Send({0x00, 0xD6, 0x00, 0x00, 0x01, 0x30});
    }
    bool Connected() const { return m_connected; }
    SCARDHANDLE Handle() const { return m_card; }

private:
    SCARDCONTEXT m_context = 0;
    SCARDHANDLE m_card = 0;
    const SCARD_IO_REQUEST* m_pci = SCARD_PCI_T1;
    bool m_connected = false;
};
