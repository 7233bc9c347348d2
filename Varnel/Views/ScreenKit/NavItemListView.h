#pragma once

#include "Core/NavLists.h"

#include <QUuid>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

// A plain list of navigation rows: one row per item, in order, built by the caller's factory and
// kept while its item stays in the list. No selection look, separators, background or scrolling
// of its own: rows that do not fit are cut off. Rows reach 8 px past the usual row inset, so they
// start at the list's leading edge.
class NavItemListView : public QWidget {
public:
    using RowFactory = std::function<QWidget*(const NavItemRef& item)>;

    static constexpr int kRowInset = 8; // a list row's usual leading inset
    static constexpr int kLeadingShift = -8;

    NavItemListView(RowFactory makeRow, QWidget* parent);

    // Shows these items: rows of items already shown are kept, others made or dropped.
    void setItems(const NavItemList& items);
    // The row of an item shown now, or none.
    QWidget* row(const NavItem& item) const;
    int rowCount() const { return static_cast<int>(m_rows.size()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeRows();

    RowFactory m_makeRow;
    std::vector<std::pair<QUuid, QWidget*>> m_rows;
};

// The items whose isVisible is set, in order.
NavItemList visibleItems(const NavItemList& items);
