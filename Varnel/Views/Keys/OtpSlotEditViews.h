#pragma once

#include "Views/ScreenKit/DeleteConfirmView.h"
#include "Views/ScreenKit/UiContext.h"

#include <QWidget>

class EditBox;
class IconButton;
class QLabel;

// Renames the slot selected in the OTP list: the name in the view model's otpName, cut to what
// a slot name may hold. Save posts the rename while the name is not empty.
class OtpEditView : public QWidget {
public:
    explicit OtpEditView(const UiContext& context, QWidget* parent = nullptr);

    EditBox* nameField() const { return m_name; }
    QLabel* hint() const { return m_hint; }
    IconButton* cancelButton() const { return m_cancel; }
    IconButton* saveButton() const { return m_save; }

private:
    void showName();

    UiContext m_context;
    EditBox* m_name;
    QLabel* m_hint;
    IconButton* m_cancel;
    IconButton* m_save;
};

// Deletes the slots ticked in the OTP list. Save posts the deletion while a slot is ticked; the
// operation opens the list itself once it has succeeded.
class OtpDeleteView : public DeleteConfirmView {
public:
    explicit OtpDeleteView(const UiContext& context, QWidget* parent = nullptr);
};
