#pragma once

// The frame every exported function shares: C linkage and default visibility, the library lock,
// no C++ exception crossing into the caller, and the exit line of the debug log.
#include "Pkcs11.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>

#define KYV_EXPORT extern "C" __attribute__((visibility("default")))

using EntryLock = std::lock_guard<std::recursive_mutex>;

// Runs an exported function's body under the library lock. An exception must never unwind into a
// C caller: running out of memory answers CKR_HOST_MEMORY, anything else CKR_GENERAL_ERROR.
template <typename Body> CK_RV Entry(Body&& body) noexcept
{
    try {
        EntryLock lock(LibraryMutex());
        return body();
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

inline CK_RV Exit(const char* text, CK_RV code)
{
    debug.LOG_ExitFunc(text, code);
    return code;
}

// The exit line of a refusal: the function's name, "() Exit - ERROR: ", the reason and one blank.
inline CK_RV ExitError(const char* function, const char* reason, CK_RV code)
{
    return Exit((std::string(function) + "() Exit - ERROR: " + reason + " ").c_str(), code);
}

// A fixed-width text field of a CK_ structure: the text, then blanks.
inline void PadCopy(unsigned char* field, size_t size, const char* text)
{
    std::memset(field, ' ', size);
    std::memcpy(field, text, std::min(size, std::strlen(text)));
}
