/*
 * Hands work from other threads to the main thread through a locked queue, and lets a caller wait
 * until its work has run.
 */
#include "Operations/MainHop.h"

#include "Platform/MainThread.h"

#include <condition_variable>

void MainHop::async(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_waiting.push_back(std::move(work));
    }
    QMetaObject::invokeMethod(this, "runWaiting", Qt::QueuedConnection);
}

void MainHop::sync(const std::function<void()>& work)
{
    if (MainThread::isCurrent()) {
        work();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    async([&] {
        work();
        std::lock_guard lock(doneMutex);
        done = true;
        // Signalled under the lock, so the waiting caller cannot wake and destroy the signal while
        // it is still in use.
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

void MainHop::runWaiting()
{
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(m_mutex);
            if (m_waiting.empty())
                return;
            work = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        // Runs without the lock, so the work itself may queue further hops.
        work();
    }
}
