#pragma once

// A key on a smart-card reader of the private pcscd: the card on the reader VARNEL_TEST_READER
// names, or else the simulated key started as a card on the first virtual reader; and the
// application's NFC session around the operations that reach it.
#include "Communication/Ctap2.h"
#include "Communication/PcscHelper.h"
#include "Communication/PcscMonitor.h"
#include "Platform/DeadlineSemaphore.h"
#include "Platform/PcscLock.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/SimulatorControl.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace keytest {

using namespace std::chrono_literals;

inline const char* kSimAtr = "3B8F8001804F0CA000000306030001000000006A";

inline bool externalCard()
{
    const char* reader = std::getenv("VARNEL_TEST_READER");
    return reader && *reader;
}

inline std::string readerName()
{
    if (externalCard())
        return std::getenv("VARNEL_TEST_READER");
    const char* prefix = std::getenv("VARNEL_TEST_READER_PREFIX");
    return std::string(prefix ? prefix : "Varnel Test PCD") + " 00 00";
}

// lumora-sim as a card on the first virtual reader, for as long as this object lives.
class SimulatedCard {
public:
    explicit SimulatedCard(const std::string& profile = "lumora-nfc", std::vector<std::string> extra = {})
        : m_controlPort(freeUdpPort())
    {
        const char* port = std::getenv("VARNEL_VPCD_PORT");
        std::vector<std::string> argv{LUMORA_SIM_PATH, "--front", "card", "--vpcd-port", port ? port : "28963",
            "--profile", profile, "--control-port", std::to_string(m_controlPort), "--atr", kSimAtr, "--touch",
            "auto:50"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        m_process = std::make_unique<ChildProcess>(argv);
    }

    bool control(const std::string& command) { return sendControl(m_controlPort, command); }

    void stop() { m_process.reset(); }

private:
    uint16_t m_controlPort;
    std::unique_ptr<ChildProcess> m_process;
};

// The APDU transport, keeping every APDU and answer that crossed the reader.
class RecordingHelper : public PcscHelper {
public:
    using PcscHelper::PcscHelper;

    std::pair<Bytes, IoReturn> transmit(const Bytes& apdu) override
    {
        auto answer = PcscHelper::transmit(apdu);
        std::lock_guard lock(m_mutex);
        m_log.emplace_back(apdu, answer.first);
        return answer;
    }
    std::vector<std::pair<Bytes, Bytes>> log()
    {
        std::lock_guard lock(m_mutex);
        return m_log;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_log.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<Bytes, Bytes>> m_log;
};

struct CardEvents {
    std::mutex mutex;
    std::vector<std::pair<bool, std::string>> events;
    std::function<void(bool)> probe;

    PcscMonitor::CardAction action()
    {
        return [this](bool present, const std::string& reader) {
            std::lock_guard lock(mutex);
            if (probe)
                probe(present);
            events.emplace_back(present, reader);
        };
    }
    void setProbe(std::function<void(bool)> next)
    {
        std::lock_guard lock(mutex);
        probe = std::move(next);
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        events.clear();
    }
    std::vector<std::pair<bool, std::string>> all()
    {
        std::lock_guard lock(mutex);
        return events;
    }
    size_t count(bool present)
    {
        std::lock_guard lock(mutex);
        return static_cast<size_t>(std::count_if(events.begin(), events.end(),
            [&](const auto& e) { return e.first == present && e.second == readerName(); }));
    }
};

// The key on the reader, reached as the application does: a session (connect within 2 s, the
// FIDO applet selected) lends the card to a Ctap2 client, and its end deselects and disconnects.
class NfcKey {
public:
    explicit NfcKey(std::function<void(bool)> userPresence = nullptr)
        : helper(std::move(userPresence))
        , monitor(events.action(), nullptr)
    {
    }
    ~NfcKey() { close(ctap2); }

    std::shared_ptr<CardHandler> handler()
    {
        std::lock_guard lock(pcscLock());
        const auto entry = monitor.readers().find(readerName());
        return entry == monitor.readers().end() ? nullptr : entry->second;
    }
    bool waitForCard(bool present)
    {
        return eventually([&] { return handler() && handler()->present() == present; }, 10s);
    }

    // Opens the session and attaches the card's transport to `client`.
    IoReturn open(Ctap2& client)
    {
        const auto card = handler();
        if (!card)
            return kIOReturnError;
        std::lock_guard lock(pcscLock());
        auto signal = std::make_shared<DeadlineSemaphore>();
        auto connected = std::make_shared<std::atomic<bool>>(false);
        card->connect([signal, connected](bool ok) {
            *connected = ok;
            signal->signal();
        });
        if (!signal->wait(2000ms))
            return kIOReturnError;
        if (*connected)
            m_connected = card;
        helper.setActiveCard(card->activeCard());
        if (helper.sendCmdSelect() != kIOReturnSuccess) {
            close(client);
            return kIOReturnError;
        }
        client.pcscHelper = &helper;
        return kIOReturnSuccess;
    }
    // Ends the session that `open` began, if any.
    void close(Ctap2& client)
    {
        std::lock_guard lock(pcscLock());
        if (client.pcscHelper == &helper) {
            client.pcscHelper = nullptr;
            helper.transmit(helper.NFCCTAP_DESELECT);
        }
        helper.setActiveCard(nullptr);
        if (const auto card = std::exchange(m_connected, nullptr))
            card->disconnect();
    }

    // One operation in its own session, all under pcscLock.
    IoReturn session(const std::function<IoReturn()>& body)
    {
        std::lock_guard lock(pcscLock());
        IoReturn result = open(ctap2);
        if (result == kIOReturnSuccess)
            result = body();
        close(ctap2);
        return result;
    }

    CardEvents events;
    RecordingHelper helper;
    Ctap2 ctap2;
    PcscMonitor monitor;

private:
    std::shared_ptr<CardHandler> m_connected;
};

} // namespace keytest
