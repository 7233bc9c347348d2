/*
 * Shows the view model's credentials as tickable rows under a header with the count, Select All
 * and Delete, and sets up the confirmation of their deletion. The view model owns the list and the
 * selection; the widgets only mirror them, refreshed by showRows and updateHeader when the changed
 * signal names a property they depend on. A tick travels the other way: the row's callback reaches
 * RpListView::tick, which writes isChecked into rpList and then reports the item. Delete only
 * moves to the keySlotDelete page, where RpDeleteView supplies the action that deletes.
 */
#include "Views/Keys/RpListView.h"

#include "Views/Controls/CheckBox.h"
#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/ElidedLabel.h"
#include "Views/Controls/IconButton.h"
#include "Views/Controls/KeyedRowList.h"
#include "Views/Controls/ListPage.h"
#include "Views/ScreenKit/ScreenParts.h"
#include "Views/ScreenKit/Style.h"

#include "Core/Localizer.h"
#include "Operations/MainViewModel.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kHeaderPixelSize = 14;
constexpr int kDetailPixelSize = 11;
// Paired by index with the values array in RpItemView::show, so both must keep the same order and
// length.
constexpr LocaleKey kDetailLabels[3] = {LocaleKey::rpid, LocaleKey::rpidhash, LocaleKey::credentialid};

QString rowTitle(const RpItem& item)
{
    // Name "Shop" with user "ann" gives "Shop - ann"; without a user name the title is just
    // "Shop".
    return item.userName.isEmpty() ? item.name : item.name + QStringLiteral(" - ") + item.userName;
}

QFont detailFont()
{
    return ControlStyle::monospacedFont(kDetailPixelSize);
}

} // namespace

