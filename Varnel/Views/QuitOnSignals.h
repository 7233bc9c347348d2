#pragma once

#include <QObject>

class QSocketNotifier;

// Ends the application's event loop on SIGINT or SIGTERM, read from a signal descriptor on the
// main event loop, whatever window or sheet is up.
class QuitOnSignals : public QObject {
public:
    // Blocks both signals in the calling thread and in every thread it starts later. Call it at
    // the start of main, before any thread starts, so that no thread ends the process on them.
    static void holdQuitSignals();

    // After the application object exists.
    QuitOnSignals();
    ~QuitOnSignals() override;

private:
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};
