#pragma once

class QWidget;

// Gives a screen that has just been shown the keyboard as a user expects it: Tab walks its fields
// and buttons in reading order (rows from the top, each row from the left), and its first text
// field takes the focus. A screen without a text field keeps the focus where it is.
void arrangeKeyboard(QWidget* screen);

// Gives the keyboard to the screen's first enabled text field in reading order, if it has one.
void focusFirstField(QWidget* screen);
