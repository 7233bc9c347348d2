#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

class QObject;

// A timer run by a Clock: calls its handler on the main thread when its interval has passed, and
// again each interval after that unless it is single-shot. Create, use and destroy it on the main
// thread; destroying it stops it.
class ClockTimer {
public:
    virtual ~ClockTimer() = default;

    // (Re)starts it: the first call comes one interval from now.
    virtual void start(std::chrono::milliseconds interval) = 0;
    // The interval of the next calls; a running timer starts over with it.
    virtual void setInterval(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// Where the timing classes (timers, debounced work, animations, repeating buttons) read the time
// and run their timers: the system's clock, or one a test installs that moves only when told, so
// their timing is checked without waiting.
class Clock {
public:
    enum class Shot { single, repeating };
    enum class Precision { coarse, precise };

    virtual ~Clock() = default;

    // Wall-clock time in UTC. Any thread.
    virtual QDateTime now() const = 0;
    // Monotonic time, for deadlines. Any thread.
    virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
    // A stopped timer calling handler. Main thread.
    virtual std::unique_ptr<ClockTimer> timer(Shot shot, Precision precision, std::function<void()> handler) = 0;
    // Calls action once after delay, unless context is destroyed first. Main thread.
    virtual void singleShot(std::chrono::milliseconds delay, QObject* context, std::function<void()> action) = 0;

    // The clock the timing classes take when given none: the system's unless a test installed one.
    static Clock& standard();
    // Installs clock as the standard one (nullptr: the system's again). Main thread, before the
    // objects that should use it are made.
    static void setStandard(Clock* clock);
};
