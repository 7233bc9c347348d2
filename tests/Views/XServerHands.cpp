/*
 * Drives a running X server from the test process. Clicks and keys go through the xdotool program,
 * which is waited for, and count as done only if it exits with 0. The close request is instead an
 * event sent over Qt's own xcb connection, and it reports no result.
 */
#include "XServerHands.h"

#include "Platform/X11Connection.h"

#include <QCursor>
#include <QGuiApplication>
#include <QProcess>
#include <QWindow>

#include <xcb/xcb.h>

namespace {

bool xdotool(const QStringList& arguments)
{
    // execute() returns a negative value if the program cannot be started or crashes, so a missing
    // xdotool also gives false.
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

} // namespace

bool xClick(QPoint global)
{
    // A synchronous move waits for the pointer to move: none when it is already there.
    if (QCursor::pos() != global
        && !xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
            QString::number(global.y())}))
        return false;
    return xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

bool xKey(const char* key)
{
    return xdotool({QStringLiteral("key"), QString::fromLatin1(key)});
}

void askWindowManagerToClose(const QWindow& window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    // On a platform other than xcb there is no X11 interface, and nothing is sent.
    if (!connection)
        return;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window.winId());
    event.type = x11Atom("_NET_CLOSE_WINDOW");
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = 2; // from a pager or task bar, as a user's click there
    // The event goes to the root window, where the window manager listens through these masks;
    // event.window names the window to close.
    xcb_send_event(connection, false, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&event));
    // xcb buffers requests, so without the flush the event could stay in this process.
    xcb_flush(connection);
}
