#pragma once

// The frame every exported function shares: C linkage and default visibility, the library lock,
// no C++ exception crossing into the caller, and the enter and exit lines of the debug log.
#include "Base/Pcsc.h"
#include "Sessions/EntryLog.h"
#include "Store/LibraryState.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>

#define KYV_EXPORT extern "C" __attribute__((visibility("default")))

using EntryLock = std::lock_guard<std::recursive_mutex>;

// Runs an exported function's body under the library lock, unless the library's state is gone. An
// exception must never unwind into a C caller: running out of memory answers CKR_HOST_MEMORY,
// anything else CKR_GENERAL_ERROR. A call that failed while its card left the reader failed because
// the card went: CKR_DEVICE_REMOVED.
template <typename Body> CK_RV Entry(Body&& body) noexcept
{
    // Once the library's state is torn down (unload, or the process's exit) nothing touches it.
    if (LibraryEnded())
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    try {
        EntryLock lock(LibraryMutex());
        if (LibraryEnded())
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        const unsigned long departures = Pcsc::CardDepartures();
        const CK_RV rv = body();
        if (rv != CKR_OK && rv != CKR_TOKEN_NOT_PRESENT && Pcsc::CardDepartures() != departures)
            return CKR_DEVICE_REMOVED;
        return rv;
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

// A fixed-width text field of a CK_ structure: the text, then blanks.
inline void PadCopy(unsigned char* field, size_t size, const char* text)
{
    std::memset(field, ' ', size);
    std::memcpy(field, text, std::min(size, std::strlen(text)));
}
