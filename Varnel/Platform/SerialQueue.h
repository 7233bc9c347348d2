#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// A named serial work queue: one worker thread runs posted work in FIFO order.
// Work must not throw; an escaping exception would end the process.
class SerialQueue {
public:
    explicit SerialQueue(std::string name);
    // Runs the work already posted, then joins the worker; never destroy a queue from its own work.
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& name() const { return m_name; }

    // Queues work and returns at once.
    void post(std::function<void()> work);

    // Runs work on the queue and waits for it. Called from the queue's own thread it runs
    // the work at once, since waiting for itself would never end.
    void run(const std::function<void()>& work);

    bool isCurrent() const;

private:
    void loop();

    const std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    bool m_stopping = false;
    std::thread m_thread;
};
