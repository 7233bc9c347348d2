#pragma once

#include <QColor>
#include <QWidget>

// A named icon (a symbol, else an image asset drawn as a shape in one colour) fitted into a
// fixed frame. A name that is empty or unknown draws nothing and takes no space.
class IconImage : public QWidget {
public:
    IconImage(const QString& iconKind, int width, int height, const QColor& foregroundColor, QWidget* parent = nullptr);

    const QString& iconKind() const { return m_iconKind; }
    void setForegroundColor(const QColor& colour);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_iconKind;
    QSize m_frame;
    QColor m_colour;
};
