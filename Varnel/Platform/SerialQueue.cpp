/*
 * The worker sleeps on a condition variable until work is posted or the queue is stopping, and
 * takes jobs one at a time from the front of a deque guarded by a mutex. Jobs run with the mutex
 * released, so a job can post more work.
 */
#include "Platform/SerialQueue.h"

#include <pthread.h>

#include <future>

SerialQueue::SerialQueue(std::string name)
    : m_name(std::move(name))
{
    m_thread = std::thread([this] { loop(); });
    // Linux limits thread names to 15 characters; the tail is the informative part.
    const std::string shortName = m_name.size() > 15 ? m_name.substr(m_name.size() - 15) : m_name;
    // The call refuses a longer name outright instead of cutting it.
    pthread_setname_np(m_thread.native_handle(), shortName.c_str());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SerialQueue::post(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void SerialQueue::run(const std::function<void()>& work)
{
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

bool SerialQueue::isCurrent() const
{
    return m_thread.get_id() == std::this_thread::get_id();
}

void SerialQueue::loop()
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_work.empty(); });
            // Stopping alone does not end the loop: it returns once the deque is empty too.
            if (m_work.empty())
                return;
            work = std::move(m_work.front());
            m_work.pop_front();
        }
        work();
    }
}
