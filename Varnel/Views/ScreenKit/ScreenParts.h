#pragma once

#include "Core/LocaleKey.h"
#include "Operations/Property.h"
#include "Platform/SecretBytes.h"

#include <functional>

class EditBox;
class IconButton;
class MainViewModel;
class PasswordEditBox;
class QLabel;
class QVBoxLayout;
class QWidget;
struct UiContext;

// The parts the key screens share: their Cancel, their field blocks and their button row.

// The column a screen or block lays its parts in: no margins, the controls' default spacing.
QVBoxLayout* blockColumn(QWidget* block);

// Cancel (and Back) of the confirm and PIN screens: the page before, or home when there is none.
void returnToLastPage(MainViewModel& vm);

// A PIN or password block: the 18 px label 6 px above a masked field whose placeholder is the
// label's key, and under the field the 12 px hint at the right edge (empty until set).
struct SecretFieldBlock {
    QWidget* widget;
    QLabel* label;
    PasswordEditBox* field;
    QLabel* hint;
};
SecretFieldBlock makeSecretFieldBlock(const UiContext& context, LocaleKey label, QWidget* parent = nullptr);

// A name block of the rename and add screens: the 18 px title (4 px in, 6 px above the field),
// the field (2 px below the title, 6 px in, 4 px above the hint) and the 12 px hint at the right.
struct TextFieldBlock {
    QWidget* widget;
    QLabel* title;
    EditBox* field;
    QLabel* hint;
};
TextFieldBlock makeTextFieldBlock(const UiContext& context, LocaleKey title, QWidget* parent = nullptr);

// The row that ends a confirm or PIN screen, topInset below what is above it: a stretch, Cancel
// (Esc; 16 px before the next button) and the confirming button (Return). A shortcut acts only
// while its button is enabled and shown.
struct ButtonRow {
    QWidget* widget;
    IconButton* cancel;
    IconButton* confirm;
};
ButtonRow makeButtonRow(LocaleKey confirmTitle, int topInset = 0, QWidget* parent = nullptr);

// Keeps a secret field and a secret of the view model the same: each edit the user makes goes
// to write (which filters and stores it); each announcement of the property shows read() in the
// field when it differs from what the field holds.
void bindSecretField(PasswordEditBox* field, MainViewModel& vm, Property property, std::function<SecretBytes()> read,
    std::function<void(SecretBytes)> write);
