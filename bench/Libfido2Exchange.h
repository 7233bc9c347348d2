#pragma once

#include "PeerTimes.h"
#include "Platform/UdpHidBackend.h"

#include <string>

// libfido2 runs the exchange with the key over loopback UDP through its own I/O hooks: opening
// the device (CTAPHID INIT and getInfo), getPINRetries, and the credential-management metadata
// call (key agreement, a PIN token with protocol two, the metadata request). Wall and process
// processor time per exchange; the caller measures the key's own time.
PeerTimes libfido2Exchange(const UdpKeyPorts& ports, const std::string& pin, int iterations);
