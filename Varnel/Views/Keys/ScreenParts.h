#pragma once

#include <QString>

class IconButton;
class MainViewModel;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QWidget;

// Pieces the key screens share.

// Cancel and Back: the page before, or home when there is none.
void returnToLastPage(MainViewModel& vm);

// The row that ends a confirm or PIN screen: a flexible spacer, Cancel (Esc, always enabled,
// 16 px before the next button) and the confirming button (Return, only while enabled). Cancel
// returns to the last page; the confirming button's action is the caller's.
struct ConfirmButtons {
    QHBoxLayout* row;
    IconButton* cancel;
    IconButton* confirm;
};
ConfirmButtons makeConfirmButtons(MainViewModel& vm, const QString& confirmKey, int topInset, QWidget* parent);

// A 12 px text at the trailing edge of its own row, under a field.
QLabel* addHintRow(QBoxLayout& column, const QString& text, QWidget* parent);

// A label whose bottom edge keeps an inset from what follows, at a leading inset.
QLabel* addTitle(QBoxLayout& column, const QString& text, int pixels, int leading, int bottom, QWidget* parent);
