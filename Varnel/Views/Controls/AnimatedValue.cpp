#include "Views/Controls/AnimatedValue.h"

#include "Views/Controls/ControlStyle.h"

#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kDisplayFrameMs = 16;

} // namespace

AnimatedValue::AnimatedValue(double initial, int durationMs, QEasingCurve curve, std::function<void()> onStep,
                             QObject* parent)
    : QObject(parent)
    , m_value(initial)
    , m_target(initial)
    , m_durationMs(durationMs)
    , m_curve(curve)
    , m_onStep(std::move(onStep))
    , m_animation(new QVariantAnimation(this))
    , m_frames(new QTimer(this))
{
    m_animation->setEasingCurve(curve);
    connect(m_frames, &QTimer::timeout, this, [this] { stepFrame(); });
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
    if (target == m_target && (m_animation->state() == QAbstractAnimation::Running || m_frames->isActive()))
        return;
    m_target = target;
    m_animation->stop();
    m_frames->stop();
    if (m_value == target)
        return;
    if (m_frameStep > 0) {
        const int most = std::max(1, m_durationMs / kDisplayFrameMs);
        const double steps = std::ceil(std::abs(target - m_value) / m_frameStep);
        m_frameCount = static_cast<int>(std::clamp(steps, 1.0, static_cast<double>(most)));
        m_from = m_value;
        m_frame = 0;
        m_frames->start(m_durationMs / m_frameCount);
        return;
    }
    m_animation->setDuration(m_durationMs);
    m_animation->setStartValue(m_value);
    m_animation->setEndValue(target);
    m_animation->start();
}

void AnimatedValue::jumpTo(double target)
{
    m_animation->stop();
    m_frames->stop();
    m_target = target;
    if (m_value == target)
        return;
    m_value = target;
    m_onStep();
}

void AnimatedValue::stepFrame()
{
    ++m_frame;
    if (m_frame >= m_frameCount) {
        m_frames->stop();
        m_value = m_target;
    } else {
        const double progress = static_cast<double>(m_frame) / m_frameCount;
        m_value = m_from + (m_target - m_from) * m_curve.valueForProgress(progress);
    }
    m_onStep();
}
