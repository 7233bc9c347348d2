// CTAPHID framing and the receive state machine, against a scripted key with a short deadline.
#include "ScriptedKey.h"
#include "support/Eventually.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

constexpr uint32_t kCid = 0x01020304;
constexpr uint8_t kCbor = commandByte(CTAPHID::CBOR);
// How long a test waits for something that must happen: only a hang runs into it.
constexpr auto kNoHang = 10s;

bool played(ScriptedKey& key)
{
    return eventually([&] { return key.drained(); }, kNoHang);
}

Bytes pattern(size_t size)
{
    Bytes data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 1);
    return data;
}

HidReport keepalive(uint32_t cid, uint8_t status)
{
    HidReport report{};
    report[0] = static_cast<uint8_t>(cid >> 24);
    report[1] = static_cast<uint8_t>(cid >> 16);
    report[2] = static_cast<uint8_t>(cid >> 8);
    report[3] = static_cast<uint8_t>(cid);
    report[4] = commandByte(CTAPHID::KEEPALIVE);
    report[6] = 1;
    report[7] = status;
    return report;
}

} // namespace

TEST(CtapHidFraming, PacketCountsSequenceAndLimit)
{
    struct Case {
        size_t size;
        size_t packets;
    };
    for (const Case& c : {Case{0, 1}, Case{57, 1}, Case{58, 2}, Case{116, 2}, Case{117, 3}, Case{7609, 129}}) {
        SCOPED_TRACE(c.size);
        const Bytes data = pattern(c.size);
        const auto reports = buildCtapHidReports(kCid, kCbor, data);
        ASSERT_TRUE(reports);
        ASSERT_EQ(reports->size(), c.packets);
        const HidReport& init = reports->front();
        EXPECT_EQ(Bytes(init.begin(), init.begin() + 7),
            (Bytes{0x01, 0x02, 0x03, 0x04, 0x90, static_cast<uint8_t>(c.size >> 8), static_cast<uint8_t>(c.size)}));
        Bytes joined(init.begin() + 7, init.end());
        for (size_t i = 1; i < reports->size(); ++i) {
            EXPECT_EQ((*reports)[i][4], i - 1); // SEQ 0x00 up to 0x7F
            joined.insert(joined.end(), (*reports)[i].begin() + 5, (*reports)[i].end());
        }
        EXPECT_EQ(Bytes(joined.begin(), joined.begin() + static_cast<long>(c.size)), data);
        EXPECT_TRUE(
            std::all_of(joined.begin() + static_cast<long>(c.size), joined.end(), [](uint8_t b) { return b == 0; }));
    }
    EXPECT_FALSE(buildCtapHidReports(kCid, kCbor, pattern(7610)));
}

TEST(HidHelper, MessageTooLongIsRefusedBeforeAnyPacketIsWritten)
{
    ScriptedTransport t;
    const auto [answer, result] = t.helper.sendCmd(kCid, CTAPHID::CBOR, pattern(7610));
    EXPECT_EQ(result, kIOReturnOverrun);
    EXPECT_TRUE(t.key->written().empty());
}

TEST(HidHelper, NoDeviceAndFailedWrite)
{
    HidHelper helper;
    EXPECT_EQ(helper.sendCmd(kCid, CTAPHID::PING, {}).second, kIOReturnNoDevice);

    ScriptedTransport t;
    t.key->writeResult = kIOReturnNoDevice;
    CaptureStdout();
    EXPECT_EQ(t.helper.sendCmd(kCid, CTAPHID::PING, {1}).second, kIOReturnNoDevice);
    EXPECT_EQ(GetCapturedStdout(), "sendCmd: failed, error = -536870208\n");
}

TEST(HidHelper, LongAnswerIsReassembledToExactlyBcntBytes)
{
    ScriptedTransport t;
    const Bytes answer = pattern(7609);
    t.key->script = [&](ScriptedKey& key, const ScriptedRequest& request) {
        EXPECT_EQ(request.data, pattern(300));
        key.answer(request, answer); // the last packet is padded beyond BCNT
    };
    const auto [bytes, result] = t.helper.sendCmd(kCid, CTAPHID::CBOR, pattern(300));
    EXPECT_EQ(result, kIOReturnSuccess);
    EXPECT_EQ(bytes, answer);
}

