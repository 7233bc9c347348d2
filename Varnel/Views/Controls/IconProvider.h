#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QSize>
#include <QString>

class QPainter;

// The application's icons: the symbol set (:/symbols/<name>.svg) and the image assets
// (:/assets/<name>.svg or .png), all drawn for this application. An icon is looked up as a symbol
// first and then as an asset; both are drawn as a shape filled with one colour. Pictures (the
// logo, the key models, the message-box results) keep their own colours.
namespace IconProvider {

bool hasSymbol(const QString& name);
bool hasAsset(const QString& name);
// Whether icon() draws anything for this name.
bool hasIcon(const QString& name);

// The named icon filled with colour, fitted into size with its aspect ratio kept and centred, at
// the device-pixel ratio; a null pixmap when the name is empty, unknown or the size empty.
QPixmap icon(const QString& name, QSize size, const QColor& colour, qreal devicePixelRatio);
// The same for a symbol only, for the controls that name symbols.
QPixmap symbol(const QString& name, QSize size, const QColor& colour, qreal devicePixelRatio);
// An asset in its own colours, fitted into size and centred.
QPixmap picture(const QString& name, QSize size, qreal devicePixelRatio);
// An asset's own size (its aspect ratio); empty when there is none.
QSizeF pictureSize(const QString& name);

// Draws a pixmap of the functions above centred in frame (logical coordinates).
void drawCentred(QPainter& painter, const QRectF& frame, const QPixmap& pixmap);

} // namespace IconProvider
