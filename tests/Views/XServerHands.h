#pragma once

// The user's hands on a real X server, under its window manager: clicks and keys typed through
// the server (xdotool), so they reach whatever window lies there or has the X focus.
#include <QPoint>

// A click of the first button at a point of the screen.
bool xClick(QPoint global);
// A key or a chord as xdotool names it ("Return", "alt+F4").
bool xKey(const char* key);
