/*
 * Keeps a page of rows and its header in step with the view model's fingerprints. A user's action
 * is written to the view model first, and the widgets are then redrawn from it, so the view keeps
 * no list of its own. Changes made elsewhere come in through the view model's changed signal,
 * which redraws just the parts a property touches. Ticks sit in the items and decide whether
 * Delete is enabled; the selection is one reference in the view model and decides the same for
 * Edit.
 */
#include "Views/Keys/FpListView.h"

#include "Views/Controls/CheckBox.h"
#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/IconButton.h"
#include "Views/Controls/IconImage.h"
#include "Views/Controls/KeyedRowList.h"
#include "Views/Controls/ListPage.h"
#include "Views/ScreenKit/PkiScreenParts.h"
#include "Views/ScreenKit/Style.h"

#include "Operations/MainViewModel.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kHeaderPixelSize = 14;
constexpr int kNamePixelSize = 20;
constexpr int kIconSize = 24;

IconButton* headerButton(LocaleKey title)
{
    return new IconButton(IconButton::Title::key(rawValue(title)));
}

} // namespace

FpItemView::FpItemView(std::function<void(bool)> onTicked, QWidget* parent)
    : BorderedContainer(nullptr, parent)
    , m_tick(new CheckBox)
    , m_name(plainLabel(QString(), kNamePixelSize)) // a name from the key, shown as typed
{
    // The list page is given this same constant as its row height, so a row has to keep to it.
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(1, 0, 1, 0);
    row->setSpacing(ControlStyle::kDefaultSpacing);
    row->addWidget(m_tick);
    row->addSpacing(4);
    row->addWidget(new IconImage(QStringLiteral("touchid"), kIconSize, kIconSize, ControlStyle::primary()));
    row->addWidget(m_name);
    row->addStretch();
    // The cast is unchecked: it relies on the base class having installed a QVBoxLayout even
    // though it was given no content.
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
    // Qt emits clicked for a user's action but not for setChecked, so show() can set the tick
    // without calling onTicked.
    connect(
        m_tick, &QAbstractButton::clicked, this, [onTicked = std::move(onTicked)](bool checked) { onTicked(checked); });
}

void FpItemView::show(const FpItem& item)
{
    if (m_tick->isChecked() != item.isChecked)
        m_tick->setChecked(item.isChecked);
    m_name->setText(item.templateFriendlyName);
}

