#include "Core/SimpleTimer.h"

#include <algorithm>

namespace {

// How long after a whole interval an aligned tick asks to come: past the boundary, never before.
constexpr std::chrono::milliseconds kPastBoundary{2};

} // namespace

SimpleTimer::SimpleTimer(std::chrono::milliseconds interval, Alignment alignment, Clock& clock)
    : m_interval(interval)
    , m_alignment(alignment)
    , m_clock(clock)
{
    const bool aligned = m_alignment == Alignment::wallClock;
    m_timer = m_clock.timer(aligned ? Clock::Shot::single : Clock::Shot::repeating,
        aligned ? Clock::Precision::precise : Clock::Precision::coarse, [this] {
            tick();
            if (m_alignment == Alignment::wallClock)
                armForNextWholeInterval();
        });
}

void SimpleTimer::start(bool fireNow)
{
    if (m_timer->isActive())
        return;
    if (fireNow)
        tick();
    if (m_alignment == Alignment::wallClock)
        armForNextWholeInterval();
    else
        m_timer->start(m_interval);
}

void SimpleTimer::armForNextWholeInterval()
{
    const int64_t period = std::max<int64_t>(m_interval.count(), 1);
    const int64_t intoPeriod = m_clock.now().toMSecsSinceEpoch() % period;
    m_timer->start(std::chrono::milliseconds(period - intoPeriod) + kPastBoundary);
}

void SimpleTimer::stop()
{
    m_timer->stop();
    m_tickHandler = nullptr;
}

void SimpleTimer::tick()
{
    const QDateTime time = m_clock.now();
    QMetaObject::invokeMethod(
        &m_tickReceiver,
        [this, time] {
            ++m_tickCount;
            // A copy, so a handler that stops or destroys this timer does not destroy itself mid-call.
            if (const TickHandler handler = m_tickHandler)
                handler(time, m_tickCount);
        },
        Qt::QueuedConnection);
}
