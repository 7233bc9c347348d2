/*
 * Counts signals under a mutex and lets each wait take one.
 */
#include "Platform/DeadlineSemaphore.h"

void DeadlineSemaphore::signal()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_count;
    }
    m_signalled.notify_one();
}

bool DeadlineSemaphore::wait(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // The count is tested under the lock, so earlier signals count and spurious wake-ups don't.
    if (!m_signalled.wait_for(lock, timeout, [this] { return m_count > 0; }))
        return false;
    --m_count;
    return true;
}

void DeadlineSemaphore::wait()
{
    std::unique_lock lock(m_mutex);
    m_signalled.wait(lock, [this] { return m_count > 0; });
    --m_count;
}
