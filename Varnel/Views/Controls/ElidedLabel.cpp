/*
 * Paints one line of text, elided afresh on each paint, so a resize needs no stored short form.
 */
#include "Views/Controls/ElidedLabel.h"

#include "Views/Controls/ControlStyle.h"

#include <QPainter>

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
{
    // With Ignored, the layout sets the width without regard to sizeHint(), so a long text cannot
    // widen the window; the height stays one line.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    update();
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(m_text, Qt::ElideRight, width());
}

QSize ElidedLabel::sizeHint() const
{
    // The full text's width, not the elided one.
    return {fontMetrics().horizontalAdvance(m_text), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(ControlStyle::primary());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}