TEST(HidHelper, ChannelFilteringAndBroadcast)
{
    ScriptedTransport t;
    std::atomic<int> prompts = 0;
    t.helper.setWaitUserInputAction([&](bool) { ++prompts; });
    constexpr uint32_t kOther = 0x0A0B0C0D;
    const Bytes nonce{1, 2, 3, 4, 5, 6, 7, 8};
    t.key->script = [&](ScriptedKey& key, const ScriptedRequest& request) {
        // Another program's traffic: its keep-alives, its INIT answer (another nonce) on the
        // broadcast channel, and a message on its own channel carrying our nonce.
        key.send(keepalive(kOther, 2));
        Bytes foreign{9, 9, 9, 9, 9, 9, 9, 9, 0xCC, 0xCC, 0xCC, 0xCC, 2, 1, 0, 0, 5};
        key.sendMessage(kBroadcastCid, request.cmdByte, foreign);
        Bytes misplaced = request.data;
        appendBytes(misplaced, {0xDD, 0xDD, 0xDD, 0xDD, 2, 1, 0, 0, 5});
        key.sendMessage(kOther, request.cmdByte, misplaced);
        key.send(keepalive(kOther, 2));
        Bytes ours = request.data;
        appendBytes(ours, {0x05, 0x06, 0x07, 0x08, 2, 1, 0, 0, 5});
        key.answer(request, ours);
    };
    // A broadcast INIT takes only the INIT answer on the broadcast channel with its own nonce.
    const Bytes answer = t.helper.sendCmd(kBroadcastCid, CTAPHID::INIT, nonce).first;
    ASSERT_EQ(answer.size(), 17u);
    EXPECT_EQ(Bytes(answer.begin() + 8, answer.begin() + 12), (Bytes{0x05, 0x06, 0x07, 0x08}));
    EXPECT_EQ(prompts, 0); // other channels' keep-alives never raise the touch prompt

    // A request on a specific channel takes only its own.
    t.key->script = [](ScriptedKey& key, const ScriptedRequest& request) {
        key.sendMessage(kOther, request.cmdByte, {0xEE});
        key.sendMessage(kOther, commandByte(CTAPHID::ERROR), {0x06});
        key.answer(request, {0x42});
    };
    EXPECT_EQ(t.helper.sendCmd(kCid, CTAPHID::CBOR, {1}).first, Bytes{0x42});
    EXPECT_EQ(prompts, 0);
}

TEST(HidHelper, ErrorAnswerEndsEveryRequestAtOnceWithItsCode)
{
    struct Case {
        uint8_t code;
        IoReturn result;
        const char* printed;
    };
    const Case cases[] = {
        {0x06, kIOReturnBusy, "CTAPHID error: CTAP1_ERR_CHANNEL_BUSY\n"},
        {0x01, kIOReturnUnsupported, "CTAPHID error: CTAP1_ERR_INVALID_COMMAND\n"},
        {0x0B, kIOReturnNotOpen, "CTAPHID error: CTAP1_ERR_INVALID_CHANNEL\n"},
        {0x7F, kIOReturnError, "CTAPHID error: CTAP2_ERR_OTHER\n"},
    };
    ScriptedTransport t;
    t.helper.setResponseTimeout(30s); // a request that waited for its deadline would never end here
    for (const Case& c : cases) {
        for (const bool forever : {false, true}) {
            SCOPED_TRACE(testing::Message() << int{c.code} << (forever ? " without deadline" : ""));
            t.key->script = [&](ScriptedKey& key, const ScriptedRequest& request) {
                key.send(keepalive(request.cid, 1));
                key.sendMessage(request.cid, commandByte(CTAPHID::ERROR), {c.code});
            };
            t.helper.waitForever = forever;
            CaptureStdout();
            const auto [bytes, result] = t.helper.sendCmd(kCid, CTAPHID::CBOR, {0x0B});
            EXPECT_EQ(GetCapturedStdout(), c.printed);
            EXPECT_EQ(result, c.result);
            EXPECT_TRUE(bytes.empty());
        }
    }
    // A busy key refuses the broadcast INIT on the broadcast channel.
    t.helper.waitForever = false;
    t.key->script = [](ScriptedKey& key, const ScriptedRequest&) {
        key.sendMessage(kBroadcastCid, commandByte(CTAPHID::ERROR), {0x06});
    };
    CaptureStdout();
    EXPECT_EQ(t.helper.sendCmd(kBroadcastCid, CTAPHID::INIT, Bytes(8, 1)).second, kIOReturnBusy);
    GetCapturedStdout();
}

