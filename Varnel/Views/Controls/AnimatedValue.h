#pragma once

#include "Core/Clock.h"

#include <QEasingCurve>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

// One number that moves to a new target over a duration along a curve, reporting each step.
// With animations switched off (ControlStyle) it jumps at once.
class AnimatedValue : public QObject {
public:
    AnimatedValue(double initial, int durationMs, QEasingCurve curve, std::function<void()> onStep, QObject* parent,
        Clock& clock = Clock::standard());

    double value() const { return m_value; }
    double target() const { return m_target; }
    // Moves from where it is now to target.
    void animateTo(double target);
    // Sets the value at once, stopping a running move.
    void jumpTo(double target);
    // With a step set, a move takes a frame per step it covers (at least one, at most one per
    // display frame) along the same curve and duration: a small move then wakes the event loop a
    // few times instead of at every display frame. 0 (the default): every display frame.
    void setFrameStep(double step) { m_frameStep = step; }

private:
    void stepFrame();

    double m_value;
    double m_target;
    int m_durationMs;
    QEasingCurve m_curve;
    std::function<void()> m_onStep;
    double m_frameStep = 0;
    Clock& m_clock;
    std::unique_ptr<ClockTimer> m_frames;
    double m_from = 0;
    // Stepped moves count frames; the others follow the clock from when the move began.
    int m_frameCount = 0;
    int m_frame = 0;
    std::chrono::steady_clock::time_point m_started;
};
