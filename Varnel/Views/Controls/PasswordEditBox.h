#pragma once

#include "Views/Controls/FieldBox.h"

#include "Platform/SecretBytes.h"

class QAbstractButton;
class QLineEdit;

// A field for a secret in a FieldBox: masked at first, with an eye button at its trailing edge
// that shows or masks the text (the text and the focus stay as they are). The placeholder is a
// key of the translation table, looked up in the widget's locale. secretEdited() reports each
// change the user makes; secret() hands out the value, which lives in the field while it is shown.
class PasswordEditBox : public FieldBox {
    Q_OBJECT

public:
    explicit PasswordEditBox(const QString& placeholderKey = {}, const Look& look = {}, QWidget* parent = nullptr);
    ~PasswordEditBox() override;

    SecretBytes secret() const;
    // The owner's value; changes the field only when it differs.
    void setSecret(const SecretBytes& secret);

    bool isSecure() const { return m_secure; }
    // The symbol the eye button shows now: "eye.slash" while masked, "eye" while shown.
    QString eyeSymbol() const;
    QAbstractButton* eyeButton() const;
    QLineEdit* lineEdit() const { return m_edit; }

signals:
    void secretEdited();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Eye;
    void setSecure(bool secure);
    // Qt frees the line edit's buffers as they are: its text whenever it replaces it (a keystroke,
    // a removal, more room), and the copy it lays out for display while the text is shown whenever
    // it lays it out anew (a keystroke, a selection, the eye). The field keeps a share of both, so
    // that the last share of a replaced buffer is its own, which it wipes before letting it go:
    // before every event of the line edit and after each change it reports.
    void holdBuffers();
    // The current buffers, in place, when the field goes.
    void wipeDisplayCopy();
    void wipeTypedText();

    QString m_placeholderKey;
    QString m_heldText;
    QString m_heldDisplay;
    QLineEdit* m_edit;
    Eye* m_eye;
    bool m_secure = true;
};