TEST(HidHelper, KeepaliveProcessingDoesNotExtendTheDeadlineButUserPresenceDoes)
{
    ScriptedTransport t;
    t.key->script = [](ScriptedKey& key, const ScriptedRequest& request) {
        for (int i = 0; i < 40; ++i) { // 800 ms of "processing", well past the 300 ms deadline
            key.send(keepalive(request.cid, 1));
            key.pause(20ms);
        }
        key.answer(request, {0x00});
    };
    // Had the keepalives moved the deadline, the answer at the end would have been taken.
    CaptureStdout();
    auto [bytes, result] = t.helper.sendCmd(kCid, CTAPHID::CBOR, {0x04});
    EXPECT_EQ(result, kIOReturnError);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(GetCapturedStdout(), "receiveResponse: timeout\n");

    ASSERT_TRUE(played(*t.key)); // the first answer is gone before the next request
    t.key->script = [](ScriptedKey& key, const ScriptedRequest& request) {
        for (int i = 0; i < 20; ++i) { // 1 s of "waiting for a touch", every 50 ms: far inside the deadline
            key.send(keepalive(request.cid, 2));
            key.pause(50ms);
        }
        key.answer(request, {0x00, 0x01});
    };
    std::vector<bool> calls;
    std::mutex callsMutex;
    t.helper.setWaitUserInputAction([&](bool waiting) {
        std::lock_guard lock(callsMutex);
        calls.push_back(waiting);
    });
    CaptureStdout();
    std::tie(bytes, result) = t.helper.sendCmd(kCid, CTAPHID::CBOR, {0x01});
    EXPECT_EQ(result, kIOReturnSuccess);
    EXPECT_EQ(bytes, (Bytes{0x00, 0x01}));
    EXPECT_EQ(GetCapturedStdout(), "");
    std::lock_guard lock(callsMutex);
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
}

TEST(HidHelper, UserPresenceCallbackSuppressedByDisableActionAndNoTimeoutLineWhileTouchAwaited)
{
    ScriptedTransport t;
    std::atomic<int> calls = 0;
    t.helper.setWaitUserInputAction([&](bool) { ++calls; });
    t.helper.disableAction = true;
    t.key->script = [](ScriptedKey& key, const ScriptedRequest& request) {
        key.send(keepalive(request.cid, 2));
        key.send(keepalive(request.cid, 2));
        key.answer(request, {0x00});
    };
    EXPECT_EQ(t.helper.sendCmd(kCid, CTAPHID::CBOR, {0x09}).second, kIOReturnSuccess);
    EXPECT_EQ(calls, 0);

    // A touch that never comes: the request times out silently, and the prompt is closed.
    t.helper.disableAction = false;
    t.key->script = [](ScriptedKey& key, const ScriptedRequest& request) { key.send(keepalive(request.cid, 2)); };
    CaptureStdout();
    EXPECT_EQ(t.helper.sendCmd(kCid, CTAPHID::CBOR, {0x09}).second, kIOReturnError);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(calls, 2);
}

TEST(HidHelper, OutOfOrderContinuationTimesOut)
{
    ScriptedTransport t;
    t.key->script = [](ScriptedKey& key, const ScriptedRequest& request) {
        auto reports = *buildCtapHidReports(request.cid, request.cmdByte, pattern(200));
        std::swap(reports[1], reports[2]);
        for (const auto& report : reports)
            key.send(report);
    };
    CaptureStdout();
    EXPECT_EQ(t.helper.sendCmd(kCid, CTAPHID::CBOR, {0x04}).second, kIOReturnError);
    EXPECT_EQ(GetCapturedStdout(), "receiveResponse: timeout\n");
}

