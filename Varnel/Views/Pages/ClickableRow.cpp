/*
 * Turns a left press and release within the row into one callback; m_pressed links the two events
 * and is cleared before the callback runs.
 */
#include "Views/Pages/ClickableRow.h"

#include <QMouseEvent>

ClickableRow::ClickableRow(std::function<void()> onClick, QWidget* parent)
    : QWidget(parent)
    , m_onClick(std::move(onClick))
{
}

void ClickableRow::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
}

void ClickableRow::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click && m_onClick)
        m_onClick();
}
