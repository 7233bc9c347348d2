/*
 * Frames one content widget edge to edge and paints the frame itself: the background fill first,
 * then the bottom rule over it.
 */
#include "Views/Controls/BorderedContainer.h"

#include "Views/Controls/ControlStyle.h"

#include <QPainter>
#include <QVBoxLayout>

BorderedContainer::BorderedContainer(QWidget* content, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (content)
        layout->addWidget(content);
}

void BorderedContainer::paintEvent(QPaintEvent*)
{
    if (width() <= 0 || height() <= 0)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), ControlStyle::colour(ColourAsset::backgroundColor));
    QColor rule = ControlStyle::gray();
    rule.setAlphaF(0.4);
    // At height 40 the rule fills only the row y = 39.
    painter.fillRect(QRect(0, height() - 1, width(), 1), rule);
}
