/*
 * Shows the OTP screen that belongs to the view model's selectedOtpNavItem. route() hands the
 * router that item and a factory, once on construction and again when the selection is announced.
 * Other properties are left to the screens themselves.
 */
#include "Views/Keys/OtpView.h"

#include "Views/Keys/OtpAddView.h"
#include "Views/Keys/OtpListView.h"
#include "Views/Keys/OtpPinView.h"
#include "Views/Keys/OtpSlotEditViews.h"
#include "Views/ScreenKit/SubPageRouter.h"

#include "Operations/MainViewModel.h"

namespace {

// Makes a new screen without a parent, so placing it is up to the router that asked for it. A page
// that is not an OTP sub-page gives null, meaning there is nothing to show.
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
    , m_router(SubPageRouter::filling(this))
{
    setObjectName(QStringLiteral("OtpView"));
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
    m_router->routeSelected(
        m_context.vm.selectedOtpNavItem.get(), [this](NavPage page) { return makeOtpScreen(m_context, page); });
}
