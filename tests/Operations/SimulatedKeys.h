#pragma once

// The simulated key over loopback UDP and as a card on the first virtual reader of the private
// pcscd, for the view model's tests.
#include "Communication/CardUnderTest.h"
#include "Communication/KeyUnderTest.h"
#include "ViewModelFixture.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The simulated key over loopback UDP on free ports, and the back-end setting that reaches it.
class UdpKey {
public:
    // events: where it announces plugging; a port of its own when none is given.
    // extraArguments: further simulator options.
    explicit UdpKey(const std::string& profile, std::optional<uint16_t> events = std::nullopt,
        const std::vector<std::string>& extraArguments = {})
        : m_profile(profile)
        , m_extraArguments(extraArguments)
        , m_fixedEvents(events.has_value())
        , m_report(keytest::freeUdpPort())
        , m_answer(keytest::freeUdpPort())
        , m_events(events ? *events : keytest::freeUdpPort())
        , m_control(keytest::freeUdpPort())
        , m_process(std::make_unique<ChildProcess>(arguments(profile, extraArguments)))
    {
        const std::string setting = ports() + ",events=" + std::to_string(m_events);
        setenv("VARNEL_HID_UDP", setting.c_str(), 1);
    }
    ~UdpKey() { unsetenv("VARNEL_HID_UDP"); }

    // "REPORT:ANSWER" of the back-end setting.
    std::string ports() const { return std::to_string(m_report) + ":" + std::to_string(m_answer); }
    bool control(const std::string& command) { return keytest::sendControl(m_control, command); }
    // The simulator answers its control channel. A port another process took between its choice
    // and the simulator's bind ends the simulator at once: it starts again on other ports.
    bool ready()
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (eventually([&] { return control("touch auto:50"); }, std::chrono::seconds(10)))
                return true;
            m_process.reset();
            m_report = keytest::freeUdpPort();
            m_answer = keytest::freeUdpPort();
            m_control = keytest::freeUdpPort();
            if (!m_fixedEvents)
                m_events = keytest::freeUdpPort();
            m_process = std::make_unique<ChildProcess>(arguments(m_profile, m_extraArguments));
            const std::string setting = ports() + ",events=" + std::to_string(m_events);
            setenv("VARNEL_HID_UDP", setting.c_str(), 1);
        }
        return false;
    }

private:
    std::vector<std::string> arguments(const std::string& profile, const std::vector<std::string>& extraArguments) const
    {
        std::vector<std::string> argv{LUMORA_SIM_PATH, "--profile", profile, "--report-port", std::to_string(m_report),
            "--answer-port", std::to_string(m_answer), "--event-port", std::to_string(m_events), "--control-port",
            std::to_string(m_control), "--touch", "auto:50"};
        argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
        return argv;
    }

    std::string m_profile;
    std::vector<std::string> m_extraArguments;
    bool m_fixedEvents;
    uint16_t m_report;
    uint16_t m_answer;
    uint16_t m_events;
    uint16_t m_control;
    std::unique_ptr<ChildProcess> m_process;
};

// The simulated key as a card on the first virtual reader, with the ATR its chip gives.
class Card {
public:
    explicit Card(const std::string& profile, const std::vector<std::string>& extraArguments = {})
        : m_control(keytest::freeUdpPort())
        , m_process(arguments(profile, m_control, extraArguments))
    {
    }

    bool control(const std::string& command) { return keytest::sendControl(m_control, command); }

private:
    static std::vector<std::string> arguments(
        const std::string& profile, uint16_t control, const std::vector<std::string>& extraArguments)
    {
        const char* port = std::getenv("VARNEL_VPCD_PORT");
        std::vector<std::string> argv{LUMORA_SIM_PATH, "--front", "card", "--vpcd-port", port ? port : "28963",
            "--profile", profile, "--control-port", std::to_string(control), "--touch", "auto:50"};
        argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
        return argv;
    }

    uint16_t m_control;
    ChildProcess m_process;
};

inline bool waitForCard(bool present)
{
    keytest::NfcKey probe;
    return probe.waitForCard(present);
}

// A view model on the simulated keys; skipped when the tests are given a key of their own.
class SimulatedKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* externalUsbKey = std::getenv("VARNEL_TEST_HID_UDP");
        if (keytest::externalCard() || (externalUsbKey && *externalUsbKey))
            GTEST_SKIP() << "needs the simulated key";
        ASSERT_TRUE(waitForCard(false)) << "a card of an earlier test is still on the reader";
    }

    std::unique_ptr<MainViewModel> makeModel() { return makeViewModel(hid, systemPcscBackend(), log); }

    PrivatePreferences preferences;
    HidHelper hid;
    OperationLog log;
};
