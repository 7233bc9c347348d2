/*
 * Holds the screens for renaming and for deleting fingerprints. In the rename screen the view
 * model owns the name: typing is limited and stored there, and the change signal brings the stored
 * name back into the field through showName(). The delete screen only configures the shared
 * DeleteConfirmView.
 */
#include "Views/Keys/FpEditView.h"

#include "Views/Controls/EditBox.h"
#include "Views/Controls/IconButton.h"
#include "Views/ScreenKit/ScreenParts.h"

#include "Operations/MainViewModel.h"

#include <QAbstractButton>
#include <QLabel>
#include <QVBoxLayout>

FpEditView::FpEditView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("FpEditView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    const TextFieldBlock block = makeTextFieldBlock(context, LocaleKey::renameFingerprint, this);
    m_field = block.field;
    m_hint = block.hint;
    column->addWidget(block.widget);
    const ButtonRow buttons = makeButtonRow(LocaleKey::save, 0, this);
    m_cancel = buttons.cancel;
    m_confirm = buttons.confirm;
    column->addWidget(buttons.widget);
    column->addStretch();

    MainViewModel& vm = m_context.vm;
    // Fills the field and sets the button before the signals are connected, so opening the screen
    // does not write to the view model through textEdited.
    showName();
    // The limit is applied to a copy, since the signal's string is const. What is stored is
    // therefore the limited name, not necessarily the one typed.
    connect(m_field, &EditBox::textEdited, this, [&vm](const QString& typed) {
        QString name = typed;
        vm.limitTemplateFriendlyName(name);
        vm.templateFriendlyName.set(name);
    });
    connect(m_cancel, &QAbstractButton::clicked, this, [&vm] { returnToLastPage(vm); });
    connect(m_confirm, &QAbstractButton::clicked, this, [&vm] { vm.renameFingerprint(); });
    // The hint is a finished string that holds the limit, so it is built again when either the
    // limit or the language changes.
    connect(&vm, &MainViewModel::changed, this, [this](Property property) {
        if (property == Property::templateFriendlyName)
            showName();
        else if (property == Property::maxTemplateFriendlyName || property == Property::currentLocale)
            updateHint();
    });
    updateHint();
}

// Field and Save button are updated together: an empty name disables Save, while a single blank
// enables it.
void FpEditView::showName()
{
    const QString& name = m_context.vm.templateFriendlyName.get();
    m_field->setText(name);
    // The key takes a name of 1 byte or more; blanks are a name too.
    m_confirm->setEnabled(!name.isEmpty());
}

void FpEditView::updateHint()
{
    // A key that names no limit gets no hint rather than "1 to 0 characters".
    const MainViewModel& vm = m_context.vm;
    m_hint->setText(vm.maxTemplateFriendlyName.get() == 0 ? QString() : vm.templateNameLengthText());
}

// The base class receives the property to watch, a way to read it, the two warning texts and the
// action to confirm. The callbacks hold the view model by reference, so it must outlive them.
// Deletion is handed to openTargetPageThen() as a follow-up step instead of being called directly.
FpDeleteView::FpDeleteView(const UiContext& context, QWidget* parent)
    : DeleteConfirmView(
        context, Property::selectAllFpItems, [&vm = context.vm] { return vm.selectAllFpItems(); },
        {LocaleKey::thisWillRemoveAllFingerprintFromTheLumora, LocaleKey::thisWillRemoveYourFingerprintFromTheLumora},
        16, [&vm = context.vm] { openTargetPageThen(vm, [&vm] { vm.deleteFingerprints(); }); }, parent)
{
    setObjectName(QStringLiteral("FpDeleteView"));
}
