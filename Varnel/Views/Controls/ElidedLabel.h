#pragma once

#include <QWidget>

// One line of text that ends in an ellipsis when it does not fit its width.
class ElidedLabel : public QWidget {
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    // Repaints only when the text differs.
    void setText(const QString& text);
    // The text as it fits the width now.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};
