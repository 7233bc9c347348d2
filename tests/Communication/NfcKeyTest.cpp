// The card transport end to end: the reader monitor, the APDU transport, the vendor channel and
// the OTP application through the real pcscd and a virtual reader, with the simulated key as the
// card (or the card on the reader VARNEL_TEST_READER names). The tests that rely on standard
// CTAP 2.1 over ISO 7816 only run against any authenticator; the others skip themselves there.
// The clientPIN, credential-management and ATS repair flows shared with USB are in
// BothTransportsTest.cpp.
#include "Communication/Cbor.h"
#include "Communication/Ctap2.h"
#include "Communication/OtpFrames.h"
#include "Communication/PcscHelper.h"
#include "Communication/PcscMonitor.h"
#include "Communication/PinCommand.h"
#include "Communication/SSecret.h"
#include "KeyUnderTest.h"
#include "ScriptedCard.h" // concat, text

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
using keytest::externalCard;
using keytest::kSimAtr;
using keytest::NfcKey;
using keytest::readerName;
using keytest::SimulatedCard;

// getRetries with an extra map entry that pads the request to exactly `size` bytes.
Bytes paddedGetRetries(size_t size)
{
    // Command 0x06 (clientPIN) and the head of a three-entry map: 1 and 2 ask for the retries with
    // protocol one, and key 0x10 still lacks its value, the padding byte string added below.
    Bytes request{0x06, 0xA3, 0x01, 0x01, 0x02, 0x01, 0x10};
    // The bytes left for that byte string, its own header included. The subtraction is unsigned,
    // so size must be at least 9: seven bytes above plus a two-byte header.
    const size_t rest = size - request.size();
    // A length up to 255 takes the header 0x58 and one byte, a longer one 0x59 and two bytes, high
    // byte first. Size 240 leaves 233, so 0x58 0xE7 announces 231 bytes; size 480 leaves 473, so
    // 0x59 0x01 0xD6 announces 470.
    if (rest - 2 <= 0xFF) {
        request.insert(request.end(), {0x58, static_cast<uint8_t>(rest - 2)});
        request.resize(size, 0xAB);
    } else {
        request.insert(request.end(), {0x59, static_cast<uint8_t>((rest - 3) >> 8), static_cast<uint8_t>(rest - 3)});
        request.resize(size, 0xAB);
    }
    return request;
}

// Gives each test a monitored reader with a card already present, and takes the card away again
// afterwards. The key is created before the simulated card, so the monitor is running when the
// card arrives. Touch callbacks are collected under a mutex because a test may read them from
// another thread while a session is still running.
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
        // A fatal failure here skips the test body, but TearDown still runs, which is why TearDown
        // checks whether a card was created.
        ASSERT_TRUE(key->waitForCard(true)) << "no card on " << readerName();
    }
    void TearDown() override
    {
        if (card) {
            // The key must outlive the card here, since it is the key that sees the card leave.
            card.reset();
            EXPECT_TRUE(key->waitForCard(false));
        }
        // Released here and not left to the destructor: the touch callback uses touchMutex and
        // touchCalls, which are declared after the key and would be destroyed before it.
        key.reset();
    }
    // SetUp calls these two hooks once the object is fully constructed, so an override in a
    // derived fixture takes effect.
    virtual std::string profile() const { return "lumora-nfc"; }
    virtual std::vector<std::string> simulatorArguments() const { return {}; }
    // A registration without a PIN needs a key without one.
    bool keyHasPin()
    {
        bool hasPin = false;
        key->session([&] {
            auto [info, result] = key->ctap2.getInfo();
            // If getInfo failed, the lookup inserts false, so the key counts as having no PIN.
            hasPin = info.options["clientPin"];
            return result;
        });
        // Drops the exchanges of this query, so the caller's later look at the log starts with its
        // own session.
        key->helper.clear();
        return hasPin;
    }
    std::vector<bool> touches()
    {
        // Returns a copy, so the caller can compare it without holding the lock.
        std::lock_guard lock(touchMutex);
        return touchCalls;
    }

    std::unique_ptr<SimulatedCard> card;
    std::unique_ptr<NfcKey> key;
    std::mutex touchMutex;
    std::vector<bool> touchCalls;
};

