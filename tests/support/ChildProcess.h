#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// A fixture process (a simulated card or key) that lives as long as this object. The child is
// killed when the test process dies too, so a crashed test never leaves a simulator behind that
// holds a reader or keeps the test runner's output pipe open.
class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> argv);
    ~ChildProcess() { stop(); }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // Ends the process with SIGTERM and reaps it; one that has not ended after the grace time is
    // killed (SIGKILL), so a hung fixture never hangs the test. Returns its wait status.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(20));

private:
    pid_t m_pid = -1;
};
