// The CTAP2 client over the HID transport with a scripted key: status handling, channel opening,
// selection, the fixed makeCredential request and authenticator information.
#include "Communication/Ctap2.h"
#include "Communication/Cbor.h"
#include "Communication/CredentialManagement.h"
#include "ScriptedKey.h"

#include <gtest/gtest.h>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Checks the Ctap2 client one layer below the PIN exchanges: how an answer's first byte becomes a
// result code, a status and a printed line, and what the client remembers afterwards. A call on
// ctap2 travels through t.helper to the scripted key, whose bytes come back split into status and
// payload. Calls also leave state behind, such as the channel after initChannel, the PIN protocol
// after getInfo and the helper's waitForever flag, so the order of calls within a test matters.
// The Ctap2Requests tests need no transport, as they look at values the client builds or derives.
struct Ctap2Fixture : ::testing::Test {
    Ctap2Fixture()
    {
        ctap2.hidHelper = &t.helper;
        // A ready-made channel id lets tests send requests without an INIT first.
        ctap2.cid = 0x11223344;
    }
    // The key answers every request with these bytes.
    void answerWith(Bytes answer)
    {
        // Holds its own copy of the answer, since the script is run after answerWith has returned.
        t.key->script = [answer](ScriptedKey& key, const ScriptedRequest& request) { key.answer(request, answer); };
    }
    // Must outlive ctap2, which keeps a pointer to its helper; declaring it first ensures that.
    ScriptedTransport t;
    Ctap2 ctap2;
};

Bytes cbor(const CborValue& value)
{
    return encodeCbor(value, false);
}

} // namespace

