#pragma once

#include <mutex>

// The view model's thread rules, checked in debug builds: the main thread never waits for the
// work queue and never takes the process-wide reader lock; published state is written on the
// main thread only.
void assertOnMainThread();
void assertOffMainThread();

// Takes the reader lock; never on the main thread.
std::unique_lock<std::recursive_mutex> lockReaders();
