#pragma once

#include <QWidget>

// Screens that later versions fill: an empty page that carries the screen's name.
QWidget* makeLaterScreen(const char* screenName, QWidget* parent = nullptr);