// Covers both orders of arrival: first the monitor runs before the card comes, then the card is
// there before the monitor starts. The second half also checks that connecting twice keeps one
// session and in which order a removal is announced.
TEST(CardMonitoring, PresenceAtrAndSessionsOnTheVirtualReader)
{
    if (externalCard())
        GTEST_SKIP() << "needs the simulated card to come and go";
    {
        NfcKey key;
        ASSERT_TRUE(key.handler()) << readerName() << " must be watched";
        ASSERT_TRUE(key.waitForCard(false));
        // Forgets what was reported while the reader was still empty, so the counts below belong
        // to this card's arrival and removal.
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

    // Atomic because the completion may run on another thread than the one waiting for it below.
    std::atomic<int> completions{0};
    handler->connect([&](bool ok) {
        EXPECT_TRUE(ok);
        ++completions;
    });
    ASSERT_TRUE(eventually([&] { return completions == 1; }));
    const auto began = handler->activeCard();
    ASSERT_TRUE(began);
    handler->connect([&](bool) { ++completions; }); // already connected: never completed
    EXPECT_EQ(handler->activeCard(), began) << "a second session was begun";

    std::atomic<bool> orderSeen{false};
    // The probe samples the handler's state at the moment the event is delivered. When absence is
    // reported, the session must already be gone while present() still answers true; after
    // waitForCard returns, that order could no longer be observed.
    key.events.setProbe([&](bool present) {
        if (!present)
            orderSeen = !handler->connected() && !handler->activeCard() && handler->present();
    });
    card.stop();
    ASSERT_TRUE(key.waitForCard(false));
    EXPECT_TRUE(orderSeen) << "session ended, then absent reported, then present cleared";
    // Checked after the removal as well, so neither the card's departure nor the second connect
    // has run a completion.
    EXPECT_EQ(completions, 1);
    // The probe refers to orderSeen and handler, which are destroyed before the key, so it has to
    // be detached first.
    key.events.setProbe(nullptr);
}

TEST_F(NfcTest, SelectAndChainedRequestsOnTheWire)
{
    // A short APDU here carries up to 240 request bytes: 240 just fits one, 241 needs a second
    // with a single byte, and 480 fills two exactly, with no empty third.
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
        // SELECT, at least one request APDU and the closing APDU.
        ASSERT_GE(log.size(), 3u);
        // SELECT of the FIDO applet, answered FIDO_2_0 or U2F_V2.
        EXPECT_EQ(
            log[0].first, (Bytes{0x00, 0xA4, 0x04, 0x00, 0x08, 0xA0, 0x00, 0x00, 0x06, 0x47, 0x2F, 0x00, 0x01, 0x00}));
        EXPECT_TRUE(Apdu::isFidoSelectAnswer(log[0].second));
        const Bytes request = paddedGetRetries(size);
        if (size == 240) {
            EXPECT_EQ(log[1].first, concat({{0x80, 0x10, 0x80, 0x00, 0xF0}, request, {0x00}}));
        } else {
            // Bit 0x10 in the class byte announces that more of the command follows. Such a part
            // has no trailing Le byte; the last part returns to class 0x80 and ends with Le 0x00.
            EXPECT_EQ(
                log[1].first, concat({{0x90, 0x10, 0x80, 0x00, 0xF0}, Bytes(request.begin(), request.begin() + 240)}));
            EXPECT_EQ(log[2].first,
                concat({{0x80, 0x10, 0x80, 0x00, static_cast<uint8_t>(size - 240)},
                    Bytes(request.begin() + 240, request.end()), {0x00}}));
        }
        // The session ends by deselecting the applet, so this comes last whatever the number of
        // request parts.
        EXPECT_EQ(log.back().first, (Bytes{0x80, 0x12, 0x01, 0x00}));
        uint64_t pinRetries = 0;
        uint64_t uvRetries = 0;
        // The reply must read as a normal retry count, which shows that the key put the parts
        // together and tolerated the extra map entry.
        EXPECT_TRUE(PinResponse::parseCborPinGetRetries(reply.payload, pinRetries, uvRetries)) << size;
    }

    // Another applet is refused.
    key->session([&] {
        // The refusal arrives as a status word: the exchange itself succeeds, so the transport
        // result and the status word are checked separately.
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
    // Entries 1 to 4 are the client data hash, the relying party, the user and the algorithms.
    // There is no PIN authentication entry, so a key that has a PIN set is no use for this
    // request.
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
    // Capturing ends before the first ASSERT below, since a fatal failure in between would return
    // with the output still redirected.
    CaptureStdout();
    const IoReturn result = key->session([&] {
        reply = key->ctap2.sendCbor(longMakeCredential(std::string(60, 'u')));
        return reply.result;
    });
    const std::string printed = GetCapturedStdout();
    ASSERT_EQ(result, kIOReturnSuccess);
    const auto log = key->helper.log();
    // Looks for GET RESPONSE (00 C0 with a single length byte), by which the transport fetches the
    // next part of an answer.
    const bool joined = std::any_of(log.begin(), log.end(),
        [](const auto& e) { return e.first.size() == 5 && e.first[0] == 0x00 && e.first[1] == 0xC0; });
    if (!externalCard()) {
        EXPECT_TRUE(joined) << "the answer came in more than one part";
        // A short APDU returns at most 256 data bytes, so a larger payload must have been joined
        // from several.
        EXPECT_GT(reply.payload.size(), 256u);
    }
    EXPECT_TRUE(decodeCbor(reply.payload.data(), reply.payload.size()).has_value());
    if (!externalCard()) {
        // The exact list matters: the prompt appears once and goes away once, however many status
        // updates arrive in between. An external card's touch timing is unknown, so this is
        // checked on the simulated key alone.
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
    // The session below blocks this thread until the request ends, so the cancel has to come from
    // another one. It waits for the touch prompt first, so that the request is cancelled while the
    // key is waiting and not before it was sent.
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
    // The thread uses locals of this test by reference, so it must have finished before they go
    // away and before cancelled is read.
    canceller.join();
    // Stays false if the prompt never appeared within ten seconds, which tells that case apart
    // from a cancel that had no effect.
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(result, kIOReturnAborted);
    // Cancelling must also withdraw the prompt, not just end the request.
    EXPECT_EQ(touches(), (std::vector<bool>{true, false}));
}

TEST_F(NfcTest, RawExtendedApduIsResentShortAndChained)
{
    key->session([&] {
        // Cleared inside the session, when the SELECT has already been sent, so entry 0 of the log
        // is the request itself.
        key->helper.clear();
        // An extended APDU: after the four header bytes, 00 00 05 is the three-byte length of the
        // five data bytes. The short form expected below writes that length as the single byte 05
        // and adds Le 0x00. Five bytes fit one APDU, so no chaining shows here.
        key->ctap2.sendCommand(key->ctap2.cid, CTAPHID::MSG, {0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5});
        return kIOReturnSuccess;
    });
    const auto log = key->helper.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].first, (Bytes{0x00, 0x01, 0x03, 0x00, 0x05, 1, 2, 3, 4, 5, 0x00}));
}

// Each operation in its own session, as the application runs them: the PIN and the credentials
// outlive the sessions. (BothTransportsTest.cpp runs the full flows in one session.)
TEST_F(NfcTest, ClientPinAndCredentialManagementAcrossSessions)
{
    if (externalCard())
        GTEST_SKIP() << "would change the PIN of the card on the reader";
    const SecretBytes pin = SecretBytes::fromText("246810");
    const SecretBytes changed = SecretBytes::fromText("135790");
    EXPECT_EQ(key->session([&] {
        auto [info, result] = key->ctap2.getInfo();
        EXPECT_EQ(result, kIOReturnSuccess);
        EXPECT_FALSE(info.options["clientPin"]);
        return key->ctap2.setPin(pin);
    }),
        kIOReturnSuccess);
    EXPECT_EQ(key->session([&] { return key->ctap2.changePin(pin, changed); }), kIOReturnSuccess);
    // The old PIN must no longer be accepted, which proves that the change made in the previous
    // session lasted.
    EXPECT_EQ(key->session([&] {
        key->ctap2.getInfo();
        return key->ctap2.changePin(pin, SecretBytes::fromText("111111"));
    }),
        kIOReturnError);
    // A discoverable credential made with the PIN, then found by credential management.
    const std::string rpId = "nfc.example.com";
    EXPECT_EQ(key->session([&] {
        key->ctap2.getInfo();
        const TokenReply token = key->ctap2.getPinUvAuthToken(changed, Permission::makeCredential, "");
        EXPECT_EQ(token.result, kIOReturnSuccess);
        // EXPECT does not stop the lambda, and ASSERT cannot be used where a value is returned.
        // Leaving here keeps a failed reply's secret from being dereferenced below.
        if (token.result != kIOReturnSuccess)
            return token.result;
        const Bytes clientDataHash = sha256(text("nfc"));
        Bytes request{0x01};
        // Entry 8 authenticates the same hash that entry 1 carries, using the token, and entry 9
        // names the protocol used. The "rk" option makes the credential discoverable, which is
        // what lets the enumeration in the next session find it.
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
        // A new token is needed: the one from the previous session was requested for
        // makeCredential alone.
        const TokenReply token = key->ctap2.getPinUvAuthToken(changed, Permission::CredentialManagement, "");
        if (token.result != kIOReturnSuccess)
            return token.result;
        const RpListReply rps = key->ctap2.enumerateRPs(token.token, *token.secret);
        // The simulated key started without a PIN in this test, and one credential has been made
        // since, so exactly one relying party is expected.
        EXPECT_EQ(rps.total, 1u);
        return rps.result;
    }),
        kIOReturnSuccess);
}

// Takes over the fixture unchanged; the separate name makes the vendor tests a suite that a gtest
// filter can select or leave out.
class NfcVendorTest : public NfcTest { };

TEST_F(NfcVendorTest, Queries)
{
    if (externalCard())
        GTEST_SKIP() << "the maker's vendor commands";
    std::string firmware;
    std::string serial;
    key->session([&] {
        // The result codes are dropped because the exact strings are compared below.
        firmware = key->ctap2.getFirmwareVersion(true).first;
        serial = key->ctap2.getSerialNumber().first;
        return kIOReturnSuccess;
    });
    EXPECT_EQ(firmware, "1.00.00.9");
    EXPECT_EQ(serial, "KYV0024120017");
}

TEST_F(NfcVendorTest, KeyThatNeverStopsAnnouncingMoreDataFails)
{
    if (externalCard())
        GTEST_SKIP() << "needs the simulated key's fault";
    // A status word 61xx says that more data is waiting, and the transport answers it by asking
    // for more. With a key that goes on saying so, the request still has to come to an end.
    ASSERT_TRUE(card->control("fault endless-61xx@1"));
    std::pair<std::string, IoReturn> version;
    key->session([&] {
        version = key->ctap2.getFirmwareVersion(true);
        return kIOReturnSuccess;
    });
    // No partly collected text may come back with the error.
    EXPECT_EQ(version, std::make_pair(std::string(), kIOReturnError));
    // The next request is answered normally.
    key->session([&] {
        version = key->ctap2.getFirmwareVersion(true);
        return kIOReturnSuccess;
    });
    // The failure must leave nothing behind that disturbs a later session.
    EXPECT_EQ(version, std::make_pair(std::string("1.00.00.9"), kIOReturnSuccess));
}

// RFC 6238's SHA-1 seed "12345678901234567890" in Base32.
const char* kRfcSeed = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// A slot written, read back, renamed, used and deleted through any attached transport.
void otpSlotLifecycle(Ctap2& ctap2)
{
    const Bytes pin = text("47158293");
    // The whole answer is compared, so the key must return the bare status word. A fatal failure
    // returns from this helper alone; the calling test carries on after it.
    ASSERT_EQ(ctap2.sendCommand(ctap2.cid, CTAPHID::PROPRIETARY_CMD, buildOtpFrame(kOtpVerifyPin, pin)).first,
        Apdu::SW_SUCCESS);
    OtpSetting setting;
    setting.type = OtpType::totp;
    setting.numDigits = 8;
    setting.timePeriod = 30;
    setting.algorithm = HashAlgorithm::sha1;
    setting.secretCodeBaseX = SecretBytes::fromText(kRfcSeed);
    EXPECT_EQ(ctap2.sendCommand(ctap2.cid, CTAPHID::PROPRIETARY_CMD, buildWriteOtpSlotFrame(1, setting).bytes()).first,
        Apdu::SW_SUCCESS);
    // The setting written above has no name, so "Mail" in the slot read back can come only from
    // this rename.
    EXPECT_EQ(ctap2.sendCommand(ctap2.cid, CTAPHID::PROPRIETARY_CMD, buildRenameOtpSlotFrame(1, "Mail")).first,
        Apdu::SW_SUCCESS);
    auto read = std::make_shared<OtpSetting>();
    ASSERT_EQ(ctap2.getOtpSlot(1, read), kIOReturnSuccess);
    EXPECT_EQ(read->type, OtpType::totp);
    EXPECT_EQ(read->numDigits, 8);
    EXPECT_EQ(read->algorithm, HashAlgorithm::sha1);
    EXPECT_EQ(read->name, "Mail");
    // An empty slot and a slot number out of range are reported differently: slot 2 was never
    // written, 0xFF does not exist.
    EXPECT_EQ(ctap2.getOtpSlot(2, read), kIOReturnNotFound);
    EXPECT_EQ(ctap2.getOtpSlot(0xFF, read), kIOReturnOverrun);

    // RFC 6238 appendix B, SHA-1, 8 digits.
    const std::pair<int64_t, std::string> vectors[]
        = {{59, "94287082"}, {1111111109, "07081804"}, {1234567890, "89005924"}, {2000000000, "69279037"}};
    // With a 30-second period, time 59 falls into counter step 1 (59 / 30 rounded down). The codes
    // are compared as text, so the leading zero of "07081804" counts.
    for (const auto& [time, code] : vectors) {
        // The time goes into the frame explicitly, so the codes do not depend on the clock of the
        // machine running the test.
        const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(time));
        const auto [answer, result]
            = ctap2.sendCommand(ctap2.cid, CTAPHID::PROPRIETARY_CMD, buildCalculateOtpFrame(1, true, at));
        EXPECT_EQ(Apdu::statusWord(answer), Apdu::SW_SUCCESS);
        EXPECT_EQ(bcdDigits(Apdu::withoutStatusWord(answer)), code) << time;
    }

    EXPECT_EQ(ctap2.deleteOtpSlot(1), kIOReturnSuccess);
    EXPECT_EQ(ctap2.getOtpSlot(1, read), kIOReturnNotFound);
    // Deleting an already empty slot is an error, not a silent success.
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
    // Leaves out the exchanges of the lifecycle, so the count below covers the refused reset
    // alone.
    key->helper.clear();
    // A wrong administrator key must be told apart from a general failure, and the reset must stop
    // there. The second attempt, with the key the simulator accepts, shows that one refusal does
    // not block a later reset.
    EXPECT_EQ(key->session([&] { return key->ctap2.resetOtp(SecretBytes(Bytes(16, 0x01))); }), kIOReturnNotPrivileged);
    // SELECT, the administrator authentication, DESELECT: nothing more.
    EXPECT_EQ(key->helper.log().size(), 3u);
    EXPECT_EQ(
        key->session([&] { return key->ctap2.resetOtp(SecretBytes(hexToBytes("00112233445566778899AABBCCDDEEFF"))); }),
        kIOReturnSuccess);
}

