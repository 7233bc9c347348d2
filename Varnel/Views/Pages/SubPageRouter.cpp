/*
 * Shows one child page at a time over its whole area and replaces it when the branch number
 * changes or force is set.
 */
#include "Views/Pages/SubPageRouter.h"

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
    // make may return null, which leaves the area empty.
    if (m_current) {
        m_current->setParent(this);
        m_current->setGeometry(rect());
        m_current->show();
    }
}

void SubPageRouter::resizeEvent(QResizeEvent*)
{
    if (m_current)
        m_current->setGeometry(rect());
}
