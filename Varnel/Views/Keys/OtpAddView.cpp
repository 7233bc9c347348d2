/*
 * Edits the view model's newOtpSetting, which holds what is typed and chosen. The name and secret
 * fields write to it and publish it, and the announcement leads to showSetting, which fills the
 * fields, the hints and the state of Save from it. The three selectors write into the same object
 * without publishing, so they are set once at construction and showSetting leaves them alone. A
 * setting has to exist before the view is built, because it is dereferenced without a check.
 */
#include "Views/Keys/OtpAddView.h"

#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/EditBox.h"
#include "Views/Controls/IconButton.h"
#include "Views/Controls/PasswordEditBox.h"
#include "Views/Controls/RoundedComboBox.h"
#include "Views/ScreenKit/ScreenParts.h"
#include "Views/ScreenKit/Style.h"

#include "Operations/MainViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {

constexpr int kLabelPixelSize = 18;
constexpr int kHintPixelSize = 12;
constexpr int kLabelLeadingInset = 4;
constexpr int kFieldLabelBottomInset = 6;
constexpr int kSelectorLabelBottomInset = 4;
constexpr int kFieldTopInset = 2;
constexpr int kFieldLeadingInset = 6;
constexpr int kFieldBottomInset = 4;
constexpr int kSelectorRowTopInset = 12;
constexpr int kSelectorWidth = 110;
constexpr int kSelectorTrailingInset = 20;
constexpr int kButtonRowTopInset = 16;

// Positions in this list and the next are cast to OtpType and HashAlgorithm and back. Their order
// must follow the enumerators' values, counted from 0; a reordered entry would store a different
// choice from the one shown.
const QStringList kModes{QStringLiteral("HOTP"), QStringLiteral("TOTP")};
const QStringList kAlgorithms{QStringLiteral("SHA-1"), QStringLiteral("SHA-256"), QStringLiteral("SHA-512")};

// An 18 px title, 4 px in, with room below it.
QLabel* titleLabel(const QString& text, int bottomInset, QWidget* parent)
{
    QLabel* title = makeLabel(text, kLabelPixelSize, parent);
    title->setContentsMargins(kLabelLeadingInset, 0, 0, bottomInset);
    return title;
}

// A field in its insets: 2 above, 6 before, 4 below.
void addField(QVBoxLayout& column, QWidget* field)
{
    // The insets are the margins of a nested layout, so no extra widget is needed. addLayout hands
    // the holder over to the column.
    auto* holder = new QVBoxLayout;
    holder->setContentsMargins(kFieldLeadingInset, kFieldTopInset, 0, kFieldBottomInset);
    holder->addWidget(field);
    column.addLayout(holder);
}

// A selector's column: its label over the box; an index outside the list writes nothing.
RoundedComboBox* addSelector(QHBoxLayout& row, const UiContext& context, LocaleKey label, const QStringList& items,
    int index, int trailingInset, QWidget* parent, std::function<void(int)> write)
{
    auto* column = new QVBoxLayout;
    column->setSpacing(ControlStyle::kDefaultSpacing);
    column->setContentsMargins(0, 0, trailingInset, 0);
    column->addWidget(titleLabel(context.text(label), kSelectorLabelBottomInset, parent));
    auto* selector = new RoundedComboBox(items, context.text(label), index, parent);
    // Wider where an entry or the placeholder needs it: a choice is never shown cut.
    selector->setFixedWidth(std::max(kSelectorWidth, selector->sizeHint().width()));
    column->addWidget(selector);
    row.addLayout(column);
    // The selector is also the connection's context, so the handler goes when the selector does.
    // The count is captured by value because items is a reference that may be gone by the time a
    // choice is made. With three entries, 0 to 2 are written, while -1 and 3 are dropped.
    QObject::connect(selector, &RoundedComboBox::selectedIndexChanged, selector,
        [write = std::move(write), count = items.size()](int chosen) {
            if (chosen >= 0 && chosen < count)
                write(chosen);
        });
    return selector;
}

QString secretHintText(MainViewModel::OtpSecretProblem problem, const QLocale& locale)
{
    // No problem gives an empty text, which also clears a hint shown before.
    switch (problem) {
    case MainViewModel::OtpSecretProblem::notBase32OrBase64:
        return localizedText(QStringLiteral("The secret key is not Base32 or Base64"), locale);
    case MainViewModel::OtpSecretProblem::tooLong:
        return localizedText(QStringLiteral("The secret key is too long for the Lumora"), locale);
    case MainViewModel::OtpSecretProblem::none:
        break;
    }
    return {};
}

} // namespace

