#pragma once

// A scripted key behind the HID transport: it collects the reports written to it, hands each
// complete request to the test's script and delivers the script's reports from its own thread,
// as a back end's reader would.
#include "Communication/CtapHid.h"
#include "Communication/HidHelper.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

struct ScriptedRequest {
    uint32_t cid = 0;
    uint8_t cmdByte = 0;
    Bytes data;
};

class ScriptedKey : public HidDevice {
public:
    using Script = std::function<void(ScriptedKey& key, const ScriptedRequest& request)>;

    ScriptedKey(HidHelper& helper, uint64_t location = 0x0102030000000000)
        : HidDevice(location)
        , m_helper(helper)
    {
        m_worker = std::thread([this] { work(); });
    }
    ~ScriptedKey() override { stop(); }

    // Delivers what is queued, then ends the worker; call it before the last reference goes.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id())
            m_worker.join();
        else if (m_worker.joinable())
            m_worker.detach();
    }

    // The reference the transport knows this key by; set it right after creation.
    std::weak_ptr<HidDevice> self;
    Script script;
    IoReturn writeResult = kIOReturnSuccess;

    IoReturn writeReport(const uint8_t* report, size_t size) override
    {
        if (removed())
            return kIOReturnNoDevice;
        if (writeResult != kIOReturnSuccess)
            return writeResult;
        std::lock_guard lock(m_mutex);
        m_written.emplace_back(report, report + size);
        collect(report);
        return kIOReturnSuccess;
    }

    // Queues reports (and pauses) for delivery, in order.
    void send(const HidReport& report) { push(Bytes(report.begin(), report.end())); }
    void sendBytes(Bytes report) { push(std::move(report)); }
    void sendMessage(uint32_t cid, uint8_t cmdByte, const Bytes& data)
    {
        const auto reports = buildCtapHidReports(cid, cmdByte, data);
        for (const auto& report : *reports)
            send(report);
    }
    void pause(std::chrono::milliseconds delay)
    {
        std::lock_guard lock(m_mutex);
        m_outbox.emplace_back(delay);
        m_wake.notify_all();
    }
    // The answer to a request: the same channel and command.
    void answer(const ScriptedRequest& request, const Bytes& data) { sendMessage(request.cid, request.cmdByte, data); }

    std::vector<Bytes> written()
    {
        std::lock_guard lock(m_mutex);
        return m_written;
    }
    std::vector<ScriptedRequest> requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // Everything scripted so far has been played: no script runs, nothing waits for delivery.
    bool drained()
    {
        std::lock_guard lock(m_mutex);
        return m_outbox.empty() && !m_playing;
    }

private:
    void push(Bytes report)
    {
        std::lock_guard lock(m_mutex);
        m_outbox.emplace_back(std::move(report));
        m_wake.notify_all();
    }

    // Reassembles requests from written reports; a complete one goes to the script.
    void collect(const uint8_t* report)
    {
        if (report[4] & 0x80) {
            m_pending = ScriptedRequest{};
            m_pending.cid
                = (uint32_t{report[0]} << 24) | (uint32_t{report[1]} << 16) | (uint32_t{report[2]} << 8) | report[3];
            m_pending.cmdByte = report[4];
            m_expected = (size_t{report[5]} << 8) | report[6];
            m_pending.data.assign(report + 7, report + 7 + std::min(m_expected, kInitPayloadSize));
        } else {
            const size_t n = std::min(m_expected - m_pending.data.size(), kContPayloadSize);
            m_pending.data.insert(m_pending.data.end(), report + 5, report + 5 + n);
        }
        if (m_pending.data.size() == m_expected) {
            m_requests.push_back(m_pending);
            m_outbox.emplace_back(m_pending);
            m_wake.notify_all();
        }
    }

    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_outbox.empty(); });
            if (m_stopping)
                return;
            auto item = std::move(m_outbox.front());
            m_outbox.pop_front();
            m_playing = true;
            lock.unlock();
            if (auto* report = std::get_if<Bytes>(&item)) {
                if (auto device = self.lock())
                    m_helper.inputReport(device, report->data(), report->size());
            } else if (auto* delay = std::get_if<std::chrono::milliseconds>(&item)) {
                std::this_thread::sleep_for(*delay);
            } else if (auto* request = std::get_if<ScriptedRequest>(&item)) {
                if (script)
                    script(*this, *request);
            }
            lock.lock();
            m_playing = false;
        }
    }

    HidHelper& m_helper;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::variant<Bytes, std::chrono::milliseconds, ScriptedRequest>> m_outbox;
    std::vector<Bytes> m_written;
    std::vector<ScriptedRequest> m_requests;
    ScriptedRequest m_pending;
    size_t m_expected = 0;
    bool m_stopping = false;
    bool m_playing = false;
    std::thread m_worker;
};

// A transport with a short deadline and one scripted key attached.
struct ScriptedTransport {
    ScriptedTransport()
    {
        helper.setResponseTimeout(std::chrono::milliseconds(300));
        key = std::make_shared<ScriptedKey>(helper);
        key->self = key;
        helper.setDevice(key);
    }
    ~ScriptedTransport()
    {
        helper.setDevice(nullptr);
        key->stop();
    }

    HidHelper helper;
    std::shared_ptr<ScriptedKey> key;
};
