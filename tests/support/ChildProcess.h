#pragma once

#include <sys/types.h>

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

    // Ends the process with SIGTERM and reaps it; returns its wait status.
    int stop();

private:
    pid_t m_pid = -1;
};
