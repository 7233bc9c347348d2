/*
 * Decides how a wait for the user's touch ends. await() polls every 5 ms for a cancel, a press,
 * the configured automatic answer and the time-out, in that order, so an earlier one wins when
 * several hold. The mutex guards mode, delay and press, which other threads may change during a
 * wait; the waiting flag and the last answer are atomics that can be read without it.
 */
#include "UserPresence.h"

#include <chrono>
#include <thread>

namespace lumora {

void UserPresence::configure(TouchMode mode, int delayMs)
{
    std::lock_guard lock(m_mutex);
    m_mode = mode;
    m_delayMs = delayMs < 0 ? 0 : delayMs;
}

void UserPresence::press()
{
    std::lock_guard lock(m_mutex);
    m_pressed = true;
}

Presence UserPresence::await(const std::atomic<bool>& cancel, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    {
        // A press made before this request must not confirm it.
        std::lock_guard lock(m_mutex);
        m_pressed = false;
    }
    m_waiting = true;
    Presence result = Presence::TimedOut;
    for (;;) {
        if (cancel.load()) {
            result = Presence::Cancelled;
            break;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        {
            std::lock_guard lock(m_mutex);
            if (m_pressed) {
                result = Presence::Confirmed;
                break;
            }
            // With Auto and 100 ms, the first pass at or after 100 ms confirms; with Deny it
            // denies. A delay longer than timeoutMs normally ends in the time-out instead.
            if (m_mode != TouchMode::Never && elapsed >= m_delayMs) {
                result = m_mode == TouchMode::Auto ? Presence::Confirmed : Presence::Denied;
                break;
            }
        }
        if (elapsed >= timeoutMs)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Stored before the waiting flag falls, so whoever sees the wait over also reads its answer
    // and not the previous one.
    m_lastAnswer = static_cast<int>(result);
    m_waiting = false;
    return result;
}

} // namespace lumora
