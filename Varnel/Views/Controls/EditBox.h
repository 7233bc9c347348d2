#pragma once

#include "Views/Controls/FieldBox.h"

class QLineEdit;

// A one-line text field in a FieldBox. Each focus gain selects the whole text 100 ms later (also
// when the focus has moved on by then). textEdited() reports every change the user makes;
// setText() (the owner's value) changes the field only when it differs. Return runs nothing.
class EditBox : public FieldBox {
    Q_OBJECT

public:
    explicit EditBox(const QString& placeholder = {}, const Look& look = {}, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    QLineEdit* lineEdit() const { return m_edit; }

signals:
    void textEdited(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* m_edit;
};
