/*
 * Builds the settings screens for the default token label and the default SO and user PINs. A
 * shared base stacks titles, hints, check boxes and a final button row in one column, in call
 * order. Edits go to the view model at once, and its changed signal redraws the controls. Save and
 * Cancel end in the same commit call with true or false, so the view model decides what is kept of
 * the edits already made.
 */
#include "Views/Pages/PkiSettingsViews.h"

#include "Views/Controls/CheckBox.h"
#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/EditBox.h"
#include "Views/Controls/IconButton.h"
#include "Views/Controls/PasswordEditBox.h"
#include "Views/Controls/RepeatButton.h"
#include "Views/Pages/PkiConfirmViews.h"
#include "Views/ScreenKit/PkiScreenParts.h"
#include "Views/ScreenKit/ScreenParts.h"

#include "Operations/MainViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The stepper's frame: a rounded outline 3.5 px outside its content, 3 px wide.
class StepperFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ControlStyle::primary(), 3));
        painter.setBrush(Qt::NoBrush);
        // A stroke is centred on its path, so half of the 3 px pen lies outside it. The 1.5 px
        // inset keeps that half inside the widget: in a 60 px wide frame the path runs from 1.5 to
        // 58.5 and the stroke's outer edges meet 0 and 60.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 15, 15);
    }
};

// A check box row: 16 px above, 4 px before.
QWidget* checkRow(CheckBox* box)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 16, 0, 0);
    layout->addWidget(box);
    layout->addStretch();
    return row;
}

// Indents a field to sit beneath its title; the field takes the full remaining width, as there is
// no stretch.
QWidget* fieldRow(QWidget* field)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(6, 2, 0, 4);
    layout->addWidget(field);
    return row;
}

} // namespace

// The column is created on the screen before the derived constructor runs, so that constructor can
// add its parts straight away.
PkiSettingsScreen::PkiSettingsScreen(const UiContext& context, const char* name, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_column(screenColumn(*this, false))
{
    setObjectName(QString::fromLatin1(name));
}

void PkiSettingsScreen::addTitle(LocaleKey key, int topPadding)
{
    QLabel* title = plainLabel(m_context.text(key), 18, this);
    title->setContentsMargins(4, topPadding, 0, 6);
    m_column->addWidget(title);
}

void PkiSettingsScreen::addHint(const QString& text)
{
    QLabel* hint = plainLabel(QString(), 12);
    m_column->addWidget(hintRow(hint));
    // The label starts empty and gets its text here, so that setHint remains the one place that
    // records m_hint.
    setHint(hint, text);
}

// Also takes a label made elsewhere, such as the one from a text field block, so that hint() works
// for both kinds of screen.
void PkiSettingsScreen::setHint(QLabel* hint, const QString& text)
{
    m_hint = hint;
    m_hint->setText(text);
}

CheckBox* PkiSettingsScreen::addCheckBox(LocaleKey label)
{
    auto* box = new CheckBox(m_context.text(label));
    box->setFont(ControlStyle::font(14));
    m_column->addWidget(checkRow(box));
    return box;
}

// Call this last: it closes the column with a stretch, and anything added later would land below
// that. The watched list must name each property canSave depends on, or Save keeps an outdated
// state.
void PkiSettingsScreen::addButtons(std::function<void()> restore, std::function<void(bool)> commit,
    std::function<bool()> canSave, QList<Property> watched)
{
    const ButtonRow buttons = makeButtonRow(LocaleKey::save, 0, this);
    m_restore = new IconButton(IconButton::Title::key(rawValue(LocaleKey::restoreDefault)));
    m_cancel = buttons.cancel;
    m_save = buttons.confirm;
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 16, 0, 0);
    row->addWidget(m_restore);
    // The stretch factor gives the spare width to Cancel and Save, which leaves Restore at its
    // natural size on the left.
    row->addWidget(buttons.widget, 1);
    m_column->addLayout(row);
    m_column->addStretch();
    connect(m_restore, &QAbstractButton::clicked, this, [restore = std::move(restore)] { restore(); });
    // commit is copied into both handlers, so it cannot be moved as restore is.
    connect(m_cancel, &QAbstractButton::clicked, this, [commit] { commit(false); });
    connect(m_save, &QAbstractButton::clicked, this, [commit] { commit(true); });
    const auto follow = [save = m_save, canSave = std::move(canSave)] { save->setEnabled(canSave()); };
    connect(&m_context.vm, &MainViewModel::changed, this, [follow, watched = std::move(watched)](Property property) {
        if (watched.contains(property))
            follow();
    });
    follow();
}

