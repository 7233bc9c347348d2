#pragma once

#include <QColor>
#include <QWidget>

class AnimatedValue;
class QImage;

// A ring that fills clockwise from 12 o'clock: progress in percent, drawn within 0..100. It takes
// the largest centred square of the space it is given; the ring's line lies inside that square.
// A change of progress moves the arc over 0.35 s.
class CircularProgress : public QWidget {
public:
    CircularProgress(int progress, double lineWidth, const QColor& color, bool showBackground,
        const QColor& backgroundColor, QWidget* parent = nullptr);

    void setProgress(int progress);
    // The drawn share of the ring now, 0..1.
    double drawnFraction() const;
    // The square the ring is drawn in.
    QRectF ringSquare() const;

    // The share of the ring that a progress in percent fills.
    static double fractionOf(int progress);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawRing(QImage& image, double radius, double halfWidth, double fraction) const;

    double m_lineWidth;
    QColor m_colour;
    bool m_showBackground;
    QColor m_backgroundColour;
    AnimatedValue* m_fraction;
};