TEST(HidHelper, RepeatedInitPacketRestartsTheAnswer)
{
    ScriptedTransport t;
    const Bytes first = pattern(150);
    const Bytes second = pattern(100);
    t.key->script = [&](ScriptedKey& key, const ScriptedRequest& request) {
        const auto firstReports = *buildCtapHidReports(request.cid, request.cmdByte, first);
        key.send(firstReports[0]);
        key.send(firstReports[1]); // two thirds of the first answer, then it starts again
        key.sendMessage(request.cid, request.cmdByte, second);
    };
    EXPECT_EQ(t.helper.sendCmd(kCid, CTAPHID::CBOR, {0x04}).first, second);

    // An init packet announcing less than the bytes already stored can never overrun the answer.
    t.key->script = [&](ScriptedKey& key, const ScriptedRequest& request) {
        const auto longReports = *buildCtapHidReports(request.cid, request.cmdByte, pattern(170));
        key.send(longReports[0]);
        key.send(longReports[1]);
        key.sendMessage(request.cid, request.cmdByte, Bytes(3, 0xAB));
    };
    EXPECT_EQ(t.helper.sendCmd(kCid, CTAPHID::CBOR, {0x04}).first, Bytes(3, 0xAB));
}

TEST(HidHelper, ErrorPathsEndTheRequestWithCodeZero)
{
    ScriptedTransport t;
    // BCNT 0: the normal answer to WINK.
    t.key->script = [](ScriptedKey& key, const ScriptedRequest& request) { key.answer(request, {}); };
    auto [bytes, result] = t.helper.sendCmd(kCid, CTAPHID::WINK, {});
    EXPECT_EQ(result, kIOReturnSuccess);
    EXPECT_TRUE(bytes.empty());

    // An unknown KEEPALIVE status.
    t.key->script = [](ScriptedKey& key, const ScriptedRequest& request) { key.send(keepalive(request.cid, 7)); };
    CaptureStdout();
    std::tie(bytes, result) = t.helper.sendCmd(kCid, CTAPHID::CBOR, {0x04});
    EXPECT_EQ(GetCapturedStdout(), "Unknown status\n");
    EXPECT_EQ(result, kIOReturnSuccess);
    EXPECT_TRUE(bytes.empty());

    // A report shorter than the payload offset.
    t.key->script = [](ScriptedKey& key, const ScriptedRequest&) { key.sendBytes({0x01, 0x02, 0x03, 0x04, 0x90}); };
    std::tie(bytes, result) = t.helper.sendCmd(kCid, CTAPHID::CBOR, {0x04});
    EXPECT_EQ(result, kIOReturnSuccess);
    EXPECT_TRUE(bytes.empty());
}

TEST(CtapHidReceiver, ReportsTooShortForTheirHeaderEndTheRequest)
{
    // Mid-answer, an init packet cut before its length ends the request instead of being read
    // beyond its end; so does a KEEPALIVE cut before its status.
    for (const Bytes& cut :
        {Bytes{0x01, 0x02, 0x03, 0x04, 0x90, 0x00}, Bytes{0x01, 0x02, 0x03, 0x04, 0xBB, 0x00, 0x01}}) {
        CtapHidReceiver receiver;
        receiver.start(kCid, kCbor);
        const auto first = *buildCtapHidReports(kCid, kCbor, pattern(100));
        receiver.handleInputReport(first[0].data(), first[0].size());
        ASSERT_EQ(receiver.state(), ReceiveState::processing);
        const ReportOutcome outcome = receiver.handleInputReport(cut.data(), cut.size());
        EXPECT_TRUE(outcome.signal);
        EXPECT_EQ(receiver.state(), ReceiveState::done);
        EXPECT_EQ(receiver.variables().result, kIOReturnError);
    }
}

TEST(HidHelper, RequestWithoutDeadlineEndsOnRemovalOfItsKey)
{
    ScriptedTransport t;
    t.helper.waitForever = true;
    // Another key leaving changes nothing; this key leaving ends the request at once.
    auto other = std::make_shared<ScriptedKey>(t.helper, 0x0105000000000000);
    other->self = other;
    t.key->script = [](ScriptedKey& key, const ScriptedRequest& request) { key.send(keepalive(request.cid, 2)); };
    auto pending = std::async(std::launch::async, [&] { return t.helper.sendCmd(kCid, CTAPHID::CBOR, {0x0B}); });
    ASSERT_TRUE(eventually([&] { return t.key->requests().size() == 1; }, kNoHang));
    t.helper.deviceRemoved(other);
    EXPECT_EQ(pending.wait_for(400ms), std::future_status::timeout); // longer than any deadline
    t.helper.deviceRemoved(t.key);
    ASSERT_EQ(pending.wait_for(kNoHang), std::future_status::ready);
    EXPECT_EQ(pending.get().second, kIOReturnError);
    EXPECT_EQ(t.helper.sendCmd(kCid, CTAPHID::CBOR, {0x04}).second, kIOReturnNoDevice);
}

