// The APDU transport's command and answer handling, and Ctap2's routing over it, against a
// scripted card.
#include "Communication/Ctap2.h"
#include "ScriptedCard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Status word 9000, success. A ScriptedCard with no scripted answers replies with it too, which
// the chaining test relies on.
const Bytes kOk{0x90, 0x00};

// Byte i holds i modulo 256, so within a chain a shifted, repeated or lost byte changes the
// comparison; data[240] is 0xF0, for example.
Bytes filled(size_t n)
{
    Bytes data(n);
    for (size_t i = 0; i < n; ++i)
        data[i] = static_cast<uint8_t>(i);
    return data;
}

// There is no range check: from + length must not exceed data.size().
Bytes slice(const Bytes& data, size_t from, size_t length)
{
    return Bytes(
        data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(from + length));
}

// expected is a plain function pointer, so the lambdas in the table cannot capture and get the
// test data as an argument.
struct ChainCase {
    size_t length;
    std::vector<Bytes> (*expected)(const Bytes& data);
};

TEST(PcscHelperSendApdu, ChainsIn240ByteBlocksWithLeOnTheLastOnly)
{
    const Bytes h{0x80, 0x10, 0x80, 0x00};
    const ChainCase cases[] = {
        {0,
            [](const Bytes&) {
                // Without data there is no length byte: the header is followed directly by Le.
                return std::vector<Bytes>{{0x80, 0x10, 0x80, 0x00, 0x00}};
            }},
        {240,
            [](const Bytes& d) {
                // 240 bytes (0xF0) still fit one block, so the class byte stays 0x80 and Le
                // follows the data.
                return std::vector<Bytes>{concat({{0x80, 0x10, 0x80, 0x00, 0xF0}, d, {0x00}})};
            }},
        {241,
            [](const Bytes& d) {
                // One byte over the limit makes two blocks. The first sets the chaining bit 0x10
                // in the class byte (0x80 becomes 0x90) and has no Le; the last returns to 0x80
                // and carries the remaining byte, length 01, and Le.
                return std::vector<Bytes>{concat({{0x90, 0x10, 0x80, 0x00, 0xF0}, slice(d, 0, 240)}),
                    concat({{0x80, 0x10, 0x80, 0x00, 0x01}, slice(d, 240, 1), {0x00}})};
            }},
        {480,
            [](const Bytes& d) {
                // At an exact multiple the second full block must already be the closing one; a
                // third, empty block would fail the comparison.
                return std::vector<Bytes>{concat({{0x90, 0x10, 0x80, 0x00, 0xF0}, slice(d, 0, 240)}),
                    concat({{0x80, 0x10, 0x80, 0x00, 0xF0}, slice(d, 240, 240), {0x00}})};
            }},
    };
    for (const auto& c : cases) {
        // A new card per case keeps sent() free of the previous case's APDUs.
        ScriptedCard card;
        const Bytes data = filled(c.length);
        const auto [answer, result] = card.sendApdu(h, data);
        EXPECT_EQ(result, kIOReturnSuccess);
        EXPECT_EQ(answer, kOk);
        EXPECT_EQ(card.sent(), c.expected(data)) << c.length << " bytes";
    }
}

TEST(PcscHelperSendApdu, ChainStopsAtTheFirstRefusedBlock)
{
    ScriptedCard card;
    // 600 bytes would take three blocks (240, 240 and 120). The refusal of the first comes back as
    // the answer with a successful result, because the exchange itself worked; the caller has to
    // look at the status word.
    card.answers = {{{0x6A, 0x80}, kIOReturnSuccess}};
    const auto [answer, result] = card.sendApdu({0x80, 0x10, 0x80, 0x00}, filled(600));
    EXPECT_EQ(answer, (Bytes{0x6A, 0x80}));
    EXPECT_EQ(result, kIOReturnSuccess);
    EXPECT_EQ(card.sent().size(), 1u);
}

