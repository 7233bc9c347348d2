#include "support/SimulatorControl.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <random>
#include <set>
#include <string>

namespace keytest {

namespace {

// Holds a port for this process as long as it runs: a lock file per port, shared by every test
// process of every run on the machine. A port the test process binds itself (the back end's
// answer and event ports) is bound seconds after it was chosen, long enough for a test of
// another run to choose it too; the lock keeps each choice to one process.
bool reserve(uint16_t port)
{
    static const std::string folder = "/tmp/varnel-test-ports-" + std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700);
    const std::string path = folder + "/" + std::to_string(port);
    const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true; // the descriptor stays open, and the lock held, until the process ends
}

bool bindable(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

} // namespace

uint16_t freeUdpPort()
{
    // Below the kernel's ephemeral range (32768 and up, where every socket that sends unbound gets
    // its port) and the private pcscd's readers (20000 to 32000), so only another reservation
    // like this one could take the port, and the lock files keep reservations apart.
    static std::mutex mutex;
    static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    static std::set<uint16_t> taken; // by this process: never handed out twice
    std::lock_guard lock(mutex);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto port = static_cast<uint16_t>(10000 + random() % 10000);
        if (taken.count(port) || !bindable(port) || !reserve(port))
            continue;
        taken.insert(port);
        return port;
    }
    return 0;
}

bool sendControl(uint16_t port, const std::string& command)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, command.data(), command.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    char reply[64] = {};
    const ssize_t n = ::recv(fd, reply, sizeof reply - 1, 0);
    ::close(fd);
    return n >= 2 && std::string(reply, 2) == "ok";
}

} // namespace keytest
