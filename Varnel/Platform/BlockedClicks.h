#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWindow>

#include <cstdint>
#include <functional>

// Tells where the user clicked (pressed and released the first button) in a window that a modal
// window blocks, in the window's own coordinates, on the main loop's next turn. Qt drops such
// clicks; this sees them all the same. On X11; elsewhere it never calls.
class BlockedClicks : public QObject, public QAbstractNativeEventFilter {
public:
    // Goes with the window. `wanted` picks the points that count; a click counts when both its
    // press and its release are on such a point.
    BlockedClicks(QWindow& window, std::function<bool(QPoint)> wanted, std::function<void()> onClick);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QPointer<QWindow> m_window;
    std::function<bool(QPoint)> m_wanted;
    std::function<void()> m_onClick;
    uint8_t m_inputOpcode = 0; // the X input extension's, none without it
    bool m_pressedOnWanted = false;
};
