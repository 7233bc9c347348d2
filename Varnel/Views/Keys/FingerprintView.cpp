/*
 * Shows the screen that belongs to the selected fingerprint sub-page. The view listens to the view
 * model and, when the selection changes, passes it to the router together with a factory that
 * builds the matching screen.
 */
#include "Views/Keys/FingerprintView.h"

#include "Views/Keys/FpAddView.h"
#include "Views/Keys/FpEditView.h"
#include "Views/Keys/FpListView.h"
#include "Views/Keys/LumoraPinView.h"
#include "Views/ScreenKit/SubPageRouter.h"

#include "Operations/MainViewModel.h"

namespace {

// Screens are created without a parent here. A page outside the fingerprint group gives a null
// pointer, so a new sub-page needs its own case.
QWidget* makeFingerprintScreen(const UiContext& context, NavPage page)
{
    switch (page) {
    case NavPage::authLumoraPin:
        return new LumoraPinView(context);
    case NavPage::fingerprintMain:
        return new FpListView(context);
    case NavPage::fingerprintAdd:
        return new FpAddView(context);
    case NavPage::fingerprintEdit:
        return new FpEditView(context);
    case NavPage::fingerprintDelete:
        return new FpDeleteView(context);
    default:
        return nullptr;
    }
}

} // namespace

FingerprintView::FingerprintView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_router(SubPageRouter::filling(this))
{
    setObjectName(QStringLiteral("FingerprintView"));
    connect(&m_context.vm, &MainViewModel::changed, this, [this](Property property) {
        if (property == Property::selectedFingerprintNavItem)
            route();
    });
    // Covers a selection made before this view existed, for which no change signal will come.
    route();
}

QWidget* FingerprintView::screen() const
{
    return m_router->current();
}

void FingerprintView::route()
{
    m_router->routeSelected(m_context.vm.selectedFingerprintNavItem.get(),
        [this](NavPage page) { return makeFingerprintScreen(m_context, page); });
}
