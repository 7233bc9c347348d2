/*
 * Runs work on the thread that owns the QCoreApplication by posting it to that object's event
 * loop, either queued or blocking.
 */
#include "Platform/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace MainThread {

bool isCurrent()
{
    const auto* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void async(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

void sync(const std::function<void()>& work)
{
    if (isCurrent()) {
        work();
        return;
    }
    // Blocks until the work has run, so references it captured to the caller's locals stay valid.
    QMetaObject::invokeMethod(QCoreApplication::instance(), work, Qt::BlockingQueuedConnection);
}

} // namespace MainThread
