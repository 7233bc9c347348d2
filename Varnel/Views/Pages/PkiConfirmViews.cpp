/*
 * Builds the forms for renaming the token and for the password of a PKCS #12 file, and sets up the
 * shared delete confirmation for certificates. What is typed goes straight to the view model, and
 * its changed signal brings the stored value or the enabled state back to the widgets. Each form
 * connects that signal and then runs its follow lambda once, so it opens with the view model's
 * current state. Submitting takes no arguments: the view model works from what the edits have
 * already stored.
 */
#include "Views/Pages/PkiConfirmViews.h"

#include "Views/Controls/EditBox.h"
#include "Views/Controls/IconButton.h"
#include "Views/Controls/PasswordEditBox.h"
#include "Views/ScreenKit/DeleteConfirmView.h"
#include "Views/ScreenKit/PkiScreenParts.h"
#include "Views/ScreenKit/ScreenParts.h"

#include "Operations/MainViewModel.h"

#include <QBoxLayout>
#include <QLabel>

namespace {

// One gap, in pixels, for the two forms and the delete confirmation, so their button rows line up.
constexpr int kButtonRowTopInset = 16;

} // namespace

PkiRenameView::PkiRenameView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PkiRenameView"));
    MainViewModel& vm = context.vm;
    QBoxLayout* layout = screenColumn(*this, false);
    const TextFieldBlock block = makeTextFieldBlock(context, LocaleKey::tokenLabel, this);
    layout->addWidget(block.widget);
    m_field = block.field;
    m_hint = block.hint;
    // The label is limited in bytes, and the hint says so.
    m_hint->setText(toBytesOfUtf8Text(QStringLiteral("1"), QString::number(vm.maxTokenNameLen), context.locale));
    const ButtonRow row = makeButtonRow(LocaleKey::save, kButtonRowTopInset, this);
    m_cancel = row.cancel;
    m_confirm = row.confirm;
    layout->addWidget(row.widget);
    layout->addStretch();

    connect(m_cancel, &QAbstractButton::clicked, this, [&vm] { returnToLastPage(vm); });
    connect(m_confirm, &QAbstractButton::clicked, this, [&vm] { vm.submitPkiRename(); });
    connect(m_field, &EditBox::textEdited, this, [&vm](QString text) {
        // The limit works on the lambda's own copy, so it must run before the property is set;
        // follow then puts the shortened name back into the field. With 32 bytes allowed, sixteen
        // two-byte letters such as "é" already fill the label.
        MainViewModel::limitTokenNameLength(text);
        vm.pkiTokenName.set(text);
    });
    // vm names the view model itself, not a local object, so the lambdas stay valid after the
    // constructor returns; the view model has to outlive the view.
    const auto follow = [&vm, this] {
        m_field->setText(vm.pkiTokenName.get());
        // An empty name would leave an initialised token looking blank.
        m_confirm->setEnabled(MainViewModel::isUsableTokenName(vm.pkiTokenName.get()));
    };
    connect(&vm, &MainViewModel::changed, this, [follow](Property property) {
        if (property == Property::pkiTokenName)
            follow();
    });
    follow();
}

PkiCertPasswordView::PkiCertPasswordView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PkiCertPasswordView"));
    MainViewModel& vm = context.vm;
    QBoxLayout* layout = screenColumn(*this, false);
    QLabel* title = plainLabel(context.text(LocaleKey::p12PfxPasswordRequired), 18, this);
    title->setContentsMargins(0, 0, 0, 6);
    layout->addWidget(title);
    m_field = new PasswordEditBox(rawValue(LocaleKey::pleaseEnterThePasswordUsedToProtectTheCertificate), {}, this);
    layout->addWidget(m_field);
    // A PKCS #12 password may hold spaces: no filter.
    bindSecretField(
        m_field, vm, vm.authPkiCertPassword.id(), [&vm] { return vm.authPkiCertPassword.get().copy(); },
        [&vm](SecretBytes password) {
            // The password is stored first, because the check after it judges the stored value and
            // not the field.
            vm.authPkiCertPassword.set(std::move(password));
            vm.updatePkiCertPasswordInputDone();
        });
    layout->addWidget(
        hintRow(plainLabel(toCharactersText(QStringLiteral("1"), QStringLiteral("255"), context.locale), 12)));
    const ButtonRow row = makeButtonRow(LocaleKey::save, kButtonRowTopInset, this);
    m_cancel = row.cancel;
    m_confirm = row.confirm;
    layout->addWidget(row.widget);
    layout->addStretch();

    connect(m_cancel, &QAbstractButton::clicked, this, [&vm] { returnToLastPage(vm); });
    connect(m_confirm, &QAbstractButton::clicked, this, [&vm] { vm.importPkiCertificate(); });
    // The button is copied as a pointer and is also the connection's context, so Qt drops the
    // connection when the button is destroyed.
    const auto follow = [&vm, confirm = m_confirm] { confirm->setEnabled(vm.pkiPinInputDone.get()); };
    connect(&vm, &MainViewModel::changed, m_confirm, [follow](Property property) {
        if (property == Property::pkiPinInputDone)
            follow();
    });
    // The PIN screens use the same pkiPinInputDone flag. Checking again here replaces their result
    // before follow reads it.
    vm.updatePkiCertPasswordInputDone();
    follow();
}

DeleteConfirmView* makePkiCertDeleteView(const UiContext& context)
{
    MainViewModel& vm = context.vm;
    // The first text is worded for all certificates and the second for one; the select-all flag
    // passed with them tells the two cases apart. The view is created without a parent, so the
    // caller has to place or own it.
    auto* view = new DeleteConfirmView(
        context, Property::selectAllPkiCertItems, [&vm] { return vm.selectAllPkiCertItems(); },
        {LocaleKey::thisWillRemoveAllCertificatesFromTheLumora, LocaleKey::thisWillRemoveYourCertificateFromTheLumora},
        kButtonRowTopInset, [&vm] { vm.submitPkiCertDeletion(); });
    view->setObjectName(QStringLiteral("PkiCertDeleteView"));
    return view;
}
