// clientPIN and credential-management exchanges of Ctap2 against a scripted key: what is sent,
// and how refusals and malformed answers end. The cryptographic round trips run against the
// simulated key (Ctap2KeyTest).
#include "Communication/AuthenToken.h"
#include "Communication/Cbor.h"
#include "Communication/Ctap2.h"
#include "Communication/PinCommand.h"
#include "Communication/SSecret.h"
#include "ScriptedKey.h"

#include <gtest/gtest.h>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Runs the PIN, token, selection and relying-party exchanges of a Ctap2 client against a key whose
// answers come from a lambda, then checks result codes, printed lines and the requests the key
// recorded. A test installs a script, calls the client and reads back t.key->requests(). That list
// keeps growing through a test, so counts are either running totals or compared with a size taken
// earlier. PIN requests begin with a key agreement, which the shared script answers with a usable
// point so that the bytes under test reach the step after it.
Bytes keyAgreementAnswer(bool validPoint = true)
{
    Bytes y = hexToBytes("A25FD6A508E3B0409360E824DA16ECED5F6F85F0C9218150BC2129628CA2D687");
    // Flips the lowest bit of y, so its last byte 0x87 becomes 0x86. With x unchanged the pair no
    // longer lies on the curve, while the CBOR around it stays well formed: only a check of the
    // point itself can refuse it.
    if (!validPoint)
        y.back() ^= 1;
    // A COSE key: labels 1, 3 and -1 give key type, algorithm and curve, -2 and -3 the two
    // coordinates.
    const CborValue::Map cose{{1, 2}, {3, -25}, {-1, 1},
        {-2, hexToBytes("FFBCC4388111571AFFF30BB5D9A2392FB9298535A499601167A5CF2308123A84")}, {-3, y}};
    // The status byte comes first and is not part of the CBOR, so code that parses this answer
    // directly must skip one byte.
    Bytes answer{0x00};
    appendBytes(answer, encodeCbor(CborValue(CborValue::Map{{1, cose}}), false));
    return answer;
}

// Skips the command byte in front of the CBOR parameters, so the request must hold at least one
// byte. Parameters that don't decode become a default CborValue instead of stopping the test.
CborValue requestMap(const ScriptedRequest& request)
{
    return decodeCbor(Bytes(request.data.begin() + 1, request.data.end())).value_or(CborValue());
}

// Reads map key 2, where clientPIN requests keep their subcommand. A missing or non-integer entry
// gives 0, which matches no subcommand the scripts look for.
uint64_t subCommand(const ScriptedRequest& request)
{
    const CborValue map = requestMap(request);
    const CborValue* sub = map.find(CborValue(uint64_t{2}));
    return sub && sub->unsignedValue() ? *sub->unsignedValue() : 0;
}

struct Exchange : ::testing::Test {
    Exchange()
    {
        ctap2.hidHelper = &t.helper;
        ctap2.cid = 0x00000042;
        // Set by hand because no getInfo runs here to choose a protocol from the key's list.
        ctap2.pinProtocol = PinProtocol::two;
    }

    // Answers getKeyAgreement with a valid key and every other request with the given bytes.
    void answerPinRequestsWith(Bytes answer)
    {
        // The answer is captured by value because the script runs later, after this function's
        // parameter is gone.
        t.key->script = [answer](ScriptedKey& key, const ScriptedRequest& request) {
            // Subcommand 2 is the key agreement. Relying-party requests carry their subcommand
            // under key 1 instead, so for them this test fails and they get the given bytes.
            key.answer(request, subCommand(request) == 2 ? keyAgreementAnswer() : answer);
        };
    }

    // Declared before ctap2, which points at its helper: members are destroyed in reverse order,
    // so the client goes first.
    ScriptedTransport t;
    Ctap2 ctap2;
};

} // namespace

TEST_F(Exchange, KeyAgreementFailuresSendNothingFurther)
{
    answerPinRequestsWith({0x00});
    t.key->script
        = [](ScriptedKey& key, const ScriptedRequest& request) { key.answer(request, keyAgreementAnswer(false)); };
    EXPECT_EQ(ctap2.setPin(SecretBytes::fromText("123456")), kIOReturnInvalid);
    // The one request is the key agreement itself; no PIN material followed the bad point.
    EXPECT_EQ(t.key->requests().size(), 1u);

    // Status OK with an empty map: it decodes, but holds no key under 1.
    t.key->script = [](ScriptedKey& key, const ScriptedRequest& request) { key.answer(request, {0x00, 0xA0}); };
    CaptureStdout();
    EXPECT_EQ(ctap2.getPinToken(SecretBytes::fromText("123456")).result, kIOReturnInvalid);
    EXPECT_EQ(GetCapturedStdout(), "parseCborPinGetKeyAgreement: CBOR decode error\n");
    // A running total: one key agreement from setPin and one from getPinToken.
    EXPECT_EQ(t.key->requests().size(), 2u);
}

