#pragma once

#include "Views/ScreenKit/DeleteConfirmView.h"
#include "Views/ScreenKit/UiContext.h"

#include <QWidget>

class EditBox;
class IconButton;
class QLabel;

// Renaming the selected fingerprint: its name in a field that keeps to the key's limit, and the
// limit as a hint; Save, enabled once the name is not empty, posts the rename, which opens the
// list when the key took it.
class FpEditView : public QWidget {
public:
    explicit FpEditView(const UiContext& context, QWidget* parent = nullptr);

    EditBox* field() const { return m_field; }
    QLabel* hint() const { return m_hint; }
    IconButton* cancelButton() const { return m_cancel; }
    IconButton* confirmButton() const { return m_confirm; }

private:
    void showName();
    void updateHint();

    UiContext m_context;
    EditBox* m_field;
    QLabel* m_hint;
    IconButton* m_cancel;
    IconButton* m_confirm;
};

// The confirmation of a fingerprint deletion: Save opens the list and then deletes the ticked
// fingerprints (not the selected one).
class FpDeleteView : public DeleteConfirmView {
public:
    explicit FpDeleteView(const UiContext& context, QWidget* parent = nullptr);
};
