#pragma once

#include "Platform/HidDevice.h"

#include <memory>

// The back end the application runs: loopback UDP keys when VARNEL_HID_UDP asks for them,
// otherwise the USB keys through hidraw.
std::unique_ptr<HidBackend> makeHidBackendFromEnvironment();
