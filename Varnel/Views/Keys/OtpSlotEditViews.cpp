/*
 * Holds the rename page and the delete page for OTP slots. In the rename page an edit is cut to
 * length and stored in the view model's otpName, whose announcement brings it back through
 * showName() to the field, the hint and Save. The delete page leaves its layout to
 * DeleteConfirmView, giving it the texts and the action, and adds the rule for when confirming is
 * possible.
 */
#include "Views/Keys/OtpSlotEditViews.h"

#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/EditBox.h"
#include "Views/Controls/IconButton.h"
#include "Views/ScreenKit/ScreenParts.h"

#include "Operations/MainViewModel.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kDeleteButtonRowTopInset = 16;

} // namespace

OtpEditView::OtpEditView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("OtpEditView"));
    MainViewModel& vm = m_context.vm;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ControlStyle::kDefaultSpacing);
    const TextFieldBlock block = makeTextFieldBlock(m_context, LocaleKey::renameSlot, this);
    m_name = block.field;
    m_hint = block.hint;
    column->addWidget(block.widget);
    const ButtonRow buttons = makeButtonRow(LocaleKey::save, 0, this);
    m_cancel = buttons.cancel;
    m_save = buttons.confirm;
    column->addWidget(buttons.widget);
    column->addStretch();

    // The name arrives by value so that limitOtpName() can shorten it in place before it is
    // stored. The property therefore receives the cut name, not the raw input.
    connect(m_name, &EditBox::textEdited, this, [&vm](QString name) {
        MainViewModel::limitOtpName(name);
        vm.otpName.set(name);
    });
    connect(m_cancel, &QAbstractButton::clicked, this, [&vm] { returnToLastPage(vm); });
    connect(m_save, &QAbstractButton::clicked, this, [&vm] { vm.renameOtpSlot(); });
    connect(&vm, &MainViewModel::changed, this, [this](Property property) {
        // The length hint is a text as well, so a change of language needs the same update as a
        // new name.
        if (property == Property::otpName || property == Property::currentLocale)
            showName();
    });
    // Fills the field with the name already in otpName, which a click on a list row puts there.
    showName();
}

void OtpEditView::showName()
{
    const QString& name = m_context.vm.otpName.get();
    m_name->setText(name);
    m_hint->setText(m_context.vm.otpNameLengthText());
    // Blanks are a name too.
    m_save->setEnabled(!name.isEmpty());
}

// The callbacks bind to the view model itself, not to the context parameter, so they stay valid
// after the constructor returns.
OtpDeleteView::OtpDeleteView(const UiContext& context, QWidget* parent)
    : DeleteConfirmView(
        context, Property::selectAllOtpItems, [&vm = context.vm] { return vm.selectAllOtpItems(); },
        {LocaleKey::thisWillRemoveAllOtpSlotsFromTheLumora, LocaleKey::thisWillRemoveTheOtpSlotFromTheLumora},
        kDeleteButtonRowTopInset, [&vm = context.vm] { vm.deleteOtpSlots(); }, parent)
{
    setObjectName(QStringLiteral("OtpDeleteView"));
    MainViewModel& vm = context.vm;
    // The ticked slots go, not the selected row: nothing ticked, nothing to delete.
    const auto refresh = [this, &vm] {
        const auto& list = vm.otpList();
        confirmButton()->setEnabled(
            std::any_of(list.begin(), list.end(), [](const OtpItemRef& item) { return item->isChecked; }));
    };
    connect(&vm, &MainViewModel::changed, this, [refresh](Property property) {
        // Either property can come with changed ticks, so both recompute the button. An empty list
        // gives false and disables it.
        if (property == Property::otpList || property == Property::selectAllOtpItems)
            refresh();
    });
    refresh();
}
