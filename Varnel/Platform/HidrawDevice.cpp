#include "Platform/HidrawDevice.h"

#include "Platform/SecretBytes.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace {

constexpr size_t kReportSize = 64;

IoReturn writeWhole(int fd, const uint8_t* data, size_t size)
{
    for (;;) {
        const ssize_t written = ::write(fd, data, size);
        if (written == static_cast<ssize_t>(size))
            return kIOReturnSuccess;
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == ENODEV || errno == EPIPE || errno == ENOTCONN))
            return kIOReturnNoDevice;
        return kIOReturnError;
    }
}

} // namespace

HidrawDevice::HidrawDevice(int fd, uint64_t location)
    : HidDevice(location)
    , m_fd(fd)
    , m_stopFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

HidrawDevice::~HidrawDevice()
{
    if (m_reader.joinable()) {
        if (m_reader.get_id() == std::this_thread::get_id())
            m_reader.detach(); // the last reference went away in our own reader, which ends now
        else
            stopReading();
    }
    if (m_stopFd >= 0)
        ::close(m_stopFd);
    if (m_fd >= 0)
        ::close(m_fd);
}

IoReturn HidrawDevice::writeReport(const uint8_t* report, size_t size)
{
    if (removed())
        return kIOReturnNoDevice;
    std::array<uint8_t, 1 + kReportSize> buffer{}; // report number 0, then the report
    std::copy_n(report, std::min(size, kReportSize), buffer.begin() + 1);
    std::lock_guard lock(m_write);
    const IoReturn result = writeWhole(m_fd, buffer.data(), buffer.size());
    // Reports carry PINs and OTP seeds.
    wipeMemory(buffer.data(), buffer.size());
    return result;
}

void HidrawDevice::startReading(HidEvents& events, const std::shared_ptr<HidrawDevice>& self)
{
    m_reader = std::thread([this, &events, weak = std::weak_ptr<HidrawDevice>(self)] { readLoop(events, weak); });
}

void HidrawDevice::stopReading()
{
    if (!m_reader.joinable())
        return;
    const uint64_t one = 1;
    (void)!::write(m_stopFd, &one, sizeof one);
    m_reader.join();
}

void HidrawDevice::readLoop(HidEvents& events, std::weak_ptr<HidrawDevice> self)
{
    std::array<uint8_t, kReportSize> report{};
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents & (POLLERR | POLLNVAL))
            return;
        const ssize_t length = ::read(m_fd, report.data(), report.size());
        if (length < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (length <= 0)
            return; // the key is gone (ENODEV, EIO or end of file); the monitor reports it
        // Every report is handed on, so an answer nobody awaits is consumed here and never
        // mistaken for the answer to a later request.
        if (const auto device = self.lock())
            events.inputReport(device, report.data(), static_cast<size_t>(length));
        // Answers carry secrets too (tokens, codes): none stays behind in the buffer.
        wipeMemory(report.data(), static_cast<size_t>(length));
    }
}
