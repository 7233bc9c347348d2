#pragma once

#include <QAbstractButton>

// A check box: a 16 px square outline, green and ticked while on, followed by an optional 14 px
// label. A click on the box or the label flips it; it has no hover or pressed look and takes no
// keyboard focus. toggled() reports the value.
class CheckBox : public QAbstractButton {
public:
    explicit CheckBox(const QString& label = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Lets a layout give the box less than its label's width (never less than the box): a label
    // wider than that ends in an ellipsis, as a row's title does where the row is narrower.
    void setElidesWhenNarrow();
    // Where the label starts, and the label as drawn: with an ellipsis when it is wider than the
    // room the box leaves it.
    int textX() const;
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    // No keyboard handling at all, also for keys sent to it directly.
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
};
