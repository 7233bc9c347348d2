#pragma once

#include "Views/ScreenKit/UiContext.h"

#include "Operations/Published.h"
#include "Platform/SecretBytes.h"

#include <QWidget>

class IconButton;
class QBoxLayout;
class QLabel;
class PinFieldGroup;

// The PKI PIN screens. Each shows PIN field groups bound to the view model's PINs and a confirm
// row whose confirm button posts the pending PKI PIN action; the view model checks and reports.
class PkiPinScreen : public QWidget {
public:
    QList<PinFieldGroup*> groups() const { return m_groups; }
    IconButton* cancelButton() const { return m_cancel; }
    IconButton* confirmButton() const { return m_confirm; }

protected:
    PkiPinScreen(const UiContext& context, QWidget* parent);
    // Adds the confirm row (confirm disabled while the inputs are incomplete) below the groups.
    void addConfirmRow(QBoxLayout* layout, LocaleKey confirmTitle);
    PinFieldGroup* addGroup(
        QBoxLayout* layout, LocaleKey label, Published<SecretBytes>& value, QLabel* redHint = nullptr);
    // The three groups of a PIN change: current, new, confirmation.
    void addChangeGroups(QBoxLayout* layout);

    UiContext m_context;

private:
    QList<PinFieldGroup*> m_groups;
    IconButton* m_cancel = nullptr;
    IconButton* m_confirm = nullptr;
};

// The SO PIN: the token's SO PIN before initialisation (pkiSoPinAuthen), or its change.
class PkiSoPinView : public PkiPinScreen {
public:
    explicit PkiSoPinView(const UiContext& context, QWidget* parent = nullptr);
};

// The user PIN: a login before rename or the certificates (pkiUserPinAuthen), or its change.
class PkiUserPinView : public PkiPinScreen {
public:
    explicit PkiUserPinView(const UiContext& context, QWidget* parent = nullptr);
};

// The user PIN unblocked with the SO PIN: SO PIN, new PIN, confirmation.
class PkiUnblockUserPinView : public PkiPinScreen {
public:
    explicit PkiUnblockUserPinView(const UiContext& context, QWidget* parent = nullptr);
};
