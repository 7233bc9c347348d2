/*
 * Paints a fixed-size round button in two layers, the outline and then the clipped symbol, both
 * dimmed together while the button is held down.
 */
#include "Views/Controls/CircularImageButton.h"

#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/IconProvider.h"

#include <QPainter>
#include <QPainterPath>

CircularImageButton::CircularImageButton(const QString& imageName, QWidget* parent)
    : QAbstractButton(parent)
    , m_imageName(imageName)
{
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
    setAccessibleName(imageName);
}

void CircularImageButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(faceOpacity()); // switched without animation
    const QPointF centre = QRectF(rect()).center();

    painter.save();
    // Multiplied by hand because setOpacity() replaces the old value: the outline has 0.8 at rest
    // and 0.64 while held.
    painter.setOpacity(painter.opacity() * 0.8);
    painter.setPen(QPen(ControlStyle::gray(), 1));
    painter.setBrush(Qt::NoBrush);
    // Radius 11.5 with a 1 px pen covers 11 to 12, just inside the 24 px widget. The clip of
    // radius 11 is set afterwards, as it would cut this line away.
    painter.drawEllipse(centre, 11.5, 11.5);
    painter.restore();

    const QRectF symbolFrame(centre.x() - 11, centre.y() - 11, 22, 22);
    QPainterPath circle;
    circle.addEllipse(symbolFrame);
    painter.setClipPath(circle);
    IconProvider::drawCentred(painter, symbolFrame,
        IconProvider::symbol(m_imageName, QSize(22, 22), ControlStyle::gray(), devicePixelRatioF()));
}
