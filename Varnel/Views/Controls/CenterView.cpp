#include "Views/Controls/CenterView.h"

#include <QGridLayout>

// A one-cell grid with centre alignment keeps the content at its own size instead of stretching
// it.
CenterView::CenterView(QWidget* content, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content, 0, 0, Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}
