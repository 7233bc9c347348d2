/*
 * Draws the turning arc and the layer that takes the mouse input around it. The overlay starts
 * hidden and owns one spinner, which is shown and hidden along with it. Those show and hide events
 * start and stop the spinner's timer, so nothing ticks while nothing is seen.
 */
#include "Views/Window/BusyOverlay.h"
#include "Views/Controls/ControlStyle.h"

#include "Views/ScreenKit/Style.h"

#include <QMouseEvent>
#include <QPainter>

Spinner::Spinner(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(sizeHint());
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees at 50 ms make a turn in 0.6 s; 330 + 30 wraps to 0.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(ControlStyle::primary(), 3, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    const QRectF circle = QRectF(rect()).adjusted(3, 3, -3, -3);
    // Angles are in sixteenths of a degree and grow counter-clockwise, so the minus turns the arc
    // clockwise: m_angle 30 starts it at -480.
    painter.drawArc(circle, -m_angle * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent*)
{
    m_timer.start();
}

void Spinner::hideEvent(QHideEvent*)
{
    m_timer.stop();
}

BusyOverlay::BusyOverlay(QWidget* parent)
    : QWidget(parent)
    , m_spinner(new Spinner(this))
{
    setObjectName(QStringLiteral("busyOverlay"));
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
}

void BusyOverlay::resizeEvent(QResizeEvent*)
{
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

void BusyOverlay::mousePressEvent(QMouseEvent* event)
{
    // An ignored mouse event would go on to the parent widget.
    event->accept();
}

void BusyOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void BusyOverlay::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

void BusyOverlay::wheelEvent(QWheelEvent* event)
{
    event->accept();
}
