#pragma once

// Loopback ports for a simulated key and its test control channel.
#include <cstdint>
#include <string>

namespace keytest {

// A UDP port on the loopback interface that was free a moment ago.
uint16_t freeUdpPort();

// A test command to the simulated key listening on `port` ("replug", "touch never", ...); true
// once it took effect.
bool sendControl(uint16_t port, const std::string& command);

} // namespace keytest