TEST(PcscHelperSendApdu, JoinsGetResponsePartsKeepingTheLastStatusWord)
{
    ScriptedCard card;
    // 61xx means more data is waiting, and xx becomes the Le of the next GET RESPONSE: 61 10 leads
    // to Le 10, 61 00 to Le 00. The intermediate status words are cut out, so the data parts 01
    // 02, 03 and 04 05 join up before the final 9000.
    card.answers = {{{0x01, 0x02, 0x61, 0x10}, kIOReturnSuccess}, {{0x03, 0x61, 0x00}, kIOReturnSuccess},
        {{0x04, 0x05, 0x90, 0x00}, kIOReturnSuccess}};
    const auto [answer, result] = card.sendApdu({0x80, 0x40, 0x00, 0x00}, {0x15, 0x00});
    EXPECT_EQ(result, kIOReturnSuccess);
    EXPECT_EQ(answer, (Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x90, 0x00}));
    const auto sent = card.sent();
    // Stops the test here if the count is wrong, since the next lines index into sent.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1], (Bytes{0x00, 0xC0, 0x00, 0x00, 0x10}));
    EXPECT_EQ(sent[2], (Bytes{0x00, 0xC0, 0x00, 0x00, 0x00}));
}

TEST(PcscHelperSendApdu, EndlessMoreDataFailsInsteadOfHanging)
{
    ScriptedCard card;
    // This card reports 16 more bytes after every command, so only the pass limit ends the loop.
    // The bound below is the command itself plus that many GET RESPONSEs, and the data collected
    // so far is dropped.
    card.fallback = [](const Bytes&) { return ScriptedCard::Answer{concat({Bytes(16, 0xAA), {0x61, 0x10}}), 0}; };
    const auto [answer, result] = card.sendApdu({0x80, 0x40, 0x00, 0x00}, {});
    EXPECT_EQ(result, kIOReturnError);
    EXPECT_TRUE(answer.empty());
    EXPECT_LE(card.sent().size(), Apdu::kMaxGetResponsePasses + 1);
}

TEST(PcscHelperSelect, AcceptsOnlyTheFidoAppletAnswers)
{
    struct Case {
        Bytes answer;
        IoReturn transport;
        IoReturn expected;
        std::string printed;
    };
    // Both the text and the status word must match: FIDO_2_1 fails despite 9000, and FIDO_2_0
    // fails with 6A82. The printed hex is the whole answer including the status word. A transport
    // failure prints nothing and its timeout code is turned into the general error.
    const Case cases[] = {
        {concat({text("FIDO_2_0"), kOk}), 0, kIOReturnSuccess, ""},
        {concat({text("U2F_V2"), kOk}), 0, kIOReturnSuccess, ""},
        {concat({text("FIDO_2_1"), kOk}), 0, kIOReturnError, "sendCmdSelect error: 4649444F5F325F319000\n"},
        {concat({text("FIDO_2_0"), {0x6A, 0x82}}), 0, kIOReturnError, "sendCmdSelect error: 4649444F5F325F306A82\n"},
        {{}, kIOReturnTimeout, kIOReturnError, ""},
    };
    for (const auto& c : cases) {
        ScriptedCard card;
        card.answers = {{c.answer, c.transport}};
        CaptureStdout();
        EXPECT_EQ(card.sendCmdSelect(), c.expected);
        EXPECT_EQ(GetCapturedStdout(), c.printed);
        EXPECT_EQ(card.sent(),
            (std::vector<Bytes>{{0x00, 0xA4, 0x04, 0x00, 0x08, 0xA0, 0x00, 0x00, 0x06, 0x47, 0x2F, 0x00, 0x01, 0x00}}));
    }
}