PkiSettingsLabelView::PkiSettingsLabelView(const UiContext& context, QWidget* parent)
    : PkiSettingsScreen(context, "PkiSettingsLabelView", parent)
{
    MainViewModel& vm = context.vm;
    const TextFieldBlock block = makeTextFieldBlock(context, LocaleKey::tokenLabel, this);
    m_column->addWidget(block.widget);
    m_field = block.field;
    setHint(block.hint, toBytesOfUtf8Text(QStringLiteral("1"), QString::number(vm.maxTokenNameLen), context.locale));
    m_appendSerial = addCheckBox(LocaleKey::appendCardSerialNumberToLabel);
    m_useDefault = addCheckBox(LocaleKey::useKyvDefaultTokenLabel);
    // Save depends on the name and on the default switch, so those two are watched. Switching the
    // default on or off can change the result with no typing at all.
    addButtons([&vm] { vm.restorePkiLabelDefaults(); }, [&vm](bool save) { vm.commitPkiLabelSettings(save); },
        [&vm] { return vm.isPkiDefaultTokenNameValid(); },
        {Property::pkiUseDefaultTokenName, Property::pkiIntDefaultTokenName});

    connect(m_field, &EditBox::textEdited, this, [&vm](QString text) {
        // Shortened before it is stored, so the setter does not receive a label over the byte
        // limit.
        MainViewModel::limitTokenNameLength(text);
        vm.setPkiDefaultTokenName(text);
    });
    connect(m_appendSerial, &QAbstractButton::clicked, this, [&vm](bool on) { vm.pkiAppendSerialNumber.set(on); });
    connect(m_useDefault, &QAbstractButton::clicked, this, [&vm](bool on) { vm.setPkiUseDefaultTokenName(on); });
    // Redraws all the controls from the view model, whichever of the three properties changed. The
    // field is locked while the default label is in use, but still displays the name the view
    // model returns.
    const auto follow = [&vm, this] {
        m_field->setText(vm.pkiDefaultTokenName());
        m_field->setEnabled(!vm.pkiUseDefaultTokenName.get());
        m_appendSerial->setChecked(vm.pkiAppendSerialNumber.get());
        m_useDefault->setChecked(vm.pkiUseDefaultTokenName.get());
    };
    connect(&vm, &MainViewModel::changed, this, [follow](Property property) {
        if (property == Property::pkiUseDefaultTokenName || property == Property::pkiIntDefaultTokenName
            || property == Property::pkiAppendSerialNumber)
            follow();
    });
    follow();
}

