/*
 * Reaches smart card readers through a replaceable table of PC/SC calls: it keeps a service
 * context, lists readers, connects to cards and exchanges command APDUs. ListReaders fills the
 * table whose indexes Connect and the state queries take; Connect stores a handle and protocol per
 * reader, which Transmit falls back on. When the service is lost while listing, querying states or
 * connecting, the context is re-established and the call repeated once. Transmit leaves its result
 * and status word in members, from which IsRetransmitRequired derives a reason for sending again.
 */
#include "Base/Pcsc.h"

#include "Base/Debug.h"
#include "Base/Token.h"
#include "Platform/SecretBytes.h"

#include <cstring>

namespace {

constexpr DWORD kProtocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;
constexpr uint8_t kInsSelect = 0xA4;
constexpr uint8_t kInsVerify = 0x20;

// One count for the whole process, shared by all Pcsc objects. Reconnect, BeginTransaction and
// Transmit raise it; several calls may notice the same removal, so only whether it changed has
// meaning, not by how much.
unsigned long g_cardDepartures = 0;

bool IsCardGone(LONG result)
{
    return result == static_cast<LONG>(SCARD_W_REMOVED_CARD) || result == static_cast<LONG>(SCARD_E_NO_SMARTCARD);
}

} // namespace

unsigned long Pcsc::CardDepartures()
{
    return g_cardDepartures;
}

const SCardApi& SCardApi::System()
{
    // Entries are matched to SCardApi by position. ReleaseContext and IsValidContext share a
    // signature, as do Disconnect and EndTransaction, so swapping either pair would still compile.
    static const SCardApi api{
        SCardEstablishContext,
        SCardReleaseContext,
        SCardIsValidContext,
        SCardListReaders,
        SCardGetStatusChange,
        SCardConnect,
        SCardReconnect,
        SCardDisconnect,
        SCardBeginTransaction,
        SCardEndTransaction,
        SCardTransmit,
    };
    return api;
}

// A failed start does not throw: the context stays 0 and LastResult reads SCARD_E_UNEXPECTED in
// place of the service's own code.
Pcsc::Pcsc(Debug* debugLog, const SCardApi* api)
    : m_debug(debugLog)
    , m_api(api)
{
    if (!EstablishContext())
        m_lastResult = static_cast<long>(SCARD_E_UNEXPECTED);
}

Pcsc::~Pcsc()
{
    if (m_context != 0)
        m_api->ReleaseContext(m_context);
}

bool Pcsc::IsServiceLoss(LONG result)
{
    return result == static_cast<LONG>(SCARD_E_SYSTEM_CANCELLED) || result == static_cast<LONG>(SCARD_E_NO_SERVICE)
        || result == static_cast<LONG>(SCARD_E_SERVICE_STOPPED);
}

// Tries the user scope, then the system scope. The current context is replaced only once a new one
// exists, so a failure leaves m_context as it was.
int Pcsc::EstablishContext()
{
    SCARDCONTEXT fresh = 0;
    LONG result = m_api->EstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &fresh);
    if (result != SCARD_S_SUCCESS) {
        m_debug->LOG("Retrying SCardEstablishContext...SCARD_SCOPE_SYSTEM");
        result = m_api->EstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &fresh);
    }
    m_lastResult = result;
    if (result != SCARD_S_SUCCESS) {
        m_debug->LOG("SCardEstablishContext SCARD_SCOPE_SYSTEM Error, Result = ", static_cast<unsigned long>(result));
        return 0;
    }
    // Each context is a live connection to the service: release the one this replaces.
    if (m_context != 0)
        m_api->ReleaseContext(m_context);
    m_context = fresh;
    return 1;
}

void Pcsc::EnsureContext()
{
    if (!IsCardContextValid())
        EstablishContext();
}

bool Pcsc::Reestablish(const char* failureText)
{
    if (EstablishContext())
        return true;
    m_debug->LOG(failureText);
    return false;
}

