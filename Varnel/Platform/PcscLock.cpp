/*
 * Hands out a single recursive mutex, created on the first call.
 */
#include "Platform/PcscLock.h"

std::recursive_mutex& pcscLock()
{
    static std::recursive_mutex lock;
    return lock;
}
