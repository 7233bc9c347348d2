/*
 * Turns icon names into pixmaps from the application's resources. The public functions check the
 * name and choose the file, then cached() returns a stored pixmap or has render() draw the file at
 * device resolution, tints it if asked and stores it. Symbols and tinted assets use only the shape
 * of the drawing, while pictures pass no tint. It works with QPixmap and QPixmapCache, so it
 * belongs on the GUI thread.
 */
#include "Views/Controls/IconProvider.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>

namespace IconProvider {

namespace {

QString symbolPath(const QString& name)
{
    return QStringLiteral(":/symbols/%1.svg").arg(name);
}

// The asset's file: the SVG drawing, else a PNG picture.
QString assetPath(const QString& name)
{
    const QString svg = QStringLiteral(":/assets/%1.svg").arg(name);
    if (QFile::exists(svg))
        return svg;
    const QString png = QStringLiteral(":/assets/%1.png").arg(name);
    return QFile::exists(png) ? png : QString();
}

bool valid(const QString& name)
{
    // A name is a file name inside the resource folders, never a path.
    return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\');
}

// An SVG's size is that of its view box; for other files QImageReader takes it from the image. An
// unreadable file gives an empty size, which render() checks for.
QSizeF naturalSize(const QString& path)
{
    if (path.endsWith(QLatin1String(".svg"))) {
        QSvgRenderer renderer(path);
        return renderer.isValid() ? QSizeF(renderer.viewBoxF().size()) : QSizeF();
    }
    return QSizeF(QImageReader(path).size());
}

// The file drawn in its own colours, fitted into size (device pixels), centred, transparent around.
QImage render(const QString& path, QSize devicePixels)
{
    QImage image(devicePixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the area around the drawing is never painted.
    image.fill(Qt::transparent);
    const QSizeF natural = naturalSize(path);
    // The result is then fully transparent but not null, and cached() stores it like any other.
    if (natural.isEmpty())
        return image;
    // A 200 x 100 drawing in 48 x 48 pixels becomes 48 x 24, placed 12 pixels from the top.
    const QSizeF fitted = natural.scaled(QSizeF(devicePixels), Qt::KeepAspectRatio);
    const QRectF target(
        QPointF((devicePixels.width() - fitted.width()) / 2, (devicePixels.height() - fitted.height()) / 2), fitted);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (path.endsWith(QLatin1String(".svg"))) {
        QSvgRenderer renderer(path);
        renderer.setAspectRatioMode(Qt::KeepAspectRatio);
        renderer.render(&painter, target);
    } else {
        painter.drawImage(target, QImage(path));
    }
    return image;
}

// Rounds up so that the image covers the whole logical size: 15 at a ratio of 1.25 is 18.75, so 19
// pixels.
QSize devicePixelsFor(QSize size, qreal devicePixelRatio)
{
    return QSize(static_cast<int>(std::ceil(size.width() * devicePixelRatio)),
        static_cast<int>(std::ceil(size.height() * devicePixelRatio)));
}

QPixmap cached(const QString& kind, const QString& path, QSize size, const QColor* tint, qreal devicePixelRatio)
{
    if (path.isEmpty() || size.isEmpty())
        return {};
    // Everything that changes the pixels is in the key; a new parameter that affects the drawing
    // must be added, or callers would get a pixmap made for other values.
    const QString key = QStringLiteral("varnel-icon/%1/%2/%3x%4/%5/%6")
                            .arg(kind, path)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(tint ? tint->name(QColor::HexArgb) : QStringLiteral("-"))
                            .arg(devicePixelRatio);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    QImage image = render(path, devicePixelsFor(size, devicePixelRatio));
    if (tint) {
        // The shape keeps its coverage and takes the colour.
        QPainter painter(&image);
        // SourceIn replaces the colour but scales it by the alpha already there, so antialiased
        // edges stay soft and the surroundings stay transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), *tint);
    }
    // Set only after the drawing, because a painter on an image with a ratio would take the device
    // pixel coordinates above as logical ones.
    image.setDevicePixelRatio(devicePixelRatio);
    pixmap = QPixmap::fromImage(std::move(image));
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace

bool hasSymbol(const QString& name)
{
    return valid(name) && QFile::exists(symbolPath(name));
}

bool hasAsset(const QString& name)
{
    return valid(name) && !assetPath(name).isEmpty();
}

bool hasIcon(const QString& name)
{
    return hasSymbol(name) || hasAsset(name);
}

QPixmap icon(const QString& name, QSize size, const QColor& colour, qreal devicePixelRatio)
{
    // A symbol hides an asset of the same name.
    if (hasSymbol(name))
        return symbol(name, size, colour, devicePixelRatio);
    if (!hasAsset(name))
        return {};
    return cached(QStringLiteral("template"), assetPath(name), size, &colour, devicePixelRatio);
}

QPixmap symbol(const QString& name, QSize size, const QColor& colour, qreal devicePixelRatio)
{
    if (!hasSymbol(name))
        return {};
    return cached(QStringLiteral("symbol"), symbolPath(name), size, &colour, devicePixelRatio);
}

QPixmap picture(const QString& name, QSize size, qreal devicePixelRatio)
{
    if (!hasAsset(name))
        return {};
    return cached(QStringLiteral("picture"), assetPath(name), size, nullptr, devicePixelRatio);
}

QSizeF pictureSize(const QString& name)
{
    return hasAsset(name) ? naturalSize(assetPath(name)) : QSizeF();
}

void drawCentred(QPainter& painter, const QRectF& frame, const QPixmap& pixmap)
{
    if (pixmap.isNull())
        return;
    // A pixmap 48 pixels wide at ratio 2 counts as 24 here, so it is centred by the size it takes
    // on screen.
    const QSizeF logical = pixmap.deviceIndependentSize();
    const QPointF topLeft(frame.center().x() - logical.width() / 2, frame.center().y() - logical.height() / 2);
    painter.drawPixmap(QRectF(topLeft, logical), pixmap, QRectF(pixmap.rect()));
}

} // namespace IconProvider
