#pragma once

// The user's hands on a real X server, under its window manager: clicks and keys typed through
// the server (xdotool), so they reach whatever window lies there or has the X focus, and the
// window manager's close of a window.
#include <QPoint>

class QWindow;

// A click of the first button at a point of the screen.
bool xClick(QPoint global);
// A key or a chord as xdotool names it ("Return", "alt+F4").
bool xKey(const char* key);
// Asks the window manager to close a window, as a task bar or pager does (_NET_CLOSE_WINDOW to
// the root window): the manager then sends the window its WM_DELETE_WINDOW.
void askWindowManagerToClose(const QWindow& window);
