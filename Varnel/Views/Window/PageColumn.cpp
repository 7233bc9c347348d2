/*
 * Keeps the title and the page box in step with the view model: a change of navigationTitle
 * rewrites the title, a change of selectedMainNavItem picks a screen. That choice passes through
 * routedPage, which folds pages sharing a screen into one, and goes to the router as a number with
 * a factory that calls makePage. The constructor does both steps once itself, because the signal
 * reports only later changes.
 */
#include "Views/Window/PageColumn.h"
#include "Views/Controls/ControlStyle.h"

#include "Views/Keys/FingerprintView.h"
#include "Views/Keys/OtpView.h"
#include "Views/Pages/AboutPage.h"
#include "Views/Pages/ApplicationView.h"
#include "Views/Pages/HomeView.h"
#include "Views/Pages/PkiView.h"
#include "Views/Pages/Placeholders.h"
#include "Views/ScreenKit/Style.h"
#include "Views/ScreenKit/SubPageRouter.h"

#include "Operations/MainViewModel.h"

#include <QLabel>
#include <QVBoxLayout>

// A page not listed gives none and leaves the box empty, so a new page needs a case here and its
// screen in makePage.
std::optional<NavPage> routedPage(NavPage page)
{
    switch (page) {
    case NavPage::home:
    case NavPage::application:
    case NavPage::keySlot:
    case NavPage::fingerprint:
    case NavPage::otp:
    case NavPage::about:
        return page;
    case NavPage::authPkiUserPinCert:
    case NavPage::pkiInitialization:
    case NavPage::pkiManagement:
        return NavPage::pki; // one container for the PKI pages
    default:
        return std::nullopt;
    }
}

PageColumn::PageColumn(const UiContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
{
    setMinimumWidth(kMinimumWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_title = makeLabel(QString(), 28, this);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    setLabelColour(*m_title, ControlStyle::colour(ColourAsset::darkBlue));
    m_title->setFixedHeight(kTitleHeight);
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(m_title);
    m_router = new SubPageRouter(this);
    m_router->setFixedHeight(kPageBoxHeight);
    layout->addWidget(m_router);
    // Takes the spare height, so that the title and the box, both of fixed height, stay together
    // at the top.
    layout->addStretch();

    connect(&m_context.vm, &MainViewModel::changed, this, [this](Property property) {
        if (property == Property::navigationTitle)
            m_title->setText(m_context.text(m_context.vm.navigationTitle.get()));
        else if (property == Property::selectedMainNavItem)
            route();
    });
    m_title->setText(m_context.text(m_context.vm.navigationTitle.get()));
    route();
}

QWidget* PageColumn::page() const
{
    return m_router->current();
}

void PageColumn::route()
{
    const NavItemRef& item = m_context.vm.selectedMainNavItem();
    const std::optional<NavPage> page = item ? routedPage(item->page()) : std::nullopt;
    // The number -1 stands for no page, and the factory then returns null. pkiInitialization and
    // pkiManagement both arrive as the number of NavPage::pki. The factory refers to the local
    // page, so it is good only during this call.
    m_router->route(
        page ? static_cast<int>(*page) : -1, [&]() -> QWidget* { return page ? makePage(*page) : nullptr; });
}

// The screens are made without a parent; each reaches the router as the factory's result.
QWidget* PageColumn::makePage(NavPage page)
{
    switch (page) {
    case NavPage::home:
        return new HomeView(m_context);
    case NavPage::application:
        return new ApplicationView(m_context);
    case NavPage::keySlot:
        return new KeySlotView(m_context);
    case NavPage::fingerprint:
        return new FingerprintView(m_context);
    case NavPage::otp:
        return new OtpView(m_context);
    case NavPage::pki:
        return new PkiView(m_context);
    case NavPage::about:
        return new AboutPage(m_context.vm);
    // The results of routedPage each have a case above, so route() does not end up here.
    default:
        return nullptr;
    }
}