bool Pcsc::IsCardContextValid()
{
    return m_context != 0 && m_api->IsValidContext(m_context) == SCARD_S_SUCCESS;
}

// Tests the handle by reconnecting, not by a mere status query, so success also clears a pending
// reset notice on it. SCARD_LEAVE_CARD keeps the test from resetting the card.
bool Pcsc::IsCardHandleValid(SCARDHANDLE handle)
{
    DWORD protocol = 0;
    return handle != 0
        && m_api->Reconnect(handle, SCARD_SHARE_SHARED, kProtocols, SCARD_LEAVE_CARD, &protocol) == SCARD_S_SUCCESS;
}

// Rebuilds the reader table from scratch. A failure leaves zero readers, so ReaderName, Connect
// and the state queries then refuse every index.
void Pcsc::ListReaders()
{
    DWORD size = 0;
    LONG result = m_api->ListReaders(m_context, nullptr, nullptr, &size);
    if (IsServiceLoss(result)) {
        if (!Reestablish("Pcsc::ListReaders() - ReestablishContext Error")) {
            m_numReaders = 0;
            m_readerNames.clear();
            return;
        }
        result = m_api->ListReaders(m_context, nullptr, nullptr, &size);
    }
    m_lastResult = result;
    if (result != SCARD_S_SUCCESS) {
        m_numReaders = 0;
        m_readerNames.clear();
        m_debug->LOG("SCardListReaders Error1, Result = ", static_cast<unsigned long>(result));
        return;
    }
    m_readerNames.assign(size, '\0');
    result = m_api->ListReaders(m_context, nullptr, m_readerNames.data(), &size);
    m_lastResult = result;
    if (result != SCARD_S_SUCCESS) {
        m_numReaders = 0;
        m_readerNames.clear();
        m_debug->LOG("SCardListReaders Error2, Result = ", static_cast<unsigned long>(result));
        return;
    }
    std::memset(m_readerStates, 0, sizeof m_readerStates);
    m_numReaders = 0;
    // Names arrive one after another, each ended by a zero, with an extra zero after the last. For
    // readers AB and C the bytes are A, B, 0, C, 0, 0: position goes 0, 3, 5 and stops on the
    // final zero. Readers beyond kMaxReaders are dropped.
    size_t position = 0;
    const size_t end = std::min<size_t>(size, m_readerNames.size());
    while (position < end && m_readerNames[position] != '\0' && m_numReaders < kMaxReaders) {
        const char* name = &m_readerNames[position];
        const size_t length = strnlen(name, end - position);
        if (position + length >= end)
            break; // a name without its terminator
        // The table points into m_readerNames and holds no copies, so changing that buffer
        // requires rebuilding the table.
        m_readerStates[m_numReaders++].szReader = name;
        position += length + 1;
    }
}

const char* Pcsc::ReaderName(unsigned long readerIndex) const
{
    return readerIndex < m_numReaders ? m_readerStates[readerIndex].szReader : nullptr;
}

SCARDHANDLE Pcsc::CardHandle(unsigned long readerIndex) const
{
    return readerIndex < kMaxReaders ? m_hCard[readerIndex] : 0;
}

LONG Pcsc::QueryReaderStates()
{
    auto query = [this] {
        // Clearing dwCurrentState to SCARD_STATE_UNAWARE makes the service report the present
        // state at once instead of waiting for a change. The name must survive because it
        // identifies the reader.
        for (unsigned long i = 0; i < m_numReaders; ++i) {
            const char* name = m_readerStates[i].szReader;
            std::memset(&m_readerStates[i], 0, sizeof m_readerStates[i]);
            m_readerStates[i].szReader = name;
        }
        return m_api->GetStatusChange(m_context, 100, m_readerStates, static_cast<DWORD>(m_numReaders));
    };
    LONG result = query();
    if (IsServiceLoss(result)) {
        m_debug->LOG("SCardGetStatusChangeA Error, Result = ", static_cast<unsigned long>(result));
        if (!Reestablish("Pcsc::QueryReaderStates() - ReestablishContext Error"))
            return result;
        result = query();
    }
    m_lastResult = result;
    return result;
}

