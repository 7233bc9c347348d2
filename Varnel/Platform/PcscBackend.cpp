/*
 * Forwards PcscBackend calls to pcsc-lite and hands back its result codes, so callers judge errors
 * themselves. Two calls do more: listReaders turns the library's multi-string into a vector and
 * treats the absence of readers as success, and transmit sizes and trims the answer buffer. Cards
 * are opened shared and left as they are when a transaction or connection ends. The backend object
 * keeps no state of its own; contexts and handles stay with the caller.
 */
#include "Platform/PcscBackend.h"

namespace {

// Big enough for an extended-length answer.
constexpr DWORD kMaxAnswer = 65538 + 16;

class SystemPcscBackend final : public PcscBackend {
public:
    LONG establishContext(SCARDCONTEXT& context) override
    {
        return SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    }

    LONG releaseContext(SCARDCONTEXT context) override { return SCardReleaseContext(context); }

    LONG listReaders(SCARDCONTEXT context, std::vector<std::string>& names) override
    {
        names.clear();
        DWORD length = 0;
        // The first call only asks for the length, the second fetches the names. The last reader
        // may vanish in between, so both check for an empty list.
        LONG rv = SCardListReaders(context, nullptr, nullptr, &length);
        if (rv == SCARD_E_NO_READERS_AVAILABLE)
            return SCARD_S_SUCCESS;
        if (rv != SCARD_S_SUCCESS)
            return rv;
        // The extra zero byte ends the last name inside the buffer in any case.
        std::vector<char> buffer(length + 1, '\0');
        rv = SCardListReaders(context, nullptr, buffer.data(), &length);
        if (rv == SCARD_E_NO_READERS_AVAILABLE)
            return SCARD_S_SUCCESS;
        if (rv != SCARD_S_SUCCESS)
            return rv;
        // A multi-string: names ended by NUL, the list by an empty name.
        for (size_t at = 0; at < length && buffer[at] != '\0';) {
            // With "A\0B\0\0" the names start at 0 and 2, and the empty name at 4 ends the loop.
            std::string name(&buffer[at]);
            at += name.size() + 1;
            names.push_back(std::move(name));
        }
        return SCARD_S_SUCCESS;
    }

    LONG getStatusChange(SCARDCONTEXT context, DWORD timeoutMs, SCARD_READERSTATE* states, DWORD count) override
    {
        return SCardGetStatusChange(context, timeoutMs, states, count);
    }

    LONG cancel(SCARDCONTEXT context) override { return SCardCancel(context); }

    LONG connect(SCARDCONTEXT context, const std::string& reader, SCARDHANDLE& card, DWORD& protocol) override
    {
        return SCardConnect(
            context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
    }

    LONG beginTransaction(SCARDHANDLE card) override { return SCardBeginTransaction(card); }
    LONG endTransaction(SCARDHANDLE card) override { return SCardEndTransaction(card, SCARD_LEAVE_CARD); }
    LONG disconnect(SCARDHANDLE card) override { return SCardDisconnect(card, SCARD_LEAVE_CARD); }

    LONG transmit(
        SCARDHANDLE card, DWORD protocol, const std::vector<uint8_t>& command, std::vector<uint8_t>& answer) override
    {
        answer.assign(kMaxAnswer, 0);
        DWORD length = kMaxAnswer;
        const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
        const LONG rv = SCardTransmit(
            card, pci, command.data(), static_cast<DWORD>(command.size()), nullptr, answer.data(), &length);
        // A failed call leaves an empty answer, not 65554 zero bytes.
        answer.resize(rv == SCARD_S_SUCCESS ? length : 0);
        return rv;
    }
};

} // namespace

std::shared_ptr<PcscBackend> systemPcscBackend()
{
    // Never destroyed: card threads may still finish their last call while the process ends.
    static auto* backend = new std::shared_ptr<PcscBackend>(std::make_shared<SystemPcscBackend>());
    return *backend;
}

// An invalid handle counts too, since a context does not survive a restart of pcscd.
bool isPcscServiceLost(LONG rv)
{
    return rv == SCARD_E_NO_SERVICE || rv == SCARD_E_SERVICE_STOPPED || rv == SCARD_E_INVALID_HANDLE
        || rv == SCARD_F_COMM_ERROR;
}
