#pragma once

#include <atomic>
#include <mutex>
#include <optional>

// The key's touch button. A request for user presence is confirmed automatically after a delay,
// never (the request waits until cancelled or until the key's own time-out), or denied after
// the delay. Tests may change the mode or press the button while a request waits.
namespace lumora {

enum class TouchMode { Auto, Never, Deny };
enum class Presence { Confirmed, Denied, TimedOut, Cancelled };

class UserPresence {
public:
    void configure(TouchMode mode, int delayMs);
    // Confirms the request that is waiting now, whatever the mode.
    void press();
    // Blocks until the user answers, the request is cancelled or timeoutMs have passed.
    Presence await(const std::atomic<bool>& cancel, int timeoutMs);
    // True while a request waits for the touch: the transports tell the platform so.
    bool waiting() const { return m_waiting.load(); }
    // How the last request that stopped waiting ended; none before the first.
    std::optional<Presence> lastAnswer() const
    {
        const int last = m_lastAnswer.load();
        return last < 0 ? std::nullopt : std::optional<Presence>(static_cast<Presence>(last));
    }

private:
    std::mutex m_mutex;
    TouchMode m_mode = TouchMode::Auto;
    int m_delayMs = 100;
    bool m_pressed = false;
    std::atomic<bool> m_waiting{false};
    std::atomic<int> m_lastAnswer{-1};
};

} // namespace lumora
