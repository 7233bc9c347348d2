/*
 * Feeds udev's view of the hidraw nodes into a HidrawKeys, which decides which of them are keys
 * and reports them. The run method first adds the nodes already present, then follows the monitor
 * until a stop is requested. Both paths build their node through describe, and all of it happens
 * on the thread that called run.
 */
#include "Platform/HidrawBackend.h"

#include "Platform/HidrawKeys.h"

#include <libudev.h>
#include <poll.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

// One deleter for all four udev types: the overload picks the matching unref, so each unique_ptr
// gives back the one reference it owns.
struct UdevFree {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The node as HidrawKeys needs it; the descriptor is read from sysfs, so that no device is
// opened before it is known to be a key.
HidrawNode describe(udev_device* device)
{
    HidrawNode node;
    const char* devnode = udev_device_get_devnode(device);
    const char* sysPath = udev_device_get_syspath(device);
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr);
    const char* hidId = hid ? udev_device_get_property_value(hid, "HID_ID") : nullptr;
    const char* hidPath = hid ? udev_device_get_syspath(hid) : nullptr;
    // The node returned here has an empty devnode, which HidrawKeys::add ignores.
    if (!devnode || !hidId || !hidPath)
        return node;
    node.devnode = devnode;
    node.hidId = hidId;
    node.reportDescriptor = readFile(std::string(hidPath) + "/report_descriptor");
    node.sysPath = sysPath ? sysPath : "";
    return node;
}

} // namespace

void HidrawBackend::run(HidEvents& events, std::stop_token stop)
{
    std::unique_ptr<udev, UdevFree> context(udev_new());
    if (!context)
        return;
    std::unique_ptr<udev_monitor, UdevFree> monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
    if (monitor) {
        udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "hidraw", nullptr);
        udev_monitor_enable_receiving(monitor.get());
    }
    // Declared after the monitor and local to run, so its destructor stops the reader threads
    // before run returns; events must live until then.
    HidrawKeys keys(events);

    // Enumerated after the monitor started, so that no key can slip between the two.
    std::unique_ptr<udev_enumerate, UdevFree> enumerate(udev_enumerate_new(context.get()));
    if (enumerate) {
        udev_enumerate_add_match_subsystem(enumerate.get(), "hidraw");
        udev_enumerate_scan_devices(enumerate.get());
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
        {
            std::unique_ptr<udev_device, UdevFree> device(
                udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
            // A key plugged in during the scan can turn up here and again as a queued add event;
            // HidrawKeys::add skips a devnode it already holds.
            if (device)
                keys.add(describe(device.get()));
        }
    }
    const int fd = monitor ? udev_monitor_get_fd(monitor.get()) : -1;
    while (!stop.stop_requested()) {
        pollfd poller{fd, POLLIN, 0};
        // The 200 ms limit bounds how long a stop request waits while no events come. With fd at
        // -1, poll ignores the entry and times out with 0, so the monitor is never touched below.
        if (::poll(&poller, 1, 200) <= 0) // without a monitor this only paces the loop
            continue;
        std::unique_ptr<udev_device, UdevFree> device(udev_monitor_receive_device(monitor.get()));
        if (!device)
            continue;
        const char* action = udev_device_get_action(device.get());
        // Removal needs only this name, under which HidrawKeys filed the device.
        const char* devnode = udev_device_get_devnode(device.get());
        if (action && std::strcmp(action, "add") == 0)
            keys.add(describe(device.get()));
        else if (action && devnode && std::strcmp(action, "remove") == 0)
            keys.remove(devnode);
    }
}