TEST_F(Exchange, PinRequestShapesUnderBothProtocols)
{
    answerPinRequestsWith({0x00});
    for (PinProtocol protocol : {PinProtocol::one, PinProtocol::two}) {
        SCOPED_TRACE(static_cast<int>(protocol));
        ctap2.pinProtocol = protocol;
        // The 16 extra bytes have two causes. Protocol two puts a 16-byte IV before each
        // ciphertext, and it sends the full 32-byte HMAC where protocol one cuts it to 16.
        const size_t extra = protocol == PinProtocol::two ? 16 : 0;
        ASSERT_EQ(ctap2.setPin(SecretBytes::fromText("123456")), kIOReturnSuccess);
        // The last request is the setPin itself; the key agreement came before it.
        CborValue set = requestMap(t.key->requests().back());
        EXPECT_EQ(*set.find(CborValue(uint64_t{1})), CborValue(rawValue(protocol)));
        EXPECT_EQ(set.find(CborValue(uint64_t{4}))->byteString()->size(), 16 + extra);
        // The new PIN is padded to 64 bytes before encryption, so its length doesn't show: 64
        // under protocol one, 64 + 16 = 80 under protocol two.
        EXPECT_EQ(set.find(CborValue(uint64_t{5}))->byteString()->size(), 64 + extra);
        const CborValue* cose = set.find(CborValue(uint64_t{3}));
        EXPECT_EQ(cose->find(CborValue(-2))->byteString()->size(), 32u);

        ASSERT_EQ(ctap2.changePin(SecretBytes::fromText("123456"), SecretBytes::fromText("654321")), kIOReturnSuccess);
        CborValue change = requestMap(t.key->requests().back());
        EXPECT_EQ(*change.find(CborValue(uint64_t{2})), CborValue(4));
        // Key 6 holds the encrypted hash of the current PIN: 16 bytes, or 32 with the IV.
        EXPECT_EQ(change.find(CborValue(uint64_t{6}))->byteString()->size(), 16 + extra);
    }
}

TEST_F(Exchange, OverlongNewPinIsRefusedBeforeAnythingIsSent)
{
    answerPinRequestsWith({0x00});
    // 65 bytes don't fit the 64-byte padded PIN block.
    EXPECT_EQ(ctap2.setPin(SecretBytes::fromText(std::string(65, '1'))), kIOReturnInvalid);
    // 33 + 33 = 66 bytes, again too long, this time as the second argument with an ordinary
    // current PIN in front.
    EXPECT_EQ(ctap2.changePin(SecretBytes::fromText("123456"),
                  SecretBytes::fromText(std::string(33, '\xC3') + std::string(33, '\xA9'))),
        kIOReturnInvalid);
    // Covers both calls above: the length check comes before the key agreement, so not even that
    // was sent.
    EXPECT_TRUE(t.key->requests().empty());
    EXPECT_EQ(ctap2.setPin(SecretBytes::fromText(std::string(64, '1'))), kIOReturnSuccess);
}

