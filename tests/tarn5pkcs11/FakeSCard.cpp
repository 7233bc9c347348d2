/*
 * Answers PC/SC calls from scripted state, so a test decides what each call returns without a
 * reader or a service. The functions are reached through the table that Api returns, and all of
 * them work on the one FakeSCard that Get holds. A test fills the reader list, the result queues
 * and the card callback first, runs its code, then reads the counters and the sent commands. That
 * state outlives a single test, so scripts and counts carry over until Reset.
 */
#include "FakeSCard.h"

#include <algorithm>
#include <cstring>

namespace {

// A queue scripts the next calls in order and then runs dry, after which the call behaves
// normally. Queueing a success before an error lets one call pass and fails the second.
LONG Next(std::deque<LONG>& results, LONG otherwise)
{
    if (results.empty())
        return otherwise;
    const LONG result = results.front();
    results.pop_front();
    return result;
}

LONG Establish(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT context)
{
    auto& fake = FakeSCard::Get();
    *context = ++fake.contextsEstablished;
    // A test that cleared contextValid sees the service come back as soon as a new context is
    // established.
    fake.contextValid = true;
    return SCARD_S_SUCCESS;
}

LONG Release(SCARDCONTEXT)
{
    ++FakeSCard::Get().contextsReleased;
    return SCARD_S_SUCCESS;
}

LONG IsValid(SCARDCONTEXT)
{
    return FakeSCard::Get().contextValid ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

LONG List(SCARDCONTEXT, LPCSTR, LPSTR names, LPDWORD size)
{
    auto& fake = FakeSCard::Get();
    // Only the size query takes a scripted result, so one queued error fails one listing and is
    // not used up by the fetch that follows.
    if (names == nullptr) {
        const LONG result = Next(fake.listResults, SCARD_S_SUCCESS);
        if (result != SCARD_S_SUCCESS)
            return result;
    }
    std::string multi;
    // The names form a multi-string: "A" and "BC" become A, 0, B, C, 0, 0, which is 6 bytes with
    // the closing zero.
    for (const auto& name : fake.readers)
        multi += name + '\0';
    multi += '\0';
    if (fake.readers.empty())
        return SCARD_E_NO_READERS_AVAILABLE;
    if (names != nullptr) {
        if (*size < multi.size())
            return SCARD_E_INSUFFICIENT_BUFFER;
        std::memcpy(names, multi.data(), multi.size());
    }
    *size = static_cast<DWORD>(multi.size());
    return SCARD_S_SUCCESS;
}

LONG StatusChange(SCARDCONTEXT, DWORD, SCARD_READERSTATE* states, DWORD count)
{
    const auto& fake = FakeSCard::Get();
    for (DWORD i = 0; i < count; ++i) {
        const auto reader = std::find(fake.readers.begin(), fake.readers.end(), states[i].szReader);
        const size_t index = size_t(reader - fake.readers.begin());
        // With two readers and cardPresent {false}, the first is empty and the second holds a
        // card, because its index 1 lies beyond the list.
        const bool present = index >= fake.cardPresent.size() || fake.cardPresent[index];
        states[i].dwEventState = present ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY;
    }
    return SCARD_S_SUCCESS;
}

LONG Connect(SCARDCONTEXT, LPCSTR, DWORD, DWORD, LPSCARDHANDLE handle, LPDWORD protocol)
{
    auto& fake = FakeSCard::Get();
    const LONG result = Next(fake.connectResults, SCARD_S_SUCCESS);
    // A failed connect leaves both outputs untouched. Handles count up from 100, so none equals
    // the 0 that means no transaction holder.
    if (result == SCARD_S_SUCCESS) {
        *handle = fake.nextHandle++;
        *protocol = SCARD_PROTOCOL_T1;
    }
    return result;
}

LONG Reconnect(SCARDHANDLE, DWORD, DWORD, DWORD, LPDWORD protocol)
{
    *protocol = SCARD_PROTOCOL_T1;
    return Next(FakeSCard::Get().reconnectResults, SCARD_S_SUCCESS);
}

LONG Disconnect(SCARDHANDLE, DWORD)
{
    ++FakeSCard::Get().disconnects;
    return SCARD_S_SUCCESS;
}

LONG Begin(SCARDHANDLE handle)
{
    auto& fake = FakeSCard::Get();
    const LONG result = Next(fake.beginResults, SCARD_S_SUCCESS);
    if (result == SCARD_S_SUCCESS) {
        fake.transactionHolder = handle;
        ++fake.transactionDepth;
    }
    return result;
}

LONG End(SCARDHANDLE handle, DWORD)
{
    auto& fake = FakeSCard::Get();
    // Depth falls only for the holder: after two Begins, one End leaves depth 1 and the
    // transaction still held.
    if (fake.transactionHolder == handle && --fake.transactionDepth == 0)
        fake.transactionHolder = 0;
    return SCARD_S_SUCCESS;
}

LONG Transmit(SCARDHANDLE handle, const SCARD_IO_REQUEST* header, LPCBYTE command, DWORD length, SCARD_IO_REQUEST*,
    LPBYTE answer, LPDWORD answerLength)
{
    auto& fake = FakeSCard::Get();
    if (header == nullptr || header->cbPciLength != sizeof(SCARD_IO_REQUEST))
        return SCARD_E_INVALID_PARAMETER;
    const FakeSCard::Bytes apdu(command, command + length);
    // Recorded before the scripted result is taken, so a command that fails in transit still shows
    // in sent although the card callback never sees it.
    fake.sent.push_back(apdu);
    if (fake.transactionHolder != handle)
        ++fake.sentOutsideTransaction;
    const LONG result = Next(fake.transmitResults, SCARD_S_SUCCESS);
    if (result != SCARD_S_SUCCESS)
        return result;
    const FakeSCard::Bytes reply = fake.card(apdu);
    if (reply.size() > *answerLength)
        return SCARD_E_INSUFFICIENT_BUFFER;
    std::memcpy(answer, reply.data(), reply.size());
    *answerLength = static_cast<DWORD>(reply.size());
    return SCARD_S_SUCCESS;
}

} // namespace

FakeSCard& FakeSCard::Get()
{
    static FakeSCard fake;
    return fake;
}

const SCardApi& FakeSCard::Api()
{
    // The entries are matched by position, so their order must follow the members of SCardApi.
    static const SCardApi api{
        Establish, Release, IsValid, List, StatusChange, Connect, Reconnect, Disconnect, Begin, End, Transmit};
    return api;
}
