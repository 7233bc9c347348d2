/*
 * A repeating timer moves a number along an easing curve towards its target and calls m_onStep
 * after each step. Progress follows elapsed time, or counted frames when m_frameStep is positive.
 * A new target starts from the value reached so far.
 */
#include "Views/Controls/AnimatedValue.h"

#include "Views/Controls/ControlStyle.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kDisplayFrameMs = 16;

} // namespace

AnimatedValue::AnimatedValue(
    double initial, int durationMs, QEasingCurve curve, std::function<void()> onStep, QObject* parent, Clock& clock)
    : QObject(parent)
    , m_value(initial)
    , m_target(initial)
    , m_durationMs(durationMs)
    , m_curve(curve)
    , m_onStep(std::move(onStep))
    , m_clock(clock)
    , m_frames(clock.timer(Clock::Shot::repeating, Clock::Precision::coarse, [this] { stepFrame(); }))
{
}

void AnimatedValue::animateTo(double target)
{
    if (!ControlStyle::animationsEnabled() || m_durationMs <= 0) {
        jumpTo(target);
        return;
    }
    // Asking again for the target already under way must not restart the run, or repeated calls
    // would keep delaying its end.
    if (target == m_target && m_frames->isActive())
        return;
    m_target = target;
    m_frames->stop();
    if (m_value == target)
        return;
    m_from = m_value;
    m_frame = 0;
    m_started = m_clock.steadyNow();
    if (m_frameStep > 0) {
        // With 160 ms at most 10 frames fit; a distance of 1 with a step of 0.25 needs 4, one
        // every 40 ms.
        const int most = std::max(1, m_durationMs / kDisplayFrameMs);
        const double steps = std::ceil(std::abs(target - m_value) / m_frameStep);
        m_frameCount = static_cast<int>(std::clamp(steps, 1.0, static_cast<double>(most)));
        m_frames->start(std::chrono::milliseconds(m_durationMs / m_frameCount));
        return;
    }
    m_frameCount = 0;
    m_frames->start(std::chrono::milliseconds(kDisplayFrameMs));
}

void AnimatedValue::jumpTo(double target)
{
    m_frames->stop();
    m_target = target;
    if (m_value == target)
        return;
    m_value = target;
    m_onStep();
}

void AnimatedValue::stepFrame()
{
    double progress = 1.0;
    if (m_frameCount > 0) {
        ++m_frame;
        progress = static_cast<double>(m_frame) / m_frameCount;
    } else {
        const auto moving = std::chrono::duration<double, std::milli>(m_clock.steadyNow() - m_started);
        progress = moving.count() / m_durationMs;
    }
    if (progress >= 1.0) {
        // Stopped before m_onStep runs, so an animation started from that callback keeps its
        // timer.
        m_frames->stop();
        m_value = m_target;
    } else {
        m_value = m_from + (m_target - m_from) * m_curve.valueForProgress(progress);
    }
    m_onStep();
}
