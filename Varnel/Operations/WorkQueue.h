#pragma once

#include "Platform/SerialQueue.h"

#include <functional>

// The view model's serial work queue. It offers no way to wait for its work, since the main
// thread never waits for it: work is posted, and results come back by hops to the main thread.
// Destroying it runs the work already posted and waits for it; only the view model's shutdown
// does that, once the work has drained.
class WorkQueue : public SerialQueue {
public:
    using SerialQueue::SerialQueue;

    void run(const std::function<void()>& work) = delete;
};
