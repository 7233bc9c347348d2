#pragma once

// A key for the client tests, reached through the loopback UDP back end: the one that
// VARNEL_TEST_HID_UDP names ("REPORT:ANSWER"), or else a simulated key started for the test on
// free ports.
#include "Communication/Ctap2.h"
#include "Communication/HidHelper.h"
#include "Platform/UdpHidBackend.h"
#include "support/ChildProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace keytest {

inline uint16_t freeUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

inline bool externalKey()
{
    const char* value = std::getenv("VARNEL_TEST_HID_UDP");
    return value && *value;
}

class KeyUnderTest {
public:
    // simulatorArguments: extra options for the simulated key (ignored for an external key).
    explicit KeyUnderTest(const std::string& profile, std::vector<std::string> simulatorArguments = {})
    {
        UdpHidConfig config;
        if (externalKey()) {
            config = parseUdpHidConfig(std::getenv("VARNEL_TEST_HID_UDP")).value_or(UdpHidConfig{});
        } else {
            m_reportPort = freeUdpPort();
            const uint16_t answerPort = freeUdpPort();
            const uint16_t eventPort = freeUdpPort();
            m_controlPort = freeUdpPort();
            config.keys = {UdpKeyPorts{m_reportPort, answerPort}};
            config.eventPort = eventPort;
            std::vector<std::string> argv{LUMORA_SIM_PATH, "--profile", profile, "--report-port",
                std::to_string(m_reportPort), "--answer-port", std::to_string(answerPort), "--event-port",
                std::to_string(eventPort), "--control-port", std::to_string(m_controlPort), "--touch", "auto:50"};
            argv.insert(argv.end(), simulatorArguments.begin(), simulatorArguments.end());
            m_backend = std::make_unique<UdpHidBackend>(config);
            startBackend();
            m_simulator = std::make_unique<ChildProcess>(argv);
        }
        if (!m_backend) {
            m_backend = std::make_unique<UdpHidBackend>(config);
            startBackend();
        }
        ctap2.hidHelper = &helper;
        m_ready = openChannel();
    }
    ~KeyUnderTest()
    {
        m_stop.request_stop();
        if (m_thread.joinable())
            m_thread.join();
        helper.setDevice(nullptr);
    }

    bool ready() const { return m_ready; }
    bool simulated() const { return m_simulator != nullptr; }

    // A test command to the simulated key ("replug", ...); true once it took effect.
    bool control(const std::string& command)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        timeval timeout{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_controlPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd, command.data(), command.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
        char reply[64] = {};
        const ssize_t n = ::recv(fd, reply, sizeof reply - 1, 0);
        ::close(fd);
        return n >= 2 && std::string(reply, 2) == "ok";
    }

    // After a power cycle: a fresh channel on the key as it arrived again.
    bool openChannel()
    {
        // Probe quickly until the key answers, then wait as long as the application does.
        helper.setResponseTimeout(std::chrono::milliseconds(200));
        bool opened = false;
        for (int attempt = 0; attempt < 40 && !opened; ++attempt) {
            const HidDeviceRef device = helper.device();
            if (!device || device->removed()) { // not (yet) back from a re-plug
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            opened = ctap2.initChannel().result == kIOReturnSuccess;
        }
        helper.setResponseTimeout(std::chrono::milliseconds(5000));
        return opened;
    }

    HidHelper helper;
    Ctap2 ctap2;

private:
    void startBackend()
    {
        m_thread = std::thread([this] { m_backend->run(helper, m_stop.get_token()); });
    }

    std::unique_ptr<UdpHidBackend> m_backend;
    std::stop_source m_stop;
    std::thread m_thread;
    std::unique_ptr<ChildProcess> m_simulator;
    uint16_t m_reportPort = 0;
    uint16_t m_controlPort = 0;
    bool m_ready = false;
};

} // namespace keytest
