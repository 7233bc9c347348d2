/*
 * Draws the connected keys as a scrolling column of clickable names and keeps it in step with the
 * view model. A click sets the selected key in the model; when the model announces a change,
 * refresh restyles, shows or hides the rows. Rows are matched to keys by id in m_rowById, so a key
 * that stays in the list keeps its widget. The layout holds the rows first and one stretch last.
 */
#include "Views/Pages/DeviceListView.h"
#include "Views/Controls/ControlStyle.h"

#include "Views/ScreenKit/Style.h"

#include "Operations/MainViewModel.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

DeviceItemView::DeviceItemView(QString deviceName, bool isSelected, std::function<void()> onClick, QWidget* parent)
    : ClickableRow(std::move(onClick), parent)
    , m_name(std::move(deviceName))
    , m_selected(isSelected)
{
    setFixedSize(kSize);
    setFont(ControlStyle::font(16, QFont::DemiBold));
    setAccessibleName(m_name);
}

void DeviceItemView::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

QString DeviceItemView::shownName() const
{
    return fontMetrics().elidedText(m_name, Qt::ElideRight, kNameWidth);
}

void DeviceItemView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_selected) {
        // The pill is centred in the row: (240 - 200) / 2 leaves 20 px on each side. A name cut to
        // 180 px then keeps at least 10 px of pill at either end.
        const QRectF pill((width() - kPillWidth) / 2.0, 0, kPillWidth, height());
        painter.setPen(Qt::NoPen);
        painter.setBrush(ControlStyle::colour(ColourAsset::selectedBackground));
        painter.drawRoundedRect(pill, 20, 20);
    }
    painter.setPen(m_selected ? ControlStyle::colour(ColourAsset::selectedForeground) : ControlStyle::primary());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, shownName());
}

DeviceListView::DeviceListView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* header = makeLabel(m_context.text(LocaleKey::devices), 24, this);
    setLabelColour(*header, ControlStyle::colour(ColourAsset::shadowBlue));
    header->setAlignment(Qt::AlignHCenter);
    layout->addWidget(header);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The holder grows to the viewport's height, so the stretch at its end takes the spare room
    // and a short list stays at the top.
    m_scroll->setWidgetResizable(true);
    // Scrolling moves by whole rows, so the list comes to rest with a row at the edge.
    m_scroll->verticalScrollBar()->setSingleStep(DeviceItemView::kSize.height());
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_rowsHolder = new QWidget;
    m_rows = new QVBoxLayout(m_rowsHolder);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    m_rows->addStretch();
    m_scroll->setWidget(m_rowsHolder);
    layout->addWidget(m_scroll, 1);

    connect(&m_context.vm, &MainViewModel::changed, this, [this](Property property) {
        if (property == Property::deviceList || property == Property::selectedDeviceItem
            || property == Property::selectedMainNavItem)
            refresh();
    });
    refresh();
}

DeviceItemView* DeviceListView::row(const QUuid& id) const
{
    const auto found = m_rowById.find(id);
    // isHidden is the row's own flag, so a row counts as shown even before its window is on
    // screen.
    return found == m_rowById.end() || found->second->isHidden() ? nullptr : found->second;
}

QList<DeviceItemView*> DeviceListView::shownRows() const
{
    QList<DeviceItemView*> shown;
    for (int i = 0; i < m_rows->count(); ++i) {
        if (auto* row = dynamic_cast<DeviceItemView*>(m_rows->itemAt(i)->widget()); row && !row->isHidden())
            shown << row;
    }
    return shown;
}

void DeviceListView::refresh()
{
    MainViewModel& vm = m_context.vm;
    const DeviceItemRef& selected = vm.selectedDeviceItem();
    const NavItemRef& mainItem = vm.selectedMainNavItem();
    const bool listAll = mainItem && mainItem->page() == NavPage::home;

    for (const auto& [id, row] : m_rowById)
        m_rows->removeWidget(row); // put back below in the list's order
    // Rows still wanted move from m_rowById to this map, so what is left in the old map after the
    // loop belongs to keys that are gone. With rows A and B and a new list B, C, the loop keeps B,
    // creates C and leaves A to be deleted.
    std::map<QUuid, DeviceItemView*> rows;
    int position = 0;
    for (const DeviceItemRef& item : vm.deviceList.get()) {
        const bool isWorkingKey = selected && *selected == *item;
        DeviceItemView* row = nullptr;
        if (auto kept = m_rowById.find(item->id); kept != m_rowById.end()) {
            row = kept->second;
            m_rowById.erase(kept);
        } else {
            // The row holds a weak pointer, so it does not keep a removed key's item alive; a
            // click after the item is gone does nothing.
            row = new DeviceItemView(item->deviceName, false, [&vm, weak = std::weak_ptr<DeviceItem>(item)] {
                if (DeviceItemRef clicked = weak.lock())
                    vm.setSelectedDeviceItem(clicked);
            });
        }
        // Inserting gives a new row the holder as its parent. It must come before setVisible,
        // which would open a parentless widget as a window of its own.
        m_rows->insertWidget(position++, row);
        row->setSelected(isWorkingKey);
        row->setVisible(isWorkingKey || listAll);
        rows.emplace(item->id, row);
    }
    for (const auto& [id, gone] : m_rowById)
        delete gone;
    m_rowById = std::move(rows);
}
