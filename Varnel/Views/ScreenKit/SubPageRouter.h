#pragma once

#include "Core/NavItem.h"

#include <QWidget>

#include <functional>

// Shows one child that fills it and is replaced whenever the chosen branch changes, so a screen
// starts afresh each time its branch is entered.
class SubPageRouter : public QWidget {
public:
    explicit SubPageRouter(QWidget* parent = nullptr);
    // A router that fills parent, its only child.
    static SubPageRouter* filling(QWidget* parent);

    // Replaces the child when branch differs from the one shown (or force is set).
    void route(int branch, const std::function<QWidget*()>& make, bool force = false);
    // Shows the screen of a section's selected page: what screenOf makes for the page, nothing
    // where it makes none; while no page is selected, what whenNone makes (nothing without it).
    void routeSelected(const NavItemRef& selected, const std::function<QWidget*(NavPage)>& screenOf,
        const std::function<QWidget*()>& whenNone = {});
    QWidget* current() const { return m_current; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_branch = -1;
    QWidget* m_current = nullptr;
};
