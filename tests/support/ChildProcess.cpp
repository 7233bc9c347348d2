/*
 * Forks and execs one child, then ends and reaps it, with m_pid as the only state shared between
 * the two steps.
 */
#include "support/ChildProcess.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

ChildProcess::ChildProcess(std::vector<std::string> argv)
{
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    // Taken before the fork, so the child can compare it with its own getppid().
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127); // the parent died before the request took effect
        ::execv(args[0], args.data());
        ::_exit(127);
    }
}

int ChildProcess::stop(std::chrono::milliseconds grace)
{
    int status = 0;
    if (m_pid <= 0)
        return status;
    ::kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Makes a second stop(), such as the destructor's, return 0 at once instead of signalling a
    // reaped pid that may be reused.
    m_pid = -1;
    return status;
}
