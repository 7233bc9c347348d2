/*
 * Switches the factory-reset page between a menu of resets and the confirm screen of the chosen
 * one. A click in the menu writes selectedFactoryResetItem, and its announcement makes route() ask
 * the router for the matching screen. The two confirm screens hold no reset logic: they pass the
 * request to the view model and go back through returnToLastPage() on cancel.
 */
#include "Views/Keys/ResetView.h"

#include "Views/Controls/IconButton.h"
#include "Views/Controls/PasswordEditBox.h"
#include "Views/ScreenKit/NavItemListView.h"
#include "Views/ScreenKit/ScreenParts.h"
#include "Views/ScreenKit/Style.h"
#include "Views/ScreenKit/SubPageRouter.h"

#include "Operations/MainViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kFidoTextPixelSize = 22;
constexpr int kOtpButtonRowTopInset = 16;

} // namespace

ResetView::ResetView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_router(new SubPageRouter(this))
{
    setObjectName(QStringLiteral("ResetView"));
    blockColumn(this)->addWidget(m_router);
    connect(&m_context.vm, &MainViewModel::changed, this, [this](Property property) {
        if (property == Property::selectedFactoryResetItem)
            route();
    });
    // Hidden items are subscribed to as well, since one of them may become visible later.
    for (const NavItemRef& item : m_context.vm.navLists.factoryResetNavItems) {
        connect(item.get(), &NavItem::visibleChanged, this, [this] {
            // While a confirm screen is shown there is no menu to update. Nothing is lost by
            // skipping it, because makeMenu() reads the visible items afresh.
            if (NavItemListView* list = menu())
                list->setItems(visibleItems(m_context.vm.navLists.factoryResetNavItems));
        });
    }
    route();
}

NavItemListView* ResetView::menu() const
{
    // The guarded pointer turns null by itself once the router's menu page is destroyed, so no
    // code has to reset it.
    return m_menu;
}

IconButton* ResetView::backButton() const
{
    return m_back;
}

QWidget* ResetView::screen() const
{
    // The menu page is placed by the same router, so without this test it could be returned as if
    // it were a confirm screen.
    return menu() ? nullptr : m_router->current();
}

void ResetView::route()
{
    // The first factory serves a chosen item's page and the second supplies the menu for when no
    // item is chosen.
    m_router->routeSelected(
        m_context.vm.selectedFactoryResetItem.get(),
        [this](NavPage page) -> QWidget* {
            if (page == NavPage::lumoraReset)
                return new LumoraResetView(m_context);
            if (page == NavPage::otpReset)
                return new OtpResetView(m_context);
            return nullptr;
        },
        [this] { return makeMenu(); });
}

QWidget* ResetView::makeMenu()
{
    MainViewModel& vm = m_context.vm;
    auto* page = new QWidget;
    QVBoxLayout* column = blockColumn(page);
    auto* list = new NavItemListView(
        [&vm](const NavItemRef& item) {
            auto* button = new IconButton(
                IconButton::Title::key(rawValue(item->content())), IconButton::Shortcut::none, item->iconKind());
            // The closure holds the item weakly, so a button does not keep it alive. If the item
            // is gone by the time of the click, lock() gives null and the click does nothing.
            QObject::connect(button, &QAbstractButton::clicked, button, [&vm, weak = std::weak_ptr<NavItem>(item)] {
                if (NavItemRef chosen = weak.lock()) {
                    vm.selectedFactoryResetItem.set(chosen);
                    vm.setCurPage(chosen->page());
                }
            });
            return button;
        },
        page);
    list->setItems(visibleItems(vm.navLists.factoryResetNavItems));
    // The stretch of 1 gives the list the spare height and keeps the Back row at the bottom.
    column->addWidget(list, 1);
    m_menu = list;

    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* back = new IconButton(
        IconButton::Title::key(QStringLiteral("Back")), IconButton::Shortcut::cancelAction, {}, {}, page);
    m_back = back;
    // The button is its own context object, so this connection ends with the menu page and does
    // not pile up on the view each time a menu is made.
    connect(back, &QAbstractButton::clicked, back, [&vm] { returnToLastPage(vm); });
    row->addWidget(back);
    column->addLayout(row);
    return page;
}

// Takes what it needs from the context during construction and keeps just the two buttons. The
// lambdas hold the view model by reference, so it must outlive this screen.
LumoraResetView::LumoraResetView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("LumoraResetView"));
    MainViewModel& vm = context.vm;
    QVBoxLayout* column = blockColumn(this);
    column->addWidget(makeLabel(context.text(LocaleKey::thisWillResetYourLumora), kFidoTextPixelSize, this));
    const ButtonRow buttons = makeButtonRow(LocaleKey::reset, 0, this);
    m_cancel = buttons.cancel;
    m_reset = buttons.confirm;
    column->addWidget(buttons.widget);
    column->addStretch();
    connect(m_cancel, &QAbstractButton::clicked, this, [&vm] { returnToLastPage(vm); });
    // The view model asks in a message box and changes the page at once; no key work here.
    connect(m_reset, &QAbstractButton::clicked, this, [&vm] { vm.confirmFidoReset(); });
}

OtpResetView::OtpResetView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("OtpResetView"));
    MainViewModel& vm = context.vm;
    QVBoxLayout* column = blockColumn(this);
    // The field block of the key, under the warning instead of a label of its own.
    const SecretFieldBlock block = makeSecretFieldBlock(context, LocaleKey::enterTheOtpAdministratorKey, this);
    block.label->setText(context.text(LocaleKey::thisWillResetAllOtpData));
    m_field = block.field;
    m_hint = block.hint;
    // The field takes exactly 32 hexadecimal digits, whatever the key's FIDO PIN length.
    const auto hintText
        = [&vm] { return localizedText(QStringLiteral("32 hexadecimal digits"), vm.currentLocale.get()); };
    m_hint->setText(hintText());
    // As the getter lends a reference to the stored key, the field is handed a copy of it.
    bindSecretField(
        m_field, vm, Property::authOtpAdminKey, [&vm] { return vm.authOtpAdminKey().copy(); },
        [&vm](SecretBytes key) {
            // The filter takes no argument and works on the key held by the view model, so the new
            // key has to be stored first. In the reverse order it would run on the previous input.
            vm.setAuthOtpAdminKey(std::move(key));
            vm.filterOtpAdminKey();
        });
    column->addWidget(block.widget);
    const ButtonRow buttons = makeButtonRow(LocaleKey::reset, kOtpButtonRowTopInset, this);
    m_cancel = buttons.cancel;
    m_reset = buttons.confirm;
    column->addWidget(buttons.widget);
    column->addStretch();
    connect(m_cancel, &QAbstractButton::clicked, this, [&vm] { returnToLastPage(vm); });
    // No key is passed along: the view model already holds it from the field's last write.
    connect(m_reset, &QAbstractButton::clicked, this, [&vm] { vm.resetOtp(); });

    // The key's completeness is not announced itself: every write of the key recomputes it.
    const auto refresh = [this, &vm] { m_reset->setEnabled(vm.otpAdminKeyInputDone); };
    // Both helpers are locals of the constructor, so the handler keeps copies of them. A new
    // language touches just the hint here, as it does not affect whether the key is complete.
    connect(&vm, &MainViewModel::changed, this, [this, refresh, hintText](Property property) {
        if (property == Property::authOtpAdminKey)
            refresh();
        else if (property == Property::currentLocale)
            m_hint->setText(hintText());
    });
    // Sets the button's first state from the flag as it stands, before a write of the key has been
    // announced.
    refresh();
}
