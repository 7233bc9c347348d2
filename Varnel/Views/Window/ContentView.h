#pragma once

#include "Views/ScreenKit/UiContext.h"
#include "Views/Window/TitleBar.h"

#include <QPointer>
#include <QWidget>

class BusyOverlay;
class MainMenuView;
class PageColumn;
class SheetManager;
class SideColumn;

// The whole content of the window: the title bar over the menu, the page column and the side
// column; the sheets; and the busy overlay, which while work runs takes every click and leaves
// the content disabled (its shortcuts too). The sheets are windows of their own and stay usable.
class ContentView : public QWidget {
public:
    static constexpr QSize kSize{1180, 640};
    static constexpr int kSideColumnHeight = 600; // at most; what remains below the title bar

    ContentView(const UiContext& context, TitleBar::Actions actions, QWidget* window);

    QWidget* mainContent() const { return m_main; }
    TitleBar* titleBar() const { return m_titleBar; }
    MainMenuView* menu() const { return m_menu; }
    PageColumn* pageColumn() const { return m_pageColumn; }
    SideColumn* sideColumn() const { return m_sideColumn; }
    BusyOverlay* busyOverlay() const { return m_overlay; }
    SheetManager* sheets() const { return m_sheets; }

    // Hides this content and closes its sheets, leaving the view model's flags as they are; the
    // content that replaces it opens them again.
    void retire();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void followBusy();
    // After a busy moment: the field that had the keyboard has it again, or the page's first
    // field when the page changed meanwhile.
    void giveKeyboardBack();

    UiContext m_context;
    QWidget* m_main;
    TitleBar* m_titleBar;
    MainMenuView* m_menu;
    PageColumn* m_pageColumn;
    SideColumn* m_sideColumn;
    BusyOverlay* m_overlay;
    SheetManager* m_sheets;
    QPointer<QWidget> m_focusBeforeBusy;
};
