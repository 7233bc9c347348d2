#include "Core/DebouncedTask.h"

#include "support/QtTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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
    DebouncedTask task;
    std::vector<int> ran;
    QElapsedTimer sinceLast;
    qint64 elapsedAtRun = -1;

    task.schedule(300ms, [&] { ran.push_back(1); });
    task.schedule(300ms, [&] { ran.push_back(2); });
    sinceLast.start();
    task.schedule(300ms, [&] {
        ran.push_back(3);
        elapsedAtRun = sinceLast.elapsed();
    });

    ASSERT_TRUE(spinUntil([&] { return !ran.empty(); }, 10s));
    spinFor(400ms);
    EXPECT_EQ(ran, std::vector<int>{3});
    EXPECT_GE(elapsedAtRun, 290);
}

TEST(DebouncedTaskTest, ZeroDelayRunsOnALaterTurnAndCanStillBeReplaced)
{
    DebouncedTask task;
    std::vector<int> ran;
    task.schedule(0ms, [&] { ran.push_back(1); });
    task.schedule(0ms, [&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty());

    ASSERT_TRUE(spinUntil([&] { return !ran.empty(); }, 10s));
    spinFor(100ms);
    EXPECT_EQ(ran, std::vector<int>{2});
}

TEST(DebouncedTaskTest, CancelAndDestructionDropTheWaitingAction)
{
    auto released = std::make_shared<int>(0);
    bool ran = false;
    DebouncedTask cancelled;
    cancelled.schedule(0ms, [&ran, released] { ran = true; });
    cancelled.cancel();
    auto destroyed = std::make_unique<DebouncedTask>();
    destroyed->schedule(0ms, [&ran, released] { ran = true; });
    destroyed.reset();

    // The captures go at once, not when the stale timers expire.
    EXPECT_EQ(released.use_count(), 1);
    spinFor(100ms);
    EXPECT_FALSE(ran);
}

TEST(DebouncedTaskTest, ActionsFromOtherThreadsRunOnceOnTheMainThread)
{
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
    for (auto& thread : threads)
        thread.join();

    ASSERT_TRUE(spinUntil([&] { return runs > 0; }, 10s));
    spinFor(200ms);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(offMainThread);
}

TEST(DebouncedTaskTest, ActionMayRescheduleOrDestroyItsTask)
{
    // Each action touches its own captures after replacing or destroying the waiting action,
    // which must not have destroyed the running one under it.
    auto task = std::make_unique<DebouncedTask>();
    auto runs = std::make_shared<int>(0);
    task->schedule(0ms, [&task, runs] {
        task->schedule(0ms, [&task, runs] {
            task.reset();
            ++*runs;
        });
        ++*runs;
    });

    ASSERT_TRUE(spinUntil([&] { return task == nullptr; }, 10s));
    EXPECT_EQ(*runs, 2);
}

} // namespace
