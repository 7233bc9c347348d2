#include "Views/Keys/OtpView.h"

#include "Views/Keys/OtpAddView.h"
#include "Views/Keys/OtpListView.h"
#include "Views/Keys/OtpPinView.h"
#include "Views/Keys/OtpSlotEditViews.h"
#include "Views/Pages/SubPageRouter.h"

#include "Operations/MainViewModel.h"

#include <QVBoxLayout>

namespace {

constexpr int kNothing = -1;

bool isOtpScreen(NavPage page)
{
    return page == NavPage::authOtpPin || page == NavPage::otpMain || page == NavPage::otpAdd
        || page == NavPage::otpEdit || page == NavPage::otpDelete;
}

QWidget* makeOtpScreen(const UiContext& context, NavPage page)
{
    switch (page) {
    case NavPage::authOtpPin:
        return new OtpPinView(context);
    case NavPage::otpMain:
        return new OtpListView(context);
    case NavPage::otpAdd:
        return new OtpAddView(context);
    case NavPage::otpEdit:
        return new OtpEditView(context);
    case NavPage::otpDelete:
        return new OtpDeleteView(context);
    default:
        return nullptr;
    }
}

} // namespace

OtpView::OtpView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_router(new SubPageRouter(this))
{
    setObjectName(QStringLiteral("OtpView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_router);
    connect(&m_context.vm, &MainViewModel::changed, this, [this](Property property) {
        if (property == Property::selectedOtpNavItem)
            route();
    });
    route();
}

QWidget* OtpView::screen() const
{
    return m_router->current();
}

void OtpView::route()
{
    const NavItemRef& item = m_context.vm.selectedOtpNavItem.get();
    const bool known = item && isOtpScreen(item->page());
    const NavPage page = known ? item->page() : NavPage::home;
    m_router->route(known ? static_cast<int>(page) : kNothing,
        [this, page, known]() -> QWidget* { return known ? makeOtpScreen(m_context, page) : nullptr; });
}
