#include "Core/DebouncedTask.h"

#include "Platform/MainThread.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>

// Each schedule gets a new generation; a timer runs the action only if its generation is still
// the current one, so superseded and cancelled timers expire as no-ops.
struct DebouncedTask::State {
    explicit State(Clock& timeSource)
        : clock(timeSource)
    {
    }

    Clock& clock;
    std::mutex mutex;
    uint64_t generation = 0;
    std::function<void()> pending;

    // Starts a new generation and hands back the superseded action, to be released unlocked.
    std::function<void()> replace(std::function<void()> action, uint64_t& newGeneration)
    {
        const std::lock_guard lock(mutex);
        newGeneration = ++generation;
        return std::exchange(pending, std::move(action));
    }

    // The action to run if generation is still current; running it is the caller's job.
    std::function<void()> take(uint64_t expected)
    {
        const std::lock_guard lock(mutex);
        if (expected != generation)
            return {};
        return std::exchange(pending, {});
    }
};

DebouncedTask::DebouncedTask(Clock& clock)
    : m_state(std::make_shared<State>(clock))
{
}

DebouncedTask::~DebouncedTask()
{
    cancel();
}

void DebouncedTask::schedule(std::chrono::milliseconds delay, std::function<void()> action)
{
    uint64_t generation = 0;
    // The superseded action is released at return, outside the lock: its captures may do
    // anything when destroyed.
    const auto superseded = m_state->replace(std::move(action), generation);

    // Counted from now, not from when the main thread gets round to arming the timer.
    const auto deadline = m_state->clock.steadyNow() + std::max(delay, std::chrono::milliseconds::zero());
    const std::weak_ptr<State> weakState = m_state;
    MainThread::async([weakState, generation, deadline] {
        const auto armed = weakState.lock();
        if (!armed)
            return;
        Clock& clock = armed->clock;
        const auto remaining = std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.steadyNow()),
            std::chrono::milliseconds::zero());
        clock.singleShot(remaining, QCoreApplication::instance(), [weakState, generation] {
            const auto state = weakState.lock();
            if (!state)
                return;
            if (const auto due = state->take(generation))
                due();
        });
    });
}

void DebouncedTask::cancel()
{
    uint64_t generation = 0;
    // Released at return, outside the lock.
    const auto superseded = m_state->replace({}, generation);
}

bool DebouncedTask::isWaiting() const
{
    const std::lock_guard lock(m_state->mutex);
    return static_cast<bool>(m_state->pending);
}