TEST(HidHelper, RemovalOfAnotherKeyDoesNotDisturbARunningRequest)
{
    ScriptedTransport t;
    t.helper.setResponseTimeout(kNoHang);
    auto other = std::make_shared<ScriptedKey>(t.helper, 0x0105000000000000);
    other->self = other;
    // The key answers only after the other key has gone.
    std::promise<void> otherGone;
    std::shared_future<void> gone = otherGone.get_future().share();
    t.key->script = [gone](ScriptedKey& key, const ScriptedRequest& request) {
        gone.wait();
        key.answer(request, {0x00, 0x07});
    };
    auto pending = std::async(std::launch::async, [&] { return t.helper.sendCmd(kCid, CTAPHID::CBOR, {0x04}); });
    ASSERT_TRUE(eventually([&] { return t.key->requests().size() == 1; }, kNoHang));
    t.helper.deviceRemoved(other);
    otherGone.set_value();
    EXPECT_EQ(pending.get(), (std::pair<Bytes, IoReturn>{{0x00, 0x07}, kIOReturnSuccess}));
}

TEST(HidHelper, CancelFromAnotherThreadCompletesThePendingRequest)
{
    ScriptedTransport t;
    t.helper.waitForever = true;
    t.key->script = [](ScriptedKey& key, const ScriptedRequest& request) {
        if (request.cmdByte == commandByte(CTAPHID::CANCEL))
            key.sendMessage(request.cid, kCbor, {0x2D}); // CTAP2_ERR_KEEPALIVE_CANCEL for the pending request
        else
            key.send(keepalive(request.cid, 2));
    };
    auto pending = std::async(std::launch::async, [&] { return t.helper.sendCmd(kCid, CTAPHID::CBOR, {0x01}); });
    ASSERT_TRUE(eventually([&] { return t.key->requests().size() == 1; }, kNoHang));
    t.helper.waitForever = false;
    EXPECT_EQ(t.helper.sendCmd(kCid, CTAPHID::CANCEL, {}), (std::pair<Bytes, IoReturn>{{}, kIOReturnSuccess}));
    ASSERT_EQ(pending.wait_for(kNoHang), std::future_status::ready);
    EXPECT_EQ(pending.get(), (std::pair<Bytes, IoReturn>{{0x2D}, kIOReturnSuccess}));
}

// A key ignores a CANCEL that comes before the request it should end: the operation's cancel,
// set before the request left, ends it at the request's first KEEPALIVE, and only once.
TEST(HidHelper, ACancelSetBeforeTheRequestLeftEndsItAtItsFirstSignOfLife)
{
    ScriptedTransport t;
    t.helper.waitForever = true;
    t.key->script = [](ScriptedKey& key, const ScriptedRequest& request) {
        if (request.cmdByte == commandByte(CTAPHID::CANCEL)) {
            key.sendMessage(request.cid, kCbor, {0x2D}); // CTAP2_ERR_KEEPALIVE_CANCEL
            return;
        }
        for (int i = 0; i < 3; ++i) { // waits for a finger; asks again and again
            key.send(keepalive(request.cid, 2));
            key.pause(20ms);
        }
    };
    std::atomic<bool> cancelled = true;
    t.helper.setCancelFlag(&cancelled);
    auto pending = std::async(std::launch::async, [&] { return t.helper.sendCmd(kCid, CTAPHID::CBOR, {0x01}); });
    const bool ended = pending.wait_for(kNoHang) == std::future_status::ready;
    if (!ended)
        t.helper.deviceRemoved(t.key); // frees the request the test would otherwise leave waiting
    ASSERT_TRUE(ended) << "the request waited for ever";
    EXPECT_EQ(pending.get(), (std::pair<Bytes, IoReturn>{{0x2D}, kIOReturnSuccess}));
    t.helper.setCancelFlag(nullptr);
    ASSERT_TRUE(played(*t.key));
    const auto requests = t.key->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].cmdByte, commandByte(CTAPHID::CANCEL));
    EXPECT_EQ(requests[1].cid, kCid);
}

