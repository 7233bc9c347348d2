/*
 * Draws a symbol button whose face shrinks while it is held. Press and release change one pressed
 * flag, which sends the animated scale to a new target; each step of that animation requests a
 * repaint, and painting reads the scale back. The widget's square includes the hit padding, but
 * clicks count only inside the circle.
 */
#include "Views/Controls/CircularButton.h"

#include "Views/Controls/AnimatedValue.h"
#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/IconProvider.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {

constexpr double kPressedScale = 0.96;
constexpr double kSpringResponse = 0.25;
constexpr double kSpringDamping = 0.7;

// The symbol's shadow: black at 12 %, 1 px down, softened over about 2 px.
void drawShadow(QPainter& painter, const QRectF& frame, const QPixmap& shape)
{
    constexpr double kOpacity = 0.12;
    const QPointF offsets[] = {{0, 1}, {-1, 1}, {1, 1}, {0, 2}, {0, 0}, {-1, 2}, {1, 2}, {-1, 0}, {1, 0}};
    painter.save();
    // The weights add up to 1. Dividing by the largest gives the first copy the full 0.12 opacity
    // and the others 0.03 or 0.015.
    const double weights[] = {0.4, 0.1, 0.1, 0.1, 0.1, 0.05, 0.05, 0.05, 0.05};
    for (size_t i = 0; i < std::size(offsets); ++i) {
        // setOpacity() replaces the painter's opacity instead of multiplying it, hence the save
        // and restore around the loop.
        painter.setOpacity(kOpacity * weights[i] / 0.4);
        IconProvider::drawCentred(painter, frame.translated(offsets[i]), shape);
    }
    painter.restore();
}

} // namespace

CircularButton::CircularButton(
    const QString& systemName, double diameter, double symbolScale, double hitPadding, bool shadow, QWidget* parent)
    : QAbstractButton(parent)
    , m_systemName(systemName)
    , m_diameter(diameter)
    , m_symbolScale(symbolScale)
    , m_hitPadding(hitPadding)
    , m_shadow(shadow)
    , m_scale(new AnimatedValue(
          1.0, ControlStyle::springDurationMs(kSpringResponse, kSpringDamping),
          ControlStyle::spring(kSpringResponse, kSpringDamping), [this] { update(); }, this))
{
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(systemName);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // sizeHint() reads the diameter and the padding, which the initialiser list has already set.
    setFixedSize(sizeHint());
}

double CircularButton::faceScale() const
{
    return m_scale->value();
}

QSize CircularButton::sizeHint() const
{
    // Diameter 20 with padding 4 gives an edge of 28.
    const int edge = static_cast<int>(std::ceil(m_diameter + 2 * m_hitPadding));
    return {edge, edge};
}

bool CircularButton::hitButton(const QPoint& pos) const
{
    // Measures from the middle of the pixel. With edge 28 and diameter 20, the pixel (4, 14) is
    // about 9.5 from the centre and hits; (3, 14) is about 10.5 away and misses.
    const QPointF offset = QPointF(pos) + QPointF(0.5, 0.5) - QRectF(rect()).center();
    return std::hypot(offset.x(), offset.y()) <= m_diameter / 2;
}

void CircularButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    ControlStyle::scaleAboutCentre(painter, rect(), faceScale(), faceScale());
    const QPointF centre = QRectF(rect()).center();

    const double edge = m_diameter * m_symbolScale;
    const QSize symbolSize(static_cast<int>(std::lround(edge)), static_cast<int>(std::lround(edge)));
    const QRectF frame(centre.x() - edge / 2, centre.y() - edge / 2, edge, edge);
    if (m_shadow)
        drawShadow(painter, frame, IconProvider::symbol(m_systemName, symbolSize, Qt::black, devicePixelRatioF()));
    IconProvider::drawCentred(
        painter, frame, IconProvider::symbol(m_systemName, symbolSize, ControlStyle::primary(), devicePixelRatioF()));
}

void CircularButton::mousePressEvent(QMouseEvent* event)
{
    QAbstractButton::mousePressEvent(event);
    // The base class runs first because it ignores presses with other buttons or outside the
    // circle, and those must not shrink the face.
    if (event->isAccepted() && hitButton(event->position().toPoint()))
        setPressed(true);
}

void CircularButton::mouseReleaseEvent(QMouseEvent* event)
{
    // Cleared before the base class emits clicked(), so its handlers already see isPressed() as
    // false.
    setPressed(false);
    QAbstractButton::mouseReleaseEvent(event);
}

void CircularButton::setPressed(bool pressed)
{
    // A repeated state must not restart the spring.
    if (m_pressed == pressed)
        return;
    m_pressed = pressed;
    m_scale->animateTo(pressed ? kPressedScale : 1.0);
}
