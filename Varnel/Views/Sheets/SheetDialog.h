#pragma once

#include <QDialog>

#include <functional>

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
    QWidget* content() const { return m_content; }

    // What the sheet's Cancel does (its one button when it has no Cancel), run when the sheet is
    // closed by other means than its buttons. Without it, such a close only hides the sheet.
    void setCancel(std::function<void()> cancel) { m_cancel = std::move(cancel); }

    // Esc closes the sheet as the window manager's close would. Off by default.
    void setClosesOnEscape(bool closes) { m_closesOnEscape = closes; }

    // The window manager's close and Esc come here: the Cancel runs, and the sheet stays until
    // what it asked for has ended.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* m_content = nullptr;
    std::function<void()> m_cancel;
    bool m_closesOnEscape = false;
};

// Draws the sheets' border: radius 10, one pixel, in the text colour.
void paintSheetBorder(QPainter& painter, const QWidget& widget);
