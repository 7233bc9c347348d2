#include "Views/QuitOnSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

sigset_t quitSignals()
{
    sigset_t quitting;
    sigemptyset(&quitting);
    sigaddset(&quitting, SIGINT);
    sigaddset(&quitting, SIGTERM);
    return quitting;
}

} // namespace

void QuitOnSignals::holdQuitSignals()
{
    const sigset_t quitting = quitSignals();
    pthread_sigmask(SIG_BLOCK, &quitting, nullptr);
}

QuitOnSignals::QuitOnSignals()
{
    const sigset_t quitting = quitSignals();
    m_fd = signalfd(-1, &quitting, SFD_CLOEXEC | SFD_NONBLOCK);
    if (m_fd < 0)
        return;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        signalfd_siginfo info{};
        while (read(m_fd, &info, sizeof info) == sizeof info) { }
        // Not quit(): it first asks every window to close, and a sheet whose close runs its
        // Cancel (the touch and re-insert prompts) stays up until its wait has ended, which
        // refuses the quit. The view model's shutdown after the loop cancels the key's wait.
        QCoreApplication::exit(0);
    });
}

QuitOnSignals::~QuitOnSignals()
{
    delete m_notifier;
    if (m_fd >= 0)
        close(m_fd);
}
