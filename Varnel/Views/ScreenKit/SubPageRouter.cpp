#include "Views/ScreenKit/SubPageRouter.h"

#include "Views/Controls/KeyboardOrder.h"

#include <QVBoxLayout>

namespace {

// The branch while no page is selected; pages are the others.
constexpr int kNoneSelected = -1;

} // namespace

SubPageRouter::SubPageRouter(QWidget* parent)
    : QWidget(parent)
{
}

SubPageRouter* SubPageRouter::filling(QWidget* parent)
{
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* router = new SubPageRouter(parent);
    layout->addWidget(router);
    return router;
}

void SubPageRouter::routeSelected(const NavItemRef& selected, const std::function<QWidget*(NavPage)>& screenOf,
    const std::function<QWidget*()>& whenNone)
{
    if (!selected) {
        route(kNoneSelected, [&whenNone]() -> QWidget* { return whenNone ? whenNone() : nullptr; });
        return;
    }
    const NavPage page = selected->page();
    route(static_cast<int>(page), [&screenOf, page] { return screenOf(page); });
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
