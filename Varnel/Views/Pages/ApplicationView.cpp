/*
 * Picks the screen that fills the application page and the key-slot page. Each view waits for its
 * own selected navigation item to change in the view model and passes it to a SubPageRouter, with
 * a callback that builds the screen for a page. Both share makeSubPageScreen, and a predicate
 * limits each view to its own pages. With a function list on the application page, a click writes
 * the selection to the view model, and route() follows from that change.
 */
#include "Views/Pages/ApplicationView.h"

#include "Views/Controls/IconButton.h"
#include "Views/Keys/LumoraPinView.h"
#include "Views/Keys/OtpPinView.h"
#include "Views/Keys/ResetView.h"
#include "Views/Keys/RpListView.h"
#include "Views/Pages/Placeholders.h"
#include "Views/ScreenKit/NavItemListView.h"
#include "Views/ScreenKit/SubPageRouter.h"

#include "Operations/MainViewModel.h"

#include <QAbstractButton>

namespace {

// The screen of a function page of the application or key-slot page; none for other pages.
QWidget* makeSubPageScreen(const UiContext& context, NavPage page)
{
    switch (page) {
    case NavPage::factoryReset:
        return new ResetView(context);
    // Three pages share one screen class, which is given only the context and not the page.
    case NavPage::setLumoraPin:
    case NavPage::changeLumoraPin:
    case NavPage::authLumoraPin:
        return new LumoraPinView(context);
    case NavPage::changeOtpPin:
        return new OtpPinView(context);
    case NavPage::keySlotMain:
        return new RpListView(context);
    case NavPage::keySlotDelete:
        return new RpDeleteView(context);
    default:
        return nullptr;
    }
}

bool isApplicationScreen(NavPage page)
{
    // This predicate and isKeySlotScreen divide the pages of makeSubPageScreen between the two
    // views without overlap. A page added to the switch must also be added to one of them, or
    // neither view will build it.
    return page == NavPage::factoryReset || page == NavPage::setLumoraPin || page == NavPage::changeLumoraPin
        || page == NavPage::changeOtpPin;
}

bool isKeySlotScreen(NavPage page)
{
    return page == NavPage::authLumoraPin || page == NavPage::keySlotMain || page == NavPage::keySlotDelete;
}

} // namespace

ApplicationView::ApplicationView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_router(SubPageRouter::filling(this))
{
    setObjectName(QStringLiteral("ApplicationView"));
    connect(&m_context.vm, &MainViewModel::changed, this, [this](Property property) {
        if (property == Property::selectedAppNavItem)
            route();
    });
    // Subscribes once to the items present at construction. The list is looked up at each signal
    // because it exists only while no function is chosen; one made later reads the current
    // visibility itself in makeFunctionList.
    for (const NavItemRef& item : m_context.vm.navLists.appNavItems) {
        connect(item.get(), &NavItem::visibleChanged, this, [this] {
            if (NavItemListView* list = functionList())
                list->setItems(visibleItems(m_context.vm.navLists.appNavItems));
        });
    }
    route();
}

NavItemListView* ApplicationView::functionList() const
{
    return dynamic_cast<NavItemListView*>(m_router->current());
}

QWidget* ApplicationView::screen() const
{
    return m_router->current();
}

void ApplicationView::route()
{
    // The first callback returns null for a page outside this view's set, even if
    // makeSubPageScreen could build it.
    m_router->routeSelected(
        m_context.vm.selectedAppNavItem.get(),
        [this](NavPage page) { return isApplicationScreen(page) ? makeSubPageScreen(m_context, page) : nullptr; },
        [this] { return makeFunctionList(); });
}

QWidget* ApplicationView::makeFunctionList()
{
    MainViewModel& vm = m_context.vm;
    auto* list = new NavItemListView(
        [this, &vm](const NavItemRef& item) {
            auto* button = new IconButton(
                IconButton::Title::key(rawValue(item->content())), IconButton::Shortcut::none, item->iconKind());
            // The button holds the item weakly, so it does not keep it alive; if the item is gone,
            // the click does nothing.
            connect(button, &QAbstractButton::clicked, button, [&vm, weak = std::weak_ptr<NavItem>(item)] {
                if (NavItemRef chosen = weak.lock()) {
                    vm.selectedAppNavItem.set(chosen);
                    vm.setCurPage(chosen->page());
                }
            });
            return button;
        },
        nullptr);
    list->setItems(visibleItems(vm.navLists.appNavItems));
    return list;
}

KeySlotView::KeySlotView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_router(SubPageRouter::filling(this))
{
    setObjectName(QStringLiteral("KeySlotView"));
    connect(&m_context.vm, &MainViewModel::changed, this, [this](Property property) {
        if (property == Property::selectedKeySlotNavItem)
            route();
    });
    route();
}

QWidget* KeySlotView::screen() const
{
    return m_router->current();
}

void KeySlotView::route()
{
    // Unlike ApplicationView, no callback for a list is given, so there is no function list to
    // fall back on.
    m_router->routeSelected(m_context.vm.selectedKeySlotNavItem.get(),
        [this](NavPage page) { return isKeySlotScreen(page) ? makeSubPageScreen(m_context, page) : nullptr; });
}
