#include "Views/Keys/FingerprintView.h"

#include "Views/Keys/FpAddView.h"
#include "Views/Keys/FpEditView.h"
#include "Views/Keys/FpListView.h"
#include "Views/Keys/LumoraPinView.h"
#include "Views/Pages/SubPageRouter.h"

#include "Operations/MainViewModel.h"

#include <QVBoxLayout>

namespace {

constexpr int kNothing = -1;

bool hasFingerprintScreen(NavPage page)
{
    return page == NavPage::authLumoraPin || page == NavPage::fingerprintMain || page == NavPage::fingerprintAdd
        || page == NavPage::fingerprintEdit || page == NavPage::fingerprintDelete;
}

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
    , m_router(new SubPageRouter(this))
{
    setObjectName(QStringLiteral("FingerprintView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_router);
    connect(&m_context.vm, &MainViewModel::changed, this, [this](Property property) {
        if (property == Property::selectedFingerprintNavItem)
            route();
    });
    route();
}

QWidget* FingerprintView::screen() const
{
    return m_router->current();
}

void FingerprintView::route()
{
    const NavItemRef& item = m_context.vm.selectedFingerprintNavItem.get();
    const NavPage page = item ? item->page() : NavPage::home;
    // A page that has no screen here shows nothing.
    const bool known = item && hasFingerprintScreen(page);
    m_router->route(known ? static_cast<int>(page) : kNothing,
        [this, page, known]() -> QWidget* { return known ? makeFingerprintScreen(m_context, page) : nullptr; });
}
