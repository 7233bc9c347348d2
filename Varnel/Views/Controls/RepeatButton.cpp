/*
 * Turns one left press into an immediate triggered() and a timed series after it. The press sets
 * the held flag and starts the timer, and stop() ends both on release, hiding or disabling.
 */
#include "Views/Controls/RepeatButton.h"

#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/IconProvider.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr std::chrono::milliseconds kFirstRepeat{500};
constexpr std::chrono::milliseconds kRepeat{100};
constexpr int kIconSize = 14;

} // namespace

RepeatButton::RepeatButton(const QString& iconName, QWidget* parent, Clock& clock)
    : QWidget(parent)
    , m_iconName(iconName)
{
    setFixedSize(sizeHint());
    setAccessibleName(iconName);
    m_repeat = clock.timer(Clock::Shot::repeating, Clock::Precision::precise, [this] {
        if (!m_held)
            return;
        m_repeat->setInterval(kRepeat); // after the first wait, ten steps a second
        emit triggered();
    });
}

void RepeatButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(faceOpacity());
    IconProvider::drawCentred(painter, rect(),
        IconProvider::symbol(m_iconName, QSize(kIconSize, kIconSize), ControlStyle::primary(), devicePixelRatioF()));
}

void RepeatButton::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    // A further press while held is swallowed, so it neither restarts the first wait nor adds a
    // step.
    if (m_held || event->button() != Qt::LeftButton)
        return;
    m_held = true;
    update();
    // The timer starts before the signal: if a receiver disables or hides the button, stop() then
    // finds a running timer to end.
    m_repeat->start(kFirstRepeat);
    emit triggered();
}

void RepeatButton::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() == Qt::LeftButton)
        stop();
}

void RepeatButton::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    stop();
}

void RepeatButton::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        stop();
}

void RepeatButton::stop()
{
    m_repeat->stop();
    // A button that was not held looks the same as before, so it needs no repaint.
    if (!m_held)
        return;
    m_held = false;
    update();
}
