/*
 * Renders SVG resources at the pixel density of their target. paintIcon uses a picture only as a
 * shape, which it fills with one colour on an image of its own, while assetPicture keeps the
 * picture's colours and returns a pixmap. Both find the file through iconResourcePath and give
 * nothing when it is absent or not valid SVG.
 */
#include "Views/Window/Icons.h"

#include "Core/Assets.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

bool iconExists(const QString& name)
{
    return !name.isEmpty() && QFile::exists(iconResourcePath(name));
}

void paintIcon(QPainter& painter, const QRect& rect, const QString& name, const QColor& colour, bool flipped)
{
    if (!iconExists(name))
        return;
    QSvgRenderer renderer(iconResourcePath(name));
    if (!renderer.isValid())
        return;
    const qreal ratio = painter.device()->devicePixelRatioF();
    // A 20 x 20 rect at ratio 2 gets 40 x 40 pixels; with the ratio set on the image, the drawing
    // below stays in logical units.
    QImage image(rect.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter drawing(&image);
        const QSizeF fitted = QSizeF(renderer.defaultSize()).scaled(rect.size(), Qt::KeepAspectRatio);
        const QRectF target(QPointF((rect.width() - fitted.width()) / 2, (rect.height() - fitted.height()) / 2), fitted);
        if (flipped) {
            // Mirrors within the rect: at width 20, x = 5 lands on 20 - 5 = 15.
            drawing.translate(rect.width(), 0);
            drawing.scale(-1, 1);
        }
        renderer.render(&drawing, target);
        drawing.resetTransform();
        // SourceIn keeps the alpha drawn so far and replaces the colour. Done straight on the
        // caller's painter, it would also recolour what is already there.
        drawing.setCompositionMode(QPainter::CompositionMode_SourceIn);
        drawing.fillRect(QRect(QPoint(0, 0), rect.size()), colour);
    }
    painter.drawImage(rect.topLeft(), image);
}

QPixmap assetPicture(const QString& name, int width, qreal devicePixelRatio)
{
    const QString path = iconResourcePath(name);
    QSvgRenderer renderer(path);
    if (!QFile::exists(path) || !renderer.isValid())
        return {};
    // The huge height leaves the width to decide: a 200 x 100 picture at width 80 becomes 80 x 40.
    const QSizeF size = QSizeF(renderer.defaultSize()).scaled(QSizeF(width, 1e6), Qt::KeepAspectRatio);
    QPixmap pixmap((size * devicePixelRatio).toSize());
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(QPointF(0, 0), size));
    return pixmap;
}
