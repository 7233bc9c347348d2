#pragma once

#include <QAbstractButton>

// A small round button: a 24 px gray circle outline around a gray symbol filling 22 px, clipped
// round, dimmed to 80 % while held. Any text it is given is not drawn. clicked() is its action.
class CircularImageButton : public QAbstractButton {
public:
    explicit CircularImageButton(const QString& imageName, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {24, 24}; }
    // The opacity the button is drawn with now.
    double faceOpacity() const { return isDown() ? 0.8 : 1.0; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_imageName;
};
