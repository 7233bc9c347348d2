// Every simulated card and key ends on SIGTERM at any moment: while it is still looking for its
// reader and while it waits on a reader that has sent nothing yet. A simulator that does not end
// keeps its reader and hangs the script that started it.
#include "support/ChildProcess.h"
#include "support/Eventually.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A loopback TCP socket on a free port; listening or only holding the port (connections refused).
class ReaderSocket {
public:
    explicit ReaderSocket(bool listens)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        if (listens)
            ::listen(m_fd, 1);
    }
    ~ReaderSocket()
    {
        if (m_accepted >= 0)
            ::close(m_accepted);
        ::close(m_fd);
    }

    std::string port() const { return std::to_string(m_port); }
    // Waits for the simulator to connect; the reader then says nothing.
    bool accept()
    {
        m_accepted = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        return m_accepted >= 0;
    }

private:
    int m_fd = -1;
    int m_accepted = -1;
    uint16_t m_port = 0;
};

std::vector<std::string> Command(const std::string& simulator, const std::string& port)
{
    if (simulator == "lumora-sim")
        return {LUMORA_SIM_PATH, "--front", "card", "--vpcd-port", port, "--control-port", "0"};
    if (simulator == "echo-card")
        return {ECHO_CARD_PATH, port};
    return {TARN5_CARD_PATH, port};
}

// Waits until the process catches SIGTERM (its handler is installed), as /proc shows.
bool CatchesTerm(pid_t pid)
{
    return eventually(
        [pid] {
            std::ifstream status("/proc/" + std::to_string(pid) + "/status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("SigCgt:", 0) == 0)
                    return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
            }
            return false;
        },
        std::chrono::seconds(60));
}

// True when the process ended on the TERM itself, not on the KILL that follows a hang.
bool EndedOnTerm(int status)
{
    return !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

class SimulatorStop : public testing::TestWithParam<const char*> { };

TEST_P(SimulatorStop, EndsWhileLookingForItsReader)
{
    ReaderSocket reader(false);
    ChildProcess simulator(Command(GetParam(), reader.port()));
    ASSERT_TRUE(simulator.started());
    // From here on it looks for its reader, retrying for seconds.
    ASSERT_TRUE(CatchesTerm(simulator.pid()));
    EXPECT_TRUE(EndedOnTerm(simulator.stop(std::chrono::seconds(3))));
}

TEST_P(SimulatorStop, EndsWhileItsReaderSaysNothing)
{
    ReaderSocket reader(true);
    ChildProcess simulator(Command(GetParam(), reader.port()));
    ASSERT_TRUE(simulator.started());
    ASSERT_TRUE(reader.accept());
    EXPECT_TRUE(EndedOnTerm(simulator.stop(std::chrono::seconds(3))));
}

INSTANTIATE_TEST_SUITE_P(
    Simulators, SimulatorStop, testing::Values("tarn5-card", "echo-card", "lumora-sim"), [](const auto& testInfo) {
        std::string name = testInfo.param;
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name;
    });

} // namespace