int Pcsc::IsCardPresent(unsigned long readerIndex)
{
    if (readerIndex >= m_numReaders) {
        m_debug->LOG("Pcsc::IsCardPresent() Error, Reader Index = ", readerIndex);
        m_debug->LOG(" is greater than Number of Readers = ", m_numReaders);
        return 0;
    }
    if (QueryReaderStates() != SCARD_S_SUCCESS)
        return 0;
    return (m_readerStates[readerIndex].dwEventState & SCARD_STATE_PRESENT) ? 1 : 0;
}

// Writes *events only when the query succeeds; an index outside the table counts as kCardOut
// without a query. Unlike IsCardPresent, it tells a failed query from an absent card.
int Pcsc::CardEvents(unsigned long readerIndex, uint32_t* events)
{
    if (readerIndex >= m_numReaders)
        return kCardOut;
    if (QueryReaderStates() != SCARD_S_SUCCESS)
        return kCardUnknown;
    const DWORD state = m_readerStates[readerIndex].dwEventState;
    // The service counts the reader's insertions and removals in the upper half of the state.
    *events = static_cast<uint32_t>((state >> 16) & 0xFFFF);
    // A state of 0x00030022, for example, gives 3 events, and its bit 0x20 (SCARD_STATE_PRESENT)
    // gives kCardIn.
    return (state & SCARD_STATE_PRESENT) ? kCardIn : kCardOut;
}

void Pcsc::ReplaceWorkingHandle(unsigned long readerIndex, SCARDHANDLE fresh)
{
    // pcscd limits handles per reader and client, so a replaced handle is released.
    const SCARDHANDLE old = m_hCard[readerIndex];
    m_hCard[readerIndex] = fresh;
    if (old != 0 && old != fresh)
        m_api->Disconnect(old, SCARD_LEAVE_CARD);
}

// Keeps the protocol per reader for the header Transmit sends, and the last one negotiated on any
// reader as the fallback for a reader that has none.
void Pcsc::SetProtocol(unsigned long readerIndex, DWORD protocol)
{
    m_activeProtocol = protocol;
    if (readerIndex < kMaxReaders) {
        m_protocolHeader[readerIndex].dwProtocol = protocol;
        m_protocolHeader[readerIndex].cbPciLength = sizeof(SCARD_IO_REQUEST);
    }
}

LONG Pcsc::ConnectReader(unsigned long readerIndex, SCARDHANDLE* handle)
{
    DWORD protocol = 0;
    // Reads m_context at each call, so the second attempt uses the context EstablishContext has
    // just made.
    auto connect = [&] {
        return m_api->Connect(
            m_context, m_readerStates[readerIndex].szReader, SCARD_SHARE_SHARED, kProtocols, handle, &protocol);
    };
    LONG result = connect();
    if (IsServiceLoss(result) && EstablishContext())
        result = connect();
    if (result == SCARD_S_SUCCESS)
        SetProtocol(readerIndex, protocol);
    return result;
}

int Pcsc::Connect(unsigned long readerIndex)
{
    if (readerIndex >= m_numReaders) {
        m_debug->LOG("Pcsc::Connect() - Exit: ERROR, ReaderIndex >= NumReaders");
        return 0;
    }
    SCARDHANDLE fresh = 0;
    const LONG result = ConnectReader(readerIndex, &fresh);
    m_lastResult = result;
    m_debug->LOG("Pcsc::Connect() - SCardConnectA Result = ", static_cast<unsigned long>(result));
    if (result == static_cast<LONG>(SCARD_W_REMOVED_CARD) || result == static_cast<LONG>(SCARD_E_NO_SMARTCARD)) {
        m_debug->LOG(
            "Pcsc::Connect() - Exit: ERROR - hCard[ReaderIndex] = ", static_cast<unsigned long>(m_hCard[readerIndex]));
        return 0;
    }
    // Another refusal (a sharing violation) still counts as connected and the next command fails;
    // the handle of an earlier card is never kept for it.
    ReplaceWorkingHandle(readerIndex, result == SCARD_S_SUCCESS ? fresh : 0);
    m_debug->LOG("Pcsc::Connect() - Exit: hCard[_SlotID] = ", static_cast<unsigned long>(m_hCard[readerIndex]));
    return 1;
}

