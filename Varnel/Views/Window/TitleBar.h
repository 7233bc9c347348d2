#pragma once

#include "Views/ScreenKit/UiContext.h"

#include <QLabel>
#include <QWidget>

#include <functional>

class CircularButton;
class QWindow;
class SelectionSwitch;

// A label that moves the window when dragged: through the window system when it can, else by
// following the pointer. A click does nothing else.
class DragLabel : public QLabel {
public:
    explicit DragLabel(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_manual = false;
    QPoint m_grab; // pointer position on the screen minus the window position
};

// The window's own title bar: logo and title (the drag handle), the language selector, the
// FIDO/PKI switch and the minimise and quit buttons.
class TitleBar : public QWidget {
public:
    struct Actions {
        std::function<void()> minimize;
        std::function<void()> quit;
    };

    TitleBar(const UiContext& context, Actions actions, QWidget* parent = nullptr);

    DragLabel* logo() const { return m_logo; }
    DragLabel* title() const { return m_title; }
    SelectionSwitch* sideSwitch() const { return m_switch; }
    CircularButton* minimizeButton() const { return m_minimize; }
    CircularButton* quitButton() const { return m_quit; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void drawLogo();

    UiContext m_context;
    QWindow* m_watchedWindow = nullptr;
    DragLabel* m_logo;
    DragLabel* m_title;
    SelectionSwitch* m_switch;
    CircularButton* m_minimize;
    CircularButton* m_quit;
};
