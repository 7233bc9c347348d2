/*
 * Keeps the opened keys in a map by devnode, each with its own running reader. Adding filters,
 * opens and reports a node; removing undoes that in turn. The map has no lock, so calls must not
 * overlap.
 */
#include "Platform/HidrawKeys.h"

#include "Platform/HidrawDevice.h"
#include "Platform/HidrawMatch.h"
#include "Platform/UsbLocation.h"

#include <fcntl.h>

HidrawKeys::HidrawKeys(HidEvents& events, Opener open)
    : m_events(events)
    , m_open(std::move(open))
{
}

HidrawKeys::~HidrawKeys()
{
    // Others may still hold the device, so its reader is joined here rather than left to the
    // device's destructor.
    for (auto& [devnode, key] : m_keys)
        key->stopReading();
}

int HidrawKeys::openReadWrite(const std::string& devnode)
{
    return ::open(devnode.c_str(), O_RDWR | O_CLOEXEC);
}

void HidrawKeys::add(const HidrawNode& node)
{
    if (node.devnode.empty() || m_keys.count(node.devnode) || !isLumoraFidoKey(node.hidId, node.reportDescriptor))
        return;
    const int fd = m_open(node.devnode);
    if (fd < 0)
        return; // no access: the key stays unlisted, as without a udev rule granting it
    const uint64_t location = node.sysPath.empty() ? kUnknownLocation : usbLocationFromSysfs(node.sysPath);
    auto key = std::make_shared<HidrawDevice>(fd, location);
    m_keys.emplace(node.devnode, key);
    key->startReading(m_events, key);
    m_events.deviceArrived(key);
}

void HidrawKeys::remove(const std::string& devnode)
{
    const auto found = m_keys.find(devnode);
    if (found == m_keys.end())
        return; // not one of ours
    // This copy keeps the device alive once the map entry is erased.
    const std::shared_ptr<HidrawDevice> key = found->second;
    m_keys.erase(found);
    // Marked before the join, so that new writes already fail with kIOReturnNoDevice.
    key->markRemoved();
    key->stopReading();
    m_events.deviceRemoved(key);
}
