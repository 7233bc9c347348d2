#include "Views/Keys/OtpSlotEditViews.h"

#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/EditBox.h"
#include "Views/Controls/IconButton.h"
#include "Views/Keys/ScreenParts.h"
#include "Views/Window/Style.h"

#include "Operations/MainViewModel.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kTitlePixelSize = 18;
constexpr int kTitleLeadingInset = 4;
constexpr int kTitleBottomInset = 6;
constexpr int kFieldTopInset = 2;
constexpr int kFieldLeadingInset = 6;
constexpr int kFieldBottomInset = 4;
constexpr int kWarningPixelSize = 22;
constexpr int kDeleteButtonRowTopInset = 16;

QVBoxLayout* columnOf(QWidget* widget)
{
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ControlStyle::kDefaultSpacing);
    return column;
}

} // namespace

OtpEditView::OtpEditView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("OtpEditView"));
    MainViewModel& vm = m_context.vm;
    QVBoxLayout* column = columnOf(this);
    addTitle(*column, m_context.text(LocaleKey::renameSlot), kTitlePixelSize, kTitleLeadingInset, kTitleBottomInset, this);
    m_name = new EditBox(QString(), {}, this);
    auto* field = new QVBoxLayout;
    field->setContentsMargins(kFieldLeadingInset, kFieldTopInset, 0, kFieldBottomInset);
    field->addWidget(m_name);
    column->addLayout(field);
    m_hint = addHintRow(*column, vm.otpNameLengthText(), this);
    const ConfirmButtons buttons = makeConfirmButtons(vm, QStringLiteral("Save"), 0, this);
    m_cancel = buttons.cancel;
    m_save = buttons.confirm;
    column->addLayout(buttons.row);
    column->insertStretch(0);
    column->addStretch();

    connect(m_name, &EditBox::textEdited, this, [&vm](QString name) {
        MainViewModel::limitOtpName(name);
        vm.otpName.set(name);
    });
    connect(m_save, &QAbstractButton::clicked, this,
        [&vm] { vm.post(ViewModelOperation::renameOtpSlot, [&vm] { vm.renameOtpSlot(); }); });
    connect(&vm, &MainViewModel::changed, this, [this](const QByteArray& name) {
        if (name == "otpName" || name == "currentLocale")
            showName();
    });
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

OtpDeleteView::OtpDeleteView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("OtpDeleteView"));
    MainViewModel& vm = m_context.vm;
    QVBoxLayout* column = columnOf(this);
    m_warning = makeLabel(QString(), kWarningPixelSize, this);
    column->addWidget(m_warning);
    const ConfirmButtons buttons = makeConfirmButtons(vm, QStringLiteral("Save"), kDeleteButtonRowTopInset, this);
    m_cancel = buttons.cancel;
    m_save = buttons.confirm;
    column->addLayout(buttons.row);
    column->insertStretch(0);
    column->addStretch();

    connect(m_save, &QAbstractButton::clicked, this,
        [&vm] { vm.post(ViewModelOperation::deleteOtpSlots, [&vm] { vm.deleteOtpSlots(); }); });
    connect(&vm, &MainViewModel::changed, this, [this](const QByteArray& name) {
        if (name == "selectAllOtpItems" || name == "otpList")
            refresh();
    });
    refresh();
}

void OtpDeleteView::refresh()
{
    MainViewModel& vm = m_context.vm;
    m_warning->setText(m_context.text(vm.selectAllOtpItems() ? LocaleKey::thisWillRemoveAllOtpSlotsFromTheLumora
                                                              : LocaleKey::thisWillRemoveTheOtpSlotFromTheLumora));
    const auto& list = vm.otpList();
    // The ticked slots go, not the selected row.
    m_save->setEnabled(std::any_of(list.begin(), list.end(), [](const OtpItemRef& item) { return item->isChecked; }));
}