TEST_F(Exchange, TokenAnswers)
{
    // Blocked after too many wrong PINs: Overrun, for both token requests.
    answerPinRequestsWith({0x34});
    // One capture spans both calls, hence two printed lines below. Each capture must be closed by
    // GetCapturedStdout before the next one starts.
    CaptureStdout();
    EXPECT_EQ(ctap2.getPinToken(SecretBytes::fromText("1234")).result, kIOReturnOverrun);
    EXPECT_EQ(ctap2.getPinUvAuthToken(SecretBytes::fromText("1234"), Permission::CredentialManagement, "").result,
        kIOReturnOverrun);
    EXPECT_EQ(GetCapturedStdout(), "CBOR error: CTAP2_ERR_PIN_AUTH_BLOCKED\nCBOR error: CTAP2_ERR_PIN_AUTH_BLOCKED\n");

    // A plain sendCbor reports 0x31 as kIOReturnError; the token requests turn it, and 0x32 below,
    // into kIOReturnNotPrivileged so that a caller can tell a PIN problem from a broken exchange.
    answerPinRequestsWith({0x31});
    CaptureStdout();
    TokenReply reply = ctap2.getPinUvAuthToken(SecretBytes::fromText("1234"), Permission::CredentialManagement, "");
    EXPECT_EQ(GetCapturedStdout(), "CBOR error: CTAP2_ERR_PIN_INVALID\n");
    EXPECT_EQ(reply.result, kIOReturnNotPrivileged) << "a wrong PIN, not a failed exchange";
    EXPECT_TRUE(reply.secret); // the secret of the failed attempt is still handed back
    answerPinRequestsWith({0x32});
    CaptureStdout();
    EXPECT_EQ(ctap2.getPinToken(SecretBytes::fromText("1234")).result, kIOReturnNotPrivileged) << "blocked PIN";
    GetCapturedStdout();

    // A token that is text, or whose length is not whole cipher blocks: never a made-up token.
    Bytes textToken{0x00};
    appendBytes(textToken, encodeCbor(CborValue(CborValue::Map{{2, "token"}})));
    answerPinRequestsWith(textToken);
    CaptureStdout();
    reply = ctap2.getPinUvAuthToken(SecretBytes::fromText("1234"), Permission::CredentialManagement, "");
    EXPECT_EQ(GetCapturedStdout(), "parseCborPinGetPinToken: CBOR decode error\n");
    EXPECT_EQ(reply.result, kIOReturnInvalid);
    EXPECT_TRUE(reply.token.empty());
    // Under protocol two the first 16 bytes are the IV. 15 bytes don't even fill that, and 47
    // leave 31 bytes of ciphertext, which is not a multiple of 16.
    for (size_t length : {size_t{15}, size_t{16 + 31}}) {
        Bytes oddToken{0x00};
        appendBytes(oddToken, encodeCbor(CborValue(CborValue::Map{{2, Bytes(length, 0x11)}})));
        answerPinRequestsWith(oddToken);
        reply = ctap2.getPinToken(SecretBytes::fromText("1234"));
        EXPECT_EQ(reply.result, kIOReturnInvalid);
        EXPECT_TRUE(reply.token.empty());
    }

    // No PIN and no relying party: nothing to ask.
    const size_t before = t.key->requests().size();
    CaptureStdout();
    EXPECT_EQ(ctap2.getPinUvAuthToken(SecretBytes(), Permission::CredentialManagement, "").result, kIOReturnInvalid);
    EXPECT_EQ(GetCapturedStdout(), "parseCborPinGetPinToken: CBOR decode error\n");
    // An unchanged count shows that the key agreement was skipped too.
    EXPECT_EQ(t.key->requests().size(), before);
}

TEST_F(Exchange, AuthenTokenChoosesTheRequestByTheKeysTokenOption)
{
    // The refusal makes both token requests fail, which is enough: the key has recorded their
    // shape by then.
    answerPinRequestsWith({0x31});
    AuthenToken authen(ctap2);
    CaptureStdout();
    authen.getToken(SecretBytes::fromText("1234"), Permission::BioEnrollment);
    CborValue request = requestMap(t.key->requests().back());
    // Before any settings are applied the client uses subcommand 9, which carries the permissions
    // under key 9; 8 is the bit for BioEnrollment.
    EXPECT_EQ(*request.find(CborValue(uint64_t{2})), CborValue(9));
    EXPECT_EQ(*request.find(CborValue(uint64_t{9})), CborValue(8));

    // A CTAP 2.1-PRE key that lists credMgmt but not pinUvAuthToken gets the CTAP 2.0 request,
    // though it is no preview-only key.
    ctap2.applyKeySettings(keySettingsFromOptions({{"credMgmt", true}}, ctap2.keySettings()));
    // Rules out the preview flag as the cause of the change of request below; the missing token
    // option alone decides.
    ASSERT_FALSE(ctap2.fido2Pre());
    EXPECT_EQ(authen.getToken(SecretBytes::fromText("1234"), Permission::BioEnrollment), kIOReturnNotPrivileged);
    GetCapturedStdout();
    request = requestMap(t.key->requests().back());
    EXPECT_EQ(*request.find(CborValue(uint64_t{2})), CborValue(5));
    // Subcommand 5 has no place for permissions, so the one asked for is not sent.
    EXPECT_EQ(request.find(CborValue(uint64_t{9})), nullptr);
    EXPECT_TRUE(authen.token.empty());
    // After a refusal the token stays empty while the secret is set, so the secret alone doesn't
    // mean a token was obtained.
    EXPECT_TRUE(authen.sharedSecret);
}

