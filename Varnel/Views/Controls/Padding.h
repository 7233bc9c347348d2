#pragma once

#include <QMargins>

class QWidget;

// The content inside a widget that keeps the given room around it (SwiftUI-style insets).
QWidget* padded(QWidget* content, const QMargins& insets, QWidget* parent = nullptr);
