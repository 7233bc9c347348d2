// The card transport end to end: the reader monitor, the APDU transport, the vendor channel and
// the OTP application through the real pcscd and a virtual reader, with the simulated key as the
// card (or the card on the reader VARNEL_TEST_READER names). The tests that rely on standard
// CTAP 2.1 over ISO 7816 only run against any authenticator; the others skip themselves there.
#include "Communication/Cbor.h"
#include "Communication/Ctap2.h"
#include "Communication/OtpFrames.h"
#include "Communication/PcscHelper.h"
#include "Communication/PcscMonitor.h"
#include "Communication/PinCommand.h"
#include "Communication/SSecret.h"
#include "Communication/VendorCommands.h"
#include "KeyUnderTest.h"
#include "Platform/DeadlineSemaphore.h"
#include "Platform/Eventually.h"
#include "Platform/PcscLock.h"
#include "ScriptedCard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using namespace std::chrono_literals;

const char* kSimAtr = "3B8F8001804F0CA000000306030001000000006A";

bool externalCard()
{
    const char* reader = std::getenv("VARNEL_TEST_READER");
    return reader && *reader;
}

std::string readerName()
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
        : m_controlPort(keytest::freeUdpPort())
    {
        const char* port = std::getenv("VARNEL_VPCD_PORT");
        std::vector<std::string> argv{LUMORA_SIM_PATH, "--front", "card", "--vpcd-port", port ? port : "28963",
            "--profile", profile, "--control-port", std::to_string(m_controlPort), "--atr", kSimAtr, "--touch",
            "auto:50"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        m_process = std::make_unique<ChildProcess>(argv);
    }

    bool control(const std::string& command)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        timeval timeout{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_controlPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd, command.data(), command.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
        char reply[64] = {};
        const ssize_t n = ::recv(fd, reply, sizeof reply - 1, 0);
        ::close(fd);
        return n >= 2 && std::string(reply, 2) == "ok";
    }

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

// The key on the reader with the application's NFC session around each operation.
class NfcKey {
public:
    explicit NfcKey(std::function<void(bool)> userPresence = nullptr)
        : helper(std::move(userPresence))
        , monitor(events.action(), nullptr)
    {
    }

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

    // Connect (2 s), select, body, deselect, disconnect, all under pcscLock.
    IoReturn session(const std::function<IoReturn()>& body)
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
        helper.setActiveCard(card->activeCard());
        IoReturn result = kIOReturnError;
        if (helper.sendCmdSelect() == kIOReturnSuccess) {
            ctap2.pcscHelper = &helper;
            result = body();
            ctap2.pcscHelper = nullptr;
            helper.transmit(helper.NFCCTAP_DESELECT);
        }
        helper.setActiveCard(nullptr);
        if (*connected)
            card->disconnect();
        return result;
    }

    CardEvents events;
    RecordingHelper helper;
    Ctap2 ctap2;
    PcscMonitor monitor;
};

// getRetries with an extra map entry that pads the request to exactly `size` bytes.
Bytes paddedGetRetries(size_t size)
{
    Bytes request{0x06, 0xA3, 0x01, 0x01, 0x02, 0x01, 0x10};
    const size_t rest = size - request.size();
    if (rest - 2 <= 0xFF) {
        request.insert(request.end(), {0x58, static_cast<uint8_t>(rest - 2)});
        request.resize(size, 0xAB);
    } else {
        request.insert(request.end(), {0x59, static_cast<uint8_t>((rest - 3) >> 8), static_cast<uint8_t>(rest - 3)});
        request.resize(size, 0xAB);
    }
    return request;
}

class NfcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        key = std::make_unique<NfcKey>([this](bool waiting) {
            std::lock_guard lock(touchMutex);
            touchCalls.push_back(waiting);
        });
        if (!externalCard()) {
            // The card of an earlier test must have left before this one's arrives.
            ASSERT_TRUE(key->waitForCard(false));
            card = std::make_unique<SimulatedCard>(profile(), simulatorArguments());
        }
        ASSERT_TRUE(key->waitForCard(true)) << "no card on " << readerName();
    }
    void TearDown() override
    {
        if (card) {
            card.reset();
            EXPECT_TRUE(key->waitForCard(false));
        }
        key.reset();
    }
    virtual std::string profile() const { return "lumora-nfc"; }
    virtual std::vector<std::string> simulatorArguments() const { return {}; }
    // A registration without a PIN needs a key without one.
    bool keyHasPin()
    {
        bool hasPin = false;
        key->session([&] {
            auto [info, result] = key->ctap2.getInfo();
            hasPin = info.options["clientPin"];
            return result;
        });
        key->helper.clear();
        return hasPin;
    }
    std::vector<bool> touches()
    {
        std::lock_guard lock(touchMutex);
        return touchCalls;
    }

    std::unique_ptr<SimulatedCard> card;
    std::unique_ptr<NfcKey> key;
    std::mutex touchMutex;
    std::vector<bool> touchCalls;
};

TEST(CardMonitoring, PresenceAtrAndSessionsOnTheVirtualReader)
{
    if (externalCard())
        GTEST_SKIP() << "needs the simulated card to come and go";
    {
        NfcKey key;
        ASSERT_TRUE(key.handler()) << readerName() << " must be watched";
        ASSERT_TRUE(key.waitForCard(false));
        key.events.clear();
        SimulatedCard card;
        ASSERT_TRUE(key.waitForCard(true));
        EXPECT_EQ(key.handler()->getAtr(), kSimAtr);
        EXPECT_EQ(key.events.count(true), 1u);
        card.stop();
        ASSERT_TRUE(key.waitForCard(false));
        EXPECT_EQ(key.events.count(false), 1u);
        EXPECT_FALSE(key.handler()->getAtr());
    }

    SimulatedCard card;
    {
        // Wait until pcscd has the card, then start watching: the first pass reports it, once.
        NfcKey probe;
        ASSERT_TRUE(probe.waitForCard(true));
    }
    NfcKey key;
    EXPECT_EQ(key.events.count(true), 1u) << "reported by the first pass, before the monitor was built";
    const auto handler = key.handler();
    ASSERT_TRUE(handler);

    std::atomic<int> completions{0};
    handler->connect([&](bool ok) {
        EXPECT_TRUE(ok);
        ++completions;
    });
    ASSERT_TRUE(eventually([&] { return completions == 1; }));
    ASSERT_TRUE(handler->activeCard());
    handler->connect([&](bool) { ++completions; }); // already connected: never completed

    std::atomic<bool> orderSeen{false};
    key.events.setProbe([&](bool present) {
        if (!present)
            orderSeen = !handler->connected() && !handler->activeCard() && handler->present();
    });
    card.stop();
    ASSERT_TRUE(key.waitForCard(false));
    EXPECT_TRUE(orderSeen) << "session ended, then absent reported, then present cleared";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(completions, 1);
    key.events.setProbe(nullptr);
}

TEST_F(NfcTest, SelectAndChainedRequestsOnTheWire)
{
    for (const size_t size : {240, 241, 480}) {
        key->helper.clear();
        CborReply reply;
        EXPECT_EQ(key->session([&] {
            reply = key->ctap2.sendCbor(paddedGetRetries(size));
            return reply.result;
        }),
            kIOReturnSuccess)
            << size;
        const auto log = key->helper.log();
        ASSERT_GE(log.size(), 3u);
        // SELECT of the FIDO applet, answered FIDO_2_0 or U2F_V2.
        EXPECT_EQ(
            log[0].first, (Bytes{0x00, 0xA4, 0x04, 0x00, 0x08, 0xA0, 0x00, 0x00, 0x06, 0x47, 0x2F, 0x00, 0x01, 0x00}));
        EXPECT_TRUE(Apdu::isFidoSelectAnswer(log[0].second));
        const Bytes request = paddedGetRetries(size);
        if (size == 240) {
            EXPECT_EQ(log[1].first, concat({{0x80, 0x10, 0x80, 0x00, 0xF0}, request, {0x00}}));
        } else {
            EXPECT_EQ(
                log[1].first, concat({{0x90, 0x10, 0x80, 0x00, 0xF0}, Bytes(request.begin(), request.begin() + 240)}));
            EXPECT_EQ(log[2].first,
                concat({{0x80, 0x10, 0x80, 0x00, static_cast<uint8_t>(size - 240)},
                    Bytes(request.begin() + 240, request.end()), {0x00}}));
        }
        EXPECT_EQ(log.back().first, (Bytes{0x80, 0x12, 0x01, 0x00}));
        uint64_t pinRetries = 0;
        uint64_t uvRetries = 0;
        EXPECT_TRUE(PinResponse::parseCborPinGetRetries(reply.payload, pinRetries, uvRetries)) << size;
    }

    // Another applet is refused.
    key->session([&] {
        const auto [answer, result] = key->helper.sendApdu(key->helper.NFCCTAP_SELECT, {0xA0, 0x00, 0x00, 0x09, 0x99});
        EXPECT_EQ(result, kIOReturnSuccess);
        EXPECT_NE(Apdu::statusWord(answer), Apdu::SW_SUCCESS);
        return result;
    });
}

