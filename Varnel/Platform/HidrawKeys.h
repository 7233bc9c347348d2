#pragma once

#include "Platform/Bytes.h"
#include "Platform/HidDevice.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

class HidrawDevice;

// What the system tells about one hidraw node.
struct HidrawNode {
    std::string devnode; // "/dev/hidraw3"
    std::string hidId; // HID_ID of its HID parent, "0003:00004D93:00000001"
    Bytes reportDescriptor; // of its HID parent
    std::string sysPath; // its sysfs directory, below the USB device it belongs to
};

// The maker's keys among the hidraw nodes: each one that matches is opened, read from its own
// thread and reported; its removal is reported once, with the location taken at arrival.
class HidrawKeys {
public:
    // Opens a node for reading and writing; a descriptor, or -1.
    using Opener = std::function<int(const std::string& devnode)>;

    explicit HidrawKeys(HidEvents& events, Opener open = openReadWrite);
    ~HidrawKeys();
    HidrawKeys(const HidrawKeys&) = delete;
    HidrawKeys& operator=(const HidrawKeys&) = delete;

    void add(const HidrawNode& node);
    void remove(const std::string& devnode);

    static int openReadWrite(const std::string& devnode);

private:
    HidEvents& m_events;
    Opener m_open;
    std::map<std::string, std::shared_ptr<HidrawDevice>> m_keys;
};
