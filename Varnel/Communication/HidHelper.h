#pragma once

#include "Communication/CtapHid.h"
#include "Communication/LateAnswers.h"
#include "Platform/Bytes.h"
#include "Platform/HidDevice.h"
#include "Platform/IoReturn.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

// The CTAPHID transport to keys on USB: frames messages into 64-byte reports, writes them to the
// key in `device`, reassembles the answer and reports arrivals, removals and requests for a touch.
// A request waits on its caller's thread, at most one at a time; CANCEL may come from any thread.
class HidHelper : public HidEvents {
public:
    using UserInputAction = std::function<void(bool waiting)>;
    using MonitorCallback = std::function<void(const HidDeviceRef& device, uint64_t location, bool inserted)>;

    // The process-wide instance, created on first use.
    static HidHelper& shared();

    HidHelper() = default;
    HidHelper(const HidHelper&) = delete;
    HidHelper& operator=(const HidHelper&) = delete;

    // Entry of the HID thread: runs the key back end (hidraw, or loopback UDP when VARNEL_HID_UDP
    // is set) for the rest of the process. Never returns.
    [[noreturn]] void initUsb();

    // Sends one message and, unless it is CANCEL, waits for its answer.
    std::pair<Bytes, IoReturn> sendCmd(uint32_t cid, CTAPHID cmd, const Bytes& data);
    // The waiting half of sendCmd.
    std::pair<Bytes, IoReturn> receiveResponse(uint32_t cid);
    // Writes one report (at most 64 bytes) to `device`.
    IoReturn setOutputReport(const Bytes& report);

    void setDevice(HidDeviceRef device);
    HidDeviceRef device() const;

    void setWaitUserInputAction(UserInputAction action);
    void setMonitorCallback(MonitorCallback callback);

    // The next wait has no deadline; read again before every wait.
    std::atomic<bool> waitForever = false;
    // While true, the user-presence callback is not called.
    std::atomic<bool> disableAction = false;

    // The running operation's cancel, or none. While it is set, the awaited request's next
    // KEEPALIVE is answered with CANCEL: a key ignores a CANCEL that comes before the request it
    // should end, so a Cancel pressed just before a request left would otherwise be lost.
    void setCancelFlag(const std::atomic<bool>* cancelled);

    // How long a request waits for its next sign of life; 5 s, shorter only in tests.
    void setResponseTimeout(std::chrono::milliseconds timeout);

    // Back-end events, on the back end's threads.
    void deviceArrived(const HidDeviceRef& device) override;
    void deviceRemoved(const HidDeviceRef& device) override;
    void inputReport(const HidDeviceRef& device, const uint8_t* report, size_t length) override;

private:
    UserInputAction userInputAction() const;
    // With m_queue held.
    void startReceiving(uint32_t cid, const HidDeviceRef& device, const Bytes& initNonce = {});
    void stopReceiving();
    std::pair<Bytes, IoReturn> awaitResponse(std::unique_lock<std::mutex>& lock);
    IoReturn writeLocked(const HidDeviceRef& device, const uint8_t* report, size_t size);

    // Orders every report write and every run of the receive state machine, so the reader
    // thread and the requesting thread never interleave reports, and guards the wait below.
    mutable std::mutex m_queue;
    std::condition_variable m_wake;
    int m_signals = 0; // wake-ups not yet taken by the waiter
    bool m_requestEnded = false; // the key left: ends a request without deadline
    CtapHidReceiver m_receiver;
    LateAnswers m_lateAnswers; // of requests that timed out: dropped whenever they come
    HidDeviceRef m_device;
    HidDeviceRef m_waitingOn; // the key whose reports the running request takes
    uint32_t m_waitingCid = 0; // and its channel
    const std::atomic<bool>* m_cancelFlag = nullptr;
    bool m_cancelSent = false; // by the flag, for the running request
    bool m_waitUserInput = false;
    uint8_t m_cmdByte = commandByte(CTAPHID::INIT);
    std::chrono::milliseconds m_responseTimeout{5000};

    std::mutex m_actionOrder; // keeps the user-presence calls of one request in order
    mutable std::mutex m_callbacks;
    UserInputAction m_waitUserInputAction;
    MonitorCallback m_monitorCallback;
};
