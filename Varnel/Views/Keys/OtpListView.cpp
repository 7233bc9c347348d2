/*
 * Shows the OTP slots as rows and keeps them in step with the view model through one changed
 * handler, which picks an update to suit the announced property. A countdown tick goes straight to
 * the rows, a new list or tick state runs showList(), and a load flag or a name runs just
 * showHeader() or showSelection(). User actions go the other way: clicks write the selection, the
 * select-all state or the current page to the view model. Rows are keyed by item id, while the
 * selection is matched by slot number.
 */
#include "Views/Keys/OtpListView.h"

#include "Views/Controls/CheckBox.h"
#include "Views/Controls/IconButton.h"
#include "Views/Controls/KeyedRowList.h"
#include "Views/Controls/ListPage.h"
#include "Views/Keys/OtpItemView.h"
#include "Views/ScreenKit/Style.h"

#include "Operations/MainViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kCountPixelSize = 14;

// Reconciling, click lookup and the selection border share this form of the id. A second format in
// one of them would leave its keys matching no row.
QString keyOf(const OtpItemRef& item)
{
    return item->id.toString(QUuid::WithoutBraces);
}

IconButton* headerButton(LocaleKey title, QWidget* parent)
{
    return new IconButton(IconButton::Title::key(rawValue(title)), IconButton::Shortcut::none, {}, {}, parent);
}

} // namespace

OtpListView::OtpListView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_page(new ListPage(context.text(LocaleKey::selectAll), kAreaHeight, OtpItemView::kHeight, this))
{
    setObjectName(QStringLiteral("OtpListView"));
    MainViewModel& vm = m_context.vm;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_page);

    QHBoxLayout* header = m_page->header();
    m_count = makeLabel(QString(), kCountPixelSize, this);
    header->addWidget(m_count);
    header->addStretch();
    m_add = headerButton(LocaleKey::add, this);
    m_edit = headerButton(LocaleKey::edit, this);
    m_delete = headerButton(LocaleKey::delete_, this);
    for (IconButton* button : {m_add, m_edit, m_delete})
        header->addWidget(button);
    connect(m_add, &QAbstractButton::clicked, this, [&vm] { vm.setCurPage(NavPage::otpAdd); });
    connect(m_edit, &QAbstractButton::clicked, this, [&vm] { vm.setCurPage(NavPage::otpEdit); });
    connect(m_delete, &QAbstractButton::clicked, this, [&vm] { vm.setCurPage(NavPage::otpDelete); });
    // showHeader() also sets this box from the view model, and that emits toggled as well. The
    // comparison stops the echo: if the view model turns true, setChecked(true) emits true, both
    // sides are equal and nothing is written back.
    connect(m_page->selectAll(), &QAbstractButton::toggled, this, [&vm](bool checked) {
        if (checked != vm.selectAllOtpItems())
            vm.setSelectAllOtpItems(checked);
    });

    KeyedRowList* list = m_page->rows();
    list->setEmptyText(m_context.text(LocaleKey::noOtpRecord));
    // A click on a row selects it and takes its name; a click below the rows clears both.
    list->onRowClicked = [this, &vm](const KeyedRowList::Key& key) {
        const auto& items = vm.otpList();
        // The list hands back a key, so the item is looked up in the current list. A key that is
        // no longer there leaves the selection and the name as they were.
        const auto found
            = std::find_if(items.begin(), items.end(), [&](const OtpItemRef& item) { return keyOf(item) == key; });
        if (found == items.end())
            return;
        // The item is stored before the name, because the name's announcement leads to
        // showSelection(), which reads selectedOtpItem. In the other order the border would be
        // worked out from the previous item.
        vm.selectedOtpItem = *found;
        // A slot without a setting has no name to offer, so the name becomes empty.
        vm.otpName.set((*found)->setting ? (*found)->setting->name : QString());
    };
    list->onEmptyAreaClicked = [&vm] {
        vm.selectedOtpItem = nullptr;
        vm.otpName.set(QString());
    };

    connect(&vm, &MainViewModel::changed, this, [this, &vm](Property property) {
        if (property == Property::otpCounter) {
            // The counter is read once and handed to the existing rows. No reconciling takes
            // place, so a tick neither creates nor removes a row.
            const uint64_t counter = vm.otpCounter();
            m_page->rows()->forEachRow<OtpItemView>(
                [counter](OtpItemView& row, const auto&) { row.setCounter(counter); });
        } else if (property == Property::otpList || property == Property::selectAllOtpItems) {
            showList();
        } else if (property == Property::loadingOtpList) {
            showHeader();
        } else if (property == Property::otpName) {
            // The selection is not announced itself: the name written with it is.
            showSelection();
        } else if (property == Property::currentLocale) {
            m_page->rows()->forEachRow<OtpItemView>([](OtpItemView& row, const auto&) { row.relabel(); });
        }
    });
    showList();
}

