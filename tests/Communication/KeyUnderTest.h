#pragma once

// A key for the client tests, over either transport. Over USB, through the loopback UDP back end:
// the key that VARNEL_TEST_HID_UDP names ("REPORT:ANSWER"), or else a simulated key started for
// the test on free ports. Over a card reader: the card on the reader VARNEL_TEST_READER names, or
// else the simulated key started as a card on the private pcscd's first virtual reader, reached
// through one NFC session that lasts as long as the key.
#include "CardUnderTest.h"
#include "Communication/Ctap2.h"
#include "Communication/HidHelper.h"
#include "HidWriteRecorder.h"
#include "Platform/UdpHidBackend.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/SimulatorControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace keytest {

enum class Transport { usb, card };

inline std::string transportName(Transport transport)
{
    return transport == Transport::usb ? "usb" : "card";
}

// The environment names a key of this transport: tests that rely on our simulator skip there.
inline bool externalKey(Transport transport = Transport::usb)
{
    if (transport == Transport::card)
        return externalCard();
    const char* value = std::getenv("VARNEL_TEST_HID_UDP");
    return value && *value;
}

class KeyUnderTest {
public:
    // simulatorArguments: extra options for the simulated key (ignored for an external key).
    explicit KeyUnderTest(const std::string& profile, std::vector<std::string> simulatorArguments = {},
        Transport transport = Transport::usb)
    {
        if (transport == Transport::card)
            openCard(profile, simulatorArguments);
        else
            openUsb(profile, simulatorArguments);
    }
    ~KeyUnderTest()
    {
        if (m_card) {
            m_card->close(ctap2);
            m_simulatedCard.reset();
            m_card.reset();
        }
        m_stop.request_stop();
        if (m_thread.joinable())
            m_thread.join();
        helper.setDevice(nullptr);
    }

    bool ready() const { return m_ready; }
    bool simulated() const { return m_simulator || m_simulatedCard; }

    // A test command to the simulated key ("touch never", ...); true once it took effect.
    bool control(const std::string& command)
    {
        return m_simulatedCard ? m_simulatedCard->control(command) : sendControl(m_controlPort, command);
    }

    // Pulls the simulated key and brings it back (a power-up), then reaches it again: a fresh
    // channel over USB, a new session over the card reader.
    bool powerCycle()
    {
        if (!m_card)
            return control("replug") && openChannel();
        m_card->close(ctap2);
        return control("unplug") && m_card->waitForCard(false) && control("plug") && m_card->waitForCard(true)
            && m_card->open(ctap2) == kIOReturnSuccess;
    }

    // USB: a fresh channel on the key as it is now.
    bool openChannel()
    {
        // Probe quickly until the key answers (not yet back from a re-plug, it has no device or a
        // removed one), then wait as long as the application does.
        helper.setResponseTimeout(std::chrono::milliseconds(200));
        const bool opened = eventually(
            [&] {
                const HidDeviceRef device = helper.device();
                return device && !device->removed() && ctap2.initChannel().result == kIOReturnSuccess;
            },
            std::chrono::seconds(20));
        helper.setResponseTimeout(std::chrono::milliseconds(5000));
        return opened;
    }

    // How long the transport waits for an answer: over USB for the next sign of life, on a reader
    // for each APDU.
    void setAnswerLimit(std::chrono::milliseconds limit)
    {
        if (m_card)
            m_card->helper.setTransmitLimit(limit);
        else
            helper.setResponseTimeout(limit);
    }

    // The NFC chip's APDUs sent so far (CTAPHID 0xC1 payloads, or the chip's own card APDUs).
    std::vector<Bytes> chipApdus()
    {
        if (!m_card)
            return m_recorder.messages(CTAPHID::PROPRIETARY_PICC_CMD);
        std::vector<Bytes> found;
        for (const auto& [apdu, answer] : m_card->helper.log()) {
            if (apdu.size() > 1 && apdu[0] == 0x80 && (apdu[1] == 0x33 || apdu[1] == 0xF1 || apdu[1] == 0xF2))
                found.push_back(apdu);
        }
        return found;
    }

    HidHelper helper;
    Ctap2 ctap2;

private:
    void openUsb(const std::string& profile, const std::vector<std::string>& simulatorArguments)
    {
        UdpHidConfig config;
        if (externalKey(Transport::usb)) {
            config = parseUdpHidConfig(std::getenv("VARNEL_TEST_HID_UDP")).value_or(UdpHidConfig{});
        } else {
            const uint16_t reportPort = freeUdpPort();
            const uint16_t answerPort = freeUdpPort();
            const uint16_t eventPort = freeUdpPort();
            m_controlPort = freeUdpPort();
            config.keys = {UdpKeyPorts{reportPort, answerPort}};
            config.eventPort = eventPort;
            std::vector<std::string> argv{LUMORA_SIM_PATH, "--profile", profile, "--report-port",
                std::to_string(reportPort), "--answer-port", std::to_string(answerPort), "--event-port",
                std::to_string(eventPort), "--control-port", std::to_string(m_controlPort), "--touch", "auto:50"};
            argv.insert(argv.end(), simulatorArguments.begin(), simulatorArguments.end());
            // Listening before the key starts, so that its first arrival is seen.
            startBackend(config);
            m_simulator = std::make_unique<ChildProcess>(argv);
        }
        if (!m_backend)
            startBackend(config);
        ctap2.hidHelper = &helper;
        m_ready = openChannel();
    }

    void openCard(const std::string& profile, const std::vector<std::string>& simulatorArguments)
    {
        m_card = std::make_unique<NfcKey>();
        if (!externalCard()) {
            // The card of an earlier test must have left before this one's arrives.
            if (!m_card->waitForCard(false))
                return;
            m_simulatedCard = std::make_unique<SimulatedCard>(profile, simulatorArguments);
        }
        m_ready = m_card->waitForCard(true) && m_card->open(ctap2) == kIOReturnSuccess;
    }

    void startBackend(const UdpHidConfig& config)
    {
        m_backend = std::make_unique<UdpHidBackend>(config);
        m_thread = std::thread([this] { m_backend->run(m_recorder, m_stop.get_token()); });
    }

    HidWriteRecorder m_recorder{helper};
    std::unique_ptr<UdpHidBackend> m_backend;
    std::stop_source m_stop;
    std::thread m_thread;
    std::unique_ptr<ChildProcess> m_simulator;
    uint16_t m_controlPort = 0;
    std::unique_ptr<NfcKey> m_card;
    std::unique_ptr<SimulatedCard> m_simulatedCard;
    bool m_ready = false;
};

// The PIN the tests give a key, or that an external key already has.
inline SecretBytes testPin()
{
    const char* pin = std::getenv("VARNEL_TEST_HID_PIN");
    return SecretBytes::fromText(pin && *pin ? pin : "246810");
}

// Reads the key's information and gives it the test PIN when it has none yet.
inline Info prepare(KeyUnderTest& key, bool setPin = true)
{
    auto [info, result] = key.ctap2.getInfo();
    EXPECT_EQ(result, kIOReturnSuccess);
    if (setPin && !info.options["clientPin"]) {
        EXPECT_EQ(key.ctap2.setPin(testPin()), kIOReturnSuccess);
    }
    return info;
}

} // namespace keytest
