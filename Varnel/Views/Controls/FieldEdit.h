#pragma once

class QLineEdit;
class QWidget;

// The line edit inside a field box: no frame, no background of its own, 18 px text inset 8 px
// left and right.
QLineEdit* makeFieldEdit(QWidget* parent);