FpListView::FpListView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_page(new ListPage(context.text(LocaleKey::selectAll), kAreaHeight, FpItemView::kHeight, this))
    , m_count(makeLabel(QString(), kHeaderPixelSize, nullptr))
    , m_add(headerButton(LocaleKey::add))
    , m_edit(headerButton(LocaleKey::edit))
    , m_delete(headerButton(LocaleKey::delete_))
{
    setObjectName(QStringLiteral("FpListView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_page);
    m_page->header()->addWidget(m_count);
    m_page->header()->addStretch();
    for (IconButton* button : {m_add, m_edit, m_delete})
        m_page->header()->addWidget(button);
    KeyedRowList* rows = m_page->rows();
    rows->setEmptyText(context.text(LocaleKey::noFingerprintRecord));
    // The key is turned into an item at the moment of the click. A key that is no longer in the
    // list gives null, which clears the selection.
    rows->onRowClicked = [this](const QString& key) { select(itemOf(key)); };
    rows->onEmptyAreaClicked = [this] { select(nullptr); };

    MainViewModel& vm = m_context.vm;
    // The rows and the header are redrawn here directly, so the result of the click does not
    // depend on which properties the view model announces.
    connect(selectAll(), &QAbstractButton::clicked, this, [this, &vm](bool checked) {
        vm.setSelectAllFpItems(checked);
        showRows();
        updateHeader();
    });
    connect(m_add, &QAbstractButton::clicked, this, [&vm] { vm.setCurPage(NavPage::fingerprintAdd); });
    connect(m_edit, &QAbstractButton::clicked, this, [&vm] { vm.setCurPage(NavPage::fingerprintEdit); });
    connect(m_delete, &QAbstractButton::clicked, this, [&vm] { vm.setCurPage(NavPage::fingerprintDelete); });
    connect(&vm, &MainViewModel::changed, this, [this](Property property) {
        // Ticks live in the shared items: Select All changes them without a write of the list.
        if (property == Property::fpList || property == Property::selectAllFpItems)
            showRows();
        // The selection is not published; the name copied from it is, after every selection write.
        if (property == Property::templateFriendlyName)
            showSelection();
        if (property == Property::fpList || property == Property::selectAllFpItems
            || property == Property::loadingFpList || property == Property::fingerprintCountInfo
            || property == Property::templateFriendlyName)
            updateHeader();
    });
    // The signal reports later changes only, so the state that already exists is drawn once here.
    showRows();
    showSelection();
    updateHeader();
}

CheckBox* FpListView::selectAll() const
{
    return m_page->selectAll();
}

// The key has to be the same for the same fingerprint across reads of the list, because rows,
// selection and tick handlers all find their item by it. Names would not do: two fingerprints may
// share one.
QString FpListView::keyOf(const FpItem& item)
{
    return QString::fromStdString(hexString(item.templateId));
}

FpItemView* FpListView::row(const FpItem& item) const
{
    return m_page->rows()->rowAs<FpItemView>(keyOf(item));
}

// Searches the current list from the front and returns the first match, or null when the
// fingerprint has gone.
FpItemRef FpListView::itemOf(const QString& key) const
{
    const auto& list = m_context.vm.fpList();
    const auto found
        = std::find_if(list.begin(), list.end(), [&](const FpItemRef& item) { return keyOf(*item) == key; });
    return found == list.end() ? nullptr : *found;
}

// Hands reconcileRows the list with three functions: one gives an item's key, one builds a row for
// it, and one fills a row from its item. The selection is set again afterwards, since the rows may
// have changed under it.
void FpListView::showRows()
{
    reconcileRows<FpItemView>(
        *m_page->rows(), m_context.vm.fpList(), [](const FpItemRef& item) { return keyOf(*item); },
        [this](const FpItemRef& item) {
            // The row captures the key and not the item. The list may be replaced while the row
            // stays, and a captured item would then take ticks that the current list never sees.
            return new FpItemView([this, key = keyOf(*item)](bool checked) {
                if (FpItemRef ticked = itemOf(key)) {
                    // The tick is stored before the view model is told, so that whatever it
                    // derives from the items already counts this one.
                    ticked->isChecked = checked;
                    m_context.vm.fpItemCheckedChanged(ticked);
                    showRows();
                    updateHeader();
                }
            });
        },
        [](FpItemView& row, const FpItemRef& item) { row.show(*item); });
    showSelection();
}

void FpListView::showSelection()
{
    const FpItemRef& selected = m_context.vm.selectedFpItem;
    // No selected item gives an empty optional, which leaves no row marked.
    m_page->rows()->setSelectedKey(selected ? std::optional(keyOf(*selected)) : std::nullopt);
}

// Takes null to clear the selection. The selection is written before the name is refreshed,
// because the name is copied from it; in the other order the edit page would get the previous
// fingerprint's name.
void FpListView::select(const FpItemRef& item)
{
    MainViewModel& vm = m_context.vm;
    vm.selectedFpItem = item;
    vm.refreshTemplateFriendlyName();
    showSelection();
    updateHeader();
}

void FpListView::updateHeader()
{
    const MainViewModel& vm = m_context.vm;
    const auto& list = vm.fpList();
    selectAll()->setEnabled(!list.empty());
    if (selectAll()->isChecked() != vm.selectAllFpItems())
        selectAll()->setChecked(vm.selectAllFpItems());
    m_count->setText(vm.fingerprintCountInfo.get());
    // The comparison is strict: with a maximum of 5, four fingerprints leave Add enabled and five
    // disable it. A maximum of 0 keeps it disabled.
    m_add->setEnabled(static_cast<uint64_t>(list.size()) < vm.maxPossibleFingerprintsCount.load());
    m_edit->setEnabled(vm.selectedFpItem != nullptr);
    m_delete->setEnabled(std::any_of(list.begin(), list.end(), [](const FpItemRef& item) { return item->isChecked; }));
    // While the list is loading, an empty list does not yet mean that the key has no fingerprints,
    // so the text waits until loading is over.
    m_page->rows()->setEmptyTextShown(list.empty() && !vm.loadingFpList());
}
