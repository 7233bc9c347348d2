/*
 * Draws a rounded bar whose fill slides to each new progress. setProgress() turns the fraction
 * into a pixel width and hands it to m_filled, whose callback asks for a repaint; paintEvent()
 * reads the width of the moment through fillRect(). The sizes come from the look given at
 * construction, and the widget's own size only centres the bar.
 */
#include "Views/Controls/RoundedProgressBar.h"

#include "Views/Controls/AnimatedValue.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMoveMs = 350;

} // namespace

RoundedProgressBar::RoundedProgressBar(double progress, const Look& look, QWidget* parent)
    : QWidget(parent)
    , m_look(look)
    , m_filled(new AnimatedValue(
          filledWidth(progress, look.width, look.lineWidth), kMoveMs, QEasingCurve(QEasingCurve::Linear),
          [this] { update(); }, this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

double RoundedProgressBar::filledWidth(double progress, double width, double lineWidth)
{
    // For a width of 500 and a line of 3, progress 0.5 gives 248.5, and 1 or more gives 497.
    const double share = progress <= 0 ? 0.0 : std::min(progress, 1.0);
    return share * std::max(width - lineWidth, 0.0);
}

void RoundedProgressBar::setProgress(double progress)
{
    m_filled->animateTo(filledWidth(progress, m_look.width, m_look.lineWidth));
}

QSize RoundedProgressBar::sizeHint() const
{
    // Half the outline lies outside the bar, rounded up here: a line of 3 needs a margin of 2.
    const double margin = std::ceil(m_look.lineWidth / 2);
    return {static_cast<int>(std::ceil(m_look.width + 2 * margin)),
        static_cast<int>(std::ceil(2 * m_look.cornerRadius + 2 * margin))};
}

QRectF RoundedProgressBar::barRect() const
{
    const double barHeight = 2 * m_look.cornerRadius;
    return {(width() - m_look.width) / 2, (height() - barHeight) / 2, m_look.width, barHeight};
}

QRectF RoundedProgressBar::fillRect() const
{
    const QRectF bar = barRect();
    const double half = m_look.lineWidth / 2;
    // Half a line is added, so a full 500 wide bar fills 498.5 and ends at the frame's right edge.
    const double fillWidth = std::max(m_filled->value() + half, 0.0);
    return {bar.left() + half, bar.center().y() - m_look.height / 2, fillWidth, m_look.height};
}

void RoundedProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar = barRect();
    const double radius = m_look.cornerRadius;

    QPainterPath background;
    background.addRoundedRect(bar, radius, radius);
    painter.fillPath(background, m_look.backgroundColor);

    const QRectF fill = fillRect();
    QPainterPath fillShape;
    const double fillRadius = std::max(radius - 3, 0.0);
    fillShape.addRoundedRect(fill, fillRadius, fillRadius);
    painter.fillPath(fillShape, m_look.fillColor);

    // Stroked last so that the outline covers the fill's edges.
    QPen border(m_look.borderColor, m_look.lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    border.setMiterLimit(10);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(background);
}