RpItemView::RpItemView(std::function<void(bool)> onTicked, QWidget* parent)
    : BorderedContainer(nullptr, parent)
    , m_tick(new CheckBox)
{
    setFixedHeight(kHeight);
    // A title wider than the row is given the row's width and ends in an ellipsis.
    m_tick->setElidesWhenNarrow();
    auto* column = new QVBoxLayout;
    column->setContentsMargins(1, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch();
    column->addWidget(m_tick, 0, Qt::AlignLeft);
    auto* details = new QVBoxLayout;
    details->setContentsMargins(24, 0, 8, 0);
    details->setSpacing(0);
    // The loop variable is a reference to the array's pointer, so this fills m_details itself.
    // show() uses every entry without a null check.
    for (ElidedLabel*& line : m_details) {
        line = new ElidedLabel;
        line->setFont(detailFont());
        details->addWidget(line);
    }
    column->addLayout(details);
    column->addStretch();
    // The cast is unchecked: it relies on the base class having installed a QVBoxLayout before
    // this constructor body runs.
    static_cast<QVBoxLayout*>(layout())->addLayout(column);
    // clicked is emitted for clicks but not for setChecked, so show() can update the box without
    // calling onTicked and writing the state back to the view model.
    connect(
        m_tick, &QAbstractButton::clicked, this, [onTicked = std::move(onTicked)](bool checked) { onTicked(checked); });
}

void RpItemView::show(const RpItem& item, const QLocale& labelLocale)
{
    if (m_tick->isChecked() != item.isChecked)
        m_tick->setChecked(item.isChecked);
    const QString title = rowTitle(item);
    // The text and the accessible name change together. updateGeometry then tells the layout that
    // the box's size hint may differ, as the box is aligned left at its own width.
    if (m_tick->text() != title) {
        m_tick->setText(title);
        m_tick->setAccessibleName(title);
        m_tick->updateGeometry();
    }
    const QString values[3] = {item.id, item.idHash, item.credentialId};
    // Set on every call, because a new locale changes the label in front of the colon even when
    // the item stays the same.
    for (int line = 0; line < 3; ++line)
        m_details[line]->setText(
            localizedString(kDetailLabels[line], labelLocale) + QStringLiteral(": ") + values[line]);
}

RpListView::RpListView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_page(new ListPage(context.text(LocaleKey::selectAll), kAreaHeight, RpItemView::kHeight, this))
    , m_count(makeLabel(QString(), kHeaderPixelSize, nullptr))
    , m_delete(new IconButton(IconButton::Title::key(rawValue(LocaleKey::delete_))))
{
    setObjectName(QStringLiteral("RpListView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_page);

    auto* heading = makeLabel(context.text(LocaleKey::relyingPartyUserName), kHeaderPixelSize, nullptr);
    // The heading, the count and the Delete button are created without a parent and rely on the
    // header's layout to give them one.
    m_page->header()->addWidget(heading);
    m_page->header()->addSpacing(16);
    m_page->header()->addWidget(m_count);
    m_page->header()->addStretch();
    m_page->header()->addWidget(m_delete);
    m_page->rows()->setEmptyText(context.text(LocaleKey::noRpRecord));

    MainViewModel& vm = m_context.vm;
    // Handlers here capture the view model by reference, so it must outlive this view. Listening
    // to clicked rather than toggled keeps updateHeader's setChecked from coming back as a user's
    // choice.
    connect(selectAll(), &QAbstractButton::clicked, this, [&vm](bool checked) { vm.setSelectAllRpItems(checked); });
    connect(m_delete, &QAbstractButton::clicked, this, [&vm] { vm.setCurPage(NavPage::keySlotDelete); });
    connect(&vm, &MainViewModel::changed, this, [this](Property property) {
        // A locale change redraws the rows because their detail labels are translated. A list
        // change needs both refreshes, since the header's enabled states depend on the list's
        // content too.
        if (property == Property::rpList || property == Property::currentLocale)
            showRows();
        if (property == Property::rpList || property == Property::loadingRpList || property == Property::rpListUnread
            || property == Property::credentialCountInfo || property == Property::selectAllRpItems)
            updateHeader();
    });
    // Filled once by hand, because the signal reports only later changes.
    showRows();
    updateHeader();
}

CheckBox* RpListView::selectAll() const
{
    return m_page->selectAll();
}

RpItemView* RpListView::row(const QString& credentialId) const
{
    return m_page->rows()->rowAs<RpItemView>(credentialId);
}

void RpListView::showRows()
{
    const QLocale labels = m_context.vm.currentLocale.get();
    // The callbacks give a row's key, make a row and fill it. The factory captures only the
    // credential id, not the item, because the list's items can be replaced while the row lives
    // on.
    reconcileRows<RpItemView>(
        *m_page->rows(), m_context.vm.rpList.get(), [](const RpItem& item) { return item.credentialId; },
        [this](const RpItem& item) {
            return new RpItemView([this, id = item.credentialId](bool checked) { tick(id, checked); });
        },
        [&labels](RpItemView& row, const RpItem& item) { row.show(item, labels); });
}

void RpListView::updateHeader()
{
    const MainViewModel& vm = m_context.vm;
    const bool empty = vm.rpList.get().empty();
    selectAll()->setEnabled(!empty);
    if (selectAll()->isChecked() != vm.selectAllRpItems())
        selectAll()->setChecked(vm.selectAllRpItems());
    m_count->setText(vm.credentialCountInfo.get());
    m_delete->setEnabled(!vm.isNoRpItemChecked());
    // A list the key did not answer is not said to be empty.
    m_page->rows()->setEmptyTextShown(empty && !vm.loadingRpList.get() && !vm.rpListUnread.get());
}

void RpListView::tick(const QString& credentialId, bool checked)
{
    MainViewModel& vm = m_context.vm;
    const auto& list = vm.rpList.get();
    // Addressed by identity: the row may have moved since it was made.
    const auto found
        = std::find_if(list.begin(), list.end(), [&](const RpItem& item) { return item.credentialId == credentialId; });
    // The credential can have left the list since the row was made; the tick is then dropped.
    if (found == list.end())
        return;
    // An index is kept instead of the iterator because changing the list can invalidate iterators,
    // while an index can be checked against the new size.
    const auto index = std::distance(list.begin(), found);
    vm.rpList.modify([&](std::vector<RpItem>& items) { items[static_cast<size_t>(index)].isChecked = checked; });
    // Whatever reacts to modify may already have changed the list, so the position is verified
    // again before the item is reported. With index 2 and a list now two items long, 2 < 2 fails
    // and nothing is reported.
    const auto& now = vm.rpList.get();
    if (static_cast<size_t>(index) < now.size() && now[static_cast<size_t>(index)].credentialId == credentialId)
        vm.rpItemCheckedChanged(now[static_cast<size_t>(index)]);
}

// The base class receives the behaviour as callbacks that capture the view model by reference, so
// it must outlive them. The deletion is handed to openTargetPageThen as a continuation, not called
// after it, which leaves to that function when it runs.
RpDeleteView::RpDeleteView(const UiContext& context, QWidget* parent)
    : DeleteConfirmView(
        context, Property::selectAllRpItems, [&vm = context.vm] { return vm.selectAllRpItems(); },
        {LocaleKey::thisWillRemoveAllKeysFromTheLumora, LocaleKey::thisWillRemoveTheKeyFromTheLumora}, 0,
        [&vm = context.vm] { openTargetPageThen(vm, [&vm] { vm.deleteRpCredentials(); }); }, parent)
{
    setObjectName(QStringLiteral("RpDeleteView"));
}
