#pragma once

#include <QAbstractButton>

class AnimatedValue;

// A symbol centred in an invisible circle; only the circle takes clicks. It shrinks to 96 % with a
// spring while held, and may cast a soft shadow. clicked() is its action; its accessible name
// is the symbol's name.
class CircularButton : public QAbstractButton {
public:
    CircularButton(const QString& systemName, double diameter, double symbolScale, double hitPadding, bool shadow,
        QWidget* parent = nullptr);

    const QString& systemName() const { return m_systemName; }
    double faceScale() const;
    bool isPressed() const { return m_pressed; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setPressed(bool pressed);

    QString m_systemName;
    double m_diameter;
    double m_symbolScale;
    double m_hitPadding;
    bool m_shadow;
    bool m_pressed = false;
    AnimatedValue* m_scale;
};
