/*
 * Assembles the parts that screens stack: a titled field with a hint beneath, a row of Cancel and
 * confirm buttons, and the link between a secret field and the view model. The make functions
 * return plain structs of pointers, while the widgets belong to the block or row they were built
 * in, so deleting that widget leaves the pointers dangling. Texts are looked up in the context's
 * locale while a block is built and are not looked up again here.
 */
#include "Views/ScreenKit/ScreenParts.h"

#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/EditBox.h"
#include "Views/Controls/IconButton.h"
#include "Views/Controls/PasswordEditBox.h"
#include "Views/ScreenKit/Style.h"
#include "Views/ScreenKit/UiContext.h"

#include "Operations/MainViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kLabelPixelSize = 18;
constexpr int kHintPixelSize = 12;
constexpr int kCancelTrailingInset = 16;

// The hint row: a stretch, then the text.
QLabel* addHintRow(QVBoxLayout* column, QWidget* parent)
{
    auto* hint = makeLabel(QString(), kHintPixelSize, parent);
    hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    column->addWidget(hint);
    return hint;
}

} // namespace

QVBoxLayout* blockColumn(QWidget* block)
{
    // Constructing the layout on block installs it, so block must not have a layout yet.
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ControlStyle::kDefaultSpacing);
    return column;
}

void returnToLastPage(MainViewModel& vm)
{
    vm.setCurPage(vm.lastPage.value_or(NavPage::home));
}

SecretFieldBlock makeSecretFieldBlock(const UiContext& context, LocaleKey label, QWidget* parent)
{
    auto* block = new QWidget(parent);
    QVBoxLayout* column = blockColumn(block);
    auto* title = makeLabel(context.text(label), kLabelPixelSize, block);
    title->setContentsMargins(0, 0, 0, 6);
    column->addWidget(title);
    auto* field = new PasswordEditBox(rawValue(label), {}, block);
    column->addWidget(field);
    // The hint is added after the field is in the column, which puts it last, under the field.
    return {block, title, field, addHintRow(column, block)};
}

TextFieldBlock makeTextFieldBlock(const UiContext& context, LocaleKey titleKey, QWidget* parent)
{
    auto* block = new QWidget(parent);
    QVBoxLayout* column = blockColumn(block);
    auto* title = makeLabel(context.text(titleKey), kLabelPixelSize, block);
    title->setContentsMargins(4, 0, 0, 6);
    column->addWidget(title);
    auto* field = new EditBox(QString(), {}, block);
    auto* fieldRow = new QHBoxLayout;
    fieldRow->setContentsMargins(6, 2, 0, 4);
    fieldRow->addWidget(field);
    // fieldRow has no owner until this call; from here the column owns it.
    column->addLayout(fieldRow);
    return {block, title, field, addHintRow(column, block)};
}

ButtonRow makeButtonRow(LocaleKey confirmTitle, int topInset, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, topInset, 0, 0);
    layout->setSpacing(0);
    // The stretch takes the spare width, so both buttons sit at the right edge.
    layout->addStretch();
    auto* cancel
        = new IconButton(IconButton::Title::key(rawValue(LocaleKey::cancel)), IconButton::Shortcut::cancelAction);
    cancel->setObjectName(QStringLiteral("cancel"));
    // The button was made without a parent; adding it to the row's installed layout makes it a
    // child of row, which then deletes it.
    layout->addWidget(cancel);
    layout->addSpacing(kCancelTrailingInset);
    auto* confirm = new IconButton(IconButton::Title::key(rawValue(confirmTitle)), IconButton::Shortcut::defaultAction);
    confirm->setObjectName(QStringLiteral("confirm"));
    layout->addWidget(confirm);
    return {row, cancel, confirm};
}

void bindSecretField(PasswordEditBox* field, MainViewModel& vm, Property property, std::function<SecretBytes()> read,
    std::function<void(SecretBytes)> write)
{
    // The first fill comes before either connection, so it cannot reach write. It must also come
    // before read is moved into the second lambda, which leaves this one unusable.
    field->setSecret(read());
    // The field is the context object of both connections, so they end with it and neither lambda
    // runs on a deleted field.
    QObject::connect(
        field, &PasswordEditBox::secretEdited, field, [field, write = std::move(write)] { write(field->secret()); });
    // If write stores something other than what was typed, the announcement of the property brings
    // the stored value back into the field.
    QObject::connect(&vm, &MainViewModel::changed, field, [field, property, read = std::move(read)](Property changed) {
        if (changed == property)
            field->setSecret(read());
    });
}
