#include "Views/ScreenKit/SubPageRouter.h"

#include "Views/Controls/KeyboardOrder.h"

SubPageRouter::SubPageRouter(QWidget* parent)
    : QWidget(parent)
{
}

void SubPageRouter::route(int branch, const std::function<QWidget*()>& make, bool force)
{
    if (m_current && branch == m_branch && !force)
        return;
    delete m_current;
    m_branch = branch;
    m_current = make();
    if (m_current) {
        m_current->setParent(this);
        m_current->setGeometry(rect());
        m_current->show();
        // A screen opened in a shown window takes the keyboard; one built before the window
        // shows is arranged by the router that shows it.
        if (isVisible())
            arrangeKeyboard(m_current);
    }
}

void SubPageRouter::resizeEvent(QResizeEvent*)
{
    if (m_current)
        m_current->setGeometry(rect());
}
