#pragma once

#include "Core/Assets.h"

#include <QColor>
#include <QFont>

class QLabel;
class QWidget;

// The named colour.
QColor assetColour(ColourAsset colour);

// The application font at a size in logical pixels.
QFont pixelFont(int pixels, QFont::Weight weight = QFont::Normal);

// The default text colour of a widget.
QColor primaryColour(const QWidget& widget);

// A label drawn in the given font and colour; colour none keeps the default text colour.
QLabel* makeLabel(const QString& text, int pixels, QWidget* parent, QFont::Weight weight = QFont::Normal);
void setLabelColour(QLabel& label, const QColor& colour);
