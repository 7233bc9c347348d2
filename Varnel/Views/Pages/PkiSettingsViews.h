#pragma once

#include "Views/ScreenKit/UiContext.h"

#include "Operations/Property.h"
#include "Platform/SecretBytes.h"

#include <QWidget>

#include <functional>

class CheckBox;
class EditBox;
class IconButton;
class PasswordEditBox;
class QBoxLayout;
class QLabel;
class RepeatButton;

// The frame the three settings screens share: a content column, then "Restore Default",
// "Cancel" (Escape) and "Save" (Return, while the screen's save condition holds).
class PkiSettingsScreen : public QWidget {
public:
    IconButton* restoreButton() const { return m_restore; }
    IconButton* cancelButton() const { return m_cancel; }
    IconButton* saveButton() const { return m_save; }
    QLabel* hint() const { return m_hint; }

protected:
    PkiSettingsScreen(const UiContext& context, const char* name, QWidget* parent);
    void addTitle(LocaleKey key, int topPadding = 0);
    void addHint(const QString& text);
    void setHint(QLabel* hint, const QString& text);
    CheckBox* addCheckBox(LocaleKey label);
    // Adds the button row; canSave is asked again whenever one of watched is announced.
    void addButtons(std::function<void()> restore, std::function<void(bool)> commit, std::function<bool()> canSave,
        QList<Property> watched);

    UiContext m_context;
    QBoxLayout* m_column;

private:
    QLabel* m_hint = nullptr;
    IconButton* m_restore = nullptr;
    IconButton* m_cancel = nullptr;
    IconButton* m_save = nullptr;
};

// The default token label, its use-default and append-serial-number boxes.
class PkiSettingsLabelView : public PkiSettingsScreen {
public:
    explicit PkiSettingsLabelView(const UiContext& context, QWidget* parent = nullptr);
    EditBox* field() const { return m_field; }
    CheckBox* appendSerialBox() const { return m_appendSerial; }
    CheckBox* useDefaultBox() const { return m_useDefault; }

private:
    EditBox* m_field;
    CheckBox* m_appendSerial;
    CheckBox* m_useDefault;
};

// A default PIN (SO or user) and its use-default box; the user PIN screen adds the error limit.
class PkiSettingsPinView : public PkiSettingsScreen {
public:
    enum class Role { soPin, userPin };
    PkiSettingsPinView(const UiContext& context, Role role, QWidget* parent = nullptr);
    PasswordEditBox* field() const { return m_field; }
    CheckBox* useDefaultBox() const { return m_useDefault; }
    // The error-limit stepper (user PIN only).
    RepeatButton* minusButton() const { return m_minus; }
    RepeatButton* plusButton() const { return m_plus; }
    QLabel* retryCountLabel() const { return m_count; }

private:
    void addStepper();

    PasswordEditBox* m_field;
    CheckBox* m_useDefault;
    RepeatButton* m_minus = nullptr;
    RepeatButton* m_plus = nullptr;
    QLabel* m_count = nullptr;
};
