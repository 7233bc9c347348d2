#pragma once

// Sits between a HID back end and the transport and keeps what the transport wrote to the keys:
// the transport is handed stand-ins for the back end's keys that note every message's first
// packet before passing the report on.
#include "Communication/CtapHid.h"
#include "Platform/HidDevice.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace keytest {

class HidWriteRecorder : public HidEvents {
public:
    explicit HidWriteRecorder(HidEvents& transport)
        : m_transport(transport)
    {
    }

    void deviceArrived(const HidDeviceRef& device) override
    {
        auto standIn = std::make_shared<RecordingDevice>(device, *this);
        {
            std::lock_guard lock(m_mutex);
            m_standIns[device.get()] = standIn;
        }
        m_transport.deviceArrived(standIn);
    }
    void deviceRemoved(const HidDeviceRef& device) override
    {
        if (const HidDeviceRef standIn = standInOf(device))
            m_transport.deviceRemoved(standIn);
    }
    void inputReport(const HidDeviceRef& device, const uint8_t* report, size_t length) override
    {
        if (const HidDeviceRef standIn = standInOf(device))
            m_transport.inputReport(standIn, report, length);
    }

    // The data of every message with this command written so far, when it fitted its first packet.
    std::vector<Bytes> messages(CTAPHID cmd) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<Bytes> found;
        for (const auto& [cmdByte, data] : m_written) {
            if (cmdByte == commandByte(cmd))
                found.push_back(data);
        }
        return found;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_written.clear();
    }

private:
    class RecordingDevice : public HidDevice {
    public:
        RecordingDevice(HidDeviceRef device, HidWriteRecorder& recorder)
            : HidDevice(device->locationId())
            , m_device(std::move(device))
            , m_recorder(recorder)
        {
        }
        IoReturn writeReport(const uint8_t* report, size_t size) override
        {
            m_recorder.noteReport(report, size);
            return m_device->writeReport(report, size);
        }

    private:
        const HidDeviceRef m_device;
        HidWriteRecorder& m_recorder;
    };

    HidDeviceRef standInOf(const HidDeviceRef& device) const
    {
        std::lock_guard lock(m_mutex);
        const auto entry = m_standIns.find(device.get());
        return entry == m_standIns.end() ? nullptr : entry->second;
    }
    void noteReport(const uint8_t* report, size_t size)
    {
        const bool initPacket = size >= kInitPayloadOffset && (report[4] & 0x80);
        if (!initPacket)
            return;
        const size_t length = (size_t{report[5]} << 8) | report[6];
        if (length > size - kInitPayloadOffset)
            return;
        std::lock_guard lock(m_mutex);
        m_written.emplace_back(report[4], Bytes(report + kInitPayloadOffset, report + kInitPayloadOffset + length));
    }

    HidEvents& m_transport;
    mutable std::mutex m_mutex;
    // The stand-in of each key the back end reported, by the back end's key.
    std::map<const HidDevice*, HidDeviceRef> m_standIns;
    std::vector<std::pair<uint8_t, Bytes>> m_written;
};

} // namespace keytest
