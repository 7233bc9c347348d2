#pragma once

#include "Core/Clock.h"

#include <QWidget>

#include <memory>

// A small symbol button that steps while held: triggered() at the press, again after 500 ms and
// then every 100 ms until the pointer is released (anywhere) or the button is hidden or disabled
// (either of which keeps the release from it).
class RepeatButton : public QWidget {
    Q_OBJECT

public:
    explicit RepeatButton(const QString& iconName, QWidget* parent = nullptr, Clock& clock = Clock::standard());

    bool isHeld() const { return m_held; }
    double faceOpacity() const { return m_held ? 0.5 : 0.8; }
    QSize sizeHint() const override { return {22, 26}; }

signals:
    void triggered();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void stop();

    QString m_iconName;
    bool m_held = false;
    std::unique_ptr<ClockTimer> m_repeat;
};
