/*
 * Wraps a widget in a new parent box whose layout margins are the insets and whose size policy is
 * copied once.
 */
#include "Views/Controls/Padding.h"

#include <QVBoxLayout>
#include <QWidget>

QWidget* padded(QWidget* content, const QMargins& insets, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(insets);
    layout->setSpacing(0);
    layout->addWidget(content);
    box->setSizePolicy(content->sizePolicy());
    return box;
}
