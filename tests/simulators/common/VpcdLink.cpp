/*
 * Connects a simulated card to a reader's loopback port and answers the reader's requests one
 * after another until the connection ends. Data travels in frames: a two-byte length, high byte
 * first, then the payload. serve() reads a frame, hands it to the VirtualCard and sends back the
 * card's answer where the request has one. A stop flag and a pipe, shared by all links, end both
 * connecting and waiting; once set they stay set for the life of the process.
 */
#include "VpcdLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// Control requests of the vpcd protocol: a one-byte payload.
constexpr uint8_t kPowerOff = 0;
constexpr uint8_t kPowerOn = 1;
constexpr uint8_t kReset = 2;
constexpr uint8_t kGetAtr = 4;

std::atomic<bool> g_stopRequested{false};
// Written once by requestStop() and never drained, so every later wait on it ends at once. Made
// before main() runs, so a signal handler never has to.
int g_stopPipe[2] = {-1, -1};
const bool g_stopPipeMade = ::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) == 0;

// Waits until fd has data; false once a stop was requested.
bool waitReadable(int fd)
{
    // The pipe is watched beside the socket, so a stop that arrives between the flag test and
    // poll() still ends the wait.
    pollfd fds[2] = {{fd, POLLIN, 0}, {g_stopPipe[0], POLLIN, 0}};
    for (;;) {
        if (g_stopRequested)
            return false;
        // Without the pipe only the socket is polled, 100 ms at a time, so that the flag is tested
        // again on each round.
        const int n = ::poll(fds, g_stopPipeMade ? 2 : 1, g_stopPipeMade ? -1 : 100);
        if (n < 0 && errno != EINTR)
            return false;
        if (n > 0 && (fds[1].revents & POLLIN) != 0)
            return false;
        // Hang-ups and errors count as readable too; the recv() that follows reports them.
        if (n > 0 && fds[0].revents != 0)
            return true;
    }
}

} // namespace

void VpcdLink::requestStop()
{
    g_stopRequested = true;
    if (g_stopPipeMade) {
        const char wake = 1;
        // The pipe does not block, so a signal handler cannot hang here even when the pipe is
        // full.
        [[maybe_unused]] const ssize_t written = ::write(g_stopPipe[1], &wake, 1);
    }
}

bool VpcdLink::stopRequested()
{
    return g_stopRequested;
}

VpcdLink::VpcdLink(uint16_t port, int connectTimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connectTimeoutMs);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (!g_stopRequested) {
        // Each try takes a new socket, since one whose connect() failed cannot be relied on for
        // another try.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            m_fd = fd;
            return;
        }
        ::close(fd);
        // Tested after the try, so a timeout of 0 still makes one attempt.
        if (std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

VpcdLink::~VpcdLink()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void VpcdLink::stop()
{
    // This wakes a serve() blocked in another thread but keeps the descriptor. Closing it here
    // could leave that thread using a number already given to another file.
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

bool VpcdLink::readExact(uint8_t* out, size_t length)
{
    size_t done = 0;
    while (done < length) {
        // The driver writes a command's length and its bytes apart; acknowledging at once keeps
        // its second write from waiting out our delayed acknowledgement (tens of ms per command).
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        if (!waitReadable(m_fd))
            return false;
        const ssize_t n = ::recv(m_fd, out + done, length - done, 0);
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool VpcdLink::sendFrame(const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> frame;
    frame.reserve(payload.size() + 2);
    // A payload of 258 bytes is announced as 01 02. Two bytes count up to 65535, so a payload must
    // not be longer.
    frame.push_back(static_cast<uint8_t>(payload.size() >> 8));
    frame.push_back(static_cast<uint8_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    size_t done = 0;
    while (done < frame.size()) {
        // Without MSG_NOSIGNAL, sending to a reader that has gone would raise SIGPIPE and end the
        // process.
        const ssize_t n = ::send(m_fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool VpcdLink::serve(VirtualCard& card)
{
    if (m_fd < 0)
        return false;
    for (;;) {
        uint8_t header[2];
        // A requested stop ends the read as well, so it also counts as a normal end.
        if (!readExact(header, sizeof header))
            return true; // the reader went away
        const size_t length = (size_t(header[0]) << 8) | header[1];
        std::vector<uint8_t> payload(length);
        if (!readExact(payload.data(), length))
            return true;
        // A command APDU has at least four bytes, so a single byte can only be a control request.
        // Only the ATR request sends a frame back.
        if (length == 1) {
            switch (payload[0]) {
            case kPowerOff:
                card.powerOff();
                break;
            case kPowerOn:
                card.powerOn();
                break;
            case kReset:
                card.reset();
                break;
            case kGetAtr:
                if (!sendFrame(card.atr()))
                    return false;
                break;
            default:
                break; // unknown control requests carry no answer
            }
            continue;
        }
        if (!sendFrame(card.transmit(payload)))
            return false;
    }
}