TEST(HidHelper, LateAnswerNeverCompletesTheNextRequest)
{
    ScriptedTransport t;
    // The first request is answered only after it has timed out.
    std::promise<void> firstEnded;
    std::shared_future<void> ended = firstEnded.get_future().share();
    t.key->script = [ended](ScriptedKey& key, const ScriptedRequest& request) {
        if (request.data == Bytes{0x01}) {
            ended.wait();
            key.answer(request, {0xAA});
        } else {
            key.answer(request, {0xBB});
        }
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(t.helper.sendCmd(kCid, CTAPHID::CBOR, {0x01}).second, kIOReturnError);
    GetCapturedStdout();
    firstEnded.set_value();
    ASSERT_TRUE(played(*t.key)); // the late answer arrives while nobody waits
    EXPECT_EQ(t.helper.sendCmd(kCid, CTAPHID::CBOR, {0x02}).first, Bytes{0xBB});
}

// A key that answers a request only after it timed out, and after the next request with the same
// command has left: the late answer is dropped and the next request reads its own.
TEST(HidHelper, LateAnswerIsDroppedWhenItComesAfterTheNextRequestLeft)
{
    ScriptedTransport t;
    std::optional<ScriptedRequest> unanswered;
    t.key->script = [&unanswered](ScriptedKey& key, const ScriptedRequest& request) {
        if (request.data == Bytes{0x01}) {
            unanswered = request; // still working on it
            return;
        }
        if (unanswered) {
            key.answer(*unanswered, {0xAA, 0x90, 0x00});
            unanswered.reset();
        }
        key.answer(request, {0xBB, 0x90, 0x00});
    };
    CaptureStdout();
    EXPECT_EQ(t.helper.sendCmd(kCid, CTAPHID::PROPRIETARY_CMD, {0x01}).second, kIOReturnError);
    EXPECT_EQ(GetCapturedStdout(), "receiveResponse: timeout\n");
    auto [answer, result] = t.helper.sendCmd(kCid, CTAPHID::PROPRIETARY_CMD, {0x02});
    EXPECT_EQ(result, kIOReturnSuccess);
    EXPECT_EQ(answer, (Bytes{0xBB, 0x90, 0x00}));
    // Nothing is owed any more: the following request takes the first answer it gets.
    EXPECT_EQ(t.helper.sendCmd(kCid, CTAPHID::PROPRIETARY_CMD, {0x03}).first, (Bytes{0xBB, 0x90, 0x00}));
}

// What is never late: an ERROR answer (the key refuses the next request at once while it still
// works on the earlier one), and anything after the key answered another command on the channel:
// it will not answer the earlier request any more.
TEST(HidHelper, OnlyAnAnswerStillOwedIsDropped)
{
    ScriptedTransport t;
    t.key->script = [](ScriptedKey& key, const ScriptedRequest& request) {
        if (request.data == Bytes{0x01})
            return; // never answered
        if (request.data == Bytes{0x02}) {
            key.sendMessage(request.cid, commandByte(CTAPHID::ERROR), {0x06});
            return;
        }
        key.answer(request, request.data);
    };
    CaptureStdout();
    EXPECT_EQ(t.helper.sendCmd(kCid, CTAPHID::CBOR, {0x01}).second, kIOReturnError);
    EXPECT_EQ(t.helper.sendCmd(kCid, CTAPHID::CBOR, {0x02}).second, kIOReturnBusy);
    EXPECT_EQ(t.helper.sendCmd(kCid, CTAPHID::PROPRIETARY_CMD, {0x03}).first, Bytes{0x03});
    EXPECT_EQ(t.helper.sendCmd(kCid, CTAPHID::CBOR, {0x04}), std::make_pair(Bytes{0x04}, kIOReturnSuccess));
    GetCapturedStdout();
}

TEST(HidHelper, ArrivalAndRemovalReachTheMonitorWithTheLocation)
{
    HidHelper helper;
    auto key = std::make_shared<ScriptedKey>(helper, 0x0302000000000000);
    key->self = key;
    // Without a monitor the arriving key simply becomes the device.
    helper.deviceArrived(key);
    EXPECT_EQ(helper.device(), key);

    std::vector<std::pair<uint64_t, bool>> events;
    helper.setMonitorCallback([&](const HidDeviceRef& device, uint64_t location, bool inserted) {
        EXPECT_EQ(device, key);
        events.emplace_back(location, inserted);
    });
    helper.deviceArrived(key);
    helper.deviceRemoved(key);
    EXPECT_EQ(
        events, (std::vector<std::pair<uint64_t, bool>>{{0x0302000000000000, true}, {0x0302000000000000, false}}));
    helper.setDevice(nullptr);
}
