/*
 * Builds the PIN form that the view model's flags call for and ties each of its fields to one
 * published PIN. Control runs through the changed signal: a flag leads to rebuildIfNeeded, a PIN
 * to onPinChanged, and pinInputDone to the confirming button, so typed text reaches the button
 * only by way of the view model. Fields and buttons belong to the current form and are replaced
 * with it, so pointers to them must not be kept across a change of the flags.
 */
#include "Views/Keys/LumoraPinView.h"

#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/IconButton.h"
#include "Views/Controls/KeyboardOrder.h"
#include "Views/Controls/PasswordEditBox.h"
#include "Views/ScreenKit/ScreenParts.h"

#include "Operations/MainViewModel.h"

#include <QAbstractButton>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kButtonRowTopInset = 16;

// The view model's field behind a label.
Published<SecretBytes>& pinField(MainViewModel& vm, LocaleKey label)
{
    // Any label without a case of its own ends at authPin. A new field therefore needs a case
    // here, or its text would be written to the authentication PIN.
    switch (label) {
    case LocaleKey::currentPin:
        return vm.currentPin;
    case LocaleKey::newPin:
        return vm.newPin;
    case LocaleKey::confirmPin:
        return vm.confirmPin;
    default:
        return vm.authPin;
    }
}

// The PIN field announced under a property, or none.
Published<SecretBytes>* pinNamed(MainViewModel& vm, Property property)
{
    for (Published<SecretBytes>* pin : {&vm.currentPin, &vm.newPin, &vm.confirmPin, &vm.authPin}) {
        if (pin->id() == property)
            return pin;
    }
    // Null tells the changed handler that the property is no PIN, and it goes on to its remaining
    // checks.
    return nullptr;
}

} // namespace

LumoraPinView::LumoraPinView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_column(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("LumoraPinView"));
    // A plain child widget does not paint its palette's Window colour unless this is set.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ControlStyle::colour(ColourAsset::backgroundColor));
    setPalette(palette);
    m_column->setContentsMargins(0, 0, 0, 0);
    // The stretch stays last: each form is inserted at index 0, above it, and so keeps to the top
    // of the page.
    m_column->addStretch();

    connect(&m_context.vm, &MainViewModel::changed, this, [this](Property property) {
        if (property == Property::hasAuthPin || property == Property::forcePinChangeAuthen
            || property == Property::hasCurrentPin || property == Property::hasNewPin
            || property == Property::hasConfirmPin)
            rebuildIfNeeded();
        else if (property == Property::pinInputDone)
            updateConfirm();
        else if (Published<SecretBytes>* pin = pinNamed(m_context.vm, property))
            onPinChanged(*pin);
        else if (property == Property::selectedDeviceItem || property == Property::deviceList
            || property == Property::currentLocale)
            updateHints();
    });
    rebuildIfNeeded();
}

PasswordEditBox* LumoraPinView::field(LocaleKey label) const
{
    for (const Field& field : m_fields) {
        if (field.label == label)
            return field.box;
    }
    return nullptr;
}

// The labels come out in the order in which the fields are shown. With hasAuthPin set and no
// forced change there is just the one PIN; if a change is forced, hasAuthPin is passed over and
// the other three flags decide.
LumoraPinView::Form LumoraPinView::wantedForm(std::vector<LocaleKey>& labels) const
{
    const MainViewModel& vm = m_context.vm;
    labels.clear();
    if (vm.hasAuthPin.get() && !vm.forcePinChangeAuthen.get()) {
        labels.push_back(LocaleKey::enterThePinForYourLumora);
        return Form::authenticate;
    }
    if (vm.hasCurrentPin.get())
        labels.push_back(LocaleKey::currentPin);
    if (vm.hasNewPin.get())
        labels.push_back(LocaleKey::newPin);
    if (vm.hasConfirmPin.get())
        labels.push_back(LocaleKey::confirmPin);
    return Form::setOrChange;
}

void LumoraPinView::rebuildIfNeeded()
{
    std::vector<LocaleKey> labels;
    const Form form = wantedForm(labels);
    // An unchanged form is kept, and with it the focus and the typed text. The labels are compared
    // too, because setOrChange covers several forms: new and confirm alone differ from current,
    // new and confirm.
    if (m_formWidget && form == m_form && labels == m_labels)
        return;
    if (m_formWidget) {
        // Out of the window at once, so that its shortcuts no longer compete with the new form's;
        // deleted later, as the change may come from inside one of its widgets' signals.
        m_formWidget->hide();
        m_formWidget->setParent(nullptr);
        m_formWidget->deleteLater();
    }
    // These entries point into the form just discarded, so they go before anything can look a
    // field up.
    m_fields.clear();
    m_form = form;
    m_labels = labels;

    MainViewModel& vm = m_context.vm;
    m_formWidget = new QWidget(this);
    auto* column = new QVBoxLayout(m_formWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ControlStyle::kDefaultSpacing);
    for (LocaleKey label : labels) {
        const SecretFieldBlock block = makeSecretFieldBlock(m_context, label, m_formWidget);
        // The lambdas below refer to the view model's own field, not to a variable of this loop,
        // so they stay valid after it ends.
        Published<SecretBytes>& property = pinField(vm, label);
        bindSecretField(
            block.field, vm, property.id(), [&property] { return property.get().copy(); },
            [&property](SecretBytes typed) { property.set(std::move(typed)); });
        column->addWidget(block.widget);
        m_fields.push_back({label, block.field, block.hint});
    }
    const ButtonRow buttons = makeButtonRow(
        form == Form::authenticate ? LocaleKey::unlock : LocaleKey::save, kButtonRowTopInset, m_formWidget);
    column->addWidget(buttons.widget);
    m_cancel = buttons.cancel;
    m_confirm = buttons.confirm;
    connect(m_cancel, &QAbstractButton::clicked, this, [&vm] { returnToLastPage(vm); });
    connect(m_confirm, &QAbstractButton::clicked, this, [&vm] { vm.submitPin(); });
    m_column->insertWidget(0, m_formWidget);
    m_formWidget->show(); // now, not on a later turn of the event loop
    // When the constructor builds the first form the page is not visible yet, and this is skipped.
    if (isVisible())
        arrangeKeyboard(m_formWidget);
    updateHints();
    // Whatever the last PIN page left: the fields are empty now.
    vm.updatePinInputDone();
    // Set directly, since the new button needs its state even if pinInputDone kept its value.
    updateConfirm();
}

// Works on a copy, so the published PIN changes only through set. Typing "12 34" writes back
// "1234"; that write is announced and leads here again, and as no space is left the second pass
// updates the completeness. The recursion ends because removeSpaces returns false when there is
// nothing to remove.
void LumoraPinView::onPinChanged(Published<SecretBytes>& pin)
{
    MainViewModel& vm = m_context.vm;
    SecretBytes value = pin.get().copy();
    if (MainViewModel::removeSpaces(value)) {
        pin.set(std::move(value)); // announced again, and then complete
        return;
    }
    vm.updatePinInputDone();
}

// The same text goes to each field. It is fetched again when the device or the language changes.
void LumoraPinView::updateHints()
{
    const QString hint = m_context.vm.fidoPinLengthText();
    for (const Field& field : m_fields)
        field.hint->setText(hint);
}

void LumoraPinView::updateConfirm()
{
    // There is no button until the first form has been built.
    if (m_confirm)
        m_confirm->setEnabled(m_context.vm.pinInputDone.get());
}
