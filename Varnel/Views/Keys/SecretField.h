#pragma once

#include "Platform/SecretBytes.h"

#include <QByteArray>
#include <QWidget>

#include <functional>

class MainViewModel;
class PasswordEditBox;
class QLabel;

// A secret property of the view model as a field edits it: the view model's name for it, how to
// read it, and how a user's edit is stored (the setter applies the field's filter).
struct SecretBinding {
    QByteArray property;
    std::function<const SecretBytes&()> get;
    std::function<void(SecretBytes)> store;
};

// A field block of the PIN and key screens: a title (18 px, 6 px above the field), a masked
// field bound to a view-model secret and a 12 px hint at the trailing edge under it. The field
// shows the property's value after every write, so a filter's change shows at once.
class SecretField : public QWidget {
public:
    struct Texts {
        QString title; // shown as it is
        QString placeholderKey; // looked up by the field
        std::function<QString()> hint; // in the view model's language, read again when it changes
    };

    SecretField(MainViewModel& vm, Texts texts, SecretBinding binding, QWidget* parent = nullptr);

    PasswordEditBox* box() const { return m_box; }
    QLabel* hint() const { return m_hint; }

private:
    PasswordEditBox* m_box;
    QLabel* m_hint;
};
