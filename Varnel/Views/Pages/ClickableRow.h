#pragma once

#include <QWidget>

#include <functional>

// A list row that acts on a click: a left press released inside it.
class ClickableRow : public QWidget {
public:
    ClickableRow(std::function<void()> onClick, QWidget* parent);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onClick;
    bool m_pressed = false;
};
