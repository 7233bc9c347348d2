/*
 * Chooses the PKI screen from the view model's state and puts it on display. A change of page,
 * sub-page, token list or selected token runs route, which asks pkiScreenFor for the screen, turns
 * screen and sub-page into one branch number and hands that to the router with makeScreen as the
 * factory. The choice depends on the view model alone, so it can be made without any widget.
 */
#include "Views/Pages/PkiView.h"

#include "Views/Pages/PkiCertListView.h"
#include "Views/Pages/PkiConfirmViews.h"
#include "Views/Pages/PkiMenuViews.h"
#include "Views/Pages/PkiPinViews.h"
#include "Views/Pages/PkiSettingsViews.h"
#include "Views/ScreenKit/DeleteConfirmView.h"
#include "Views/ScreenKit/SubPageRouter.h"

#include "Operations/MainViewModel.h"

#include <QVBoxLayout>

namespace {

// Turns a null item into an empty optional, so callers can compare pages without a null test of
// their own.
std::optional<NavPage> pageOf(const NavItemRef& item)
{
    return item ? std::optional<NavPage>(item->page()) : std::nullopt;
}

} // namespace

PkiScreen pkiScreenFor(const MainViewModel& vm)
{
    const std::optional<NavPage> sub = pageOf(vm.selectedPkiNavItem.get());
    // An empty sub equals no page, so without a sub-page each of these tests fails and only the
    // view model's own tests or the main page can decide.
    const auto subIs = [&sub](NavPage page) { return sub == page; };
    if (vm.showPkiInitializationMenu())
        return PkiScreen::initializationMenu;
    if (vm.isPkiSoPinPage())
        return PkiScreen::soPin;
    if (subIs(NavPage::authPkiSoPinUnblockUserPin))
        return PkiScreen::unblockUserPin;
    if (vm.isPkiUserPinPage())
        return PkiScreen::userPin;
    if (subIs(NavPage::pkiSettings))
        return PkiScreen::settingsMenu;
    if (subIs(NavPage::pkiSettingsLabel))
        return PkiScreen::settingsLabel;
    if (subIs(NavPage::pkiSettingsSoPin))
        return PkiScreen::settingsSoPin;
    if (subIs(NavPage::pkiSettingsUserPin))
        return PkiScreen::settingsUserPin;
    if (vm.showPkiManagementMenu())
        return PkiScreen::managementMenu;
    if (subIs(NavPage::pkiRename))
        return PkiScreen::rename;
    if (subIs(NavPage::pkiCertMain))
        return PkiScreen::certList;
    if (subIs(NavPage::authPkiCertPassword))
        return PkiScreen::certPassword;
    if (subIs(NavPage::pkiCertDelete))
        return PkiScreen::certDelete;
    // A sub-page with nothing to show for the selected token (a PIN page of a blank one): the
    // menu it belongs to, never an empty page.
    const std::optional<NavPage> main = pageOf(vm.selectedMainNavItem());
    // With no main item main is empty, matches neither page, and the result is none.
    if (main == NavPage::pkiInitialization)
        return PkiScreen::initializationMenu;
    if (main == NavPage::pkiManagement)
        return PkiScreen::managementMenu;
    return PkiScreen::none;
}

PkiView::PkiView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("PkiView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_router = new SubPageRouter(this);
    layout->addWidget(m_router);
    // The token properties are watched as well as the pages, since a sub-page may have nothing to
    // show for the token now selected.
    connect(&m_context.vm, &MainViewModel::changed, this, [this](Property property) {
        if (property == Property::selectedMainNavItem || property == Property::selectedPkiNavItem
            || property == Property::pkiList || property == Property::selectedPkiItem)
            route();
    });
    route();
}

QWidget* PkiView::screen() const
{
    return m_router->current();
}

// Runs on each watched change, also when the screen stays the same; the branch number then stays
// the same too, so the screen and what was typed into it are kept.
void PkiView::route()
{
    MainViewModel& vm = m_context.vm;
    // Stored before the router is called, because the factory passed to it reads m_shown.
    m_shown = pkiScreenFor(vm);
    const NavItemRef& sub = vm.selectedPkiNavItem.get();
    // The PIN entry of the certificate page: the list that follows it is read afresh.
    if (m_shown == PkiScreen::userPin && !sub)
        vm.needUpdatePkiCertList = true;
    // One branch per screen and sub-page, so a screen entered again starts with fresh fields.
    const int branch = static_cast<int>(m_shown) * 1000 + (sub ? static_cast<int>(sub->page()) + 1 : 0);
    // The screen fills the thousands and the sub-page the rest: userPin is 4, so it gives 4000
    // without a sub-page and 4001 for a page whose value is 0. The added 1 keeps those two apart.
    // Page values must stay below 999, or two screens could share a number.
    m_router->route(branch, [this] { return makeScreen(m_shown); });
}

// Makes a new widget on each call and gives it no parent, so the caller has to take it over.
QWidget* PkiView::makeScreen(PkiScreen screen)
{
    const NavLists& lists = m_context.vm.navLists;
    switch (screen) {
    case PkiScreen::initializationMenu:
        return new PkiMenuView(m_context, lists.pkiInitializationNavItems, "PkiInitializationView");
    case PkiScreen::soPin:
        return new PkiSoPinView(m_context);
    case PkiScreen::unblockUserPin:
        return new PkiUnblockUserPinView(m_context);
    case PkiScreen::userPin:
        return new PkiUserPinView(m_context);
    case PkiScreen::settingsMenu:
        return new PkiSettingsView(m_context);
    case PkiScreen::settingsLabel:
        return new PkiSettingsLabelView(m_context);
    // Both default PIN screens are one class; the role tells them apart.
    case PkiScreen::settingsSoPin:
        return new PkiSettingsPinView(m_context, PkiSettingsPinView::Role::soPin);
    case PkiScreen::settingsUserPin:
        return new PkiSettingsPinView(m_context, PkiSettingsPinView::Role::userPin);
    case PkiScreen::managementMenu:
        return new PkiMenuView(m_context, lists.pkiManagementNavItems, "PkiManagementView");
    case PkiScreen::rename:
        return new PkiRenameView(m_context);
    case PkiScreen::certList:
        return new PkiCertListView(m_context);
    case PkiScreen::certPassword:
        return new PkiCertPasswordView(m_context);
    case PkiScreen::certDelete:
        return makePkiCertDeleteView(m_context);
    case PkiScreen::none:
        break;
    }
    // Reached for none only, as the other enumerators return above; a new enumerator needs its own
    // case or it shows nothing.
    return nullptr;
}