// The same vendor and OTP operations over USB, through the loopback HID back end.
TEST(UsbVendor, QueriesAndOtpOverHid)
{
    if (keytest::externalKey())
        GTEST_SKIP() << "the maker's vendor commands";
    keytest::KeyUnderTest key("lumora-plus-bio");
    ASSERT_TRUE(key.ready());
    EXPECT_EQ(key.ctap2.getFirmwareVersion(true), std::make_pair(std::string("1.00.00.5"), kIOReturnSuccess));
    EXPECT_EQ(key.ctap2.getSerialNumber().first, "KYV0024120017");
    // Both start at values that the checks below would reject, so the expected numbers must have
    // come from the key.
    uint8_t existing = 99;
    uint8_t maximum = 0;
    EXPECT_EQ(key.ctap2.getFingerprintCounts(existing, maximum), kIOReturnSuccess);
    EXPECT_EQ(existing, 0);
    EXPECT_GT(maximum, 0);
    // The helper takes just a Ctap2, so the same steps and expectations hold for both transports.
    // It leaves slot 1 empty again before the reset is tried.
    otpSlotLifecycle(key.ctap2);
    EXPECT_EQ(key.ctap2.resetOtp(SecretBytes(Bytes(16, 0x01))), kIOReturnNotPrivileged);
    EXPECT_EQ(key.ctap2.resetOtp(SecretBytes(hexToBytes("00112233445566778899AABBCCDDEEFF"))), kIOReturnSuccess);
}

} // namespace
