/*
 * Keeps a column of row widgets matched to a list of navigation items by item id and places them
 * by hand, without a layout. setItems changes the rows, then places them; a resize only places
 * them again.
 */
#include "Views/ScreenKit/NavItemListView.h"

#include <algorithm>
#include <iterator>

NavItemListView::NavItemListView(RowFactory makeRow, QWidget* parent)
    : QWidget(parent)
    , m_makeRow(std::move(makeRow))
{
}

void NavItemListView::setItems(const NavItemList& items)
{
    std::vector<std::pair<QUuid, QWidget*>> rows;
    for (const NavItemRef& item : items) {
        auto kept
            = std::find_if(m_rows.begin(), m_rows.end(), [&](const auto& row) { return row.first == item->id(); });
        // A reused row moves out of m_rows, so what is left there after the loop belongs to items
        // no longer listed.
        if (kept != m_rows.end()) {
            rows.push_back(*kept);
            m_rows.erase(kept);
        } else {
            QWidget* made = m_makeRow(item);
            made->setParent(this);
            // A child added to a parent already on screen stays hidden until it is shown.
            made->show();
            rows.emplace_back(item->id(), made);
        }
    }
    for (const auto& [id, widget] : m_rows)
        delete widget;
    m_rows = std::move(rows);
    placeRows();
    // Makes a surrounding layout ask for sizeHint again, as the rows may have changed.
    updateGeometry();
}

QWidget* NavItemListView::row(const NavItem& item) const
{
    for (const auto& [id, widget] : m_rows) {
        if (id == item.id())
            return widget;
    }
    return nullptr;
}

QSize NavItemListView::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (const auto& [id, widget] : m_rows) {
        width = std::max(width, widget->sizeHint().width());
        height += widget->sizeHint().height();
    }
    return {width + kRowInset + kLeadingShift, height};
}

void NavItemListView::resizeEvent(QResizeEvent*)
{
    placeRows();
}

void NavItemListView::placeRows()
{
    // 8 + -8 gives 0, the view's leading edge.
    const int x = kRowInset + kLeadingShift;
    int y = 0;
    for (const auto& [id, widget] : m_rows) {
        const QSize hint = widget->sizeHint();
        // A row 200 wide in a view of 150 gets 150, but its height is never cut, so later rows can
        // run past the bottom.
        widget->setGeometry(x, y, std::clamp(hint.width(), 0, std::max(0, width() - x)), hint.height());
        y += hint.height();
    }
}

NavItemList visibleItems(const NavItemList& items)
{
    NavItemList visible;
    std::copy_if(items.begin(), items.end(), std::back_inserter(visible),
        [](const NavItemRef& item) { return item->isVisible(); });
    return visible;
}
