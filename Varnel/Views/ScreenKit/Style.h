#pragma once

#include <QFont>
#include <QPixmap>

class QColor;
class QLabel;
class QWidget;

// A label in the application font at a size in logical pixels.
QLabel* makeLabel(const QString& text, int pixels, QWidget* parent, QFont::Weight weight = QFont::Normal);
void setLabelColour(QLabel& label, const QColor& colour);

// A picture of the application (logo, key models, results) at a width, its height from its
// aspect ratio; empty when there is no such picture.
QPixmap pictureOfWidth(const QString& name, int width, qreal devicePixelRatio);
