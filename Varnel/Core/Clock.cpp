/*
 * Implements the clock interface on Qt's timers and the system's time, and holds the pointer
 * through which the standard clock is found. SystemClock hands out SystemTimer objects, each
 * wrapping its own QTimer. A replaced standard clock affects later calls of standard() only;
 * references already taken stay with the old one.
 */
#include "Core/Clock.h"

#include <QObject>
#include <QTimer>

namespace {

class SystemTimer final : public ClockTimer {
public:
    SystemTimer(Clock::Shot shot, Clock::Precision precision, std::function<void()> handler)
    {
        m_timer.setSingleShot(shot == Clock::Shot::single);
        if (precision == Clock::Precision::precise)
            m_timer.setTimerType(Qt::PreciseTimer);
        // With the timer itself as context, the connection ends with it and the handler runs in
        // the timer's thread.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(handler));
    }

    void start(std::chrono::milliseconds interval) override { m_timer.start(interval); }
    void setInterval(std::chrono::milliseconds interval) override { m_timer.setInterval(interval); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    std::chrono::steady_clock::time_point steadyNow() const override { return std::chrono::steady_clock::now(); }
    std::unique_ptr<ClockTimer> timer(Shot shot, Precision precision, std::function<void()> handler) override
    {
        return std::make_unique<SystemTimer>(shot, precision, std::move(handler));
    }
    void singleShot(std::chrono::milliseconds delay, QObject* context, std::function<void()> action) override
    {
        QTimer::singleShot(delay, context, std::move(action));
    }
};

SystemClock s_system;
Clock* s_standard = &s_system;

} // namespace

Clock& Clock::standard()
{
    return *s_standard;
}

void Clock::setStandard(Clock* clock)
{
    // The pointer is only borrowed, so an installed clock must outlive its use or be replaced
    // first.
    s_standard = clock ? clock : &s_system;
}
