#include "support/SimulatorControl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <random>

namespace keytest {

uint16_t freeUdpPort()
{
    // Below the kernel's ephemeral range (32768 and up, where every socket that sends unbound gets
    // its port) and the private pcscd's readers (20000 to 32000), so between this check and the
    // simulator's bind only another reservation like this one could take the port.
    static std::mutex mutex;
    static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    std::lock_guard lock(mutex);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto port = static_cast<uint16_t>(10000 + random() % 10000);
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (free)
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