// A registration whose answer is longer than one short APDU can carry.
Bytes longMakeCredential(const std::string& user)
{
    const std::string rpId = "a-relying-party-with-a-long-name.example.com";
    Bytes request{0x01};
    appendBytes(request,
        encodeCanonicalCborMap({
            {1, sha256(text(user))},
            {2, CborValue::Map{{"id", rpId}, {"name", rpId}}},
            {3, CborValue::Map{{"id", Bytes(64, 0x42)}, {"name", user}, {"displayName", user}}},
            {4, CborValue::Array{CborValue::Map{{"alg", -7}, {"type", "public-key"}}}},
        }));
    return request;
}

TEST_F(NfcTest, LongAnswerJoinedAndTouchPromptOnceEachWay)
{
    if (!externalCard()) {
        // A touch that takes long enough for status updates.
        ASSERT_TRUE(card->control("touch auto:400"));
    } else if (keyHasPin()) {
        GTEST_SKIP() << "the card has a PIN";
    }
    CborReply reply;
    CaptureStdout();
    const IoReturn result = key->session([&] {
        reply = key->ctap2.sendCbor(longMakeCredential(std::string(60, 'u')));
        return reply.result;
    });
    const std::string printed = GetCapturedStdout();
    ASSERT_EQ(result, kIOReturnSuccess);
    const auto log = key->helper.log();
    const bool joined = std::any_of(log.begin(), log.end(),
        [](const auto& e) { return e.first.size() == 5 && e.first[0] == 0x00 && e.first[1] == 0xC0; });
    if (!externalCard()) {
        EXPECT_TRUE(joined) << "the answer came in more than one part";
        EXPECT_GT(reply.payload.size(), 256u);
    }
    EXPECT_TRUE(decodeCbor(reply.payload.data(), reply.payload.size()).has_value());
    if (!externalCard()) {
        EXPECT_EQ(touches(), (std::vector<bool>{true, false}));
        EXPECT_THAT(printed, testing::HasSubstr("sendCmdCbor: Waiting for user response\n"));
    }
}

TEST_F(NfcTest, CancelWhileWaitingForATouchAborts)
{
    if (externalCard())
        GTEST_SKIP() << "needs a key that waits for a touch that never comes";
    ASSERT_TRUE(card->control("touch never"));
    std::atomic<bool> cancelled{false};
    std::thread canceller([&] {
        if (eventually([&] { return !touches().empty(); }, 10s)) {
            // As the touch prompt's Cancel button does.
            key->helper.cancel = true;
            cancelled = true;
        }
    });
    CaptureStdout();
    const IoReturn result = key->session([&] { return key->ctap2.sendCbor(longMakeCredential("cancel")).result; });
    GetCapturedStdout();
    canceller.join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(result, kIOReturnAborted);
    EXPECT_EQ(touches(), (std::vector<bool>{true, false}));
}

TEST_F(NfcTest, RawExtendedApduIsResentShortAndChained)
{
    key->session([&] {
        key->helper.clear();
        key->ctap2.sendCommand(key->ctap2.cid, CTAPHID::MSG, {0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5});
        return kIOReturnSuccess;
    });
    const auto log = key->helper.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].first, (Bytes{0x00, 0x01, 0x03, 0x00, 0x05, 1, 2, 3, 4, 5, 0x00}));
}

