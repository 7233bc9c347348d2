#pragma once

#include "Views/ScreenKit/UiContext.h"

#include <QWidget>

#include <vector>

class IconButton;
class PasswordEditBox;
class QLabel;

// The OTP PIN page: the PIN that unlocks the OTP pages (one field, Unlock) or the change of that
// PIN (current, new and confirmation, Save). Spaces are dropped as they are typed; the
// confirming button is enabled while the form is complete and posts the PIN's submission.
class OtpPinView : public QWidget {
public:
    explicit OtpPinView(const UiContext& context, QWidget* parent = nullptr);

    struct Field {
        QLabel* title;
        PasswordEditBox* box;
        QLabel* hint;
    };
    const std::vector<Field>& fields() const { return m_fields; }
    IconButton* cancelButton() const { return m_cancel; }
    IconButton* confirmButton() const { return m_confirm; }

private:
    void refreshConfirm();

    UiContext m_context;
    std::vector<Field> m_fields;
    IconButton* m_cancel = nullptr;
    IconButton* m_confirm = nullptr;
};
