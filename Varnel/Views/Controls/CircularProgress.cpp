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
    , m_fraction(new AnimatedValue(
          fractionOf(progress), kMoveMs, ControlStyle::easeInOut(), [this] { update(); }, this))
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
    const QRectF square = ringSquare();
    if (square.width() <= m_lineWidth)
        return;
    const qreal ratio = devicePixelRatioF();
    const QSize devicePixels(
        static_cast<int>(std::ceil(square.width() * ratio)), static_cast<int>(std::ceil(square.height() * ratio)));
    QImage ring(devicePixels, QImage::Format_ARGB32_Premultiplied);
    drawRing(ring, (square.width() - m_lineWidth) / 2 * ratio, m_lineWidth / 2 * ratio, drawnFraction());
    ring.setDevicePixelRatio(ratio);
    QPainter(this).drawImage(square.topLeft(), ring);
}

void CircularProgress::drawRing(QImage& image, double radius, double halfWidth, double fraction) const
{
    // Each device pixel's cover by the ring's line (and by the arc, with its round ends), worked
    // out here and put on the widget in one blit: a stroked ring is hundreds of spans, which
    // Qt's raster engine fills on its pooled threads, waking them at every step of a countdown.
    const double centre = image.width() / 2.0;
    const double sweep = std::clamp(fraction, 0.0, 1.0) * 2 * M_PI;
    // The arc runs clockwise from the top; its round ends sit on the line's middle.
    const QPointF start(centre, centre - radius);
    const QPointF end(centre + radius * std::sin(sweep), centre - radius * std::cos(sweep));
    const auto cover = [&](double distance) { return std::clamp(halfWidth + 0.5 - distance, 0.0, 1.0); };
    const double arcOpacity = m_colour.alphaF();
    const double backOpacity = m_showBackground ? m_backgroundColour.alphaF() : 0;
    const double arcRgb[] = {m_colour.redF(), m_colour.greenF(), m_colour.blueF()};
    const double backRgb[] = {m_backgroundColour.redF(), m_backgroundColour.greenF(), m_backgroundColour.blueF()};
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const double px = x + 0.5;
            const double py = y + 0.5;
            const double onLine = cover(std::abs(std::hypot(px - centre, py - centre) - radius));
            if (onLine <= 0) { // the round ends lie within the line's band too
                line[x] = 0;
                continue;
            }
            double onArc = 0;
            if (sweep > 0) {
                double angle = std::atan2(px - centre, centre - py); // clockwise from the top
                if (angle < 0)
                    angle += 2 * M_PI;
                onArc = angle <= sweep ? onLine : 0;
                if (sweep < 2 * M_PI) {
                    onArc = std::max({onArc, cover(std::hypot(px - start.x(), py - start.y())),
                        cover(std::hypot(px - end.x(), py - end.y()))});
                }
            }
            // Premultiplied: the arc over the background line.
            const double arcAlpha = onArc * arcOpacity;
            const double backAlpha = onLine * backOpacity * (1 - arcAlpha);
            const auto channel = [&](int i) { return qRound(255 * (arcRgb[i] * arcAlpha + backRgb[i] * backAlpha)); };
            line[x] = qRgba(channel(0), channel(1), channel(2), qRound(255 * (arcAlpha + backAlpha)));
        }
    }
}
