#pragma once

#include <QEasingCurve>
#include <QObject>

#include <functional>

class QVariantAnimation;

// One number that moves to a new target over a duration along a curve, reporting each step.
// With animations switched off (ControlStyle) it jumps at once.
class AnimatedValue : public QObject {
public:
    AnimatedValue(double initial, int durationMs, QEasingCurve curve, std::function<void()> onStep,
                  QObject* parent);

    double value() const { return m_value; }
    double target() const { return m_target; }
    // Moves from where it is now to target.
    void animateTo(double target);
    // Sets the value at once, stopping a running move.
    void jumpTo(double target);

private:
    double m_value;
    double m_target;
    int m_durationMs;
    std::function<void()> m_onStep;
    QVariantAnimation* m_animation;
};