TEST(PcscHelperCbor, StatusUpdatesCallTheTouchCallbackOnceEachWay)
{
    std::vector<bool> calls;
    ScriptedCard card([&](bool waiting) { calls.push_back(waiting); });
    // Status word 9100 means the request is still running, and the byte before it tells the state:
    // 02 waits for the user, 01 does not. Three 02 answers print three lines but report waiting
    // once; the final answer loses its 9000 and keeps its leading CTAP status byte.
    card.answers = {{{0x02, 0x91, 0x00}, 0}, {{0x02, 0x91, 0x00}, 0}, {{0x02, 0x91, 0x00}, 0}, {{0x01, 0x91, 0x00}, 0},
        {{0x00, 0xA1, 0x01, 0x02, 0x90, 0x00}, 0}};
    CaptureStdout();
    const auto [answer, result] = card.sendCmdCbor({0x04});
    const std::string printed = GetCapturedStdout();
    EXPECT_EQ(result, kIOReturnSuccess);
    EXPECT_EQ(answer, (Bytes{0x00, 0xA1, 0x01, 0x02}));
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
    EXPECT_EQ(printed,
        "sendCmdCbor: Waiting for user response\n"
        "sendCmdCbor: Waiting for user response\n"
        "sendCmdCbor: Waiting for user response\n");
    const auto sent = card.sent();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0], (Bytes{0x80, 0x10, 0x80, 0x00, 0x01, 0x04, 0x00}));
    // After the request itself, the four further exchanges are the same poll, instruction 0x11
    // without data.
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_EQ(sent[i], (Bytes{0x80, 0x11, 0x00, 0x00, 0x00}));
}

TEST(PcscHelperCbor, OtherStatusWordsAndTransportFailuresAreErrors)
{
    ScriptedCard refused;
    refused.answers = {{{0x6A, 0x80}, 0}};
    EXPECT_EQ(refused.sendCmdCbor({0x04}).second, kIOReturnError);
    ScriptedCard silent;
    // The request is accepted as still running, then the first poll times out; the status byte
    // already received must not leak into the answer.
    silent.answers = {{{0x01, 0x91, 0x00}, 0}, {{}, kIOReturnTimeout}};
    const auto [answer, result] = silent.sendCmdCbor({0x04});
    EXPECT_EQ(result, kIOReturnError);
    EXPECT_TRUE(answer.empty());
}

TEST(PcscHelperCbor, CancelDuringPollingAbortsAfterTheRunningExchange)
{
    std::vector<bool> calls;
    ScriptedCard card([&](bool waiting) { calls.push_back(waiting); });
    // The card waits for a touch forever, so nothing but the cancel flag can end this request.
    card.fallback = [](const Bytes&) { return ScriptedCard::Answer{{0x02, 0x91, 0x00}, 0}; };
    card.cancel = true; // a stale cancel from before the request is cleared
    // Index 0 is the request, so index 4 is the fourth poll. That exchange still completes, which
    // makes five APDUs sent and no sixth, and the callback is still told that the waiting is over.
    card.onTransmit = [&](size_t index) {
        if (index == 4)
            card.cancel = true; // the user pressed Cancel while this poll ran
    };
    CaptureStdout();
    const auto [answer, result] = card.sendCmdCbor({0x01});
    GetCapturedStdout();
    EXPECT_EQ(result, kIOReturnAborted);
    EXPECT_EQ(card.sent().size(), 5u);
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
}

