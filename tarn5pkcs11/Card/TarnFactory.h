#pragma once

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <cstddef>
#include <cstdint>

class Debug;
class Pcsc;
struct CTokenInfo;

// Sends a command before any card class is chosen: the version probe and the serial number of
// any card of the family.
class TarnFactory {
public:
    TarnFactory(Pcsc* readers, SCARDHANDLE handle, Debug* debugLog, CTokenInfo* slot)
        : m_hCard(handle)
        , m_pcsc(readers)
        , m_debug(debugLog)
        , m_slot(slot)
    {
    }

    int SendApdu(const uint8_t* command, size_t length, uint8_t* answer, size_t* answerLength);
    uint16_t GetVersion();
    int GetSerialNumber(uint16_t version, uint8_t* output);

    SCARDHANDLE CardHandle() const { return m_hCard; }
    CTokenInfo* Slot() const { return m_slot; }
    Debug* DebugLog() const { return m_debug; }

protected:
    int ResendApdu(int reason, const uint8_t* command, size_t length, uint8_t* answer, size_t* answerLength);

    SCARDHANDLE m_hCard;
    Pcsc* m_pcsc;
    Debug* m_debug;
    CTokenInfo* m_slot;
};
