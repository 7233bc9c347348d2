#pragma once

#include "Views/ScreenKit/UiContext.h"

#include "Operations/Published.h"
#include "Platform/SecretBytes.h"

#include <QFont>
#include <QWidget>

class MainViewModel;
class PasswordEditBox;
class QBoxLayout;
class QLabel;

// The blocks the PKI screens add to the key screens' parts. Every text a PKI screen shows
// from a card or a certificate is plain text, never read as markup.

// A label in the application font, plain text.
QLabel* plainLabel(const QString& text, int pixels, QWidget* parent = nullptr, QFont::Weight weight = QFont::Normal);
// A 12 px red line (default-PIN hints, the reinitialisation warning).
QLabel* redLine(const QString& text, QWidget* parent = nullptr);
// A row with an optional leading widget, a stretch and the hint.
QWidget* hintRow(QLabel* hint, QWidget* leading = nullptr);
// Shows the selected token's PIN length limits in the hint, and keeps it in step with the selection.
void followPkiPinLengthText(QLabel* hint, MainViewModel& vm);
// A screen's vertical column (no margins) on the "backgroundColor" fill when filled is set.
QBoxLayout* screenColumn(QWidget& screen, bool filled);

// A PIN field group: label, masked field bound to a PIN of the view model (spaces dropped, then
// the view model's input check), and the hint row with the PIN length text, after the optional
// red hint.
class PinFieldGroup : public QWidget {
public:
    PinFieldGroup(const UiContext& context, LocaleKey label, Published<SecretBytes>& value, QLabel* redHint = nullptr,
        QWidget* parent = nullptr);
    QLabel* label() const { return m_label; }
    PasswordEditBox* field() const { return m_field; }
    QLabel* hint() const { return m_hint; }

private:
    QLabel* m_label;
    PasswordEditBox* m_field;
    QLabel* m_hint;
};
