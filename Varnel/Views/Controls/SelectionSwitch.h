#pragma once

#include <QWidget>

class AnimatedValue;
class QAbstractButton;
class QLabel;

// Two words with a sliding switch between them: off (left word) and on (right word). Only the
// switch takes clicks; a click slides the thumb over 0.18 s and reports the new value through
// isOnEdited(). setOn() (the owner's value) moves the thumb at once and reports nothing.
class SelectionSwitch : public QWidget {
    Q_OBJECT

public:
    SelectionSwitch(bool isOn, const QString& offText, const QString& onText, QWidget* parent = nullptr);

    bool isOn() const { return m_on; }
    void setOn(bool on);

    // The switch's face: 40.8 x 19 around the track, in the switch button's coordinates.
    QRectF faceRect() const;
    QAbstractButton* switchButton() const;
    // The thumb centre's offset from the face centre now: +13 on, -13 off.
    double thumbOffset() const;
    QLabel* offLabel() const { return m_offLabel; }
    QLabel* onLabel() const { return m_onLabel; }

signals:
    void isOnEdited(bool isOn);

private:
    class Face;

    bool m_on;
    QLabel* m_offLabel;
    QLabel* m_onLabel;
    Face* m_face;
};
