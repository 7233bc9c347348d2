#pragma once

#include "Platform/HidDevice.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

// The answers that timed-out requests still have coming. A key answers the requests on a channel
// one at a time and in order, so until a late answer has come, the first answer on its channel
// with its command is that late answer, never the answer of a later request with the same
// command. ERROR answers come at once (busy, unknown command) and are never late; a key that
// answers another command on the channel has moved on and owes nothing more there.
class LateAnswers {
public:
    // A request timed out before any part of its answer came.
    void expect(const HidDeviceRef& device, uint32_t cid, uint8_t cmdByte);
    // The key left: it answers nothing more.
    void forget(const HidDeviceRef& device);
    // True for the init packet of an answer still owed, which is then no longer expected: that
    // answer belongs to an earlier request. Its continuation packets need no filter, as no
    // answer has begun for the request that waits now.
    bool isLate(const HidDeviceRef& device, const uint8_t* report, size_t length);

private:
    struct Owed {
        std::weak_ptr<HidDevice> device;
        uint32_t cid = 0;
        uint8_t cmdByte = 0;
    };
    // A key that never answers could leave requests owed without end: the oldest make room.
    static constexpr size_t kMaxOwed = 16;
    std::deque<Owed> m_owed;
};
