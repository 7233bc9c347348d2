#pragma once

#include <mutex>

// Lets the callbacks of the transports and the reader monitor reach the view model until it
// shuts down, and never after: closing waits for a callback that is passing through.
class PostGate {
public:
    template <class Action> void pass(Action&& action)
    {
        std::lock_guard lock(m_mutex);
        if (m_open)
            action();
    }

    void close()
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }

private:
    std::mutex m_mutex;
    bool m_open = true;
};
