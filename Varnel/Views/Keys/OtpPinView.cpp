/*
 * Builds the PIN form for two tasks from tables of inputs: unlocking with one PIN, or changing it
 * with three. The view model's otpPinAuthen is read once in the constructor and decides both the
 * table and the confirming button's title, so a later change of the flag does not alter a form
 * already built. Typed PINs go to the view model's setters, and its announcements lead back to
 * refreshConfirm().
 */
#include "Views/Keys/OtpPinView.h"

#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/IconButton.h"
#include "Views/Controls/PasswordEditBox.h"
#include "Views/ScreenKit/ScreenParts.h"

#include "Core/Localizer.h"
#include "Operations/MainViewModel.h"

#include <QLabel>
#include <QVBoxLayout>

#include <span>

namespace {

constexpr int kButtonRowTopInset = 16;
// These two bounds only fill the hint text. Whether the form can be submitted is decided by the
// view model's otpPinInputDone, so changing them here changes no check.
const QString kMinimumLength = QStringLiteral("2");
const QString kMaximumLength = QStringLiteral("16");

// One OTP PIN input: its title, the view model's property and its accessors.
struct PinInput {
    LocaleKey title;
    Property property;
    // Member pointers let one loop bind fields that differ only in their accessors. The getter
    // lends a reference, while the setter takes a buffer of its own.
    const SecretBytes& (MainViewModel::*get)() const;
    void (MainViewModel::*set)(SecretBytes);
};

const PinInput kAuthInputs[] = {
    {LocaleKey::enterTheOtpPin, Property::authOtpPin, &MainViewModel::authOtpPin, &MainViewModel::setAuthOtpPin},
};
// The order here is the order of the fields on the page and in fields().
const PinInput kChangeInputs[] = {
    {LocaleKey::currentPin, Property::currentOtpPin, &MainViewModel::currentOtpPin, &MainViewModel::setCurrentOtpPin},
    {LocaleKey::newPin, Property::newOtpPin, &MainViewModel::newOtpPin, &MainViewModel::setNewOtpPin},
    {LocaleKey::confirmPin, Property::confirmOtpPin, &MainViewModel::confirmOtpPin, &MainViewModel::setConfirmOtpPin},
};

} // namespace

OtpPinView::OtpPinView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("OtpPinView"));
    MainViewModel& vm = m_context.vm;
    const bool authenticate = vm.otpPinAuthen;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ControlStyle::kDefaultSpacing);
    // No spacer of its own: the form keeps its natural height at the top of the page.
    const auto hintText = [&vm] { return toCharactersText(kMinimumLength, kMaximumLength, vm.currentLocale.get()); };
    // The tables have different lengths, 1 and 3, and so different array types. Turning both into
    // spans gives the conditional one type to loop over.
    for (const PinInput& input :
        authenticate ? std::span<const PinInput>(kAuthInputs) : std::span<const PinInput>(kChangeInputs)) {
        const SecretFieldBlock block = makeSecretFieldBlock(m_context, input.title, this);
        block.hint->setText(hintText());
        // The getter returns a reference to the stored PIN, so the field is given an explicit
        // copy. The accessors are captured by value and do not depend on the loop variable.
        bindSecretField(
            block.field, vm, input.property, [&vm, get = input.get] { return (vm.*get)().copy(); },
            [&vm, set = input.set](SecretBytes pin) {
                // Spaces go before the PIN is stored, so "12 34" reaches the setter as "1234". The
                // buffer is then moved, which leaves no second copy in this lambda.
                MainViewModel::removeSpaces(pin);
                (vm.*set)(std::move(pin));
            });
        column->addWidget(block.widget);
        m_fields.push_back({block.label, block.field, block.hint});
    }

    const ButtonRow buttons
        = makeButtonRow(authenticate ? LocaleKey::unlock : LocaleKey::save, kButtonRowTopInset, this);
    m_cancel = buttons.cancel;
    m_confirm = buttons.confirm;
    column->addWidget(buttons.widget);
    column->addStretch();
    connect(m_cancel, &QAbstractButton::clicked, this, [&vm] { returnToLastPage(vm); });
    connect(m_confirm, &QAbstractButton::clicked, this, [&vm] { vm.submitOtpPin(); });

    // The completeness flag is not announced itself: every write of a PIN input recomputes it.
    connect(&vm, &MainViewModel::changed, this, [this, hintText](Property property) {
        if (property == Property::authOtpPin || property == Property::currentOtpPin || property == Property::newOtpPin
            || property == Property::confirmOtpPin)
            refreshConfirm();
        else if (property == Property::currentLocale) {
            for (const Field& field : m_fields)
                field.hint->setText(hintText());
        }
    });
    // No announcement has arrived yet, so the button takes its first state here.
    refreshConfirm();
}

void OtpPinView::refreshConfirm()
{
    m_confirm->setEnabled(m_context.vm.otpPinInputDone);
}
