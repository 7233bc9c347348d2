#pragma once

#include "Platform/Bytes.h"
#include "Platform/IoReturn.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>

inline constexpr uint64_t kUnknownLocation = 0xFFFFFFFFFFFFFFFF;

// One FIDO key as a HID back end sees it: something that takes 64-byte output reports. Its
// location (the USB port) is fixed at arrival, because the system forgets it at removal.
class HidDevice {
public:
    virtual ~HidDevice() = default;

    // Writes one output report; 0 or the failure's code. Fails with kIOReturnNoDevice once removed.
    virtual IoReturn writeReport(const uint8_t* report, size_t size) = 0;

    uint64_t locationId() const { return m_location; }
    bool removed() const { return m_removed.load(); }
    void markRemoved() { m_removed.store(true); }

protected:
    explicit HidDevice(uint64_t location)
        : m_location(location)
    {
    }

private:
    const uint64_t m_location;
    std::atomic<bool> m_removed = false;
};

using HidDeviceRef = std::shared_ptr<HidDevice>;

// What a back end reports, from its own threads.
class HidEvents {
public:
    virtual ~HidEvents() = default;
    virtual void deviceArrived(const HidDeviceRef& device) = 0;
    virtual void deviceRemoved(const HidDeviceRef& device) = 0;
    // One input report of a device; every report is delivered, whether anyone awaits it or not.
    virtual void inputReport(const HidDeviceRef& device, const uint8_t* report, size_t length) = 0;
};

// A source of keys: finds them, watches them come and go and drains their input reports until
// asked to stop. Keys present when it starts are reported as arrivals.
class HidBackend {
public:
    virtual ~HidBackend() = default;
    virtual void run(HidEvents& events, std::stop_token stop) = 0;
};