TEST_F(NfcTest, ClientPinAndCredentialManagementOverTheCard)
{
    if (externalCard())
        GTEST_SKIP() << "would change the PIN of the card on the reader";
    const std::string pin = "246810";
    EXPECT_EQ(key->session([&] {
        auto [info, result] = key->ctap2.getInfo();
        EXPECT_EQ(result, kIOReturnSuccess);
        EXPECT_FALSE(info.options["clientPin"]);
        return key->ctap2.setPin(pin);
    }),
        kIOReturnSuccess);
    EXPECT_EQ(key->session([&] { return key->ctap2.changePin(pin, "135790"); }), kIOReturnSuccess);
    EXPECT_EQ(key->session([&] {
        key->ctap2.getInfo();
        return key->ctap2.changePin(pin, "111111");
    }),
        kIOReturnError);
    // A discoverable credential made with the PIN, then found by credential management.
    const std::string rpId = "nfc.example.com";
    EXPECT_EQ(key->session([&] {
        key->ctap2.getInfo();
        const TokenReply token = key->ctap2.getPinUvAuthToken("135790", Permission::makeCredential, "");
        EXPECT_EQ(token.result, kIOReturnSuccess);
        if (token.result != kIOReturnSuccess)
            return token.result;
        const Bytes clientDataHash = sha256(text("nfc"));
        Bytes request{0x01};
        appendBytes(request,
            encodeCanonicalCborMap({
                {1, clientDataHash},
                {2, CborValue::Map{{"id", rpId}, {"name", rpId}}},
                {3, CborValue::Map{{"id", Bytes{1, 2, 3}}, {"name", "u"}, {"displayName", "u"}}},
                {4, CborValue::Array{CborValue::Map{{"alg", -7}, {"type", "public-key"}}}},
                {7, CborValue::Map{{"rk", true}}},
                {8, token.secret->authenticate(token.token, clientDataHash)},
                {9, CborValue(rawValue(key->ctap2.pinProtocol))},
            }));
        const CborReply made = key->ctap2.sendCbor(request);
        EXPECT_EQ(made.result, kIOReturnSuccess) << ctapStatusName(made.status);
        return made.result;
    }),
        kIOReturnSuccess);
    EXPECT_EQ(key->session([&] {
        key->ctap2.getInfo();
        const TokenReply token = key->ctap2.getPinUvAuthToken("135790", Permission::CredentialManagement, "");
        if (token.result != kIOReturnSuccess)
            return token.result;
        const RpListReply rps = key->ctap2.enumerateRPs(token.token, *token.secret);
        EXPECT_EQ(rps.total, 1u);
        return rps.result;
    }),
        kIOReturnSuccess);
}

class NfcVendorTest : public NfcTest { };

