#include "Core/SimpleTimer.h"

#include "support/QtTestSupport.h"

#include <QElapsedTimer>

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
        return [this](const QDateTime& time, int64_t count) {
            times.push_back(time);
            counts.push_back(count);
        };
    }
};

TEST(SimpleTimerTest, FireNowTicksAtOnceThroughTheEventLoopThenRepeats)
{
    SimpleTimer timer(200ms);
    TickLog log;
    timer.setTickHandler(log.handler());
    const QDateTime before = QDateTime::currentDateTimeUtc();
    timer.start(true);
    EXPECT_TRUE(log.counts.empty());

    ASSERT_TRUE(spinUntil([&] { return log.counts.size() >= 3; }, 10s));
    EXPECT_EQ(log.counts[0], 1);
    EXPECT_EQ(log.counts[1], 2);
    EXPECT_EQ(log.counts[2], 3);
    EXPECT_GE(log.times[0], before);
    EXPECT_LE(log.times[0], log.times[1]);
    EXPECT_EQ(timer.tickCount(), int64_t(log.counts.size()));
}

TEST(SimpleTimerTest, WithoutFireNowTheFirstTickWaitsOneInterval)
{
    SimpleTimer timer(500ms);
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 firstTickAfter = -1;
    timer.setTickHandler([&](const QDateTime&, int64_t) {
        if (firstTickAfter < 0)
            firstTickAfter = elapsed.elapsed();
    });
    timer.start(false);

    ASSERT_TRUE(spinUntil([&] { return firstTickAfter >= 0; }, 10s));
    // Coarse timers may fire up to 5% early.
    EXPECT_GE(firstTickAfter, 470);
    EXPECT_EQ(timer.tickCount(), 1);
}

TEST(SimpleTimerTest, AlignedTicksComeOncePerWholeSecondOfTheClock)
{
    SimpleTimer timer(1s, SimpleTimer::Alignment::wallClock);
    TickLog log;
    timer.setTickHandler(log.handler());
    const QDateTime before = QDateTime::currentDateTimeUtc();
    timer.start(true);
    ASSERT_TRUE(spinUntil([&] { return log.counts.size() >= 4; }, 20s));
    const QDateTime after = QDateTime::currentDateTimeUtc();
    // Each tick after the first lies in a later second of the clock than the one before it, and
    // no second has two: never more ticks than seconds began.
    for (size_t i = 1; i < log.times.size(); ++i)
        EXPECT_GT(log.times[i].toSecsSinceEpoch(), log.times[i - 1].toSecsSinceEpoch()) << i;
    EXPECT_LE(static_cast<int64_t>(log.times.size()), after.toSecsSinceEpoch() - before.toSecsSinceEpoch() + 1);
}

TEST(SimpleTimerTest, StartWhileRunningAddsNoTick)
{
    SimpleTimer timer(5s);
    TickLog log;
    timer.setTickHandler(log.handler());
    timer.start(true);
    timer.start(true);
    ASSERT_TRUE(spinUntil([&] { return !log.counts.empty(); }, 10s));
    spinFor(200ms);
    timer.start(true);
    spinFor(200ms);
    EXPECT_EQ(log.counts, std::vector<int64_t>{1});
}

TEST(SimpleTimerTest, TickQueuedBeforeStopCountsButCallsNoHandler)
{
    SimpleTimer timer(5s);
    TickLog log;
    timer.setTickHandler(log.handler());
    timer.start(true);
    timer.stop();
    EXPECT_FALSE(timer.isRunning());
    ASSERT_TRUE(spinUntil([&] { return timer.tickCount() == 1; }, 10s));
    EXPECT_TRUE(log.counts.empty());

    // stop() dropped the handler; a restart needs a new one and continues the count.
    timer.setTickHandler(log.handler());
    timer.start(true);
    ASSERT_TRUE(spinUntil([&] { return !log.counts.empty(); }, 10s));
    EXPECT_EQ(log.counts, std::vector<int64_t>{2});
}

TEST(SimpleTimerTest, HandlerMayStopOrDestroyItsTimer)
{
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
    destroyed->setTickHandler([&destroyed, destroyedCalls](const QDateTime&, int64_t) {
        destroyed.reset();
        ++*destroyedCalls;
    });
    destroyed->start(true);

    ASSERT_TRUE(spinUntil([&] { return *stoppedCalls > 0 && destroyed == nullptr; }, 10s));
    spinFor(300ms);
    EXPECT_EQ(*stoppedCalls, 1);
    EXPECT_EQ(*destroyedCalls, 1);
}

TEST(SimpleTimerTest, TickQueuedBeforeDestructionIsDiscarded)
{
    bool called = false;
    auto timer = std::make_unique<SimpleTimer>(5s);
    timer->setTickHandler([&](const QDateTime&, int64_t) { called = true; });
    timer->start(true);
    timer.reset();
    spinFor(100ms);
    EXPECT_FALSE(called);
}

} // namespace
