/*
 * Helpers for text and pictures: lookup of English texts in the context's locale, labels with a
 * font and colour, and pictures scaled to a width.
 */
#include "Views/ScreenKit/Style.h"

#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/IconProvider.h"
#include "Views/ScreenKit/UiContext.h"

#include <QLabel>
#include <QPalette>

QString UiContext::textOf(const QString& english) const
{
    return localizedText(english, locale);
}

QLabel* makeLabel(const QString& text, int pixels, QWidget* parent, QFont::Weight weight)
{
    auto* label = new QLabel(text, parent);
    label->setFont(ControlStyle::font(pixels, weight));
    return label;
}

void setLabelColour(QLabel& label, const QColor& colour)
{
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

QPixmap pictureOfWidth(const QString& name, int width, qreal devicePixelRatio)
{
    const QSizeF own = IconProvider::pictureSize(name);
    if (own.isEmpty())
        return {};
    // The height bound of 1e6 is far beyond real pictures, so the width decides: a 200 x 100
    // picture at width 50 becomes 50 x 25.
    return IconProvider::picture(name, own.scaled(QSizeF(width, 1e6), Qt::KeepAspectRatio).toSize(), devicePixelRatio);
}
