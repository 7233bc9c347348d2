#include "Views/Pages/PkiConfirmViews.h"

#include "Views/Controls/EditBox.h"
#include "Views/Controls/IconButton.h"
#include "Views/Controls/PasswordEditBox.h"
#include "Views/Pages/PkiScreenParts.h"

#include "Core/TextLimits.h"
#include "Operations/MainViewModel.h"

#include <QBoxLayout>
#include <QLabel>

namespace {

constexpr size_t kTokenLabelBytes = 32;

QLabel* screenTitle(const UiContext& context, LocaleKey key, QWidget* parent)
{
    QLabel* title = plainLabel(context.text(key), 18, parent);
    title->setContentsMargins(4, 0, 0, 6);
    return title;
}

} // namespace

bool limitTokenNameLength(QString& name)
{
    return cutToUtf8Bytes(name, kTokenLabelBytes);
}

PkiRenameView::PkiRenameView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PkiRenameView"));
    MainViewModel& vm = context.vm;
    QBoxLayout* layout = screenColumn(*this, false);
    layout->addWidget(screenTitle(context, LocaleKey::tokenLabel, this));
    m_field = new EditBox(QString(), {}, this);
    m_field->setText(vm.pkiTokenName.get());
    layout->addWidget(m_field);
    m_hint = plainLabel(toCharactersText(QStringLiteral("1"), QString::number(vm.maxTokenNameLen), context.locale), 12);
    layout->addWidget(hintRow(m_hint));
    m_row = new ConfirmRow(LocaleKey::save, [&vm] { returnToLastPage(vm); },
        [&vm] { vm.post(ViewModelOperation::renamePkiToken, [&vm] { vm.renamePkiToken(); }); });
    layout->addWidget(m_row);
    layout->addStretch();

    IconButton* save = m_row->confirmButton();
    const auto follow = [&vm, save, field = m_field] {
        field->setText(vm.pkiTokenName.get());
        // An empty name would leave an initialised token looking blank.
        save->setEnabled(!vm.pkiTokenName.get().isEmpty());
    };
    connect(m_field, &EditBox::textEdited, this, [&vm](QString text) {
        limitTokenNameLength(text);
        vm.pkiTokenName.set(text);
    });
    connect(&vm, &MainViewModel::changed, this, [follow](const QByteArray& name) {
        if (name == "pkiTokenName")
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
    bindSecret(*m_field, vm, vm.authPkiCertPassword, nullptr, [&vm] { vm.updatePkiCertPasswordInputDone(); });
    layout->addWidget(hintRow(plainLabel(toCharactersText(QStringLiteral("1"), QStringLiteral("255"), context.locale), 12)));
    m_row = new ConfirmRow(LocaleKey::save, [&vm] { returnToLastPage(vm); }, [&vm] { vm.importPkiCertificate(); });
    layout->addWidget(m_row);
    layout->addStretch();

    IconButton* save = m_row->confirmButton();
    const auto follow = [&vm, save] { save->setEnabled(vm.pkiPinInputDone.get()); };
    connect(&vm, &MainViewModel::changed, save, [follow](const QByteArray& name) {
        if (name == "pkiPinInputDone")
            follow();
    });
    vm.updatePkiCertPasswordInputDone();
    follow();
}

PkiCertDeleteView::PkiCertDeleteView(const UiContext& context, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PkiCertDeleteView"));
    MainViewModel& vm = context.vm;
    QBoxLayout* layout = screenColumn(*this, false);
    m_message = plainLabel(QString(), 22, this);
    m_message->setWordWrap(true);
    layout->addWidget(m_message);
    m_row = new ConfirmRow(LocaleKey::save, [&vm] { returnToLastPage(vm); }, [&vm] { vm.deletePkiCertificates(); });
    layout->addWidget(m_row);
    layout->addStretch();
    const auto follow = [&vm, context, message = m_message] {
        message->setText(context.text(vm.selectAllPkiCertItems() ? LocaleKey::thisWillRemoveAllCertificatesFromTheLumora
                                                                 : LocaleKey::thisWillRemoveYourCertificateFromTheLumora));
    };
    connect(&vm, &MainViewModel::changed, this, [follow](const QByteArray& name) {
        if (name == "selectAllPkiCertItems")
            follow();
    });
    follow();
}
