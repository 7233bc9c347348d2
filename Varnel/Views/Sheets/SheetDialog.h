#pragma once

#include <QDialog>

class QPainter;

// A sheet over the window: a frameless window-modal dialog centred over it, drawn with the window
// background and a thin rounded border. Esc and Return do nothing of their own here: only the
// shortcuts of the sheet's buttons act.
class SheetDialog : public QDialog {
public:
    static constexpr QSize kSize{500, 250};

    // Takes the content; shows nothing until show().
    SheetDialog(QWidget* window, QWidget* content);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

// Draws the sheets' border: radius 10, one pixel, in the text colour.
void paintSheetBorder(QPainter& painter, const QWidget& widget);