TEST_F(NfcVendorTest, QueriesAndAtsRepair)
{
    if (externalCard())
        GTEST_SKIP() << "the maker's vendor commands";
    std::string firmware;
    std::string serial;
    key->session([&] {
        firmware = key->ctap2.getFirmwareVersion(true).first;
        serial = key->ctap2.getSerialNumber().first;
        return kIOReturnSuccess;
    });
    EXPECT_EQ(firmware, "1.00.00.9");
    EXPECT_EQ(serial, "KYV0024120017");

    // Both areas right: nothing written.
    CaptureStdout();
    EXPECT_EQ(key->session([&] { return key->ctap2.checkAndFixVQD0XAts(2); }), kIOReturnSuccess);
    EXPECT_EQ(GetCapturedStdout(), "checkAndFixVQD0XAts: Successful.\n");
    const auto writes = [&] {
        const auto log = key->helper.log();
        return std::count_if(
            log.begin(), log.end(), [](const auto& e) { return e.first.size() > 1 && e.first[1] == 0xF1; });
    };
    EXPECT_EQ(writes(), 0);

    // Spoil area 14 with a write of our own, then repair: exactly one write, to area 14.
    key->session([&] {
        key->ctap2.sendCommand(key->ctap2.cid, CTAPHID::PROPRIETARY_PICC_CMD,
            Vendor::buildChipUnlockApdu(hexToBytes("4B59564E4643554E4C4F434B30303031")));
        Bytes spoil = Vendor::buildAtsWriteApdu(0x14, 2, hexToBytes("10788002A0000003080000100001FF00"));
        std::copy_n("ABC DEF", 7, spoil.begin() + 22);
        const auto [answer, result] = key->ctap2.sendCommand(key->ctap2.cid, CTAPHID::PROPRIETARY_PICC_CMD, spoil);
        EXPECT_EQ(answer, Apdu::SW_SUCCESS);
        return result;
    });
    key->helper.clear();
    CaptureStdout();
    EXPECT_EQ(key->session([&] { return key->ctap2.checkAndFixVQD0XAts(2); }), kIOReturnSuccess);
    EXPECT_EQ(GetCapturedStdout(), "checkAndFixVQD0XAts: Successful.\n");
    EXPECT_EQ(writes(), 1);
    Bytes area;
    key->session([&] {
        area = key->ctap2.sendCommand(key->ctap2.cid, CTAPHID::PROPRIETARY_PICC_CMD, Vendor::buildAtsReadApdu(0x14))
                   .first;
        return kIOReturnSuccess;
    });
    EXPECT_TRUE(Vendor::atsAreaNamesFamily(area));
    EXPECT_EQ(Bytes(area.begin() + 8, area.begin() + 13), text("02PKI"));
}

TEST_F(NfcVendorTest, KeyThatNeverStopsAnnouncingMoreDataFails)
{
    if (externalCard())
        GTEST_SKIP() << "needs the simulated key's fault";
    ASSERT_TRUE(card->control("fault endless-61xx@1"));
    std::pair<std::string, IoReturn> version;
    key->session([&] {
        version = key->ctap2.getFirmwareVersion(true);
        return kIOReturnSuccess;
    });
    EXPECT_EQ(version, std::make_pair(std::string(), kIOReturnError));
    // The next request is answered normally.
    key->session([&] {
        version = key->ctap2.getFirmwareVersion(true);
        return kIOReturnSuccess;
    });
    EXPECT_EQ(version, std::make_pair(std::string("1.00.00.9"), kIOReturnSuccess));
}

class NfcLockedChipTest : public NfcTest {
    std::vector<std::string> simulatorArguments() const override
    {
        return {"--chip-unlock-code", "00000000000000000000000000000000"};
    }
};

TEST_F(NfcLockedChipTest, RefusedUnlockReadsAndWritesNothing)
{
    if (externalCard())
        GTEST_SKIP() << "the maker's vendor commands";
    CaptureStdout();
    EXPECT_EQ(key->session([&] { return key->ctap2.checkAndFixVQD0XAts(2); }), kIOReturnSuccess);
    EXPECT_EQ(GetCapturedStdout(), "checkAndFixVQD0XAts: Successful.\n");
    for (const auto& [apdu, answer] : key->helper.log()) {
        EXPECT_FALSE(apdu.size() > 1 && apdu[0] == 0x80 && (apdu[1] == 0xF1 || apdu[1] == 0xF2)) << hexString(apdu);
    }
}

