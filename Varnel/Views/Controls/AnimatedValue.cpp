#include "Views/Controls/AnimatedValue.h"

#include "Views/Controls/ControlStyle.h"

#include <QVariantAnimation>

AnimatedValue::AnimatedValue(double initial, int durationMs, QEasingCurve curve, std::function<void()> onStep,
                             QObject* parent)
    : QObject(parent)
    , m_value(initial)
    , m_target(initial)
    , m_durationMs(durationMs)
    , m_onStep(std::move(onStep))
    , m_animation(new QVariantAnimation(this))
{
    m_animation->setEasingCurve(curve);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_value = value.toDouble();
        m_onStep();
    });
}

void AnimatedValue::animateTo(double target)
{
    if (!ControlStyle::animationsEnabled() || m_durationMs <= 0) {
        jumpTo(target);
        return;
    }
    if (target == m_target && m_animation->state() == QAbstractAnimation::Running)
        return;
    m_target = target;
    m_animation->stop();
    if (m_value == target)
        return;
    m_animation->setDuration(m_durationMs);
    m_animation->setStartValue(m_value);
    m_animation->setEndValue(target);
    m_animation->start();
}

void AnimatedValue::jumpTo(double target)
{
    m_animation->stop();
    m_target = target;
    if (m_value == target)
        return;
    m_value = target;
    m_onStep();
}