OtpAddView::OtpAddView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("OtpAddView"));
    MainViewModel& vm = m_context.vm;
    // Read here for the selectors' first choice only; the text fields are filled by showSetting at
    // the end.
    const OtpSetting& setting = *vm.newOtpSetting.get();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ControlStyle::kDefaultSpacing);

    const TextFieldBlock nameBlock = makeTextFieldBlock(m_context, LocaleKey::name, this);
    m_name = nameBlock.field;
    m_nameHint = nameBlock.hint;
    column->addWidget(nameBlock.widget);
    // The secret is a long-term key: typed masked, never cut. Under it, why it cannot be saved.
    column->addWidget(titleLabel(m_context.text(LocaleKey::secretKey), kFieldLabelBottomInset, this));
    m_secret = new PasswordEditBox(QString(), {}, this);
    addField(*column, m_secret);
    m_secretHint = makeLabel(QString(), kHintPixelSize, this);
    m_secretHint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    column->addWidget(m_secretHint);

    auto* selectors = new QHBoxLayout;
    selectors->setContentsMargins(0, kSelectorRowTopInset, 0, 0);
    selectors->setSpacing(ControlStyle::kDefaultSpacing);
    const auto& digits = vm.validOtpNumDigits;
    QStringList digitTexts;
    for (uint8_t count : digits)
        digitTexts << QString::number(count);
    // Looks for the setting's code length among the allowed ones. If those were 6 and 8, a length
    // of 8 would give index 1, and a length of 7 would give -1, so that no entry is chosen.
    const auto digitsAt = std::find(digits.begin(), digits.end(), setting.numDigits);
    // The selectors write the setting in place: nothing is announced for them.
    m_mode = addSelector(*selectors, m_context, LocaleKey::mode, kModes, static_cast<int>(setting.type),
        kSelectorTrailingInset, this, [&vm](int index) { vm.newOtpSetting.get()->type = static_cast<OtpType>(index); });
    // The box deals in positions and the setting in lengths, so the handler looks the length up
    // again in validOtpNumDigits. That list has to keep the order it had when the texts were made.
    // The range check in addSelector keeps the index inside it.
    m_digits = addSelector(*selectors, m_context, LocaleKey::digits, digitTexts,
        digitsAt == digits.end() ? -1 : static_cast<int>(digitsAt - digits.begin()), kSelectorTrailingInset, this,
        [&vm](int index) { vm.newOtpSetting.get()->numDigits = vm.validOtpNumDigits[static_cast<size_t>(index)]; });
    m_algorithm
        = addSelector(*selectors, m_context, LocaleKey::algorithm, kAlgorithms, static_cast<int>(setting.algorithm), 0,
            this, [&vm](int index) { vm.newOtpSetting.get()->algorithm = static_cast<HashAlgorithm>(index); });
    selectors->addStretch();
    column->addLayout(selectors);

    const ButtonRow buttons = makeButtonRow(LocaleKey::save, kButtonRowTopInset, this);
    m_cancel = buttons.cancel;
    m_save = buttons.confirm;
    column->addWidget(buttons.widget);
    connect(m_cancel, &QAbstractButton::clicked, this, [&vm] { returnToLastPage(vm); });
    column->addStretch();

    // The name comes by value because limitOtpName shortens it in place. The pointer set here is
    // the one already held: the call is made for its announcement, through which showSetting puts
    // the shortened name back into the field.
    connect(m_name, &EditBox::textEdited, this, [&vm](QString name) {
        MainViewModel::limitOtpName(name);
        std::shared_ptr<OtpSetting> edited = vm.newOtpSetting.get();
        edited->name = name;
        vm.newOtpSetting.set(std::move(edited));
    });
    // Publishing the secret makes showSetting judge it again, so the hint and Save follow each
    // edit.
    connect(m_secret, &PasswordEditBox::secretEdited, this, [this, &vm] {
        std::shared_ptr<OtpSetting> edited = vm.newOtpSetting.get();
        // The setting keeps the text; the old one is wiped as it goes.
        edited->secretCodeBaseX = m_secret->secret();
        vm.newOtpSetting.set(std::move(edited));
    });
    // Nothing is passed along: the fields and selectors have already written their values to the
    // view model.
    connect(m_save, &QAbstractButton::clicked, this, [&vm] { vm.addOtpSlot(); });
    // A change of language comes here too, because both hints are translated texts.
    connect(&vm, &MainViewModel::changed, this, [this](Property property) {
        if (property == Property::newOtpSetting || property == Property::currentLocale)
            showSetting();
    });
    showSetting();
}

// Runs after each edit of the name or the secret as well, since those publish the setting. It must
// therefore write back what the setting holds and not something derived from it, or the text would
// change under the user's typing.
void OtpAddView::showSetting()
{
    MainViewModel& vm = m_context.vm;
    const OtpSetting& setting = *vm.newOtpSetting.get();
    m_name->setText(setting.name);
    m_secret->setSecret(setting.secretCodeBaseX);
    m_nameHint->setText(vm.otpNameLengthText());
    // The hint and Save use this one result, so they cannot disagree about the secret.
    const MainViewModel::OtpSecretProblem problem = vm.newOtpSecretProblem();
    m_secretHint->setText(secretHintText(problem, vm.currentLocale.get()));
    // Both conditions are needed: a setting can be complete and still have a secret the key cannot
    // take. With a name and a secret that is neither Base32 nor Base64, Save stays disabled and
    // the hint gives the reason.
    m_save->setEnabled(!vm.isNewOtpSettingIncomplete() && problem == MainViewModel::OtpSecretProblem::none);
}
