/*
 * Gives tests a non-blocking UDP socket on the loopback address for sending commands to the
 * simulator. A channel is opened once, then polled with receive, which remembers the sender so
 * that reply can answer it. The two free functions do the socket work and can be used without a
 * channel.
 */
#include "ControlChannel.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumora {

int bindLoopbackUdp(int port, int& boundPort)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // getsockname overwrites address with what was really bound, so a request for port 0 yields
    // the port the system picked.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    boundPort = ntohs(address.sin_port);
    return fd;
}

void sendLoopbackUdp(int fd, int port, const void* data, size_t size)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Unconnected: a peer that is not listening yet costs nothing.
    ::sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

ControlChannel::~ControlChannel()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ControlChannel::open(int port)
{
    m_fd = bindLoopbackUdp(port, m_port);
    return m_fd >= 0;
}

std::optional<std::string> ControlChannel::receive()
{
    if (m_fd < 0)
        return std::nullopt;
    char buffer[512];
    socklen_t length = sizeof m_sender;
    const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&m_sender), &length);
    // Covers an empty queue, an error and an empty datagram alike.
    if (n <= 0)
        return std::nullopt;
    std::string command(buffer, static_cast<size_t>(n));
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
        command.pop_back();
    return command;
}

// Goes to the sender of the latest datagram, so answer each command before receiving the next.
void ControlChannel::reply(const std::string& text)
{
    ::sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&m_sender), sizeof m_sender);
}

} // namespace lumora
