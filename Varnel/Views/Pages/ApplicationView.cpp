#include "Views/Pages/ApplicationView.h"

#include "Views/Keys/LumoraPinView.h"
#include "Views/Keys/OtpPinView.h"
#include "Views/Keys/ResetView.h"
#include "Views/Keys/RpListView.h"
#include "Views/Pages/NavItemListView.h"
#include "Views/Pages/Placeholders.h"
#include "Views/Pages/SubPageRouter.h"
#include "Views/Controls/IconButton.h"

#include "Operations/MainViewModel.h"

#include <QAbstractButton>
#include <QVBoxLayout>

namespace {

constexpr int kFunctionList = -2;
constexpr int kNothing = -1;

// Fills its parent with one router.
SubPageRouter* addRouter(QWidget* parent)
{
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* router = new SubPageRouter(parent);
    layout->addWidget(router);
    return router;
}

// The screen of a function page of the application or key-slot page; none for other pages.
QWidget* makeSubPageScreen(const UiContext& context, NavPage page)
{
    switch (page) {
    case NavPage::factoryReset:
        return new ResetView(context);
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
    , m_router(addRouter(this))
{
    setObjectName(QStringLiteral("ApplicationView"));
    connect(&m_context.vm, &MainViewModel::changed, this, [this](Property property) {
        if (property == Property::selectedAppNavItem)
            route();
    });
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
    const NavItemRef& item = m_context.vm.selectedAppNavItem.get();
    if (!item) {
        m_router->route(kFunctionList, [this] { return makeFunctionList(); });
        return;
    }
    const NavPage page = item->page();
    const bool known = isApplicationScreen(page);
    m_router->route(known ? static_cast<int>(page) : kNothing,
        [this, page, known]() -> QWidget* { return known ? makeSubPageScreen(m_context, page) : nullptr; });
}

QWidget* ApplicationView::makeFunctionList()
{
    MainViewModel& vm = m_context.vm;
    auto* list = new NavItemListView(
        [this, &vm](const NavItemRef& item) {
            auto* button = new IconButton(IconButton::Title::key(rawValue(item->content())), IconButton::Shortcut::none,
                item->iconKind());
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
    , m_router(addRouter(this))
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
    const NavItemRef& item = m_context.vm.selectedKeySlotNavItem.get();
    const bool known = item && isKeySlotScreen(item->page());
    const NavPage page = known ? item->page() : NavPage::home;
    m_router->route(known ? static_cast<int>(page) : kNothing,
        [this, page, known]() -> QWidget* { return known ? makeSubPageScreen(m_context, page) : nullptr; });
}
