#pragma once

#include "Core/Clock.h"

#include <chrono>
#include <functional>
#include <memory>

// Runs only the last of a burst of requests, on the main thread, after its delay.
// Schedule and cancel from any thread. Destroying the task cancels what is waiting.
class DebouncedTask {
public:
    explicit DebouncedTask(Clock& clock = Clock::standard());
    ~DebouncedTask();

    DebouncedTask(const DebouncedTask&) = delete;
    DebouncedTask& operator=(const DebouncedTask&) = delete;

    // Cancels the waiting action, if any, and runs this one after delay on a later turn of the
    // main event loop, even when delay is zero. An action already running is not interrupted.
    void schedule(std::chrono::milliseconds delay, std::function<void()> action);

    // Drops the waiting action, if any.
    void cancel();

    // Whether an action waits for its time (one already running does not count).
    bool isWaiting() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
