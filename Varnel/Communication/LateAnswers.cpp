/*
 * Keeps a bounded queue of answers owed by timed-out requests and checks incoming init packets
 * against it. expect adds entries, isLate removes those answered or overtaken, and forget clears a
 * departed device. Entries hold devices weakly, so they keep none alive.
 */
#include "Communication/LateAnswers.h"

#include "Communication/CtapHid.h"

#include <algorithm>

void LateAnswers::expect(const HidDeviceRef& device, uint32_t cid, uint8_t cmdByte)
{
    if (m_owed.size() == kMaxOwed)
        m_owed.pop_front();
    m_owed.push_back(Owed{device, cid, cmdByte});
}

void LateAnswers::forget(const HidDeviceRef& device)
{
    std::erase_if(m_owed, [&](const Owed& owed) {
        const HidDeviceRef owner = owed.device.lock();
        return !owner || owner == device;
    });
}

bool LateAnswers::isLate(const HidDeviceRef& device, const uint8_t* report, size_t length)
{
    if (m_owed.empty() || length < kInitPayloadOffset)
        return false;
    const uint8_t command = report[4];
    // A clear top bit marks a continuation packet, which has no command byte; KEEPALIVE and ERROR
    // leave the queue unchanged.
    if ((command & 0x80) == 0 || command == commandByte(CTAPHID::KEEPALIVE) || command == commandByte(CTAPHID::ERROR))
        return false;
    const uint32_t cid = readCid(report);
    const auto onChannel = [&](const Owed& owed) { return owed.cid == cid && owed.device.lock() == device; };
    const auto first = std::find_if(m_owed.begin(), m_owed.end(), onChannel);
    if (first == m_owed.end())
        return false;
    if (first->cmdByte == command) {
        m_owed.erase(first);
        return true;
    }
    std::erase_if(m_owed, onChannel);
    return false;
}
