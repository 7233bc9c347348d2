#pragma once

#include <QTimer>
#include <QWidget>

// An indeterminate progress spinner: a rotating arc.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_timer;
    int m_angle = 0;
};

// Covers the window while work runs: takes every click and drops it, with a spinner in the
// middle. Invisible otherwise.
class BusyOverlay : public QWidget {
public:
    explicit BusyOverlay(QWidget* parent);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    Spinner* m_spinner;
};
