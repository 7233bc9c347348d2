/*
 * Text, font and colour helpers shared by the widgets. Labels get their font from pixelFont when
 * made, and a colour only if setLabelColour is called afterwards.
 */
#include "Views/Window/Style.h"

#include "Views/Window/UiContext.h"

#include "Core/LocaleKey.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>

QString UiContext::textOf(const QString& english) const
{
    if (const auto key = localeKeyFromRawValue(english))
        return localizedString(*key, locale);
    // Text that is no known key comes back unchanged.
    return english;
}

QColor assetColour(ColourAsset colour)
{
    return QColor::fromRgba(colourArgb(colour));
}

QFont pixelFont(int pixels, QFont::Weight weight)
{
    // A copy, so the application's font stays as it is.
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QColor primaryColour(const QWidget& widget)
{
    return widget.palette().color(QPalette::WindowText);
}

QLabel* makeLabel(const QString& text, int pixels, QWidget* parent, QFont::Weight weight)
{
    auto* label = new QLabel(text, parent);
    label->setFont(pixelFont(pixels, weight));
    return label;
}

void setLabelColour(QLabel& label, const QColor& colour)
{
    // Starting from the label's own palette keeps its other colours.
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}