TEST_F(Exchange, SelectionFallsBackToTheDummyMakeCredential)
{
    struct Case {
        Bytes dummyAnswer;
        IoReturn result;
    };
    // After a touch the key refuses the dummy request: presence given. A refused or timed-out
    // touch ends the test with its code.
    const Case cases[] = {{{0x36}, kIOReturnSuccess}, {{0x27}, kIOReturnAborted}, {{0x2F}, kIOReturnTimeout},
        {{0x30}, kIOReturnNotPermitted}};
    for (const Case& c : cases) {
        t.key->script = [&](ScriptedKey& key, const ScriptedRequest& request) {
            // Command 0x0B, the real selection, is refused with 0x01 so that the client falls
            // back; the case's answer goes to the request after it.
            key.answer(request, request.data.front() == 0x0B ? Bytes{0x01} : c.dummyAnswer);
        };
        const size_t before = t.key->requests().size();
        CaptureStdout();
        EXPECT_EQ(ctap2.selection(), c.result);
        GetCapturedStdout();
        const auto requests = t.key->requests();
        // Exactly two requests per pass: the refused selection and one dummy, with no retry.
        ASSERT_EQ(requests.size(), before + 2);
        EXPECT_EQ(requests.back().data, buildCborDummyMakeCredential());
    }
}

TEST_F(Exchange, EnumerateRPsWalksExactlyTotalMinusOne)
{
    const Bytes peer = keyAgreementAnswer();
    // Builds the secret straight from the scripted key's answer, minus its status byte, since
    // enumerateRPs expects a finished key agreement.
    const auto secret = SSecret::create(
        *PinResponse::parseCborPinGetKeyAgreement(Bytes(peer.begin() + 1, peer.end())), PinProtocol::two);
    ASSERT_TRUE(secret);
    int next = 0;
    t.key->script = [&](ScriptedKey& key, const ScriptedRequest& request) {
        // Credential management keeps its subcommand under key 1, not under key 2 as clientPIN
        // does, so subCommand() would not find it.
        const uint64_t sub = *requestMap(request).find(CborValue(uint64_t{1}))->unsignedValue();
        Bytes answer{0x00};
        if (sub == 2) {
            // The first answer carries one relying party and, under key 5, the total of 3, which
            // leaves two follow-up requests.
            appendBytes(answer,
                encodeCbor(
                    CborValue(CborValue::Map{{3, CborValue::Map{{"id", "a.example"}}}, {4, Bytes(32, 1)}, {5, 3}})));
        } else if (++next == 1) {
            answer = {0x2E}; // refused: no row, the walk goes on
        } else {
            answer.push_back(0xFF); // undecodable: an empty row
        }
        key.answer(request, answer);
    };
    CaptureStdout();
    // An arbitrary 32-byte token will do, because the script never checks the MAC made from it.
    RpListReply reply = ctap2.enumerateRPs(SecretBytes(Bytes(32, 7)), *secret);
    EXPECT_EQ(GetCapturedStdout(), "CBOR error: CTAP2_ERR_NO_CREDENTIALS\nParseCborEnumerateRPs: CBOR decode error\n");
    EXPECT_EQ(next, 2);
    EXPECT_EQ(reply.total, 3u);
    // One undecodable answer marks the whole reply as invalid, yet the rows gathered so far are
    // still returned.
    EXPECT_EQ(reply.result, kIOReturnInvalid);
    // Three announced, two rows: the first answer and the empty row. The refused request added
    // none, so total and rps.size() may differ.
    ASSERT_EQ(reply.rps.size(), 2u);
    EXPECT_EQ(reply.rps[0].id, "a.example");
    EXPECT_EQ(reply.rps[1], RpInfo{});

    // A key without credentials: NO_CREDENTIALS, no map or an empty one. No relying parties.
    for (const Bytes& answer : {Bytes{0x2E}, Bytes{0x00}, Bytes{0x00, 0xA0}}) {
        SCOPED_TRACE(hexString(answer));
        answerPinRequestsWith(answer);
        const size_t before = t.key->requests().size();
        CaptureStdout();
        reply = ctap2.enumerateRPs(SecretBytes(Bytes(32, 7)), *secret);
        GetCapturedStdout();
        EXPECT_EQ(reply.result, kIOReturnSuccess);
        EXPECT_TRUE(reply.rps.empty());
        EXPECT_EQ(reply.total, 0u);
        // With a total of 0 no follow-up is sent.
        EXPECT_EQ(t.key->requests().size(), before + 1);
    }
    // Any other refusal is a failure.
    answerPinRequestsWith({0x33});
    CaptureStdout();
    reply = ctap2.enumerateRPs(SecretBytes(Bytes(32, 7)), *secret);
    GetCapturedStdout();
    EXPECT_EQ(reply.result, kIOReturnError);
    EXPECT_TRUE(reply.rps.empty());
}
