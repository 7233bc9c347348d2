#pragma once

#include "Views/ScreenKit/UiContext.h"

#include <QWidget>

class EditBox;
class IconButton;
class PasswordEditBox;
class QLabel;
class RoundedComboBox;

// The OTP add screen: name, secret key (masked, Base32 or Base64), mode, digits and algorithm of
// a new slot, edited in the view model's newOtpSetting. Save posts the add while the name and a
// secret the key can take are there.
class OtpAddView : public QWidget {
public:
    explicit OtpAddView(const UiContext& context, QWidget* parent = nullptr);

    EditBox* nameField() const { return m_name; }
    PasswordEditBox* secretField() const { return m_secret; }
    QLabel* nameHint() const { return m_nameHint; }
    QLabel* secretHint() const { return m_secretHint; }
    RoundedComboBox* modeSelector() const { return m_mode; }
    RoundedComboBox* digitsSelector() const { return m_digits; }
    RoundedComboBox* algorithmSelector() const { return m_algorithm; }
    IconButton* cancelButton() const { return m_cancel; }
    IconButton* saveButton() const { return m_save; }

private:
    void showSetting();

    UiContext m_context;
    EditBox* m_name;
    PasswordEditBox* m_secret;
    QLabel* m_nameHint;
    QLabel* m_secretHint;
    RoundedComboBox* m_mode;
    RoundedComboBox* m_digits;
    RoundedComboBox* m_algorithm;
    IconButton* m_cancel;
    IconButton* m_save;
};
