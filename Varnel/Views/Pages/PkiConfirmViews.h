#pragma once

#include "Views/Window/UiContext.h"

#include <QWidget>

class ConfirmRow;
class EditBox;
class PasswordEditBox;
class QLabel;

// The token's new label: at most 32 bytes of UTF-8, cut at a character boundary as it is typed
// or pasted; Save (disabled while the name is empty) posts the rename.
class PkiRenameView : public QWidget {
public:
    explicit PkiRenameView(const UiContext& context, QWidget* parent = nullptr);
    EditBox* field() const { return m_field; }
    QLabel* hint() const { return m_hint; }
    ConfirmRow* confirmRow() const { return m_row; }

private:
    EditBox* m_field;
    QLabel* m_hint;
    ConfirmRow* m_row;
};

// The password of the chosen PKCS #12 file. The password keeps its spaces; Save starts the
// import while it has 1 to 255 characters.
class PkiCertPasswordView : public QWidget {
public:
    explicit PkiCertPasswordView(const UiContext& context, QWidget* parent = nullptr);
    PasswordEditBox* field() const { return m_field; }
    ConfirmRow* confirmRow() const { return m_row; }

private:
    PasswordEditBox* m_field;
    ConfirmRow* m_row;
};

// The confirmation of a certificate deletion.
class PkiCertDeleteView : public QWidget {
public:
    explicit PkiCertDeleteView(const UiContext& context, QWidget* parent = nullptr);
    QLabel* message() const { return m_message; }
    ConfirmRow* confirmRow() const { return m_row; }

private:
    QLabel* m_message;
    ConfirmRow* m_row;
};

// Keeps a token name within the label's 32 bytes of UTF-8; true when it cut.
bool limitTokenNameLength(QString& name);
