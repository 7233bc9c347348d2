/*
 * Checks a serial queue, hops to the main thread, a semaphore with a deadline and a recursive
 * lock, along with the text form of IOKit return codes. The concurrency tests use order, thread
 * identity and elapsed time as evidence, with a queue or a thread of their own as the second party
 * where one is needed. Results from another thread are read once that work is known to be over,
 * through a join, a draining destructor, a synchronous run or an atomic flag.
 */
#include "Platform/DeadlineSemaphore.h"
#include "Platform/IoReturn.h"
#include "Platform/MainThread.h"
#include "Platform/PcscLock.h"
#include "Platform/SerialQueue.h"
#include "support/QtTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(SerialQueue, RunsPostedWorkInOrderOnOneThread)
{
    // Plain vectors need no lock here: the queue's one thread writes them, and they are read after
    // the block has destroyed the queue. They stand outside the block so that they outlive the
    // lambdas that refer to them.
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    {
        SerialQueue queue("thread-safe-test");
        for (int i = 0; i < 200; ++i) {
            queue.post([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        }
    } // the destructor drains what was posted
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), 200);
}

TEST(SerialQueue, SynchronousRunWaitsAndNestsWithoutDeadlock)
{
    SerialQueue queue("thread-safe-test");
    std::atomic<bool> earlierDone = false;
    queue.post([&] {
        // The delay keeps the queue busy when run() is called, so a run() that did not wait would
        // find the flag still false.
        std::this_thread::sleep_for(20ms);
        earlierDone = true;
    });
    bool nestedRan = false;
    queue.run([&] {
        EXPECT_TRUE(earlierDone) << "run() must wait for the work posted before it";
        EXPECT_TRUE(queue.isCurrent());
        queue.run([&] { nestedRan = true; }); // from its own thread: runs at once
    });
    EXPECT_TRUE(nestedRan);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(MainThread, SynchronousHopFromWorkerRunsOnMainThread)
{
    SerialQueue queue("thread-safe-test");
    std::atomic<bool> done = false;
    bool ranOnMain = false;
    queue.post([&] {
        // The worker blocks here until the main thread runs the lambda, which happens while
        // spinUntil turns the event loop. The atomic store after it makes the plain ranOnMain
        // readable once done is seen.
        MainThread::sync([&] { ranOnMain = MainThread::isCurrent(); });
        done = true;
    });
    ASSERT_TRUE(spinUntil([&] { return done.load(); }, 5s));
    EXPECT_TRUE(ranOnMain);
}

TEST(MainThread, HopsFromMainThreadItself)
{
    ASSERT_TRUE(MainThread::isCurrent());
    bool syncRan = false;
    MainThread::sync([&] { syncRan = true; }); // direct, no deadlock
    EXPECT_TRUE(syncRan);

    bool asyncRan = false;
    MainThread::async([&] { asyncRan = true; });
    EXPECT_FALSE(asyncRan) << "an asynchronous hop runs on a later turn of the event loop";
    EXPECT_TRUE(spinUntil([&] { return asyncRan; }, 5s));
}

TEST(DeadlineSemaphore, WaitEndsAtDeadlineOrSignal)
{
    DeadlineSemaphore semaphore;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(semaphore.wait(50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

    std::thread signaller([&] {
        std::this_thread::sleep_for(10ms);
        semaphore.signal();
    });
    EXPECT_TRUE(semaphore.wait(5s));
    signaller.join();

    semaphore.signal(); // a signal before the wait is kept
    // A zero timeout asks without waiting: the one stored signal satisfies the first wait and is
    // used up, so the second fails.
    EXPECT_TRUE(semaphore.wait(0ms));
    EXPECT_FALSE(semaphore.wait(0ms));
}

TEST(PcscLock, IsRecursiveAndExcludesOtherThreads)
{
    std::lock_guard outer(pcscLock());
    std::lock_guard inner(pcscLock());
    bool otherGotIt = true;
    // The try needs a second thread, since the owner of a recursive lock would be let in again.
    std::thread other([&] { otherGotIt = pcscLock().try_lock(); });
    other.join();
    EXPECT_FALSE(otherGotIt);
}

TEST(IoReturn, PrintsAsSignedDecimal)
{
    // The code 0xE00002BC has its top bit set, so read as a signed 32-bit number it is 3758097084
    // - 4294967296 = -536870212.
    EXPECT_EQ(ioReturnText(kIOReturnError), "-536870212");
    EXPECT_EQ(ioReturnText(kIOReturnInvalid), "-536870911");
    EXPECT_EQ(ioReturnText(kIOReturnSuccess), "0");
}
