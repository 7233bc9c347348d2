/*
 * Drives SimpleTimer with a manual clock, so that ticks come only when a test advances time and
 * exact millisecond edges can be checked without sleeping. Most tests install a handler, start the
 * timer, advance the clock and compare the recorded counts and times. Between them they fix the
 * first tick, the spacing, the alignment to whole seconds and what becomes of a tick already
 * queued when the timer is stopped or destroyed. The handler has to be set before each start,
 * because stop() drops it.
 */
#include "Core/SimpleTimer.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Records every tick a SimpleTimer hands to its handler.
struct TickLog {
    std::vector<int64_t> counts;
    std::vector<QDateTime> times;

    SimpleTimer::TickHandler handler()
    {
        // The handler holds a pointer to this log, so the log must stay alive and in place for as
        // long as ticks can reach it.
        return [this](const QDateTime& time, int64_t count) {
            times.push_back(time);
            counts.push_back(count);
        };
    }
};

TEST(SimpleTimerTest, FireNowTicksAtOnceThroughTheEventLoopThenEveryInterval)
{
    ManualClock clock;
    SimpleTimer timer(200ms);
    TickLog log;
    timer.setTickHandler(log.handler());
    timer.start(true);
    EXPECT_TRUE(log.counts.empty()) << "the first tick comes through the event loop";

    // Advancing by nothing delivers what is already due without moving the time, so the first tick
    // carries the start time.
    clock.advance(0ms);
    ASSERT_EQ(log.counts, std::vector<int64_t>{1});
    EXPECT_EQ(log.times[0], clock.now());
    // 199 ms is the last moment before the second tick. One more millisecond completes the 200 ms
    // interval, and the next 200 ms bring the third tick.
    clock.advance(199ms);
    EXPECT_EQ(log.counts.size(), 1u);
    clock.advance(1ms);
    clock.advance(200ms);
    EXPECT_EQ(log.counts, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(log.times[2].toMSecsSinceEpoch() - log.times[1].toMSecsSinceEpoch(), 200);
    EXPECT_EQ(timer.tickCount(), 3);
}

TEST(SimpleTimerTest, WithoutFireNowTheFirstTickWaitsOneInterval)
{
    ManualClock clock;
    SimpleTimer timer(500ms);
    TickLog log;
    timer.setTickHandler(log.handler());
    timer.start(false);

    clock.advance(499ms);
    EXPECT_TRUE(log.counts.empty());
    clock.advance(1ms);
    EXPECT_EQ(log.counts, std::vector<int64_t>{1});
}

TEST(SimpleTimerTest, AlignedTicksComeJustAfterEachWholeSecondOfTheClock)
{
    ManualClock clock;
    clock.advance(300ms); // started 300 ms into a second
    SimpleTimer timer(1s, SimpleTimer::Alignment::wallClock);
    TickLog log;
    timer.setTickHandler(log.handler());
    timer.start(true);
    // Three seconds from .300 cross three whole seconds, which with the immediate tick makes four.
    clock.advance(3s);

    ASSERT_EQ(log.times.size(), 4u);
    // The first at once, then one early in each second that began, never two in one second.
    for (size_t i = 1; i < log.times.size(); ++i) {
        EXPECT_EQ(log.times[i].toSecsSinceEpoch(), log.times[i - 1].toSecsSinceEpoch() + 1) << i;
        EXPECT_GT(log.times[i].time().msec(), 0) << "past the boundary, never before it";
        // Allows a small delay after the boundary: a tick may fall 1 to 19 ms into its second.
        EXPECT_LT(log.times[i].time().msec(), 20) << i;
    }
}

TEST(SimpleTimerTest, StartWhileRunningAddsNoTick)
{
    ManualClock clock;
    // The interval is far longer than the 400 ms the test advances, so a second tick could come
    // only from a repeated start.
    SimpleTimer timer(5s);
    TickLog log;
    timer.setTickHandler(log.handler());
    timer.start(true);
    timer.start(true);
    clock.advance(200ms);
    timer.start(true);
    clock.advance(200ms);
    EXPECT_EQ(log.counts, std::vector<int64_t>{1});
}

TEST(SimpleTimerTest, TickQueuedBeforeStopCountsButCallsNoHandler)
{
    ManualClock clock;
    SimpleTimer timer(5s);
    TickLog log;
    timer.setTickHandler(log.handler());
    timer.start(true);
    timer.stop();
    EXPECT_FALSE(timer.isRunning());
    clock.advance(0ms);
    // The queued tick still raises the count, which is why the restart below reports 2 to its new
    // handler and not 1.
    EXPECT_EQ(timer.tickCount(), 1);
    EXPECT_TRUE(log.counts.empty());
    clock.advance(10s);
    EXPECT_EQ(timer.tickCount(), 1) << "a stopped timer ticks no more";

    // stop() dropped the handler; a restart needs a new one and continues the count.
    timer.setTickHandler(log.handler());
    timer.start(true);
    clock.advance(0ms);
    EXPECT_EQ(log.counts, std::vector<int64_t>{2});
}

TEST(SimpleTimerTest, HandlerMayStopOrDestroyItsTimer)
{
    ManualClock clock;
    // Each handler touches its own captures after stopping or destroying its timer, which
    // must not have destroyed the handler under it.
    auto stoppedCalls = std::make_shared<int>(0);
    SimpleTimer stopped(50ms);
    stopped.setTickHandler([&stopped, stoppedCalls](const QDateTime&, int64_t) {
        stopped.stop();
        ++*stoppedCalls;
    });
    stopped.start(true);

    auto destroyedCalls = std::make_shared<int>(0);
    auto destroyed = std::make_unique<SimpleTimer>(50ms);
    // The unique_ptr is captured by reference, so the handler resets the test's own pointer; the
    // counter is captured by value and shared, so it can be read after the timer is gone.
    destroyed->setTickHandler([&destroyed, destroyedCalls](const QDateTime&, int64_t) {
        destroyed.reset();
        ++*destroyedCalls;
    });
    destroyed->start(true);

    // Long enough for six intervals of 50 ms, so a count of one shows that neither timer ticked
    // again.
    clock.advance(300ms);
    EXPECT_EQ(destroyed, nullptr);
    EXPECT_EQ(*stoppedCalls, 1);
    EXPECT_EQ(*destroyedCalls, 1);
}

TEST(SimpleTimerTest, TickQueuedBeforeDestructionIsDiscarded)
{
    ManualClock clock;
    bool called = false;
    auto timer = std::make_unique<SimpleTimer>(5s);
    timer->setTickHandler([&](const QDateTime&, int64_t) { called = true; });
    timer->start(true);
    timer.reset();
    clock.advance(10s);
    EXPECT_FALSE(called);
    // Destruction must also leave nothing waiting in the clock, neither the queued tick nor the
    // next interval.
    EXPECT_EQ(clock.pending(), 0u);
}

} // namespace
