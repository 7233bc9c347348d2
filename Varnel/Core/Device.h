#pragma once

#include "Platform/HidDevice.h"

#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <variant>

// How a key is reached: on USB, as the HID device the back end reported together with the USB
// port location it had at arrival, or on a smart-card reader, by the reader's name.
class Device {
public:
    // A reader device with an empty name: what an item holds before identification.
    Device() = default;

    static Device hidDevice(HidDeviceRef handle);
    static Device pcscDevice(QString readerName);

    bool isHid() const { return std::holds_alternative<Usb>(m_device); }
    // The HID device; empty for a reader device.
    HidDeviceRef hid() const;
    // The USB port location (kUnknownLocation when it could not be derived, and for a reader).
    uint64_t loc() const;
    // The reader's name; empty for a USB device.
    QString readerName() const;

    // USB devices are equal when they are the same HID device at the same location, reader
    // devices when the reader names are equal; a USB device never equals a reader device.
    friend bool operator==(const Device& a, const Device& b) { return a.m_device == b.m_device; }

private:
    struct Usb {
        HidDeviceRef handle;
        uint64_t loc = kUnknownLocation;
        bool operator==(const Usb&) const = default;
    };
    std::variant<QString, Usb> m_device;
};

size_t qHash(const Device& device, size_t seed = 0);
