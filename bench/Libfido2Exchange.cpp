/*
 * Repeats one key exchange through libfido2 and averages its wall and processor time. The library
 * reaches the key through four I/O hooks that share one global UDP link, so the socket must be
 * bound before the first exchange and runs must not overlap. Each exchange makes and frees its own
 * device handle, while the socket lasts for the whole run. Any failure leaves the times negative.
 */
#include "Libfido2Exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fido.h>
#include <fido/credman.h>

#include <chrono>
#include <ctime>

namespace {

// The key's loopback UDP ports as libfido2's device handle: one socket for the whole run, bound
// to the answer port, as the other clients keep theirs.
struct UdpLink {
    int fd = -1;
    sockaddr_in key{};
};

UdpLink g_link;

void* ioOpen(const char*)
{
    return &g_link;
}

// Closing a device leaves the socket open, because the next exchange reuses it; libfido2Exchange
// closes it at the end.
void ioClose(void*) { }

// libfido2 hands over the report with its report ID (0) in front; the key takes the 64 bytes.
int ioWrite(void* handle, const unsigned char* report, size_t length)
{
    auto* link = static_cast<UdpLink*>(handle);
    if (length < 2)
        return -1;
    const ssize_t sent = ::sendto(
        link->fd, report + 1, length - 1, 0, reinterpret_cast<const sockaddr*>(&link->key), sizeof link->key);
    // The skipped ID byte still counts as written: a 65-byte report sends 64 bytes and returns 65.
    return sent == static_cast<ssize_t>(length - 1) ? static_cast<int>(length) : -1;
}

int ioRead(void* handle, unsigned char* buffer, size_t length, int milliseconds)
{
    auto* link = static_cast<UdpLink*>(handle);
    pollfd wait{link->fd, POLLIN, 0};
    // A timeout counts as a failed read; a negative timeout waits indefinitely.
    if (::poll(&wait, 1, milliseconds) <= 0)
        return -1;
    const ssize_t received = ::recv(link->fd, buffer, length, 0);
    return received < 0 ? -1 : static_cast<int>(received);
}

bool openLink(const UdpKeyPorts& ports)
{
    g_link.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (g_link.fd < 0)
        return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(ports.answerPort);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    g_link.key = local;
    g_link.key.sin_port = htons(ports.reportPort);
    return ::bind(g_link.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

bool exchange(const std::string& pin)
{
    static const fido_dev_io_t io{ioOpen, ioClose, ioRead, ioWrite};
    fido_dev_t* device = fido_dev_new();
    fido_credman_metadata_t* metadata = fido_credman_metadata_new();
    int retries = 0;
    // Each step needs the one before it, and the first failure skips the rest but still reaches
    // the cleanup below.
    const bool done = device && metadata && fido_dev_set_io_functions(device, &io) == FIDO_OK
        && fido_dev_open(device, "udp") == FIDO_OK && fido_dev_get_retry_count(device, &retries) == FIDO_OK
        && fido_credman_get_dev_metadata(device, metadata, pin.c_str()) == FIDO_OK;
    fido_credman_metadata_free(&metadata);
    if (device)
        fido_dev_close(device);
    fido_dev_free(&device);
    return done;
}

double processCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace

PeerTimes libfido2Exchange(const UdpKeyPorts& ports, const std::string& pin, int iterations)
{
    PeerTimes times;
    fido_init(0);
    const bool ready = openLink(ports) && exchange(pin); // the first one warms up
    if (ready) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = processCpuSeconds();
        int done = 0;
        // With 20 iterations the key serves 21 exchanges, the warm-up being untimed. One failure
        // ends the loop early, and no partial mean is returned.
        while (done < iterations && exchange(pin))
            ++done;
        if (done == iterations) {
            times.cpu = (processCpuSeconds() - cpuStart) / iterations;
            times.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / iterations;
        }
    }
    if (g_link.fd >= 0)
        ::close(g_link.fd);
    g_link = UdpLink{};
    return times;
}
