/*
 * One poll loop serves all virtual keys. Each key has a socket bound to its answer port: datagrams
 * arriving there go to the event sink as input reports, and writeReport sends through the same
 * socket to the key's report port. An optional further socket takes text events that plug and
 * unplug keys, which replaces a slot's device object while its socket stays bound. On a stop
 * request the keys still present are reported as removed before run returns.
 */
#include "Platform/UdpHidBackend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <sstream>

namespace {

constexpr size_t kReportSize = 64;

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The caller owns the descriptor it gets; -1 means that the socket could not be made or bound, for
// instance because the port is taken.
int bindLoopback(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in address = loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<uint16_t> parsePort(std::string_view text)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters: "8111" gives 8111, while "8111x", "+8111", "0",
    // "65536" and empty text give none.
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

// A socket that stays open as long as a device that writes through it exists.
struct Socket {
    explicit Socket(int descriptor)
        : fd(descriptor)
    {
    }
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor a second time.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    const int fd;
};

// One virtual key: its reports leave through the back end's socket for that key.
class UdpHidDevice : public HidDevice {
public:
    UdpHidDevice(std::shared_ptr<Socket> socket, UdpKeyPorts ports)
        : HidDevice(locationOf(ports))
        , m_socket(std::move(socket))
        , m_ports(ports)
    {
    }

    // A virtual key's "port" is its port pair; it stays the same across re-plugging.
    static uint64_t locationOf(UdpKeyPorts ports)
    {
        // The constant fills the upper 32 bits and the ports the lower: 8111 (0x1FAF) and 7112
        // (0x1BC8) give 0x554450001FAF1BC8.
        return (uint64_t{0x55445000} << 32) | (uint64_t{ports.reportPort} << 16) | ports.answerPort;
    }

    IoReturn writeReport(const uint8_t* report, size_t size) override
    {
        // The socket outlives an unplug, so it is this check that stops writes from whoever still
        // holds a removed device.
        if (removed())
            return kIOReturnNoDevice;
        // Every datagram is 64 bytes: the zeroed array pads a shorter report, and a longer one is
        // cut.
        std::array<uint8_t, kReportSize> datagram{};
        std::memcpy(datagram.data(), report, std::min(size, kReportSize));
        const sockaddr_in to = loopback(m_ports.reportPort);
        const ssize_t sent = ::sendto(
            m_socket->fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        return sent == static_cast<ssize_t>(datagram.size()) ? kIOReturnSuccess : kIOReturnError;
    }

private:
    std::shared_ptr<Socket> m_socket;
    UdpKeyPorts m_ports;
};

struct KeySlot {
    UdpKeyPorts ports;
    std::shared_ptr<Socket> socket;
    std::shared_ptr<UdpHidDevice> device; // none while unplugged
};

bool fromLoopback(const sockaddr_in& sender)
{
    return sender.sin_family == AF_INET && sender.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
}

} // namespace

std::optional<UdpHidConfig> parseUdpHidConfig(const char* value)
{
    if (!value || !*value || std::strcmp(value, "0") == 0)
        return std::nullopt;
    UdpHidConfig config;
    // "8111:7112,events=9000" gives one key and the event port 9000. A key item without a colon or
    // with a port that does not parse is skipped.
    std::stringstream items(value);
    for (std::string item; std::getline(items, item, ',');) {
        if (item.rfind("events=", 0) == 0) {
            // Assigned even when parsing fails, so the last events item decides, and a bad one
            // leaves no event port.
            config.eventPort = parsePort(std::string_view(item).substr(7));
            continue;
        }
        const auto colon = item.find(':');
        if (colon == std::string::npos)
            continue;
        const auto report = parsePort(std::string_view(item).substr(0, colon));
        const auto answer = parsePort(std::string_view(item).substr(colon + 1));
        if (report && answer)
            config.keys.push_back({*report, *answer});
    }
    // Also reached when key items were given but none of them parsed.
    if (config.keys.empty())
        config.keys.push_back(UdpKeyPorts{});
    return config;
}

void UdpHidBackend::run(HidEvents& events, std::stop_token stop)
{
    std::vector<KeySlot> slots;
    for (const UdpKeyPorts& ports : m_config.keys) {
        // A key whose answer port cannot be bound is left out, and the others still run.
        const int fd = bindLoopback(ports.answerPort);
        if (fd >= 0)
            slots.push_back({ports, std::make_shared<Socket>(fd), nullptr});
    }
    const int eventFd = m_config.eventPort ? bindLoopback(*m_config.eventPort) : -1;

    const auto plug = [&](KeySlot& slot) {
        slot.device = std::make_shared<UdpHidDevice>(slot.socket, slot.ports);
        events.deviceArrived(slot.device);
    };
    const auto unplug = [&](KeySlot& slot) {
        if (!slot.device)
            return;
        // The slot is emptied and the device marked before the event goes out, so a handler finds
        // the key already gone.
        const HidDeviceRef gone = std::move(slot.device);
        slot.device.reset();
        gone->markRemoved();
        events.deviceRemoved(gone);
    };
    for (KeySlot& slot : slots)
        plug(slot);

    std::vector<pollfd> fds;
    for (const KeySlot& slot : slots)
        fds.push_back({slot.socket->fd, POLLIN, 0});
    // poll skips a negative descriptor, so the entry can stay without an event port. It has to
    // come last, because an index below slots.size() selects a key.
    fds.push_back({eventFd, POLLIN, 0});
    std::array<uint8_t, 2048> buffer{};
    while (!stop.stop_requested()) {
        // The 100 ms timeout bounds how long an idle loop takes to notice a stop request.
        if (::poll(fds.data(), fds.size(), 100) <= 0)
            continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            sockaddr_in sender{};
            socklen_t senderLength = sizeof sender;
            const ssize_t length = ::recvfrom(
                fds[i].fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
            if (length < 0 || !fromLoopback(sender))
                continue;
            if (i < slots.size()) {
                // Datagrams for an unplugged key are still received and dropped here, so they do
                // not wait in the socket for the next plug.
                if (const auto device = slots[i].device)
                    events.inputReport(device, buffer.data(), std::min(static_cast<size_t>(length), kReportSize));
                continue;
            }
            const std::string event(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(length));
            const auto space = event.find(' ');
            // In "unplug 8111" the space is at index 6, so the port text starts at 7. A trailing
            // newline makes the port fail to parse, and the event is ignored.
            const auto port
                = space == std::string::npos ? std::nullopt : parsePort(std::string_view(event).substr(space + 1));
            for (KeySlot& slot : slots) {
                if (!port || slot.ports.reportPort != *port)
                    continue;
                const std::string action = event.substr(0, space);
                if (action == "unplug") {
                    unplug(slot);
                } else if (action == "plug") {
                    unplug(slot); // a plug while present means the removal went unseen
                    plug(slot);
                }
            }
        }
    }
    for (KeySlot& slot : slots)
        unplug(slot);
    // The key sockets close themselves with the last slot or device that holds them; this one is a
    // bare descriptor.
    if (eventFd >= 0)
        ::close(eventFd);
}
