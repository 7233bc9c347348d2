/*
 * Holds a menu entry's fixed data and announces changes of its visibility.
 */
#include "Core/NavItem.h"

NavItem::NavItem(Pages page, LocaleKey content, QString iconKind, Options options)
    : m_page(page)
    , m_content(content)
    , m_iconKind(std::move(iconKind))
    , m_iconFlipped(options.iconFlipped)
    , m_usePng(options.usePng)
{
    // A hidden entry emits visibleChanged here, before any observer can be connected.
    setVisible(options.isVisible);
}

void NavItem::setVisible(bool visible)
{
    if (visible == m_isVisible)
        return;
    m_isVisible = visible;
    emit visibleChanged(m_isVisible);
}
