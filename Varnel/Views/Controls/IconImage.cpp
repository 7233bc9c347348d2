/*
 * Shows one tinted icon from IconProvider at a fixed size, asking for the pixmap on each paint so
 * that a new colour or pixel ratio takes effect.
 */
#include "Views/Controls/IconImage.h"

#include "Views/Controls/IconProvider.h"

#include <QPainter>

IconImage::IconImage(const QString& iconKind, int width, int height, const QColor& foregroundColor, QWidget* parent)
    : QWidget(parent)
    , m_iconKind(iconKind)
    , m_frame(width, height)
    , m_colour(foregroundColor)
{
    if (IconProvider::hasIcon(m_iconKind)) {
        setFixedSize(m_frame);
    } else {
        setFixedSize(0, 0);
        // A hidden widget also saves the layout's spacing beside it.
        setVisible(false); // no space in a layout either
    }
}

void IconImage::setForegroundColor(const QColor& colour)
{
    m_colour = colour;
    update();
}

QSize IconImage::sizeHint() const
{
    return IconProvider::hasIcon(m_iconKind) ? m_frame : QSize(0, 0);
}

void IconImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The pixmap is fitted into the frame with its proportions kept.
    IconProvider::drawCentred(painter, rect(), IconProvider::icon(m_iconKind, m_frame, m_colour, devicePixelRatioF()));
}
