#pragma once

// The user's hands and eyes on a screen: buttons found by the title they show, the texts on
// view, typing into a field and keys pressed in the window (clicks: userClick in WindowFixture.h).
#include "Views/Controls/IconButton.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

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
    // A user types once the field can take it: a busy moment disables the page.
    EXPECT_TRUE(QTest::qWaitFor([&] { return edit->isEnabled(); }, 10000)) << "the field stays disabled";
    QTest::mouseClick(edit, Qt::LeftButton);
    edit->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(edit, text);
}

// Selects what the field holds and types the text over it, as a user corrects a field.
inline void retypeInto(QWidget* field, const QString& text)
{
    QLineEdit* edit = lineEditOf(field);
    edit->setFocus(Qt::MouseFocusReason);
    edit->selectAll();
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    else
        QTest::keyClicks(edit, text);
}

// Pastes a text into the field at the cursor: one change of its content.
inline void pasteInto(QWidget* field, const QString& text)
{
    QLineEdit* edit = lineEditOf(field);
    edit->setFocus(Qt::MouseFocusReason);
    edit->insert(text);
}

// Replaces the field's whole text by a paste through the clipboard (Ctrl+V), as a user does:
// one edit with the whole text, whatever characters it holds.
inline void pasteOver(QLineEdit* edit, const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    edit->setFocus(Qt::MouseFocusReason);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
}

// A key pressed in the widget's window once it is active, as a user's key reaches only the active
// window: shortcuts answer it as they would a user's. A window that never becomes active fails.
inline void pressKey(QWidget& inWindow, Qt::Key key)
{
    QWidget* window = inWindow.window();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window)) << "a key for a window that is not active";
    QTest::keyClick(window->windowHandle(), key);
}
