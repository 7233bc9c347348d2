#include "Core/SimpleTimer.h"

SimpleTimer::SimpleTimer(std::chrono::milliseconds interval)
{
    m_timer.setInterval(interval);
    QObject::connect(&m_timer, &QTimer::timeout, &m_tickReceiver, [this] { tick(); });
}

void SimpleTimer::start(bool fireNow)
{
    if (m_timer.isActive())
        return;
    if (fireNow)
        tick();
    m_timer.start();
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
