/*
 * The held alternative of the variant decides whether a device is USB or a reader, and each
 * accessor answers for the other kind with an empty value or kUnknownLocation.
 */
#include "Core/Device.h"

Device Device::hidDevice(HidDeviceRef handle)
{
    Device device;
    // Read before the handle is moved away; a null handle still gives a USB device, at
    // kUnknownLocation.
    const uint64_t location = handle ? handle->locationId() : kUnknownLocation;
    device.m_device = Usb{std::move(handle), location};
    return device;
}

Device Device::pcscDevice(QString readerName)
{
    Device device;
    device.m_device = std::move(readerName);
    return device;
}

HidDeviceRef Device::hid() const
{
    const Usb* usb = std::get_if<Usb>(&m_device);
    return usb ? usb->handle : nullptr;
}

uint64_t Device::loc() const
{
    const Usb* usb = std::get_if<Usb>(&m_device);
    return usb ? usb->loc : kUnknownLocation;
}

QString Device::readerName() const
{
    const QString* name = std::get_if<QString>(&m_device);
    return name ? *name : QString();
}

size_t qHash(const Device& device, size_t seed)
{
    if (const HidDeviceRef handle = device.hid())
        return qHashMulti(seed, 1, handle.get(), device.loc());
    return qHashMulti(seed, 0, device.readerName());
}
