#pragma once

#include "Platform/HidDevice.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A virtual key that exchanges the 64-byte CTAPHID reports as datagrams over loopback UDP: it
// receives reports on 127.0.0.1:reportPort and sends its reports to 127.0.0.1:answerPort.
struct UdpKeyPorts {
    uint16_t reportPort = 8111;
    uint16_t answerPort = 7112;
    bool operator==(const UdpKeyPorts&) const = default;
};

struct UdpHidConfig {
    std::vector<UdpKeyPorts> keys;
    // Where keys announce themselves: the datagrams "plug <reportPort>" and "unplug <reportPort>".
    std::optional<uint16_t> eventPort;
    bool operator==(const UdpHidConfig&) const = default;
};

// The value of VARNEL_HID_UDP: nothing (the back end is off) when it is unset, empty or "0".
// Otherwise comma-separated items: "REPORT:ANSWER" adds a key, "events=PORT" listens for
// arrivals and removals; without a key item the one key 8111:7112 is used.
std::optional<UdpHidConfig> parseUdpHidConfig(const char* value);

// Keys over loopback UDP. A key counts as present from the start; with an event port its
// "unplug" removes it and its "plug" brings it back (a plug while present is a re-plug).
// Bound to 127.0.0.1 only, and only datagrams from 127.0.0.1 are taken.
class UdpHidBackend : public HidBackend {
public:
    explicit UdpHidBackend(UdpHidConfig config)
        : m_config(std::move(config))
    {
    }
    void run(HidEvents& events, std::stop_token stop) override;

private:
    UdpHidConfig m_config;
};
