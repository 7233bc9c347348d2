#pragma once

#include "Views/Pages/ClickableRow.h"
#include "Views/ScreenKit/UiContext.h"

#include "Core/NavItem.h"

#include <QStringList>
#include <QWidget>

class NavItemListView;

// One main-menu row: icon and title, the selected look drawn from the view model's selected main
// entry; a click opens the entry's page (the page-change chain runs only for another page) and
// selects the entry.
class MainMenuItemView : public ClickableRow {
public:
    static constexpr int kCornerRadius = 24;
    static constexpr int kInset = 10;
    static constexpr QSize kSize{230 - kCornerRadius + 2 * kInset, 50};

    MainMenuItemView(const UiContext& context, NavItemRef item, QWidget* parent = nullptr);

    const NavItemRef& item() const { return m_item; }
    bool isSelected() const;
    // Where the title starts: after the icon, or at the leading side when there is none.
    int titleX() const;
    // The title as drawn, in the row's font: one line, or two when one does not fit.
    const QStringList& titleLines() const { return m_titleLines; }

    QSize sizeHint() const override { return kSize; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void activate();
    void fitTitle();

    UiContext m_context;
    NavItemRef m_item;
    QString m_title;
    QStringList m_titleLines;
};

// The menu column: the visible main entries, 230 px wide.
class MainMenuView : public QWidget {
public:
    static constexpr int kWidth = 230;

    MainMenuView(const UiContext& context, QWidget* parent = nullptr);

    NavItemListView* list() const { return m_list; }

private:
    void showVisibleItems();

    UiContext m_context;
    NavItemListView* m_list;
};
