/*
 * Builds the pieces that PKI screens are put together from: labels, hint rows, the screen's column
 * and a PIN field with its label and hint. PinFieldGroup joins most of them and ties its field to
 * a published secret in the view model.
 */
#include "Views/ScreenKit/PkiScreenParts.h"

#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/PasswordEditBox.h"
#include "Views/ScreenKit/ScreenParts.h"
#include "Views/ScreenKit/Style.h"

#include "Operations/MainViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

QLabel* plainLabel(const QString& text, int pixels, QWidget* parent, QFont::Weight weight)
{
    QLabel* label = makeLabel(text, pixels, parent, weight);
    // By default a QLabel guesses the format and could render a text with tags as rich text; this
    // shows it literally.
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
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    if (leading)
        layout->addWidget(leading);
    // The stretch pushes the hint to the far end, with or without a leading widget.
    layout->addStretch();
    layout->addWidget(hint);
    return row;
}

void followPkiPinLengthText(QLabel* hint, MainViewModel& vm)
{
    hint->setText(vm.pkiPinLengthText());
    // The hint is the connection's context, so the connection ends with the label; vm has to
    // outlive it.
    QObject::connect(&vm, &MainViewModel::changed, hint, [hint, &vm](Property property) {
        if (property == Property::selectedPkiItem)
            hint->setText(vm.pkiPinLengthText());
    });
}

QBoxLayout* screenColumn(QWidget& screen, bool filled)
{
    if (filled) {
        QPalette palette = screen.palette();
        palette.setColor(QPalette::Window, ControlStyle::colour(ColourAsset::backgroundColor));
        screen.setPalette(palette);
        // A plain child widget does not paint its palette's window colour unless this is set.
        screen.setAutoFillBackground(true);
    }
    auto* layout = new QVBoxLayout(&screen);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

PinFieldGroup::PinFieldGroup(
    const UiContext& context, LocaleKey label, Published<SecretBytes>& value, QLabel* redHint, QWidget* parent)
    : QWidget(parent)
{
    MainViewModel& vm = context.vm;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label = plainLabel(context.text(label), 18, this);
    m_label->setContentsMargins(0, 0, 0, 6);
    layout->addWidget(m_label);
    m_field = new PasswordEditBox(QString(), {}, this);
    layout->addWidget(m_field);
    // The field keeps a reference to value, so value must outlive it. On input, spaces go before
    // the PIN is stored, and updatePkiPinInputDone comes last so that it runs with the new PIN in
    // place.
    bindSecretField(
        m_field, vm, value.id(), [&value] { return value.get().copy(); },
        [&vm, &value](SecretBytes pin) {
            MainViewModel::removeSpaces(pin);
            value.set(std::move(pin));
            vm.updatePkiPinInputDone();
        });
    m_hint = plainLabel(QString(), 12);
    followPkiPinLengthText(m_hint, vm);
    // A null redHint is allowed and leaves the length hint alone in its row.
    layout->addWidget(hintRow(m_hint, redHint));
}
