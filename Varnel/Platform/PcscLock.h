#pragma once

#include <mutex>

// The one process-wide recursive lock that serialises the smart-card readers and the token
// library. Never taken on the main thread.
std::recursive_mutex& pcscLock();
