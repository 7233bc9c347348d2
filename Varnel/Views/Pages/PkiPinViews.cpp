/*
 * Builds the PIN screens from one base class that supplies the field groups and the confirm row.
 * Each group writes its PIN into a property of the view model, whose input check decides whether
 * the confirm button is enabled. A screen adds its groups first and the confirm row after them,
 * since the layout keeps the order of the calls.
 */
#include "Views/Pages/PkiPinViews.h"

#include "Views/Controls/IconButton.h"
#include "Views/ScreenKit/PkiScreenParts.h"
#include "Views/ScreenKit/ScreenParts.h"

#include "Operations/MainViewModel.h"

#include <QBoxLayout>
#include <QLabel>

PkiPinScreen::PkiPinScreen(const UiContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
{
}

PinFieldGroup* PkiPinScreen::addGroup(
    QBoxLayout* layout, LocaleKey label, Published<SecretBytes>& value, QLabel* redHint)
{
    // The group joins the layout and m_groups in the same call, so groups() lists the fields from
    // top to bottom.
    auto* group = new PinFieldGroup(m_context, label, value, redHint, this);
    layout->addWidget(group);
    m_groups << group;
    return group;
}

void PkiPinScreen::addChangeGroups(QBoxLayout* layout)
{
    MainViewModel& vm = m_context.vm;
    addGroup(layout, LocaleKey::currentPin, vm.currentPkiPin);
    addGroup(layout, LocaleKey::newPin, vm.newPkiPin);
    addGroup(layout, LocaleKey::confirmPin, vm.confirmPkiPin);
}

// Until this has run, cancelButton() and confirmButton() return null, so a screen's constructor
// must call it on each of its paths.
void PkiPinScreen::addConfirmRow(QBoxLayout* layout, LocaleKey confirmTitle)
{
    MainViewModel& vm = m_context.vm;
    const ButtonRow row = makeButtonRow(confirmTitle, 16, this);
    layout->addWidget(row.widget);
    m_cancel = row.cancel;
    m_confirm = row.confirm;
    connect(m_cancel, &QAbstractButton::clicked, this, [&vm] { returnToLastPage(vm); });
    // The same call serves a login, a change and an unblock; which one is meant is the view
    // model's state and not the button's.
    connect(m_confirm, &QAbstractButton::clicked, this, [&vm] { vm.submitPkiPinAction(); });
    const auto follow = [&vm, confirm = m_confirm] { confirm->setEnabled(vm.pkiPinInputDone.get()); };
    connect(&vm, &MainViewModel::changed, m_confirm, [follow](Property property) {
        if (property == Property::pkiPinInputDone)
            follow();
    });
    // A flag left over from another screen must not enable the button over empty fields.
    vm.updatePkiPinInputDone();
    // Needed even after the update above: the button has to take the flag's value when no change
    // signal arrives.
    follow();
}

PkiSoPinView::PkiSoPinView(const UiContext& context, QWidget* parent)
    : PkiPinScreen(context, parent)
{
    setObjectName(QStringLiteral("PkiSoPinView"));
    QBoxLayout* layout = screenColumn(*this, true);
    // The mode is read once, while the screen is built. Changing pkiSoPinAuthen later does not
    // swap the fields, so the flag must be set before construction.
    if (context.vm.pkiSoPinAuthen) {
        addGroup(layout, LocaleKey::enterTheSoPin, context.vm.authPkiPin,
            redLine(context.text(LocaleKey::enterTheDefaultSoPinWhenLoggingInForTheFirstTime)));
        layout->addWidget(redLine(context.text(LocaleKey::reinitializationWillEraseAllTheData), this));
        addConfirmRow(layout, LocaleKey::unlock);
    } else {
        addChangeGroups(layout);
        addConfirmRow(layout, LocaleKey::save);
    }
    layout->addStretch();
}

PkiUserPinView::PkiUserPinView(const UiContext& context, QWidget* parent)
    : PkiPinScreen(context, parent)
{
    setObjectName(QStringLiteral("PkiUserPinView"));
    QBoxLayout* layout = screenColumn(*this, true);
    // Same rule as for the SO PIN: pkiUserPinAuthen chooses between one login field and the three
    // change fields, and must be set beforehand.
    if (context.vm.pkiUserPinAuthen) {
        addGroup(layout, LocaleKey::enterTheUserPin, context.vm.authPkiPin,
            redLine(context.text(LocaleKey::enterTheDefaultUserPinWhenLoggingInForTheFirstTime)));
        addConfirmRow(layout, LocaleKey::unlock);
    } else {
        addChangeGroups(layout);
        addConfirmRow(layout, LocaleKey::save);
    }
    layout->addStretch();
}

PkiUnblockUserPinView::PkiUnblockUserPinView(const UiContext& context, QWidget* parent)
    : PkiPinScreen(context, parent)
{
    setObjectName(QStringLiteral("PkiUnblockUserPinView"));
    MainViewModel& vm = context.vm;
    // Natural height, no fill of its own.
    QBoxLayout* layout = screenColumn(*this, false);
    // authPkiPin takes the SO PIN here, although the login form of PkiUserPinView fills the same
    // property with the user PIN. Its meaning depends on the screen that is open.
    addGroup(layout, LocaleKey::enterTheSoPin, vm.authPkiPin);
    addGroup(layout, LocaleKey::newPin, vm.newPkiPin);
    addGroup(layout, LocaleKey::confirmPin, vm.confirmPkiPin);
    addConfirmRow(layout, LocaleKey::save);
    // Does the work of the closing stretch in the other two screens: spare height stays below the
    // buttons and the groups are not pulled apart.
    layout->setAlignment(Qt::AlignTop);
}
