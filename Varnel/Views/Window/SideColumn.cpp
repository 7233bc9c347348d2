/*
 * Holds at most one list and swaps it when the view model reports a change of side or main entry.
 * follow() reduces the model's state to a number and rebuilds only when that differs from the one
 * shown, so a list outlives changes that leave the number alone.
 */
#include "Views/Window/SideColumn.h"

#include "Views/Pages/DeviceListView.h"
#include "Views/Pages/PkiTokenListView.h"

#include "Operations/MainViewModel.h"

#include <QVBoxLayout>

SideColumn::SideColumn(const UiContext& context, int height, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
{
    setFixedSize(kWidth, height);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&m_context.vm, &MainViewModel::changed, this, [this](Property property) {
        if (property == Property::isFidoSelected || property == Property::selectedMainNavItem)
            follow();
    });
    follow();
}

void SideColumn::follow()
{
    const MainViewModel& vm = m_context.vm;
    // The device list goes first should both conditions hold.
    const int shown = vm.showFidoDeviceList() ? 1 : vm.showPkiTokenList() ? 2 : 0;
    if (shown == m_shown && (m_content || shown == 0))
        return;
    m_shown = shown;
    // The old list goes before the new one is made, so the two never share the layout; on the
    // first run this deletes null, which does nothing.
    delete m_content;
    m_content = nullptr;
    if (shown == 1)
        m_content = new DeviceListView(m_context, this);
    else if (shown == 2)
        m_content = new PkiTokenListView(m_context, this);
    if (m_content) {
        layout()->addWidget(m_content);
        m_content->show();
    }
}
