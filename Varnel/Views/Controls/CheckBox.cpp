/*
 * Paints a checkable button as a square with an optional label beside it. QAbstractButton keeps
 * the checked state and turns clicks into toggles; the code here supplies size, hit area and
 * drawing. Sizing, eliding and painting have to agree on where the label starts and how it is
 * measured.
 */
#include "Views/Controls/CheckBox.h"

#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/IconProvider.h"

#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

namespace {

constexpr int kBox = 16;
constexpr int kLabelPixelSize = 14;

} // namespace

CheckBox::CheckBox(const QString& label, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(label);
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    setFont(ControlStyle::font(kLabelPixelSize));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label);
}

QSize CheckBox::sizeHint() const
{
    // Without a label the gap goes too, leaving 16 by 16.
    if (text().isEmpty())
        return {kBox, kBox};
    const QFontMetrics metrics = fontMetrics();
    return {kBox + ControlStyle::kDefaultSpacing + metrics.horizontalAdvance(text()), std::max(kBox, metrics.height())};
}

void CheckBox::setElidesWhenNarrow()
{
    // minimumSizeHint() returns the full width, so the explicit minimum is what lets a layout go
    // lower, down to 16 + 8 = 24 px.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMinimumWidth(textX());
}

bool CheckBox::hitButton(const QPoint& pos) const
{
    return rect().contains(pos);
}

// The base class would click on Space; ignoring the key passes it on to the parent widget.
void CheckBox::keyPressEvent(QKeyEvent* event)
{
    event->ignore();
}

void CheckBox::keyReleaseEvent(QKeyEvent* event)
{
    event->ignore();
}

int CheckBox::textX() const
{
    return kBox + ControlStyle::kDefaultSpacing;
}

QString CheckBox::shownText() const
{
    // Measured as sizeHint() measures: a label given the room it asked for is shown whole, even
    // where its fractional advances add up to a hair more.
    const QFontMetrics metrics = fontMetrics();
    // A label 100 px wide asks for 124 px in all, and 124 - 24 leaves exactly 100, so it is not
    // elided.
    const int room = std::max(width() - textX(), 0);
    if (metrics.horizontalAdvance(text()) <= room)
        return text();
    return metrics.elidedText(text(), Qt::ElideRight, room);
}

void CheckBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!isEnabled())
        painter.setOpacity(ControlStyle::kDisabledOpacity); // a disabled box looks it
    const qreal ratio = devicePixelRatioF();
    const QRectF box(0, (height() - kBox) / 2.0, kBox, kBox);
    const QSize size(kBox, kBox);
    if (isChecked()) {
        painter.fillRect(box, Qt::white);
        IconProvider::drawCentred(painter, box,
            IconProvider::symbol(QStringLiteral("checkmark.square.fill"), size, ControlStyle::green(), ratio));
    }
    IconProvider::drawCentred(
        painter, box, IconProvider::symbol(QStringLiteral("square"), size, ControlStyle::primary(), ratio));
    if (!text().isEmpty()) {
        painter.setPen(ControlStyle::primary());
        painter.drawText(QRect(textX(), 0, width() - textX(), height()), Qt::AlignLeft | Qt::AlignVCenter, shownText());
    }
}
