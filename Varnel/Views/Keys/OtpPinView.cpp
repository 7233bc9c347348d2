#include "Views/Keys/OtpPinView.h"

#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/IconButton.h"
#include "Views/Keys/ScreenParts.h"
#include "Views/Keys/SecretField.h"

#include "Core/Localizer.h"
#include "Operations/MainViewModel.h"

#include <QVBoxLayout>

namespace {

constexpr int kButtonRowTopInset = 16;
const QString kMinimumLength = QStringLiteral("2");
const QString kMaximumLength = QStringLiteral("16");

// One OTP PIN input: its title, the view model's property and its setter.
struct PinInput {
    LocaleKey title;
    const char* property;
    const SecretBytes& (MainViewModel::*get)() const;
    void (MainViewModel::*set)(SecretBytes);
};

const PinInput kAuthInput{
    LocaleKey::enterTheOtpPin, "authOtpPin", &MainViewModel::authOtpPin, &MainViewModel::setAuthOtpPin};
const PinInput kChangeInputs[] = {
    {LocaleKey::currentPin, "currentOtpPin", &MainViewModel::currentOtpPin, &MainViewModel::setCurrentOtpPin},
    {LocaleKey::newPin, "newOtpPin", &MainViewModel::newOtpPin, &MainViewModel::setNewOtpPin},
    {LocaleKey::confirmPin, "confirmOtpPin", &MainViewModel::confirmOtpPin, &MainViewModel::setConfirmOtpPin},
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
    std::vector<PinInput> inputs;
    if (authenticate)
        inputs.push_back(kAuthInput);
    else
        inputs.assign(std::begin(kChangeInputs), std::end(kChangeInputs));
    for (const PinInput& input : inputs) {
        SecretBinding binding{input.property, [&vm, get = input.get]() -> const SecretBytes& { return (vm.*get)(); },
            [&vm, set = input.set](SecretBytes pin) {
                MainViewModel::removeSpaces(pin);
                (vm.*set)(std::move(pin));
            }};
        const QString title = rawValue(input.title);
        auto* field = new SecretField(vm,
            {m_context.textOf(title), title,
                [&vm] { return toCharactersText(kMinimumLength, kMaximumLength, vm.currentLocale.get()); }},
            std::move(binding), this);
        column->addWidget(field);
        m_fields.push_back(field);
    }

    const ConfirmButtons buttons = makeConfirmButtons(
        vm, authenticate ? QStringLiteral("Unlock") : QStringLiteral("Save"), kButtonRowTopInset, this);
    m_cancel = buttons.cancel;
    m_confirm = buttons.confirm;
    column->addLayout(buttons.row);
    // No spacer of its own: the form keeps its natural height, centred in the page.
    column->insertStretch(0);
    column->addStretch();
    connect(m_confirm, &IconButton::clicked, this,
        [&vm] { vm.post(ViewModelOperation::submitOtpPin, [&vm] { vm.submitOtpPin(); }); });

    // The completeness flag is not announced itself: every write of a PIN input recomputes it.
    connect(&vm, &MainViewModel::changed, this, [this](const QByteArray& name) {
        if (name == "authOtpPin" || name == "currentOtpPin" || name == "newOtpPin" || name == "confirmOtpPin")
            refreshConfirm();
    });
    refreshConfirm();
}

void OtpPinView::refreshConfirm()
{
    m_confirm->setEnabled(m_context.vm.otpPinInputDone);
}
