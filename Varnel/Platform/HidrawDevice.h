#pragma once

#include "Platform/HidDevice.h"

#include <memory>
#include <mutex>
#include <thread>

// A key behind a hidraw node (or any descriptor that keeps report boundaries): output reports
// are written with the report number 0 in front, as hidraw wants for keys without numbered
// reports; a reader thread drains every input report into the events as it arrives.
class HidrawDevice : public HidDevice {
public:
    // Takes ownership of fd.
    HidrawDevice(int fd, uint64_t location);
    ~HidrawDevice() override;

    IoReturn writeReport(const uint8_t* report, size_t size) override;

    // Starts the reader thread; self is this device as the events know it.
    void startReading(HidEvents& events, const std::shared_ptr<HidrawDevice>& self);
    // Stops and joins the reader; never call it from the events the reader delivers.
    void stopReading();

private:
    void readLoop(HidEvents& events, std::weak_ptr<HidrawDevice> self);

    int m_fd;
    int m_stopFd; // an eventfd that wakes the reader to stop
    std::mutex m_write;
    std::thread m_reader;
};
