#pragma once

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The PC/SC calls the smart-card layer makes, behind an interface so that tests can put a
// scripted service in place of pcscd for what virtual readers cannot do (readers coming and
// going, the service stopping). A context is only ever used by the thread that made it.
class PcscBackend {
public:
    virtual ~PcscBackend() = default;

    virtual LONG establishContext(SCARDCONTEXT& context) = 0;
    virtual LONG releaseContext(SCARDCONTEXT context) = 0;
    // No reader at all is an empty list and success.
    virtual LONG listReaders(SCARDCONTEXT context, std::vector<std::string>& names) = 0;
    virtual LONG getStatusChange(SCARDCONTEXT context, DWORD timeoutMs, SCARD_READERSTATE* states, DWORD count) = 0;
    // Wakes a getStatusChange on the context; the one call allowed from another thread.
    virtual LONG cancel(SCARDCONTEXT context) = 0;
    // Shared access, T=0 or T=1.
    virtual LONG connect(SCARDCONTEXT context, const std::string& reader, SCARDHANDLE& card, DWORD& protocol) = 0;
    virtual LONG beginTransaction(SCARDHANDLE card) = 0;
    virtual LONG endTransaction(SCARDHANDLE card) = 0;
    // Leaves the card powered.
    virtual LONG disconnect(SCARDHANDLE card) = 0;
    // With the PCI of the active protocol.
    virtual LONG transmit(
        SCARDHANDLE card, DWORD protocol, const std::vector<uint8_t>& command, std::vector<uint8_t>& answer)
        = 0;
};

// pcsc-lite: the system's pcscd (or the one PCSCLITE_CSOCK_NAME points at). Created once.
std::shared_ptr<PcscBackend> systemPcscBackend();

// The name pcsc-lite gives the pseudo reader that reports changes of the reader list.
inline constexpr const char* kPnpNotificationReader = "\\\\?PnP?\\Notification";

// The context is gone with its service: start over with a new one.
bool isPcscServiceLost(LONG rv);
