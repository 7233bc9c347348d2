#pragma once

// The user's hands and eyes on a screen: buttons found by the title they show, the texts on
// view, typing into a field and keys pressed in the window (clicks: userClick in WindowFixture.h).
#include "Views/Controls/IconButton.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

// The shown button whose title reads title (in the language it is drawn in), or none.
inline IconButton* buttonTitled(const QWidget* root, const QString& title)
{
    for (IconButton* button : root->findChildren<IconButton*>()) {
        if (button->isVisibleTo(root->window()) && button->shownText() == title)
            return button;
    }
    return nullptr;
}

// The texts of the labels on view below root, in creation order.
inline QStringList shownTexts(const QWidget* root)
{
    QStringList texts;
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisibleTo(root->window()) && !label->text().isEmpty())
            texts << label->text();
    }
    return texts;
}

// The line edit of a field (the widget itself when it is one).
inline QLineEdit* lineEditOf(QWidget* field)
{
    if (auto* edit = qobject_cast<QLineEdit*>(field))
        return edit;
    return field->findChild<QLineEdit*>();
}

// Clicks into the field and types the text key by key, as a user does.
inline void typeInto(QWidget* field, const QString& text)
{
    QLineEdit* edit = lineEditOf(field);
    QTest::mouseClick(edit, Qt::LeftButton);
    edit->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(edit, text);
}

// Pastes a text into the field at the cursor: one change of its content.
inline void pasteInto(QWidget* field, const QString& text)
{
    QLineEdit* edit = lineEditOf(field);
    edit->setFocus(Qt::MouseFocusReason);
    edit->insert(text);
}

// A key pressed while the widget's window is active: shortcuts answer it as they would a user's.
inline void pressKey(QWidget& inWindow, Qt::Key key)
{
    QTest::keyClick(inWindow.window()->windowHandle(), key);
}