TEST_F(Ctap2Fixture, SendCborMapsStatusesAndPrintsTheirNames)
{
    struct Case {
        Bytes answer;
        IoReturn result;
        CTAPHID_ERROR_CODE status;
        const char* printed;
    };
    using enum CTAPHID_ERROR_CODE;
    // Each answer is a status byte followed by the payload. An empty answer has no status and is
    // reported as CTAP2_ERR_INVALID_CBOR. A code without a name, such as 0x42, keeps its number in
    // the status and is printed in hex.
    const Case cases[] = {
        {{0x00}, kIOReturnSuccess, CTAP2_OK, ""},
        {{0x00, 0xA0}, kIOReturnSuccess, CTAP2_OK, ""},
        {{0x31}, kIOReturnError, CTAP2_ERR_PIN_INVALID, "CBOR error: CTAP2_ERR_PIN_INVALID\n"},
        {{}, kIOReturnError, CTAP2_ERR_INVALID_CBOR, "CBOR error: CTAP2_ERR_INVALID_CBOR\n"},
        {{0x27}, kIOReturnAborted, CTAP2_ERR_OPERATION_DENIED, "CBOR error: CTAP2_ERR_OPERATION_DENIED\n"},
        {{0x2D}, kIOReturnAborted, CTAP2_ERR_KEEPALIVE_CANCEL, "CBOR error: CTAP2_ERR_KEEPALIVE_CANCEL\n"},
        {{0x2F}, kIOReturnTimeout, CTAP2_ERR_USER_ACTION_TIMEOUT, "CBOR error: CTAP2_ERR_USER_ACTION_TIMEOUT\n"},
        {{0x30}, kIOReturnNotPermitted, CTAP2_ERR_NOT_ALLOWED, "CBOR error: CTAP2_ERR_NOT_ALLOWED\n"},
        {{0x37}, kIOReturnPortExists, CTAP2_ERR_PIN_POLICY_VIOLATION, "CBOR error: CTAP2_ERR_PIN_POLICY_VIOLATION\n"},
        {{0x3E}, kIOReturnError, CTAP2_ERR_INVALID_SUBCOMMMAND, "CBOR error: CTAP2_ERR_INVALID_SUBCOMMMAND\n"},
        {{0x40}, kIOReturnError, CTAP2_ERR_UNAUTHORZED_PERMISSION, "CBOR error: CTAP2_ERR_UNAUTHORZED_PERMISSION\n"},
        {{0x42, 0x01}, kIOReturnError, static_cast<CTAPHID_ERROR_CODE>(0x42), "CBOR error: CTAP_STATUS_0x42\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hexString(c.answer));
        answerWith(c.answer);
        CaptureStdout();
        const CborReply reply = ctap2.sendCbor({0x04});
        EXPECT_EQ(GetCapturedStdout(), c.printed);
        EXPECT_EQ(reply.result, c.result);
        EXPECT_EQ(reply.status, c.status);
        // The payload is kept even when the key refuses: {0x42, 0x01} yields {0x01}. The size
        // check keeps begin() + 1 from passing the end of the empty answer.
        EXPECT_EQ(reply.payload, c.answer.size() > 1 ? Bytes(c.answer.begin() + 1, c.answer.end()) : Bytes{});
    }
    // Requests go out on the client's current channel.
    EXPECT_EQ(t.key->requests().back().cid, 0x11223344u);
}

TEST_F(Ctap2Fixture, TransportFailuresPassThroughSilently)
{
    t.key->script = nullptr; // the key never answers
    CaptureStdout();
    CborReply reply = ctap2.sendCbor({0x04});
    // Only the transport's own line appears. No "CBOR error" line is added, because no status
    // arrived to be named.
    EXPECT_EQ(GetCapturedStdout(), "receiveResponse: timeout\n");
    EXPECT_EQ(reply.result, kIOReturnError);
    EXPECT_EQ(reply.status, CTAPHID_ERROR_CODE::CTAP2_ERR_INVALID_CBOR);
    // The status above reads like a real CTAP2_ERR_INVALID_CBOR, so this flag is what tells a
    // caller that the key never sent it.
    EXPECT_FALSE(reply.statusFromKey);

    // A client with no helper attached fails at once with kIOReturnIOError and prints nothing.
    Ctap2 detached;
    CaptureStdout();
    reply = detached.sendCbor({0x04});
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(reply.result, kIOReturnIOError);
    EXPECT_EQ(detached.sendCommand(kBroadcastCid, CTAPHID::WINK, {}).second, kIOReturnIOError);
}

TEST_F(Ctap2Fixture, WaitForeverOnlyForTouchRequests)
{
    // The first data byte decides, and only under CTAPHID::CBOR: 0x01, 0x07 and 0x0B wait for a
    // touch. Empty data is no touch request, and 0x01 inside a MSG means something else.
    EXPECT_TRUE(isWaitForeverCommand(CTAPHID::CBOR, {0x01, 0xA0}));
    EXPECT_TRUE(isWaitForeverCommand(CTAPHID::CBOR, {0x07}));
    EXPECT_TRUE(isWaitForeverCommand(CTAPHID::CBOR, {0x0B}));
    EXPECT_FALSE(isWaitForeverCommand(CTAPHID::CBOR, {0x04}));
    EXPECT_FALSE(isWaitForeverCommand(CTAPHID::CBOR, {}));
    EXPECT_FALSE(isWaitForeverCommand(CTAPHID::MSG, {0x01}));

    answerWith({0x00});
    ctap2.sendCbor({0x0B});
    EXPECT_TRUE(t.helper.waitForever);
    ctap2.sendCbor({0x04});
    // The flag is set anew for each request; if it stayed true, an ordinary request to a silent
    // key would wait without a deadline.
    EXPECT_FALSE(t.helper.waitForever);
}

TEST_F(Ctap2Fixture, InitChannelChecksTheNonceEcho)
{
    // A well-formed answer: nonce, new channel, protocol 2, version 5.4.3, capabilities 0x0D.
    t.key->script = [](ScriptedKey& key, const ScriptedRequest& request) {
        // INIT data is just the 8-byte nonce, so echoing it and adding 9 bytes gives the 17-byte
        // answer the client requires.
        Bytes answer = request.data;
        appendBytes(answer, {0xCA, 0xFE, 0x00, 0x01, 0x02, 0x05, 0x04, 0x03, 0x0D});
        key.answer(request, answer);
    };
    ChannelInfo info = ctap2.initChannel();
    EXPECT_EQ(info.result, kIOReturnSuccess);
    // The channel id is read most significant byte first: CA FE 00 01 becomes 0xCAFE0001.
    EXPECT_EQ(info.cid, 0xCAFE0001u);
    EXPECT_EQ(ctap2.cid, 0xCAFE0001u);
    EXPECT_EQ(info.protocolVersion, 2);
    EXPECT_EQ(info.majorVersion, 5);
    EXPECT_EQ(info.capabilities, 0x0D);
    const ScriptedRequest init = t.key->requests().back();
    EXPECT_EQ(init.cid, kBroadcastCid);
    // The INIT command 0x06 with the top bit set, which marks the first packet of a message.
    EXPECT_EQ(init.cmdByte, 0x86);
    EXPECT_EQ(init.data.size(), 8u);

    struct Case {
        const char* name;
        std::function<Bytes(const Bytes& nonce)> answer;
    };
    // One byte below and one above the required 17. Both keep the correct nonce at the front, so
    // the length is the only reason to refuse them.
    const Case bad[] = {
        {"16 bytes",
            [](const Bytes& nonce) {
                Bytes a = nonce;
                a.resize(16, 1);
                return a;
            }},
        {"18 bytes",
            [](const Bytes& nonce) {
                Bytes a = nonce;
                a.resize(18, 1);
                return a;
            }},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        // Captures c by reference, so this script is valid only during its own pass and has to be
        // replaced before the next INIT.
        t.key->script
            = [&](ScriptedKey& key, const ScriptedRequest& request) { key.answer(request, c.answer(request.data)); };
        info = ctap2.initChannel();
        EXPECT_EQ(info.result, kIOReturnInvalid);
        // In the first pass the client still held 0xCAFE0001. A failed INIT gives that up and
        // returns to the broadcast channel.
        EXPECT_EQ(ctap2.cid, kBroadcastCid);
    }
    // An answer with another nonce is another program's: never ours, the INIT goes unanswered.
    t.key->script = [](ScriptedKey& key, const ScriptedRequest& request) {
        Bytes a = request.data;
        // XOR with 0xFF changes the byte whatever the random nonce was. The length is the right
        // 17, so only the nonce can be the cause.
        a[0] ^= 0xFF;
        a.resize(17, 1);
        key.answer(request, a);
    };
    CaptureStdout();
    info = ctap2.initChannel();
    EXPECT_EQ(GetCapturedStdout(), "receiveResponse: timeout\n");
    // A timeout gives kIOReturnError, not the kIOReturnInvalid of the badly sized answers: the
    // foreign answer was passed over, not judged.
    EXPECT_EQ(info.result, kIOReturnError);
    EXPECT_EQ(ctap2.cid, kBroadcastCid);
}

TEST_F(Ctap2Fixture, SelectionCountsOnlyTheKeysOwnStatuses)
{
    struct Case {
        Bytes answer;
        IoReturn result;
    };
    // The script gives the same bytes to each request, so a fallback request would see them too.
    // 0x12 is CTAP2_ERR_INVALID_CBOR sent by the key itself, and such a refusal still counts as
    // success.
    for (const Case& c : {Case{{0x00}, kIOReturnSuccess}, Case{{0x27}, kIOReturnAborted},
             Case{{0x12}, kIOReturnSuccess}, Case{{0x2D}, kIOReturnAborted}, Case{{0x31}, kIOReturnError}}) {
        SCOPED_TRACE(hexString(c.answer));
        answerWith(c.answer);
        CaptureStdout();
        EXPECT_EQ(ctap2.selection(), c.result);
        GetCapturedStdout();
    }
    // No touch was seen when the exchange itself failed: no transport, an empty answer, a lost key.
    Ctap2 detached;
    EXPECT_EQ(detached.selection(), kIOReturnIOError);
    // sendCbor reports this with the same status as 0x12 above, yet here it must fail: the key
    // said nothing, so no touch may be assumed.
    answerWith({});
    CaptureStdout();
    EXPECT_EQ(ctap2.selection(), kIOReturnError);
    GetCapturedStdout();
    // Kept for last, since the key is gone from here on. The loss comes through as
    // kIOReturnNoDevice and is not flattened into a general error.
    t.key->markRemoved();
    CaptureStdout();
    EXPECT_EQ(ctap2.selection(), kIOReturnNoDevice);
    GetCapturedStdout();
}

TEST(Ctap2Requests, DummyMakeCredentialGoldenBytes)
{
    const Bytes request = buildCborDummyMakeCredential();
    EXPECT_EQ(request.size(), 159u);
    // The request takes no input, so its bytes can be fixed in full. The literals break in the
    // middle of fields and even of bytes; when a comparison fails, look at the joined string.
    EXPECT_EQ(hexString(request),
        "01A60158"
        "20A6CB97932A23D9DA7F87221AB61D432B2BC28E66EE94397C1DC71FEDF47897CB"
        "02A262696"
        "46C53656C656374446576696365646E616D656C53656C656374446576696365"
        "03A3626964491122334455443322116"
        "46E616D656C53656C6563744465766963656B646973706C61794E616D65"
        "6C53656C656374446576696365"
        "0481A263616C672664747970656A7075626C69632D6B6579"
        "0840"
        "0901");
}

TEST(Ctap2Requests, KeySettingsFollowTheKeysOwnOptions)
{
    struct Case {
        const char* name;
        std::map<std::string, bool> options;
        bool fido2Pre;
        bool pinUvAuthToken;
        uint8_t command;
    };
    // credMgmt outweighs the preview option: with both present the key gets 0x0A, and 0x41 is left
    // for keys that list the preview alone. A pinUvAuthToken option of false counts the same as a
    // missing one, and a key with neither management option still gets 0x0A.
    const Case cases[] = {
        {"CTAP 2.1", {{"credMgmt", true}, {"pinUvAuthToken", true}}, false, true, 0x0A},
        {"preview only", {{"credentialMgmtPreview", true}}, true, false, 0x41},
        {"2.1-PRE with credMgmt", {{"credMgmt", true}, {"credentialMgmtPreview", true}}, false, false, 0x0A},
        {"token option false", {{"credMgmt", true}, {"pinUvAuthToken", false}}, false, false, 0x0A},
        {"CTAP 2.0", {{"clientPin", true}}, false, false, 0x0A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cid of 7 has no source in the options, so finding it again shows that the other
        // settings are carried over from the base.
        const KeySettings settings = keySettingsFromOptions(c.options, KeySettings{.cid = 7});
        EXPECT_EQ(settings.cid, 7u);
        EXPECT_EQ(settings.fido2Pre, c.fido2Pre);
        EXPECT_EQ(settings.pinUvAuthToken, c.pinUvAuthToken);
        EXPECT_EQ(settings.credentialManagementCommand, c.command);
    }

    // The preview flag switches the byte of this client's key only.
    Ctap2 first;
    Ctap2 second;
    first.setFido2Pre(true);
    second.setFido2Pre(false);
    // If the flag were shared, the later setFido2Pre(false) on second would have turned this back
    // to 0x0A.
    EXPECT_EQ(first.credentialManagementCommand(), 0x41);
    EXPECT_EQ(second.credentialManagementCommand(), 0x0A);
}

TEST_F(Ctap2Fixture, GetInfoFillsFieldsAndChoosesTheProtocol)
{
    const Bytes aaguid = hexToBytes("2F8B6C149D074A3E8C2561E0B7D9A3C4");
    Bytes answer{0x00};
    appendBytes(answer,
        cbor(CborValue::Map{
            {1, CborValue::Array{"FIDO_2_0", "FIDO_2_1_PRE"}},
            {3, aaguid},
            {4, CborValue::Map{{"clientPin", true}, {"rk", true}}},
            {6, CborValue::Array{1}},
        }));
    answerWith(answer);
    auto [info, result] = ctap2.getInfo();
    EXPECT_EQ(result, kIOReturnSuccess);
    // getInfo is the bare command byte with no CBOR map after it.
    EXPECT_EQ(t.key->requests().back().data, Bytes{0x04});
    Info expected;
    expected.versions = {"FIDO_2_0", "FIDO_2_1_PRE"};
    // The 16 raw bytes appear as lower-case hex in groups of 8-4-4-4-12 digits, 36 characters with
    // the dashes.
    expected.aaguid = "2f8b6c14-9d07-4a3e-8c25-61e0b7d9a3c4";
    expected.options = {{"clientPin", true}, {"rk", true}};
    expected.pinUvAuthProtocols = {1};
    // Compares the whole structure, so a field whose key was missing from the answer must also
    // have stayed at its default.
    EXPECT_EQ(info, expected);
    EXPECT_EQ(ctap2.pinProtocol, PinProtocol::one);

    // A refused request, or a payload that is no map, gives the all-absent Info.
    answerWith({0x01});
    CaptureStdout();
    std::tie(info, result) = ctap2.getInfo();
    GetCapturedStdout();
    EXPECT_EQ(result, kIOReturnError);
    EXPECT_EQ(info, Info{});
    // A refused getInfo also clears the protocol chosen earlier, here from one to none, so PIN
    // requests need a successful getInfo again.
    EXPECT_EQ(ctap2.pinProtocol, PinProtocol::none);
    answerWith({0x00, 0x80});
    std::tie(info, result) = ctap2.getInfo();
    // 0x80 is an empty CBOR array. The exchange itself worked, so the result is success although
    // the Info is empty; callers must look at the fields as well.
    EXPECT_EQ(result, kIOReturnSuccess);
    EXPECT_EQ(info, Info{});
}