int Pcsc::Reconnect(unsigned long readerIndex, SCARDHANDLE handle, DWORD initialization)
{
    DWORD protocol = 0;
    const LONG result = m_api->Reconnect(handle, SCARD_SHARE_SHARED, kProtocols, initialization, &protocol);
    m_lastResult = result;
    m_debug->LOG("Pcsc::Reconnect() - SCardReconnect Result = ", static_cast<unsigned long>(result));
    if (IsCardGone(result))
        ++g_cardDepartures;
    if (result != SCARD_S_SUCCESS)
        return 0;
    SetProtocol(readerIndex, protocol);
    return 1;
}

int Pcsc::ResetCard(unsigned long readerIndex, SCARDHANDLE handle)
{
    // Cutting the power loses what the card held in volatile memory, such as a verified PIN or the
    // selected file.
    const int done = Reconnect(readerIndex, handle, SCARD_UNPOWER_CARD);
    m_debug->LOG(done ? "Pcsc::ResetCard() - Exit OK" : "Pcsc::ResetCard() - Exit");
    return done;
}

int Pcsc::Disconnect(SCARDHANDLE handle)
{
    m_lastResult = m_api->Disconnect(handle, SCARD_LEAVE_CARD);
    return m_lastResult == SCARD_S_SUCCESS ? 1 : 0;
}

LONG Pcsc::BeginTransaction(SCARDHANDLE handle)
{
    const LONG result = m_api->BeginTransaction(handle);
    m_lastResult = result;
    if (IsCardGone(result))
        ++g_cardDepartures;
    return result;
}

// Leaves m_lastResult alone, so the outcome of the last command inside the transaction can still
// be read afterwards.
LONG Pcsc::EndTransaction(SCARDHANDLE handle)
{
    return m_api->EndTransaction(handle, SCARD_LEAVE_CARD);
}

LONG Pcsc::DisconnectCard(SCARDHANDLE handle)
{
    // Without this a later Connect would release the same handle again, and Transmit could still
    // pick it up.
    for (SCARDHANDLE& working : m_hCard)
        if (working == handle)
            working = 0;
    return m_api->Disconnect(handle, SCARD_LEAVE_CARD);
}

SCARDHANDLE Pcsc::TakeWorkingHandle(unsigned long readerIndex)
{
    if (readerIndex >= kMaxReaders)
        return 0;
    const SCARDHANDLE handle = m_hCard[readerIndex];
    // Clearing the entry ends this object's ownership; otherwise a later Connect would release the
    // handle the caller now holds.
    m_hCard[readerIndex] = 0;
    return handle;
}

