/*
 * Works out the order of a screen's focusable widgets from where they lie, not from when they were
 * created. Both public functions use that list, one to link the Tab chain and both to find the
 * first editable field. Positions are read at the call, so the layout must be in place by then.
 */
#include "Views/Controls/KeyboardOrder.h"

#include <QLineEdit>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace {

struct Placed {
    QWidget* widget;
    QRect rect; // in the screen's coordinates
};

// The widgets that Tab stops at, in reading order. Widgets whose rows overlap vertically are one
// row (a label-high field beside a taller button still reads left to right).
std::vector<Placed> inReadingOrder(QWidget* screen)
{
    std::vector<Placed> placed;
    for (QWidget* widget : screen->findChildren<QWidget*>()) {
        // isVisibleTo() ignores whether the screen itself is shown yet. A widget with a focus
        // proxy hands its focus on, so it is no stop of its own.
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(screen) && !widget->focusProxy())
            placed.push_back({widget, QRect(widget->mapTo(screen, QPoint(0, 0)), widget->size())});
    }
    std::stable_sort(placed.begin(), placed.end(),
        [](const Placed& a, const Placed& b) { return a.rect.center().y() < b.rect.center().y(); });
    // The topmost widget left sets the row. If it spans y 10 to 29, a button centred at 25 joins
    // it and one centred at 40 starts the next row.
    for (auto row = placed.begin(); row != placed.end();) {
        const QRect first = row->rect;
        auto end = std::find_if(
            row, placed.end(), [&](const Placed& next) { return next.rect.center().y() > first.bottom(); });
        std::stable_sort(row, end, [](const Placed& a, const Placed& b) { return a.rect.x() < b.rect.x(); });
        row = end;
    }
    return placed;
}

void focusFirstField(const std::vector<Placed>& order)
{
    const auto field = std::find_if(order.begin(), order.end(), [](const Placed& placed) {
        auto* edit = qobject_cast<QLineEdit*>(placed.widget);
        return edit && edit->isEnabled() && !edit->isReadOnly();
    });
    if (field != order.end())
        field->widget->setFocus(Qt::OtherFocusReason);
}

} // namespace

void arrangeKeyboard(QWidget* screen)
{
    const std::vector<Placed> order = inReadingOrder(screen);
    // Each call links one pair, so going through the list in order builds the whole chain.
    for (size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1].widget, order[i].widget);
    focusFirstField(order);
}

void focusFirstField(QWidget* screen)
{
    focusFirstField(inReadingOrder(screen));
}
