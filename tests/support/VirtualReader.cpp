/*
 * Builds the name under which pcscd lists a test reader, and polls pcscd until that reader holds a
 * card or is empty. Each wait opens a context of its own and releases it before returning, so
 * calls share no state.
 */
#include "support/VirtualReader.h"

#include <PCSC/winscard.h>

#include <cstdlib>
#include <thread>

std::string testReaderName(int index)
{
    const char* prefix = std::getenv("VARNEL_TEST_READER_PREFIX");
    // Index 3 ends the name in "00 03"; the fixed zero expects an index from 0 to 9.
    return std::string(prefix ? prefix : "Varnel Test PCD") + " 00 0" + std::to_string(index);
}

bool waitForCardState(const std::string& reader, bool present, std::chrono::milliseconds timeout)
{
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return false;
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool reached = false;
    while (!reached && std::chrono::steady_clock::now() < deadline) {
        // UNAWARE with a zero timeout makes the service report the present state at once, so only
        // the loop's deadline bounds the wait.
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        if (SCardGetStatusChange(context, 0, &state, 1) == SCARD_S_SUCCESS)
            reached = ((state.dwEventState & SCARD_STATE_PRESENT) != 0) == present;
        if (!reached)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    SCardReleaseContext(context);
    return reached;
}