PkiSettingsPinView::PkiSettingsPinView(const UiContext& context, Role role, QWidget* parent)
    : PkiSettingsScreen(context, role == Role::soPin ? "PkiSettingsSoPinView" : "PkiSettingsUserPinView", parent)
{
    MainViewModel& vm = context.vm;
    const bool so = role == Role::soPin;
    // From here the role is reduced to references and one flag, so the rest of the constructor
    // serves both PINs. The references name members of the view model, which is why the lambdas
    // may keep them.
    Published<bool>& useDefault = so ? vm.pkiUseDefaultSoPin : vm.pkiUseDefaultUserPin;
    Published<SecretBytes>& typed = so ? vm.pkiIntDefaultSoPin : vm.pkiIntDefaultUserPin;
    // The PIN in effect is computed by the view model, and is separate from the typed property
    // announced when the user edits.
    const auto effective = [&vm, so] { return so ? vm.pkiDefaultSoPin() : vm.pkiDefaultUserPin(); };

    addTitle(so ? LocaleKey::soPin : LocaleKey::userPin);
    m_field = new PasswordEditBox;
    m_column->addWidget(fieldRow(m_field));
    // Edits go through the role's setter and not straight into the property; the field is tied to
    // the typed property's id but reads the PIN in effect.
    bindSecretField(m_field, vm, typed.id(), effective, [&vm, so](SecretBytes pin) {
        so ? vm.setPkiDefaultSoPin(std::move(pin)) : vm.setPkiDefaultUserPin(std::move(pin));
    });
    addHint(QString());
    // Needs the label that addHint has just recorded, so the two calls cannot change places.
    followPkiPinLengthText(hint(), vm);
    m_useDefault = addCheckBox(so ? LocaleKey::useKyvDefaultSoPin : LocaleKey::useKyvDefaultUserPin);
    // Only the user PIN has an error limit to set, so the stepper is left out for the SO PIN.
    if (!so) {
        addTitle(LocaleKey::errorLimit, 16);
        addStepper();
    }
    // The SO PIN screen restores its default itself: the factory PIN, nothing typed.
    const auto restore = so ? std::function<void()>([&vm] { vm.setPkiUseDefaultSoPin(true); })
                            : std::function<void()>([&vm] { vm.restorePkiUserPinDefaults(); });
    addButtons(
        restore, [&vm, so](bool save) { so ? vm.commitPkiSoPinSettings(save) : vm.commitPkiUserPinSettings(save); },
        [effective] { return effective().size() >= size_t(MainViewModel::minDefaultTokenPinLen); },
        {useDefault.id(), typed.id()});

    connect(m_useDefault, &QAbstractButton::clicked, this,
        [&vm, so](bool on) { so ? vm.setPkiUseDefaultSoPin(on) : vm.setPkiUseDefaultUserPin(on); });
    // Turning the switch can change the PIN in effect while the typed one stays the same, so the
    // field has to be read again here.
    const auto follow = [&useDefault, effective, this] {
        m_field->setSecret(effective());
        m_field->setEnabled(!useDefault.get());
        m_useDefault->setChecked(useDefault.get());
    };
    // Watches the switch alone; the typed PIN's id was already handed to bindSecretField.
    connect(&vm, &MainViewModel::changed, this, [follow, id = useDefault.id()](Property property) {
        if (property == id)
            follow();
    });
    follow();
}

void PkiSettingsPinView::addStepper()
{
    MainViewModel& vm = m_context.vm;
    auto* frame = new StepperFrame;
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(8, 4, 8, 4);
    m_minus = new RepeatButton(QStringLiteral("minus"), frame);
    m_count = plainLabel(QString(), 14, frame);
    // A fixed width keeps the plus button in place when the count goes from 9 to 10.
    m_count->setFixedWidth(20);
    m_count->setAlignment(Qt::AlignCenter);
    m_plus = new RepeatButton(QStringLiteral("plus"), frame);
    layout->addWidget(m_minus);
    layout->addWidget(m_count);
    layout->addWidget(m_plus);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(8, 2, 0, 4);
    // The frame has no parent until the row joins the column below, which adopts it. The stretch
    // after it keeps the outline tight around the buttons.
    row->addWidget(frame);
    row->addStretch();
    m_column->addLayout(row);

    // The buttons only ask for a step of one, and a held button can repeat it. The view model
    // settles the new count, and the label changes when pkiMaxRetryCount is announced.
    connect(m_minus, &RepeatButton::triggered, this, [&vm] { vm.adjustPkiMaxRetryCount(-1); });
    connect(m_plus, &RepeatButton::triggered, this, [&vm] { vm.adjustPkiMaxRetryCount(+1); });
    const auto follow = [&vm, count = m_count] { count->setText(QString::number(vm.pkiMaxRetryCount.get())); };
    connect(&vm, &MainViewModel::changed, this, [follow](Property property) {
        if (property == Property::pkiMaxRetryCount)
            follow();
    });
    follow();
}
