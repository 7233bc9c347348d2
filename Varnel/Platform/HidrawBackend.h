#pragma once

#include "Platform/HidDevice.h"

// The maker's FIDO keys on USB through hidraw: enumerated at start and followed through udev's
// add and remove events. Each key's location is taken from sysfs at arrival and kept.
class HidrawBackend : public HidBackend {
public:
    void run(HidEvents& events, std::stop_token stop) override;
};
