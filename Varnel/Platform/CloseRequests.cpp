/*
 * Watches the native X11 events for the window manager's close message to one window and queues
 * the callback for it, without consuming the event.
 */
#include "Platform/CloseRequests.h"

#include "Platform/X11Connection.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

CloseRequests::CloseRequests(QWindow& window, std::function<void()> onRequest)
    : QObject(&window)
    , m_window(&window)
    , m_onRequest(std::move(onRequest))
{
    m_protocols = x11Atom("WM_PROTOCOLS");
    m_deleteWindow = x11Atom("WM_DELETE_WINDOW");
    if (m_protocols != XCB_ATOM_NONE && m_deleteWindow != XCB_ATOM_NONE)
        QCoreApplication::instance()->installNativeEventFilter(this);
}

bool CloseRequests::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !m_window)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client, as close requests are, so it is masked off
    // before comparing.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
    // Queued with this object as context, the callback runs after event filtering and is dropped
    // if the object dies first.
    if (client->format == 32 && client->type == m_protocols && client->data.data32[0] == m_deleteWindow
        && client->window == m_window->winId())
        QMetaObject::invokeMethod(
            this, [this] { m_onRequest(); }, Qt::QueuedConnection);
    // Qt goes on with it as ever.
    return false;
}
