#pragma once

// A clock that moves only when a test moves it, installed as the standard clock while it lives:
// the timers, debounced work, animations and repeating buttons made meanwhile run on it, and
// advance() fires what falls due in order, at the time it falls due.
#include "Core/Clock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC))
        : m_start(std::move(start))
    {
        Clock::setStandard(this);
    }
    ~ManualClock() override { Clock::setStandard(nullptr); }

    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    QDateTime now() const override { return m_start.addMSecs(m_timers->elapsed.load()); }
    std::chrono::steady_clock::time_point steadyNow() const override
    {
        return std::chrono::steady_clock::time_point(elapsed());
    }
    // The time moved on since the clock was made.
    std::chrono::milliseconds elapsed() const { return std::chrono::milliseconds(m_timers->elapsed.load()); }

    std::unique_ptr<ClockTimer> timer(Shot shot, Precision, std::function<void()> handler) override
    {
        return std::make_unique<Timer>(m_timers, shot == Shot::repeating, std::move(handler));
    }
    void singleShot(std::chrono::milliseconds delay, QObject* context, std::function<void()> action) override
    {
        QPointer<QObject> guard(context);
        m_timers->add(delay, {}, [guard, action] {
            if (guard)
                action();
        });
    }

    // Moves the time on by `by`, stopping at each timer that falls due on the way to fire it. The
    // main event loop runs before and after each, so hops to the main thread and queued calls
    // arrive as they would in that time.
    void advance(std::chrono::milliseconds by)
    {
        const std::chrono::milliseconds end = elapsed() + by;
        QCoreApplication::processEvents();
        while (true) {
            auto& due = m_timers->due;
            const auto next = std::min_element(due.begin(), due.end(), [](const auto& a, const auto& b) {
                return a.second.at < b.second.at || (a.second.at == b.second.at && a.first < b.first);
            });
            if (next == due.end() || next->second.at > end)
                break;
            m_timers->elapsed = std::max(elapsed(), next->second.at).count();
            const auto action = next->second.action;
            if (next->second.every > std::chrono::milliseconds::zero())
                next->second.at += next->second.every;
            else
                due.erase(next);
            action();
            QCoreApplication::processEvents();
        }
        m_timers->elapsed = end.count();
        QCoreApplication::processEvents();
    }

    // Moves the time on while the main thread is busy elsewhere: nothing fires and nothing queued
    // runs until the next advance().
    void busyFor(std::chrono::milliseconds by) { m_timers->elapsed += by.count(); }

    // Timers and single shots waiting to fire.
    size_t pending() const { return m_timers->due.size(); }

private:
    // What is due when; shared with the timers, so one that outlives the clock stops safely.
    struct Timers {
        struct Due {
            std::chrono::milliseconds at;
            std::chrono::milliseconds every; // zero: once
            std::function<void()> action;
        };
        std::atomic<int64_t> elapsed{0};
        uint64_t lastId = 0;
        std::map<uint64_t, Due> due;

        uint64_t add(std::chrono::milliseconds delay, std::chrono::milliseconds every, std::function<void()> action)
        {
            const uint64_t id = ++lastId;
            due[id]
                = Due{std::chrono::milliseconds(elapsed.load()) + std::max(delay, std::chrono::milliseconds::zero()),
                    every, std::move(action)};
            return id;
        }
    };

    class Timer final : public ClockTimer {
    public:
        Timer(std::shared_ptr<Timers> timers, bool repeating, std::function<void()> handler)
            : m_timers(std::move(timers))
            , m_repeating(repeating)
            , m_handler(std::move(handler))
        {
        }
        ~Timer() override { stop(); }

        void start(std::chrono::milliseconds interval) override
        {
            stop();
            m_interval = std::max(interval, std::chrono::milliseconds::zero());
            const auto every
                = m_repeating ? std::max(m_interval, std::chrono::milliseconds(1)) : std::chrono::milliseconds::zero();
            m_id = m_timers->add(m_interval, every, [this] {
                if (!m_repeating)
                    m_id = 0;
                const auto handler = m_handler; // the handler may destroy this timer
                handler();
            });
        }
        void setInterval(std::chrono::milliseconds interval) override
        {
            m_interval = interval;
            if (isActive())
                start(interval);
        }
        void stop() override
        {
            if (m_id != 0)
                m_timers->due.erase(m_id);
            m_id = 0;
        }
        bool isActive() const override { return m_id != 0; }

    private:
        const std::shared_ptr<Timers> m_timers;
        const bool m_repeating;
        std::function<void()> m_handler;
        std::chrono::milliseconds m_interval{0};
        uint64_t m_id = 0;
    };

    const QDateTime m_start;
    const std::shared_ptr<Timers> m_timers = std::make_shared<Timers>();
};
