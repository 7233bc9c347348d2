#include "Core/SimpleTimer.h"

#include <algorithm>

namespace {

// How long after a whole interval an aligned tick asks to come: past the boundary, never before.
constexpr std::chrono::milliseconds kPastBoundary{2};

} // namespace

SimpleTimer::SimpleTimer(std::chrono::milliseconds interval, Alignment alignment)
    : m_interval(interval)
    , m_alignment(alignment)
{
    m_timer.setInterval(interval);
    if (m_alignment == Alignment::wallClock) {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
    }
    QObject::connect(&m_timer, &QTimer::timeout, &m_tickReceiver, [this] {
        tick();
        if (m_alignment == Alignment::wallClock)
            armForNextWholeInterval();
    });
}

void SimpleTimer::start(bool fireNow)
{
    if (m_timer.isActive())
        return;
    if (fireNow)
        tick();
    if (m_alignment == Alignment::wallClock)
        armForNextWholeInterval();
    else
        m_timer.start();
}

void SimpleTimer::armForNextWholeInterval()
{
    const int64_t period = std::max<int64_t>(m_interval.count(), 1);
    const int64_t intoPeriod = QDateTime::currentMSecsSinceEpoch() % period;
    m_timer.start(std::chrono::milliseconds(period - intoPeriod) + kPastBoundary);
}

void SimpleTimer::stop()
{
    m_timer.stop();
    m_tickHandler = nullptr;
}

void SimpleTimer::tick()
{
    const QDateTime time = QDateTime::currentDateTimeUtc();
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
