#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

// Hops onto the main thread for the view model. Work waits in a queue of its own, guarded by a
// standard mutex, and a queued call on the main loop runs it in FIFO order; a waiting hop is
// released through a standard condition variable. Every hand-over is thus an ordinary lock,
// which race checkers see. Work still waiting when the object goes is dropped.
class MainHop : public QObject {
    Q_OBJECT

public:
    // Returns at once.
    void async(std::function<void()> work);
    // Runs work on the main thread and waits for it; at once when already there.
    void sync(const std::function<void()>& work);

private:
    // Called by name, so that no functor crosses the thread boundary inside the main loop's queue.
    Q_INVOKABLE void runWaiting();

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_waiting;
};
