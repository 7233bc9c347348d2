#pragma once

#include <functional>

// Hops onto the Qt GUI thread, where every view and every write of view state happens.
namespace MainThread {

bool isCurrent();

// Queues work on the main thread's event loop and returns at once.
void async(std::function<void()> work);

// Runs work on the main thread and waits for it; runs it directly when already there,
// so a hop from the main thread itself cannot deadlock.
void sync(const std::function<void()>& work);

} // namespace MainThread
