#pragma once

#include "Views/ScreenKit/UiContext.h"

#include "Operations/Published.h"
#include "Platform/SecretBytes.h"

#include <QWidget>

#include <vector>

class IconButton;
class PasswordEditBox;
class QVBoxLayout;

// The FIDO PIN page: the authentication form (one PIN and Unlock) while the key asks for its PIN
// and does not demand a change, else the set or change form with the fields the view model's
// flags call for and Save. Every change of a PIN drops its spaces and updates whether the input
// is complete; the confirming button is enabled only then. Confirming posts the PIN operation.
class LumoraPinView : public QWidget {
public:
    explicit LumoraPinView(const UiContext& context, QWidget* parent = nullptr);

    bool showsAuthenticationForm() const { return m_form == Form::authenticate; }
    // The field labelled with a key (enterThePinForYourLumora, currentPin, newPin, confirmPin),
    // or none when the form has no such field.
    PasswordEditBox* field(LocaleKey label) const;
    IconButton* cancelButton() const { return m_cancel; }
    IconButton* confirmButton() const { return m_confirm; }

private:
    enum class Form { none, authenticate, setOrChange };
    struct Field {
        LocaleKey label;
        PasswordEditBox* box;
        class QLabel* hint;
    };

    // The form the flags call for, with its fields.
    Form wantedForm(std::vector<LocaleKey>& labels) const;
    void rebuildIfNeeded();
    // Every write of a PIN field, by the screen or not: spaces go, then the input's completeness.
    void onPinChanged(Published<SecretBytes>& pin);
    void updateHints();
    void updateConfirm();

    UiContext m_context;
    QVBoxLayout* m_column;
    QWidget* m_formWidget = nullptr;
    Form m_form = Form::none;
    std::vector<LocaleKey> m_labels;
    std::vector<Field> m_fields;
    IconButton* m_cancel = nullptr;
    IconButton* m_confirm = nullptr;
};
