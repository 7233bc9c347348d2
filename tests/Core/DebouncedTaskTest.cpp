/*
 * Drives DebouncedTask with a manual clock to check that a new request replaces the waiting one
 * and that the surviving action runs once, on the main thread, when its delay is over. Requests
 * may come from any thread, but actions run while the test advances the clock, so nothing happens
 * between those calls. The tests also cover what becomes of an action's captures when it is
 * cancelled, replaced or destroyed, even from inside a running action.
 */
#include "Core/DebouncedTask.h"

#include "support/ManualClock.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(DebouncedTaskTest, BurstRunsOnlyTheLastActionAfterItsDelay)
{
    ManualClock clock;
    DebouncedTask task;
    std::vector<int> ran;

    task.schedule(300ms, [&] { ran.push_back(1); });
    clock.advance(100ms);
    task.schedule(300ms, [&] { ran.push_back(2); });
    clock.advance(100ms);
    task.schedule(300ms, [&] { ran.push_back(3); });

    // The last request came at 200 ms and is due at 500 ms; this step stops at 499 ms.
    clock.advance(299ms);
    EXPECT_TRUE(ran.empty()) << "the delay counts from the last request";
    EXPECT_TRUE(task.isWaiting());
    clock.advance(1ms);
    EXPECT_EQ(ran, std::vector<int>{3});
    EXPECT_FALSE(task.isWaiting());
    // The timers of the two replaced requests would be long over by now and must not run anything.
    clock.advance(1s);
    EXPECT_EQ(ran, std::vector<int>{3});
}

TEST(DebouncedTaskTest, TheDelayCountsFromTheRequestNotFromTheMainThreadsTurn)
{
    ManualClock clock;
    DebouncedTask task;
    bool ran = false;
    // The join ensures the request is made before the clock moves, while the main thread has not
    // yet handled it.
    std::thread([&] { task.schedule(300ms, [&] { ran = true; }); }).join();
    clock.busyFor(200ms); // before the main thread sees the request
    // 200 ms busy plus 99 ms is 299 ms. If the delay began at the main thread's turn, the action
    // would still be 200 ms away after the next step.
    clock.advance(99ms);
    EXPECT_FALSE(ran);
    clock.advance(1ms);
    EXPECT_TRUE(ran);
}

TEST(DebouncedTaskTest, ZeroDelayRunsOnALaterTurnAndCanStillBeReplaced)
{
    ManualClock clock;
    DebouncedTask task;
    std::vector<int> ran;
    task.schedule(0ms, [&] { ran.push_back(1); });
    task.schedule(0ms, [&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty());

    clock.advance(0ms);
    EXPECT_EQ(ran, std::vector<int>{2});
}

TEST(DebouncedTaskTest, CancelAndDestructionDropTheWaitingAction)
{
    ManualClock clock;
    auto released = std::make_shared<int>(0);
    bool ran = false;
    DebouncedTask cancelled;
    // Each action holds its own copy of the pointer, so the use count tells whether its captures
    // still exist.
    cancelled.schedule(0ms, [&ran, released] { ran = true; });
    cancelled.cancel();
    auto destroyed = std::make_unique<DebouncedTask>();
    destroyed->schedule(0ms, [&ran, released] { ran = true; });
    destroyed.reset();

    // The captures go at once, not when the stale timers expire.
    EXPECT_EQ(released.use_count(), 1);
    clock.advance(1s);
    EXPECT_FALSE(ran);
}

TEST(DebouncedTaskTest, ActionsFromOtherThreadsRunOnceOnTheMainThread)
{
    ManualClock clock;
    DebouncedTask task;
    std::atomic<int> runs = 0;
    std::atomic<bool> offMainThread = false;
    const auto action = [&] {
        ++runs;
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            offMainThread = true;
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                task.schedule(20ms, action);
        });
    }
    // All 800 requests must be in before the clock advances, or an early one could run by itself
    // and raise the count.
    for (auto& thread : threads)
        thread.join();

    clock.advance(1s);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(offMainThread);
}

TEST(DebouncedTaskTest, ActionMayRescheduleOrDestroyItsTask)
{
    ManualClock clock;
    // Each action touches its own captures after replacing or destroying the waiting action,
    // which must not have destroyed the running one under it.
    auto task = std::make_unique<DebouncedTask>();
    // Both actions hold a copy of the counter, so it can still be raised after the inner one has
    // destroyed the task.
    auto runs = std::make_shared<int>(0);
    task->schedule(0ms, [&task, runs] {
        task->schedule(0ms, [&task, runs] {
            task.reset();
            ++*runs;
        });
        ++*runs;
    });

    // One advance by zero must run both actions, as the inner request is due at once.
    clock.advance(0ms);
    EXPECT_EQ(task, nullptr);
    EXPECT_EQ(*runs, 2);
}

} // namespace
