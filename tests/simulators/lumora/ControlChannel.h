#pragma once

#include <optional>
#include <string>

#include <netinet/in.h>

// Test control over loopback UDP: one text command per datagram, answered with one datagram
// ("ok" or "error: ...") to its sender, so that a test knows when the command took effect.
namespace lumora {

class ControlChannel {
public:
    ~ControlChannel();
    // Binds 127.0.0.1:port (0: any free port); false when the port cannot be had.
    bool open(int port);
    int fd() const { return m_fd; }
    int port() const { return m_port; }
    // The next waiting command, without blocking.
    std::optional<std::string> receive();
    void reply(const std::string& text);

private:
    int m_fd = -1;
    int m_port = 0;
    sockaddr_in m_sender{};
};

// Binds a UDP socket to 127.0.0.1:port; returns the descriptor and the bound port, or -1.
int bindLoopbackUdp(int port, int& boundPort);
void sendLoopbackUdp(int fd, int port, const void* data, size_t size);

} // namespace lumora
