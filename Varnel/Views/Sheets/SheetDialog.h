#pragma once

#include <QDialog>

class QPainter;

// A sheet over the window: a frameless window-modal dialog centred over it, drawn with the window
// background and a thin rounded border. Esc and Return do nothing of their own here: only the
// shortcuts of the sheet's buttons act, and Esc closes a sheet that is set to close on it.
class SheetDialog : public QDialog {
public:
    static constexpr QSize kSize{500, 250};

    // Takes the content; shows nothing until show().
    SheetDialog(QWidget* window, QWidget* content);

    // Replaces the content in place: the sheet on screen stays the same window.
    void setContent(QWidget* content);

    // Esc closes the sheet as its close button would (rejected). Off by default.
    void setClosesOnEscape(bool closes) { m_closesOnEscape = closes; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* m_content = nullptr;
    bool m_closesOnEscape = false;
};

// Draws the sheets' border: radius 10, one pixel, in the text colour.
void paintSheetBorder(QPainter& painter, const QWidget& widget);
