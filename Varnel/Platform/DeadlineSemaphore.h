#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// A counting semaphore whose wait can end at a deadline, for waiting on a key's answer.
class DeadlineSemaphore {
public:
    explicit DeadlineSemaphore(int initial = 0)
        : m_count(initial)
    {
    }

    void signal();

    // Waits until signalled; false when the timeout passed first.
    bool wait(std::chrono::milliseconds timeout);
    // Waits without a deadline.
    void wait();

private:
    std::mutex m_mutex;
    std::condition_variable m_signalled;
    int m_count;
};
