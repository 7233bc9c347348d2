/*
 * Chooses the HID back end: UDP if the environment variable yields a configuration, otherwise
 * hidraw.
 */
#include "Platform/HidBackendFactory.h"

#include "Platform/HidrawBackend.h"
#include "Platform/UdpHidBackend.h"

#include <cstdlib>

std::unique_ptr<HidBackend> makeHidBackendFromEnvironment()
{
    if (auto config = parseUdpHidConfig(std::getenv("VARNEL_HID_UDP")))
        return std::make_unique<UdpHidBackend>(std::move(*config));
    return std::make_unique<HidrawBackend>();
}
