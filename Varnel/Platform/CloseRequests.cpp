#include "Platform/CloseRequests.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

xcb_connection_t* x11Connection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 && QGuiApplication::platformName() == QLatin1String("xcb") ? x11->connection() : nullptr;
}

} // namespace

uint32_t x11Atom(const char* name)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return XCB_ATOM_NONE;
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, false, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const uint32_t atom = reply ? reply->atom : uint32_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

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
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
    if (client->format == 32 && client->type == m_protocols && client->data.data32[0] == m_deleteWindow
        && client->window == m_window->winId())
        QMetaObject::invokeMethod(
            this, [this] { m_onRequest(); }, Qt::QueuedConnection);
    // Qt goes on with it as ever.
    return false;
}
