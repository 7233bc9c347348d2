/*
 * Fills a scrolling column with a row for each token in the view model's list and keeps it in step
 * with the model. Changes to the list, the selection or the main page, and a token's own label
 * signal, lead to refresh, which reuses rows through m_rowByToken. A click goes the other way: it
 * sets the model's selected token and touches no row itself.
 */
#include "Views/Pages/PkiTokenListView.h"

#include "Views/Controls/ControlStyle.h"
#include "Views/Pages/DeviceListView.h"
#include "Views/ScreenKit/Style.h"

#include "Operations/MainViewModel.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

PkiTokenListView::PkiTokenListView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("PkiTokenListView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel* header = makeLabel(m_context.text(LocaleKey::devices), 24, this);
    setLabelColour(*header, ControlStyle::colour(ColourAsset::shadowBlue));
    header->setAlignment(Qt::AlignHCenter);
    layout->addWidget(header);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->verticalScrollBar()->setSingleStep(DeviceItemView::kSize.height());
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* holder = new QWidget;
    m_rows = new QVBoxLayout(holder);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    // The stretch stays the last item, so a short list sits at the top instead of spreading over
    // the height.
    m_rows->addStretch();
    scroll->setWidget(holder);
    layout->addWidget(scroll, 1);

    connect(&m_context.vm, &MainViewModel::changed, this, [this](Property property) {
        if (property == Property::pkiList || property == Property::selectedPkiItem
            || property == Property::selectedMainNavItem)
            refresh();
    });
    // The signal reports later changes only, so the first fill is made here.
    refresh();
}

QString PkiTokenListView::rowLabel(const PkiItem& token, const QLocale& locale)
{
    const QString label = token.displayLabel();
    return label == rawValue(LocaleKey::blankToken) ? localizedString(LocaleKey::blankToken, locale) : label;
}

QList<DeviceItemView*> PkiTokenListView::shownRows() const
{
    QList<DeviceItemView*> shown;
    for (int i = 0; i < m_rows->count(); ++i) {
        // The stretch has no widget, so the cast gives null for it. isHidden reads the row's own
        // flag, so the answer also holds before the window is on screen.
        if (auto* row = dynamic_cast<DeviceItemView*>(m_rows->itemAt(i)->widget()); row && !row->isHidden())
            shown << row;
    }
    return shown;
}

void PkiTokenListView::refresh()
{
    MainViewModel& vm = m_context.vm;
    const std::shared_ptr<PkiItem>& selected = vm.selectedPkiItem();
    const NavItemRef& mainItem = vm.selectedMainNavItem();
    // Without a main page item this is false, and only the selected token's row shows.
    const bool listAll = mainItem && mainItem->page() == NavPage::home;

    for (const auto& [token, row] : m_rowByToken)
        m_rows->removeWidget(row); // put back below in the list's order
    std::map<const PkiItem*, DeviceItemView*> rows;
    int position = 0;
    for (const std::shared_ptr<PkiItem>& token : vm.pkiList.get()) {
        const QString label = rowLabel(*token, m_context.locale);
        DeviceItemView* row = nullptr;
        const bool isNew = !m_rowByToken.contains(token.get());
        // A row is kept only under an unchanged label. When a label goes from "A" to "B", the old
        // row stays in m_rowByToken, a new one is made, and the loop at the end deletes the old
        // one.
        if (auto kept = m_rowByToken.find(token.get());
            kept != m_rowByToken.end() && kept->second->deviceName() == label) {
            row = kept->second;
            m_rowByToken.erase(kept);
        } else {
            // The weak pointer keeps the row from holding its token alive; a click after the token
            // has gone does nothing.
            row = new DeviceItemView(label, false, [&vm, weak = std::weak_ptr<PkiItem>(token)] {
                if (std::shared_ptr<PkiItem> tapped = weak.lock())
                    vm.setSelectedPkiItem(tapped);
            });
            // Connected once per token: a row rebuilt for a new label must not add a second
            // connection, or each change would refresh twice.
            if (isNew)
                connect(token.get(), &PkiItem::lblChanged, this, [this] { refresh(); });
        }
        const bool isSelected = selected == token;
        // All rows were taken out above, so positions 0, 1, 2 and on fill up ahead of the stretch.
        m_rows->insertWidget(position++, row);
        row->setSelected(isSelected);
        row->setVisible(isSelected || listAll);
        rows.emplace(token.get(), row);
    }
    for (const auto& [token, gone] : m_rowByToken)
        delete gone;
    m_rowByToken = std::move(rows);
}