TEST(PcscHelperRaw, ExtendedAndShortApdusAreResentShort)
{
    struct Case {
        Bytes raw;
        Bytes expected; // the APDU that goes out
    };
    // In order: an extended length 00 00 05 becomes the short length 05 with Le added; a complete
    // short APDU stays as it is; a length of 2 with one byte present is corrected to 1; Le alone
    // stays; a bare header gains Le; an extended form without data shrinks to header and Le.
    const Case cases[] = {
        {{0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5},
            {0x00, 0x01, 0x03, 0x00, 0x05, 1, 2, 3, 4, 5, 0x00}},
        {{0x00, 0x01, 0x03, 0x00, 0x03, 7, 8, 9, 0x00}, {0x00, 0x01, 0x03, 0x00, 0x03, 7, 8, 9, 0x00}},
        {{0x00, 0x01, 0x03, 0x00, 0x02, 7}, {0x00, 0x01, 0x03, 0x00, 0x01, 7, 0x00}},
        {{0x00, 0x01, 0x03, 0x00, 0x00}, {0x00, 0x01, 0x03, 0x00, 0x00}},
        {{0x00, 0x01, 0x03, 0x00}, {0x00, 0x01, 0x03, 0x00, 0x00}},
        {{0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x01, 0x03, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        ScriptedCard card;
        card.answers = {{{0x55, 0x90, 0x00}, 0}};
        const auto [answer, result] = card.sendRawApdu(c.raw);
        EXPECT_EQ(result, kIOReturnSuccess);
        EXPECT_EQ(answer, (Bytes{0x55, 0x90, 0x00}));
        EXPECT_EQ(card.sent(), std::vector<Bytes>{c.expected});
    }
    // Three bytes are less than a header, so the call is rejected before anything reaches the
    // card.
    ScriptedCard card;
    EXPECT_EQ(card.sendRawApdu({0x00, 0x01, 0x02}).second, kIOReturnInvalid);
    EXPECT_TRUE(card.sent().empty());
    // Unlike sendApdu, which hands a refusing status word back, the raw form turns it into an
    // error with an empty answer.
    card.answers = {{{0x6D, 0x00}, 0}};
    const auto [answer, result] = card.sendRawApdu({0x00, 0x01, 0x02, 0x03});
    EXPECT_EQ(result, kIOReturnError);
    EXPECT_TRUE(answer.empty());
}

TEST(Ctap2OverNfc, RoutesEachCommandToItsApduForm)
{
    // Declared before ctap2, which keeps a pointer to it, so the card is destroyed last.
    ScriptedCard card;
    Ctap2 ctap2;
    ctap2.pcscHelper = &card;

    // The payload is wrapped in an 80 40 00 00 header with length and Le, and the status word
    // stays in the answer for the caller to check.
    card.answers = {{{0x31, 0x32, 0x90, 0x00}, 0}};
    EXPECT_EQ(ctap2.sendCommand(ctap2.cid, CTAPHID::PROPRIETARY_CMD, {0x15, 0x00}),
        std::make_pair(Bytes{0x31, 0x32, 0x90, 0x00}, kIOReturnSuccess));
    EXPECT_EQ(card.sent().back(), (Bytes{0x80, 0x40, 0x00, 0x00, 0x02, 0x15, 0x00, 0x00}));

    // The payload is already an APDU here and goes out unwrapped.
    card.answers = {{{}, kIOReturnTimeout}};
    EXPECT_EQ(ctap2.sendCommand(ctap2.cid, CTAPHID::PROPRIETARY_PICC_CMD, {0x80, 0xF2, 0x00, 0x14, 0x10}).second,
        kIOReturnError);
    EXPECT_EQ(card.sent().back(), (Bytes{0x80, 0xF2, 0x00, 0x14, 0x10}));

    // None of the next calls may reach the card: WINK is unsupported, CANCEL just sets the flag,
    // and initChannel succeeds without an exchange.
    const size_t before = card.sent().size();
    EXPECT_EQ(ctap2.sendCommand(ctap2.cid, CTAPHID::WINK, {}).second, kIOReturnUnsupported);
    EXPECT_EQ(ctap2.sendCommand(ctap2.cid, CTAPHID::CANCEL, {}), std::make_pair(Bytes{}, kIOReturnSuccess));
    EXPECT_TRUE(card.cancel);
    EXPECT_EQ(card.sent().size(), before);

    const ChannelInfo channel = ctap2.initChannel();
    EXPECT_EQ(channel.result, kIOReturnSuccess);
    EXPECT_EQ(channel.cid, 0u);
    EXPECT_EQ(ctap2.cid, kBroadcastCid);
    EXPECT_EQ(card.sent().size(), before);

    // The cancel flag is still set from above, yet the request succeeds because starting one
    // clears it. The reply's payload has lost both the CTAP status byte 00 and the 9000.
    card.answers = {{{0x00, 0xA0, 0x90, 0x00}, 0}};
    const CborReply reply = ctap2.sendCbor({0x04});
    EXPECT_EQ(reply.result, kIOReturnSuccess);
    EXPECT_EQ(reply.payload, (Bytes{0xA0}));
    EXPECT_EQ(card.sent().back(), (Bytes{0x80, 0x10, 0x80, 0x00, 0x01, 0x04, 0x00}));
}

} // namespace
