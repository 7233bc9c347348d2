#pragma once

#include <QWidget>

// Takes all the space its parent offers and keeps its content centred in it.
class CenterView : public QWidget {
public:
    explicit CenterView(QWidget* content, QWidget* parent = nullptr);
};
