#pragma once

#include "Views/ScreenKit/UiContext.h"

#include <QWidget>

class DeleteConfirmView;
class EditBox;
class IconButton;
class PasswordEditBox;
class QLabel;

// The token's new label: at most 32 bytes of UTF-8, cut at a character boundary as it is typed
// or pasted; Save (disabled while the name is empty) posts the rename.
class PkiRenameView : public QWidget {
public:
    explicit PkiRenameView(const UiContext& context, QWidget* parent = nullptr);
    EditBox* field() const { return m_field; }
    QLabel* hint() const { return m_hint; }
    IconButton* cancelButton() const { return m_cancel; }
    IconButton* confirmButton() const { return m_confirm; }

private:
    EditBox* m_field;
    QLabel* m_hint;
    IconButton* m_cancel;
    IconButton* m_confirm;
};

// The password of the chosen PKCS #12 file. The password keeps its spaces; Save starts the
// import while the view model finds it complete.
class PkiCertPasswordView : public QWidget {
public:
    explicit PkiCertPasswordView(const UiContext& context, QWidget* parent = nullptr);
    PasswordEditBox* field() const { return m_field; }
    IconButton* cancelButton() const { return m_cancel; }
    IconButton* confirmButton() const { return m_confirm; }

private:
    PasswordEditBox* m_field;
    IconButton* m_cancel;
    IconButton* m_confirm;
};

// The confirmation of a certificate deletion.
DeleteConfirmView* makePkiCertDeleteView(const UiContext& context);
