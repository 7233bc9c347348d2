#pragma once

#include "Core/Clock.h"

#include <QDateTime>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

// Calls a handler on the main thread at a fixed interval with the tick's time and a running
// tick count. Create, start, stop and destroy it on the main thread.
class SimpleTimer {
public:
    using TickHandler = std::function<void(const QDateTime& time, int64_t tickCount)>;

    // free: every interval from the start. wallClock: just after each whole interval of the
    // clock (each full second for 1 s), so that what is read from the clock has changed at a tick.
    enum class Alignment { free, wallClock };

    explicit SimpleTimer(
        std::chrono::milliseconds interval, Alignment alignment = Alignment::free, Clock& clock = Clock::standard());

    SimpleTimer(const SimpleTimer&) = delete;
    SimpleTimer& operator=(const SimpleTimer&) = delete;

    // stop() drops the handler, so set it again before each start().
    void setTickHandler(TickHandler handler) { m_tickHandler = std::move(handler); }

    // Ignored while running. fireNow delivers one tick at once, through the event loop like the others.
    void start(bool fireNow);
    // Also drops the handler. A tick already queued still counts but calls no handler.
    void stop();

    bool isRunning() const { return m_timer->isActive(); }
    // Ticks delivered since creation; stop() keeps it.
    int64_t tickCount() const { return m_tickCount; }

private:
    void tick();
    void armForNextWholeInterval();

    const std::chrono::milliseconds m_interval;
    const Alignment m_alignment;
    Clock& m_clock;

    int64_t m_tickCount = 0;
    TickHandler m_tickHandler;
    // Receiver of queued ticks: destroyed with this object, which discards ticks still queued.
    QObject m_tickReceiver;
    std::unique_ptr<ClockTimer> m_timer;
};
