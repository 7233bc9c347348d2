#pragma once

#include <QColor>
#include <QWidget>

class AnimatedValue;

// A bar with rounded ends that fills from the leading edge: progress as a fraction, drawn within
// 0..1. The bar is `width` wide and twice `cornerRadius` high; the widget keeps half a line of room
// around it for the outline. A change of progress moves the fill linearly.
class RoundedProgressBar : public QWidget {
public:
    struct Look {
        double width;
        double height; // of the fill
        QColor borderColor;
        QColor fillColor;
        QColor backgroundColor;
        double lineWidth;
        double cornerRadius;
    };

    RoundedProgressBar(double progress, const Look& look, QWidget* parent = nullptr);

    void setProgress(double progress);
    // The bar's frame and the fill's rectangle now, in widget coordinates.
    QRectF barRect() const;
    QRectF fillRect() const;

    // How far a progress fills the line-less width: 0 for 0 and below, at most the whole.
    static double filledWidth(double progress, double width, double lineWidth);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look m_look;
    AnimatedValue* m_filled; // F
};
