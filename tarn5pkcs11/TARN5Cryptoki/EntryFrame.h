#pragma once

// The frame every exported function shares: C linkage and default visibility, the library lock,
// and the exit line of the debug log.
#include "Pkcs11.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#define KYV_EXPORT extern "C" __attribute__((visibility("default")))

using EntryLock = std::lock_guard<std::recursive_mutex>;

inline CK_RV Exit(const char* text, CK_RV code)
{
    debug.LOG_ExitFunc(text, code);
    return code;
}

// A fixed-width text field of a CK_ structure: the text, then blanks.
inline void PadCopy(unsigned char* field, size_t size, const char* text)
{
    std::memset(field, ' ', size);
    std::memcpy(field, text, std::min(size, std::strlen(text)));
}
