#pragma once

#include "Authenticator.h"
#include "Faults.h"
#include "UserPresence.h"
#include "VendorChannel.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <thread>

// The key's CTAPHID layer: 64-byte reports in, 64-byte reports out. It allocates channels,
// reassembles messages, runs CBOR requests on a worker thread while it keeps answering (keep-
// alives every 100 ms, CANCEL, CHANNEL_BUSY for other channels) and sends the answers. It does
// not know how reports travel; the front end hands them in and out. Not thread-safe: one thread
// calls onReport and tick.
namespace lumora {

class CtapHid {
public:
    using SendReport = std::function<void(const Bytes& report)>;

    CtapHid(Authenticator& authenticator, VendorChannel& vendor, UserPresence& presence, FaultPlan& faults,
        SendReport send);
    ~CtapHid();

    CtapHid(const CtapHid&) = delete;
    CtapHid& operator=(const CtapHid&) = delete;

    void onReport(const Bytes& report);
    // Call at least every 20 ms: keep-alives, finished requests, message time-outs.
    void tick();
    // Drops every channel and abandons the running request (the key lost power).
    void disconnect();
    // Readable when a CBOR request has finished, so a front end can answer at once instead of
    // at its next tick; the front end drains it with drainWake().
    int wakeFd() const { return m_wake; }
    void drainWake();

private:
    void process(uint32_t cid, uint8_t command, const Bytes& data);
    void answerInit(uint32_t cid, const Bytes& nonce);
    void sendMessage(uint32_t cid, uint8_t command, const Bytes& data, bool countsAsAnswer = true);
    void sendError(uint32_t cid, uint8_t code);
    void finishWorker(bool deliver);
    bool busy() const { return m_worker.joinable() || m_delayed.has_value(); }
    void sendReports(const std::vector<Bytes>& reports);

    Authenticator& m_authenticator;
    VendorChannel& m_vendor;
    UserPresence& m_presence;
    FaultPlan& m_faults;
    SendReport m_send;

    std::deque<uint32_t> m_channels; // oldest first; a few dozen at most
    bool knownChannel(uint32_t cid) const;

    struct Assembly {
        bool active = false;
        uint32_t cid = 0;
        uint8_t command = 0;
        size_t length = 0;
        uint8_t nextSeq = 0;
        Bytes data;
        std::chrono::steady_clock::time_point lastPacket;
    } m_assembly;

    std::thread m_worker;
    std::atomic<bool> m_workerDone{false};
    std::atomic<bool> m_cancel{false};
    Bytes m_workerAnswer;
    uint32_t m_busyCid = 0;
    std::chrono::steady_clock::time_point m_lastKeepalive;

    // A CBOR answer that a slow-answer fault holds back; the key stays busy with it.
    struct DelayedAnswer {
        std::vector<Bytes> reports;
        std::chrono::steady_clock::time_point due;
    };
    std::optional<DelayedAnswer> m_delayed;
    int m_wake = -1;
};

} // namespace lumora
