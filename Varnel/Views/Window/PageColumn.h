#pragma once

#include "Views/ScreenKit/UiContext.h"

#include "Core/NavPages.h"

#include <QWidget>

#include <optional>

class QLabel;
class SubPageRouter;

// The page column: the page title over the page box, which shows the screen of the selected main
// entry (nothing for none or for a page without a screen of its own).
class PageColumn : public QWidget {
public:
    static constexpr int kMinimumWidth = 600;
    static constexpr int kTitleHeight = 60;
    static constexpr int kPageBoxHeight = 390;

    explicit PageColumn(const UiContext& context, QWidget* parent = nullptr);

    QLabel* title() const { return m_title; }
    // The screen in the page box, or none.
    QWidget* page() const;

private:
    void route();
    QWidget* makePage(NavPage page);

    UiContext m_context;
    QLabel* m_title;
    SubPageRouter* m_router;
};

// The page whose screen the page box shows for a main entry's page; none for pages without one.
std::optional<NavPage> routedPage(NavPage page);