// Returns 0, a reason from 1 to 4, or kTransmitFailed. Zero only means that the card answered: a
// status word such as 6985 also gives 0, so the caller has to check LastStatusWord. *answerLength
// is the capacity of answer on entry and the data length without the status word on success.
int Pcsc::Transmit(const uint8_t* command, size_t commandLength, uint8_t* answer, size_t* answerLength,
    CTokenInfo* slot, SCARDHANDLE handle, unsigned char logFlags)
{
    if (command == nullptr || commandLength < 4 || commandLength > kMaxCommand || slot == nullptr)
        return kTransmitFailed;
    const unsigned long reader = slot->slotID;
    if (reader >= kMaxReaders)
        return kTransmitFailed;
    if (handle == 0)
        handle = m_hCard[reader];
    // Both directions may carry PINs or keys: they live in wiped buffers.
    const SecretBytes send(command, commandLength);
    SecretBytes receive{Bytes(kMaxAnswer)};
    SCARD_IO_REQUEST header = m_protocolHeader[reader];
    // Without a protocol for this reader, the last negotiated one is used, or T=1 if there is
    // none.
    if (header.dwProtocol == 0)
        header = {m_activeProtocol != 0 ? m_activeProtocol : SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
    DWORD received = static_cast<DWORD>(receive.size());
    // A failed exchange leaves no status word that could match the re-transmission table.
    m_lastStatusWord = 0;
    const LONG result = m_api->Transmit(
        handle, &header, send.data(), static_cast<DWORD>(commandLength), nullptr, receive.data(), &received);
    m_lastResult = result;
    if (result != SCARD_S_SUCCESS)
        received = 0;
    // An exchange that succeeds but brings fewer than the two status bytes also counts as a
    // departed card.
    if (IsCardGone(result) || (result == SCARD_S_SUCCESS && received < 2)) {
        slot->cardLeft = true;
        ++g_cardDepartures;
    }
    // Bit 2 asks for a masked answer in the log without the repair meaning of bit 1.
    const unsigned char mask = static_cast<unsigned char>((logFlags & 3) | ((logFlags & 4) ? 2 : 0));
    m_debug->LOGApdu(
        "APDU", result, static_cast<long>(handle), send.data(), commandLength, receive.data(), received, mask);
    if (received >= 2)
        m_lastStatusWord = static_cast<uint16_t>((receive[received - 2] << 8) | receive[received - 1]);

    // Checked before the plain failures, so a reset or removed card yields reason 1 and not
    // kTransmitFailed. A nonzero reason returns with answer and *answerLength untouched.
    const int reason = IsRetransmitRequired(command[1]);
    if (reason != 0)
        return reason;
    if (result != SCARD_S_SUCCESS) {
        m_debug->LOG("SCardTransmit Error, Result = ", static_cast<unsigned long>(result));
        return kTransmitFailed;
    }
    if (received < 2) {
        m_debug->LOG("SCardTransmit Error, Receive Length = ", static_cast<unsigned long>(received));
        return kTransmitFailed;
    }
    const size_t dataLength = received - 2;
    if (answer != nullptr && answerLength != nullptr) {
        if (dataLength > *answerLength)
            return kTransmitFailed;
        std::memcpy(answer, receive.data(), dataLength);
    }
    if (answerLength != nullptr)
        *answerLength = dataLength;
    // Bytes 0 to 4 are the header and length, so command[5] is the first data byte. 00 A4 00 00 02
    // 3F 00 has 3F there and sets the flag to 1; 41 would set 0. A SELECT answered by 6A82 has
    // already returned and leaves the flag alone.
    if (command[1] == kInsSelect && commandLength > 5) {
        const uint8_t first = command[5];
        slot->outsideDf4100 = (first == 0x00 || first == 0x2F || first == 0x3F) ? 1 : 0;
    }
    return 0;
}

// Judges the members left by the last exchange, so it has to run before another call changes them.
int Pcsc::IsRetransmitRequired(uint8_t instruction) const
{
    if (m_lastResult == static_cast<long>(SCARD_W_RESET_CARD)
        || m_lastResult == static_cast<long>(SCARD_W_REMOVED_CARD))
        return 1;
    if (m_lastStatusWord == 0x6A80)
        return 2;
    if (m_lastStatusWord == 0x6982)
        return 3;
    // 6A83 and 6A82 count only for the instruction tested with them: a READ RECORD (B2) ending in
    // 6A83 gives 0 and passes as an ordinary answer.
    if (m_lastStatusWord == 0x6A83 && instruction == kInsVerify)
        return 4;
    if (m_lastStatusWord == 0x6A82 && instruction == kInsSelect)
        return 4;
    return 0;
}
