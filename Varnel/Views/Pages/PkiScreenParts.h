#pragma once

#include "Views/Window/UiContext.h"

#include "Operations/Published.h"
#include "Platform/SecretBytes.h"

#include <QFont>
#include <QWidget>

#include <functional>

class IconButton;
class PasswordEditBox;
class QBoxLayout;
class QLabel;

// The blocks the PKI screens are built from. Every text a screen shows is plain text, so a
// label from a card or a certificate is never read as markup.

// A label in the application font, plain text.
QLabel* plainLabel(const QString& text, int pixels, QWidget* parent = nullptr, QFont::Weight weight = QFont::Normal);
// A 12 px red line (default-PIN hints, the reinitialisation warning).
QLabel* redLine(const QString& text, QWidget* parent = nullptr);
// A row with an optional leading widget, a stretch and the 12 px hint.
QWidget* hintRow(QLabel* hint, QWidget* leading = nullptr);
// A screen's vertical column (no margins) on the "backgroundColor" fill when filled is set.
QBoxLayout* screenColumn(QWidget& screen, bool filled);

// Keeps a password field and a secret of the view model in step both ways. Each edit goes
// through filter (which may change the text in place) into the property, then afterChange runs.
void bindSecret(PasswordEditBox& box, MainViewModel& vm, Published<SecretBytes>& value,
    const std::function<bool(SecretBytes&)>& filter, const std::function<void()>& afterChange);
// The same for a secret the view model computes: read, written, and announced under any of names.
struct SecretBinding {
    std::function<SecretBytes()> read;
    std::function<void(SecretBytes)> write;
    QList<QByteArray> names;
};
void bindSecret(PasswordEditBox& box, MainViewModel& vm, const SecretBinding& binding,
    const std::function<bool(SecretBytes&)>& filter, const std::function<void()>& afterChange);

// Where Cancel of a confirm screen goes: lastPage, or home when there is none.
void returnToLastPage(MainViewModel& vm);

// A PIN field group: label, masked field bound to a PIN of the view model (spaces dropped,
// then the view model's input check), and the hint row with the PIN length text.
class PinFieldGroup : public QWidget {
public:
    PinFieldGroup(const UiContext& context, LocaleKey label, Published<SecretBytes>& value,
        QLabel* redHint = nullptr, QWidget* parent = nullptr);
    PasswordEditBox* field() const { return m_field; }
    QLabel* hint() const { return m_hint; }

private:
    PasswordEditBox* m_field;
    QLabel* m_hint;
};

// The right-aligned row of a confirm screen: "Cancel" (Escape) and the confirm button (Return),
// 16 px below the content. The confirm button answers Return only while it is enabled.
class ConfirmRow : public QWidget {
public:
    ConfirmRow(LocaleKey confirmTitle, std::function<void()> onCancel, std::function<void()> onConfirm,
        QWidget* leading = nullptr, QWidget* parent = nullptr);
    IconButton* cancelButton() const { return m_cancel; }
    IconButton* confirmButton() const { return m_confirm; }

private:
    IconButton* m_cancel;
    IconButton* m_confirm;
};