// RFC 6238's SHA-1 seed "12345678901234567890" in Base32.
const char* kRfcSeed = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// A slot written, read back, renamed, used and deleted through any attached transport.
void otpSlotLifecycle(Ctap2& ctap2)
{
    const Bytes pin = text("47158293");
    ASSERT_EQ(ctap2.sendCommand(ctap2.cid, CTAPHID::PROPRIETARY_CMD, buildOtpFrame(kOtpVerifyPin, pin)).first,
        Apdu::SW_SUCCESS);
    OtpSetting setting;
    setting.type = OtpType::totp;
    setting.numDigits = 8;
    setting.timePeriod = 30;
    setting.algorithm = HashAlgorithm::sha1;
    setting.secretCodeBaseX = kRfcSeed;
    EXPECT_EQ(ctap2.sendCommand(ctap2.cid, CTAPHID::PROPRIETARY_CMD, buildWriteOtpSlotFrame(1, setting)).first,
        Apdu::SW_SUCCESS);
    EXPECT_EQ(ctap2.sendCommand(ctap2.cid, CTAPHID::PROPRIETARY_CMD, buildRenameOtpSlotFrame(1, "Mail")).first,
        Apdu::SW_SUCCESS);
    auto read = std::make_shared<OtpSetting>();
    ASSERT_EQ(ctap2.getOtpSlot(1, read), kIOReturnSuccess);
    EXPECT_EQ(read->type, OtpType::totp);
    EXPECT_EQ(read->numDigits, 8);
    EXPECT_EQ(read->algorithm, HashAlgorithm::sha1);
    EXPECT_EQ(read->name, "Mail");
    EXPECT_EQ(ctap2.getOtpSlot(2, read), kIOReturnNotFound);
    EXPECT_EQ(ctap2.getOtpSlot(0xFF, read), kIOReturnOverrun);

    // RFC 6238 appendix B, SHA-1, 8 digits.
    const std::pair<int64_t, std::string> vectors[]
        = {{59, "94287082"}, {1111111109, "07081804"}, {1234567890, "89005924"}, {2000000000, "69279037"}};
    for (const auto& [time, code] : vectors) {
        const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(time));
        const auto [answer, result]
            = ctap2.sendCommand(ctap2.cid, CTAPHID::PROPRIETARY_CMD, buildCalculateOtpFrame(1, true, at));
        EXPECT_EQ(Apdu::statusWord(answer), Apdu::SW_SUCCESS);
        EXPECT_EQ(bcdDigits(Apdu::withoutStatusWord(answer)), code) << time;
    }

    EXPECT_EQ(ctap2.deleteOtpSlot(1), kIOReturnSuccess);
    EXPECT_EQ(ctap2.getOtpSlot(1, read), kIOReturnNotFound);
    EXPECT_EQ(ctap2.deleteOtpSlot(1), kIOReturnError);
}

TEST_F(NfcVendorTest, OtpSlotLifecycleAndReset)
{
    if (externalCard())
        GTEST_SKIP() << "the maker's OTP application";
    key->session([&] {
        otpSlotLifecycle(key->ctap2);
        return kIOReturnSuccess;
    });
    key->helper.clear();
    EXPECT_EQ(key->session([&] { return key->ctap2.resetOtp(Bytes(16, 0x01)); }), kIOReturnNotPrivileged);
    // SELECT, the administrator authentication, DESELECT: nothing more.
    EXPECT_EQ(key->helper.log().size(), 3u);
    EXPECT_EQ(key->session([&] { return key->ctap2.resetOtp(hexToBytes("00112233445566778899AABBCCDDEEFF")); }),
        kIOReturnSuccess);
}

// The same vendor and OTP operations over USB, through the loopback HID back end.
TEST(UsbVendor, QueriesRepairAndOtpOverHid)
{
    if (keytest::externalKey())
        GTEST_SKIP() << "the maker's vendor commands";
    keytest::KeyUnderTest key("lumora-plus-bio");
    ASSERT_TRUE(key.ready());
    EXPECT_EQ(key.ctap2.getFirmwareVersion(true), std::make_pair(std::string("1.00.00.5"), kIOReturnSuccess));
    EXPECT_EQ(key.ctap2.getSerialNumber().first, "KYV0024120017");
    uint8_t existing = 99;
    uint8_t maximum = 0;
    EXPECT_EQ(key.ctap2.getFingerprintCounts(existing, maximum), kIOReturnSuccess);
    EXPECT_EQ(existing, 0);
    EXPECT_GT(maximum, 0);
    CaptureStdout();
    EXPECT_EQ(key.ctap2.checkAndFixVQD0XAts(3), kIOReturnSuccess);
    EXPECT_EQ(GetCapturedStdout(), "checkAndFixVQD0XAts: Successful.\n");
    otpSlotLifecycle(key.ctap2);
    EXPECT_EQ(key.ctap2.resetOtp(Bytes(16, 0x01)), kIOReturnNotPrivileged);
    EXPECT_EQ(key.ctap2.resetOtp(hexToBytes("00112233445566778899AABBCCDDEEFF")), kIOReturnSuccess);
}

} // namespace
