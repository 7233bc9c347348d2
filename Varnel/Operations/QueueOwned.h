#pragma once

#include "Operations/ThreadRules.h"

#include <utility>

// State that only work on the queue touches. Every access checks, in debug builds, that it does
// not run on the main thread.
template <class T> class QueueOwned {
public:
    QueueOwned() = default;
    explicit QueueOwned(T initial)
        : m_value(std::move(initial))
    {
    }
    QueueOwned(const QueueOwned&) = delete;
    QueueOwned& operator=(const QueueOwned&) = delete;

    T& get()
    {
        assertOffMainThread();
        return m_value;
    }
    const T& get() const
    {
        assertOffMainThread();
        return m_value;
    }

private:
    T m_value{};
};
