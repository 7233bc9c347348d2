#include "Views/Controls/CircularProgress.h"

#include "Views/Controls/AnimatedValue.h"
#include "Views/Controls/ControlStyle.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMoveMs = 350;

} // namespace

CircularProgress::CircularProgress(int progress, double lineWidth, const QColor& color, bool showBackground,
                                   const QColor& backgroundColor, QWidget* parent)
    : QWidget(parent)
    , m_lineWidth(lineWidth)
    , m_colour(color)
    , m_showBackground(showBackground)
    , m_backgroundColour(backgroundColor)
    , m_fraction(new AnimatedValue(fractionOf(progress), kMoveMs, ControlStyle::easeInOut(), [this] { update(); }, this))
{
}

double CircularProgress::fractionOf(int progress)
{
    return std::clamp(progress / 100.0, 0.0, 1.0);
}

void CircularProgress::setProgress(int progress)
{
    // A frame per device pixel the arc moves: the countdown's step of a thirtieth is a pixel or
    // two on a small ring.
    const double circumference = M_PI * (ringSquare().width() - m_lineWidth) * devicePixelRatioF();
    m_fraction->setFrameStep(circumference > 1 ? 1 / circumference : 0);
    m_fraction->animateTo(fractionOf(progress));
}

double CircularProgress::drawnFraction() const
{
    return m_fraction->value();
}

QRectF CircularProgress::ringSquare() const
{
    const double side = std::min(width(), height());
    return {(width() - side) / 2, (height() - side) / 2, side, side};
}

void CircularProgress::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double inset = m_lineWidth / 2;
    const QRectF circle = ringSquare().adjusted(inset, inset, -inset, -inset);
    if (circle.isEmpty())
        return;
    QPen pen(m_backgroundColour, m_lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    if (m_showBackground) {
        painter.setPen(pen);
        painter.drawEllipse(circle);
    }
    const double fraction = drawnFraction();
    if (fraction <= 0)
        return;
    pen.setColor(m_colour);
    painter.setPen(pen);
    if (fraction >= 1)
        painter.drawEllipse(circle);
    else
        painter.drawArc(circle, 90 * 16, -static_cast<int>(std::lround(fraction * 360 * 16)));
}
