#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <cstdint>
#include <functional>

// Tells when the window system asks a window to close, on the main loop's next turn. Qt drops
// such a request while a modal window blocks the one it is for; this hears it all the same. On
// X11 (the window manager's WM_DELETE_WINDOW); elsewhere it never calls.
class CloseRequests : public QObject, public QAbstractNativeEventFilter {
public:
    // Goes with the window.
    CloseRequests(QWindow& window, std::function<void()> onRequest);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QPointer<QWindow> m_window;
    std::function<void()> m_onRequest;
    uint32_t m_protocols = 0; // the atoms WM_PROTOCOLS and WM_DELETE_WINDOW, none off X11
    uint32_t m_deleteWindow = 0;
};
