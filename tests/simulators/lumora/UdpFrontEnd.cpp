/*
 * Carries the key's HID reports over a datagram socket and plays the USB cable. One loop reads
 * reports into the CTAPHID layer, serves control commands and ticks that layer, while answers
 * leave through a callback to sendReport. open() has to succeed before run(), since it creates
 * both the socket and the CTAPHID object that the loop uses. The plugged flag decides whether
 * reports and ticks reach the key at all.
 */
#include "UdpFrontEnd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace lumora {

UdpFrontEnd::UdpFrontEnd(SimulatedKey& key, const Options& options)
    : m_key(key)
    , m_options(options)
{
}

UdpFrontEnd::~UdpFrontEnd()
{
    // The CTAPHID object goes first, because its callback sends through m_fd.
    m_hid.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool UdpFrontEnd::open()
{
    m_inherited = m_options.hidFd >= 0;
    if (m_inherited) {
        // The receive loop in run() reads until recv fails, so a blocking descriptor would hang it
        // after the last report.
        m_fd = m_options.hidFd;
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(m_fd, F_SETFD, FD_CLOEXEC);
    } else {
        m_fd = bindLoopbackUdp(m_options.reportPort, m_reportPort);
    }
    if (m_fd < 0)
        return false;
    m_hid = std::make_unique<CtapHid>(m_key.authenticator(), m_key.vendor(), m_key.presence(), m_key.faults(),
        [this](const Bytes& report) { sendReport(report); });
    announce("plug");
    return true;
}

void UdpFrontEnd::sendReport(const Bytes& report)
{
    if (m_inherited)
        ::send(m_fd, report.data(), report.size(), MSG_NOSIGNAL);
    else
        sendLoopbackUdp(m_fd, m_options.answerPort, report.data(), report.size());
}

void UdpFrontEnd::announce(const char* event)
{
    if (m_options.eventPort < 0 || m_inherited)
        return;
    const std::string text = std::string(event) + " " + std::to_string(m_reportPort);
    sendLoopbackUdp(m_fd, m_options.eventPort, text.data(), text.size());
}

void UdpFrontEnd::plug()
{
    if (m_plugged)
        return;
    m_plugged = true;
    m_key.powerUp();
    announce("plug");
}

void UdpFrontEnd::unplug()
{
    if (!m_plugged)
        return;
    m_plugged = false;
    // The protocol layer and the key drop their state before the event goes out, so a platform
    // that reacts to "unplug" finds the key already gone.
    m_hid->disconnect();
    m_key.removed();
    announce("unplug");
    if (m_inherited)
        ::shutdown(m_fd, SHUT_RDWR);
}

std::string UdpFrontEnd::handleControl(const std::string& command)
{
    if (command == "unplug") {
        unplug();
        return "ok";
    }
    // Unplugging has shut the inherited socket down for good. "replug" is refused here too, before
    // its unplug half could run.
    if ((command == "plug" || command == "replug") && m_inherited)
        return "error: a key on a descriptor cannot come back";
    if (command == "plug") {
        plug();
        return "ok";
    }
    if (command == "replug") {
        unplug();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        plug();
        return "ok";
    }
    // rfind with start position 0 can match only at the beginning, which makes it a prefix test.
    if (command.rfind("winked ", 0) == 0) {
        const unsigned winks = m_hid->winks();
        if (command.substr(std::strlen("winked ")) == std::to_string(winks))
            return "ok";
        return "error: winked " + std::to_string(winks) + " times";
    }
    return m_key.control(command);
}

void UdpFrontEnd::run(const volatile std::sig_atomic_t& stop, ControlChannel& control)
{
    // Without a control socket the count is 1 and poll looks at the report socket alone.
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {control.fd(), POLLIN, 0}};
    const nfds_t count = control.fd() >= 0 ? 2 : 1;
    Bytes buffer(2048);
    while (!stop) {
        ::poll(fds, count, 10);
        // Takes every queued report before the next tick. A negative result ends the round, be it
        // an empty queue or an error.
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
            if (n < 0)
                break;
            // On the inherited packet socket zero bytes mean end of stream, whereas on UDP they
            // are just an empty datagram. poll ignores an entry with descriptor -1; otherwise the
            // closed socket would wake it at once every time and the loop would spin.
            if (n == 0 && m_inherited) {
                // The platform closed its end: nothing will come any more.
                fds[0].fd = -1;
                break;
            }
            // Reports are read even while unplugged and then dropped, so none wait in the socket
            // to be served after a re-plug.
            if (m_plugged)
                m_hid->onReport(Bytes(buffer.begin(), buffer.begin() + n));
        }
        while (auto command = control.receive())
            control.reply(handleControl(*command));
        if (m_plugged)
            m_hid->tick();
    }
}

} // namespace lumora
