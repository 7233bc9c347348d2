/*
 * Supplies the labels, rows, field groups and secret bindings that PKI screens are put together
 * from. The central piece is the binding between a password box and a secret: an edit is filtered,
 * stored and then followed by a callback, while a change announced by the view model is read back
 * into the box. PinFieldGroup combines that binding with a title and a length hint.
 */
#include "Views/Pages/PkiScreenParts.h"

#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/IconButton.h"
#include "Views/Controls/PasswordEditBox.h"
#include "Views/Window/Style.h"

#include "Core/LocaleKey.h"
#include "Operations/MainViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

QLabel* plainLabel(const QString& text, int pixels, QWidget* parent, QFont::Weight weight)
{
    QLabel* label = makeLabel(text, pixels, parent, weight);
    // QLabel otherwise guesses the format from the text: a label named "<b>CA</b>" would appear as
    // a bold CA, while here the tags stay visible.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* redLine(const QString& text, QWidget* parent)
{
    QLabel* label = plainLabel(text, 12, parent);
    setLabelColour(*label, ControlStyle::red());
    return label;
}

QWidget* hintRow(QLabel* hint, QWidget* leading)
{
    // Created without a parent; the layout that receives the row adopts it, and the row in turn
    // adopts the hint and the leading widget.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    if (leading)
        layout->addWidget(leading);
    // Pushes the hint to the right edge, with or without a leading widget.
    layout->addStretch();
    layout->addWidget(hint);
    return row;
}

QBoxLayout* screenColumn(QWidget& screen, bool filled)
{
    if (filled) {
        QPalette palette = screen.palette();
        palette.setColor(QPalette::Window, ControlStyle::colour(ColourAsset::backgroundColor));
        screen.setPalette(palette);
        // The palette colour alone does not paint a plain child widget; auto fill makes Qt draw
        // it. The layout below is installed on the screen, so call this once per screen.
        screen.setAutoFillBackground(true);
    }
    auto* layout = new QVBoxLayout(&screen);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

void bindSecret(PasswordEditBox& box, MainViewModel& vm, Published<SecretBytes>& value,
    const std::function<bool(SecretBytes&)>& filter, const std::function<void()>& afterChange)
{
    // Wraps the property as a binding with a single name. The property is held by reference and
    // must outlive the box; reading hands out a separate copy of the secret.
    bindSecret(box, vm,
        {[&value] { return value.get().copy(); }, [&value](SecretBytes text) { value.set(std::move(text)); }, {value.name()}},
        filter, afterChange);
}

void bindSecret(PasswordEditBox& box, MainViewModel& vm, const SecretBinding& binding,
    const std::function<bool(SecretBytes&)>& filter, const std::function<void()>& afterChange)
{
    box.setSecret(binding.read());
    QObject::connect(&box, &PasswordEditBox::secretEdited, &box, [&box, binding, filter, afterChange] {
        SecretBytes text = box.secret();
        // The box is rewritten only when the filter reports a change. Typing "12 34" with
        // removeSpaces puts "1234" back into the box and then stores "1234". An empty filter or
        // callback is skipped.
        if (filter && filter(text))
            box.setSecret(text);
        // Moves the text away, so the filter and the box update must come before it; afterChange
        // comes after it, to see the stored value.
        binding.write(std::move(text));
        if (afterChange)
            afterChange();
    });
    // The view model's writes (the clear on leaving the page) reach the field.
    QObject::connect(&vm, &MainViewModel::changed, &box, [&box, binding](const QByteArray& name) {
        if (binding.names.contains(name))
            box.setSecret(binding.read());
    });
}

void returnToLastPage(MainViewModel& vm)
{
    vm.setCurPage(vm.lastPage.value_or(NavPage::home));
}

PinFieldGroup::PinFieldGroup(
    const UiContext& context, LocaleKey label, Published<SecretBytes>& value, QLabel* redHint, QWidget* parent)
    : QWidget(parent)
{
    MainViewModel& vm = context.vm;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel* title = plainLabel(context.text(label), 18, this);
    title->setContentsMargins(0, 0, 0, 6);
    layout->addWidget(title);
    m_field = new PasswordEditBox(QString(), {}, this);
    layout->addWidget(m_field);
    // The input check runs after each edit and covers the view model's PINs as a whole, not just
    // this field.
    bindSecret(*m_field, vm, value, &MainViewModel::removeSpaces, [&vm] { vm.updatePkiPinInputDone(); });
    m_hint = plainLabel(vm.pkiPinLengthText(), 12);
    layout->addWidget(hintRow(m_hint, redHint));
}

// Both callbacks are called without a test, so neither may be empty: calling an empty
// std::function throws.
ConfirmRow::ConfirmRow(LocaleKey confirmTitle, std::function<void()> onCancel, std::function<void()> onConfirm,
    QWidget* leading, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 16, 0, 0);
    if (leading)
        layout->addWidget(leading);
    layout->addStretch();
    m_cancel = new IconButton(IconButton::Title::key(rawValue(LocaleKey::cancel)), IconButton::Shortcut::cancelAction);
    m_confirm = new IconButton(IconButton::Title::key(rawValue(confirmTitle)), IconButton::Shortcut::defaultAction);
    layout->addWidget(m_cancel);
    layout->addSpacing(16);
    layout->addWidget(m_confirm);
    QObject::connect(m_cancel, &QAbstractButton::clicked, this, [onCancel = std::move(onCancel)] { onCancel(); });
    QObject::connect(m_confirm, &QAbstractButton::clicked, this, [onConfirm = std::move(onConfirm)] { onConfirm(); });
}
