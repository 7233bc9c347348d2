#pragma once

#include <QWidget>

// One list row's frame: "backgroundColor" behind the content and a 1 px gray rule over its last
// pixel row. It takes its content's size; without content it has none.
class BorderedContainer : public QWidget {
public:
    // Takes the content into a layout without margins.
    explicit BorderedContainer(QWidget* content = nullptr, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
