#pragma once

#include "Authenticator.h"
#include "Faults.h"
#include "UserPresence.h"
#include "VendorChannel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// The key's CTAPHID layer: 64-byte reports in, 64-byte reports out. It allocates channels,
// reassembles messages, runs CBOR requests on its worker thread (one for the key's life, as a
// key's firmware has one) while it keeps answering (keep-alives every 100 ms, CANCEL,
// CHANNEL_BUSY for other channels) and sends the answers; the worker sends a CBOR answer itself
// the moment it is ready. It does not know how reports travel; the front end hands them in and
// out, and its send function must accept calls from the worker thread too. One front-end
// thread calls onReport, tick and disconnect.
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
    // The WINK requests answered so far.
    unsigned winks() const { return m_winks; }
    // Call at least every 20 ms: keep-alives, finished requests, message time-outs.
    void tick();
    // Drops every channel and abandons the running request (the key lost power).
    void disconnect();

private:
    void process(uint32_t cid, uint8_t command, const Bytes& data);
    void answerInit(uint32_t cid, const Bytes& nonce);
    void sendMessage(uint32_t cid, uint8_t command, const Bytes& data, bool countsAsAnswer = true);
    void sendError(uint32_t cid, uint8_t code);
    // With m_state held. Waits for the running request; sends its answer when deliver is true.
    void finishWorker(bool deliver);
    bool busy() const { return m_requestRunning || m_delayed.has_value(); }
    void serveRequests();
    // On the worker: sends the answer of request number `request` unless it was abandoned.
    void deliverFromWorker(uint64_t request);
    void sendReports(const std::vector<Bytes>& reports);

    Authenticator& m_authenticator;
    VendorChannel& m_vendor;
    UserPresence& m_presence;
    FaultPlan& m_faults;
    SendReport m_send;

    std::atomic<unsigned> m_winks{0};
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

    // Guards this object's state (channels, assembly, the running request, keep-alives): the
    // front end's calls and the worker's delivery of an answer take it.
    std::mutex m_state;
    // The worker takes m_request and leaves m_workerAnswer under m_workerMutex. Lock order:
    // m_state, then m_workerMutex; the worker never takes m_state while it holds m_workerMutex.
    std::mutex m_workerMutex;
    std::condition_variable m_workerWake;
    std::optional<Bytes> m_request;
    bool m_workerQuit = false;
    bool m_requestRunning = false;
    uint64_t m_requestNumber = 0; // counts the CBOR requests, so a late answer is known
    std::atomic<bool> m_workerDone{false};
    std::atomic<bool> m_cancel{false};
    Bytes m_workerAnswer;
    uint32_t m_busyCid = 0;
    std::chrono::steady_clock::time_point m_lastKeepalive;
    // The channel of the second host, when one is switched on (FaultPlan).
    uint32_t m_foreignCid = 0x5EC0A4D0;
    std::chrono::steady_clock::time_point m_lastForeignKeepalive;

    // A CBOR answer that a slow-answer fault holds back; the key stays busy with it.
    struct DelayedAnswer {
        std::vector<Bytes> reports;
        std::chrono::steady_clock::time_point due;
    };
    std::optional<DelayedAnswer> m_delayed;
    std::thread m_worker; // last: it starts once everything it uses exists
};

} // namespace lumora