std::vector<OtpItemView*> OtpListView::rows() const
{
    std::vector<OtpItemView*> shown;
    m_page->rows()->forEachRow<OtpItemView>([&](OtpItemView& row, const auto&) { shown.push_back(&row); });
    return shown;
}

bool OtpListView::isSelected(const OtpItemView& row) const
{
    // Asks the list which key it draws as selected instead of comparing with the view model, so
    // the answer is what is on screen.
    return m_page->rows()->drawsSelection(keyOf(row.item()));
}

CheckBox* OtpListView::selectAllBox() const
{
    return m_page->selectAll();
}

QLabel* OtpListView::emptyText() const
{
    return m_page->rows()->emptyLabel();
}

KeyedRowList* OtpListView::listArea() const
{
    return m_page->rows();
}

void OtpListView::showList()
{
    // An item with a new id gets a row from the first lambda, and a row whose id is still listed
    // is refreshed by the second.
    reconcileRows<OtpItemView>(
        *m_page->rows(), m_context.vm.otpList(), keyOf,
        [this](const OtpItemRef& item) { return new OtpItemView(m_context, item); },
        [](OtpItemView& row, const OtpItemRef&) { row.refresh(); });
    // Header and selection are derived from the same list, so they follow once the rows match it.
    showHeader();
    showSelection();
}

void OtpListView::showHeader()
{
    MainViewModel& vm = m_context.vm;
    const auto& items = vm.otpList();
    m_count->setText(vm.otpSlotCountText());
    // An empty list counts as having no records only when no load is running. Otherwise the text
    // would show while the slots are still being read.
    m_page->rows()->setEmptyTextShown(items.empty() && !vm.loadingOtpList.get());
    m_page->selectAll()->setEnabled(!items.empty());
    m_page->selectAll()->setChecked(vm.selectAllOtpItems());
    // With otpMaxSlots at 2, one item leaves Add enabled and two disable it.
    m_add->setEnabled(static_cast<int>(items.size()) < vm.otpMaxSlots);
    // Delete goes by the ticks, not by the selected row. An empty list has no tick, so the button
    // is off there too.
    m_delete->setEnabled(
        std::any_of(items.begin(), items.end(), [](const OtpItemRef& item) { return item->isChecked; }));
}

void OtpListView::showSelection()
{
    const OtpItemRef& selected = m_context.vm.selectedOtpItem;
    // The border follows the slot number, whichever item holds it now.
    std::optional<KeyedRowList::Key> key;
    // If the selected item had slot 1 and a reload put an item with another id there, the key
    // becomes the new item's id and the border stays on slot 1. With no selection or no match the
    // key stays empty and no row is marked.
    for (const OtpItemRef& item : m_context.vm.otpList()) {
        if (selected && item->slot == selected->slot)
            key = keyOf(item);
    }
    m_page->rows()->setSelectedKey(key);
    m_edit->setEnabled(selected != nullptr);
}
