#pragma once

#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QString>

class QPainter;

// Whether the icon set has a picture of this name.
bool iconExists(const QString& name);

// Draws the named icon fitted into rect, keeping its aspect, filled with colour, mirrored left to
// right when flipped; nothing when the set has no such picture.
void paintIcon(QPainter& painter, const QRect& rect, const QString& name, const QColor& colour, bool flipped = false);

// A picture of the application (logo, key pictures, result pictures) scaled smoothly to the
// width, keeping its aspect; empty when there is no such picture.
QPixmap assetPicture(const QString& name, int width, qreal devicePixelRatio);
