#pragma once

#include <QString>

#include <functional>
#include <optional>

class QAbstractButton;
class QWidget;

enum class ButtonShortcut { defaultAction, cancelAction };

// A command button of the screens: a title (already in the language shown), an optional
// keyboard shortcut (Return and Enter, or Esc) and a minimum width (0: the content's width).
QAbstractButton* makeCommandButton(const QString& title, std::optional<ButtonShortcut> shortcut, int minWidth,
    std::function<void()> action, QWidget* parent, const QString& iconKind = {});
