#include "Platform/BlockedClicks.h"

#include "Platform/X11Connection.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <optional>

namespace {

struct ButtonEvent {
    bool press;
    uint32_t window;
    uint32_t button;
    QPointF at; // in the window, in device pixels
};

// The opcode of the X input extension, through which Qt takes the pointer when the server has it.
uint8_t inputExtensionOpcode()
{
    xcb_connection_t* connection = x11Connection();
    const xcb_query_extension_reply_t* extension
        = connection ? xcb_get_extension_data(connection, &xcb_input_id) : nullptr;
    return extension && extension->present ? extension->major_opcode : 0;
}

// A button press or release, from the core protocol or the input extension.
std::optional<ButtonEvent> buttonEvent(const xcb_generic_event_t* event, uint8_t inputOpcode)
{
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
        // Press and release events share one layout.
        const auto* core = reinterpret_cast<const xcb_button_press_event_t*>(event);
        return ButtonEvent{type == XCB_BUTTON_PRESS, core->event, core->detail, QPointF(core->event_x, core->event_y)};
    }
    if (type != XCB_GE_GENERIC || inputOpcode == 0)
        return std::nullopt;
    const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
    if (generic->extension != inputOpcode
        || (generic->event_type != XCB_INPUT_BUTTON_PRESS && generic->event_type != XCB_INPUT_BUTTON_RELEASE))
        return std::nullopt;
    const auto* input = reinterpret_cast<const xcb_input_button_press_event_t*>(event);
    // Positions are 16.16 fixed point.
    return ButtonEvent{generic->event_type == XCB_INPUT_BUTTON_PRESS, input->event, input->detail,
        QPointF(input->event_x / 65536.0, input->event_y / 65536.0)};
}

} // namespace

BlockedClicks::BlockedClicks(QWindow& window, std::function<bool(QPoint)> wanted, std::function<void()> onClick)
    : QObject(&window)
    , m_window(&window)
    , m_wanted(std::move(wanted))
    , m_onClick(std::move(onClick))
{
    if (!x11Connection())
        return;
    m_inputOpcode = inputExtensionOpcode();
    QCoreApplication::instance()->installNativeEventFilter(this);
}

bool BlockedClicks::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !m_window)
        return false;
    const auto button = buttonEvent(static_cast<const xcb_generic_event_t*>(message), m_inputOpcode);
    if (!button || button->button != 1 || button->window != m_window->winId())
        return false;
    const QWindow* modal = QGuiApplication::modalWindow();
    if (!modal || modal == m_window || !modal->isVisible()) {
        m_pressedOnWanted = false;
        return false; // not blocked: Qt delivers the click itself
    }
    const QPoint point = (button->at / m_window->devicePixelRatio()).toPoint();
    if (button->press) {
        m_pressedOnWanted = m_wanted(point);
    } else {
        const bool clicked = m_pressedOnWanted && m_wanted(point);
        m_pressedOnWanted = false;
        if (clicked)
            QMetaObject::invokeMethod(
                this, [this] { m_onClick(); }, Qt::QueuedConnection);
    }
    // Qt goes on with it as ever.
    return false;
}
