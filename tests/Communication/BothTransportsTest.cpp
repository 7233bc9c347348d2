// The client flows that must behave the same whichever way the key is reached: clientPIN,
// credential management and the NFC chip's ATS repair. This file is built twice, into the USB
// key tests and, with VARNEL_TEST_OVER_CARD, into the card key tests that run through the private
// pcscd. Each test runs against the simulated key, or against the key that VARNEL_TEST_HID_UDP or
// VARNEL_TEST_READER names: the tests that rely on standard CTAP 2.1 only work with any
// authenticator there, the others skip themselves.
#include "Communication/AuthenToken.h"
#include "Communication/Cbor.h"
#include "Communication/CredentialManagement.h"
#include "Communication/PinCommand.h"
#include "Communication/SSecret.h"
#include "Communication/VendorCommands.h"
#include "Communication/VendorSettings.h"
#include "KeyUnderTest.h"
#include "ResidentCredentials.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using keytest::CredentialCleanup;
using keytest::KeyUnderTest;
using keytest::makeResidentCredential;
using keytest::prepare;
using keytest::testPin;
using keytest::Transport;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

#ifdef VARNEL_TEST_OVER_CARD
constexpr Transport kTransport = Transport::card;
#else
constexpr Transport kTransport = Transport::usb;
#endif

std::pair<uint64_t, IoReturn> pinRetries(Ctap2& ctap2)
{
    const CborReply reply = ctap2.sendCbor(PinCommand::getPINRetries(ctap2.pinProtocol));
    uint64_t pin = 0;
    uint64_t uv = 0;
    if (reply.result != kIOReturnSuccess || !PinResponse::parseCborPinGetRetries(reply.payload, pin, uv))
        return {0, reply.result ? reply.result : kIOReturnInvalid};
    return {pin, kIOReturnSuccess};
}

// Test names carry the transport, so both builds' listings say what they ran over.
std::string caseName(const std::string& name)
{
    std::string out = keytest::transportName(kTransport) + "_" + name;
    std::replace(out.begin(), out.end(), '-', '_');
    return out;
}

// One clientPIN flow under one PIN protocol. On the simulated key the profile picks the key; on a
// key from the environment only the protocol matters, so each flow runs once per protocol it offers.
struct PinCase {
    std::string profile;
    PinProtocol protocol;
};

constexpr const char* kAnyKeyProfile = "lumora-pin-two-one";

void PrintTo(const PinCase& pinCase, std::ostream* out)
{
    *out << pinCase.profile << " protocol " << rawValue(pinCase.protocol);
}

class ClientPin : public ::testing::TestWithParam<PinCase> {
protected:
    // Opens the key with its PIN set and the case's protocol; false (the test skipped) when the
    // key does not offer the protocol or this case repeats another's flow on the same key.
    bool open(bool withPin = true)
    {
        const PinCase& c = GetParam();
        if (keytest::externalKey(kTransport) && c.profile != kAnyKeyProfile) {
            skipReason = "the same flow as on " + std::string(kAnyKeyProfile) + " for a key from the environment";
            return false;
        }
        key = std::make_unique<KeyUnderTest>(c.profile, std::vector<std::string>{}, kTransport);
        if (!key->ready()) {
            ADD_FAILURE() << "the key does not answer";
            return false;
        }
        info = prepare(*key, withPin);
        const auto& listed = info.pinUvAuthProtocols;
        if (std::find(listed.begin(), listed.end(), rawValue(c.protocol)) == listed.end()) {
            skipReason = "the key does not offer PIN/UV auth protocol " + std::to_string(rawValue(c.protocol));
            return false;
        }
        key->ctap2.pinProtocol = c.protocol;
        return true;
    }

    std::unique_ptr<KeyUnderTest> key;
    Info info;
    std::string skipReason;
};

// A PIN other than the key's own, for changing to and back.
SecretBytes otherPin()
{
    return SecretBytes::fromText(testPin().text() == "135790" ? "975310" : "135790");
}

// Leaves the key as the test found it whatever happens in between: back to the test PIN after a
// change, and a right PIN after wrong ones, which restores the retry counter.
class PinRestorer {
public:
    explicit PinRestorer(Ctap2& ctap2)
        : m_ctap2(ctap2)
    {
    }
    ~PinRestorer()
    {
        CaptureStdout();
        if (m_current != testPin())
            m_ctap2.changePin(m_current, testPin());
        else
            m_ctap2.getPinToken(testPin());
        GetCapturedStdout();
    }
    void changedTo(SecretBytes pin) { m_current = std::move(pin); }

private:
    Ctap2& m_ctap2;
    SecretBytes m_current = testPin();
};

} // namespace

TEST_P(ClientPin, SetChangeRetriesAndTokens)
{
    if (!open(false))
        GTEST_SKIP() << skipReason;
    Ctap2& ctap2 = key->ctap2;
    const SecretBytes current = testPin();
    if (!info.options.at("clientPin")) {
        ASSERT_EQ(pinRetries(ctap2).second, kIOReturnSuccess);
        ASSERT_EQ(ctap2.setPin(current), kIOReturnSuccess);
    }
    PinRestorer restorer(ctap2);
    const auto [retries, result] = pinRetries(ctap2);
    ASSERT_EQ(result, kIOReturnSuccess);
    ASSERT_GT(retries, 1u) << "the key's PIN is nearly blocked: use it with its PIN to restore the counter";

    CaptureStdout();
    EXPECT_EQ(ctap2.changePin(SecretBytes::fromText("000000"), otherPin()), kIOReturnError);
    EXPECT_EQ(GetCapturedStdout(), "CBOR error: CTAP2_ERR_PIN_INVALID\n");
    EXPECT_EQ(pinRetries(ctap2).first, retries - 1);

    ASSERT_EQ(ctap2.changePin(current, otherPin()), kIOReturnSuccess);
    restorer.changedTo(otherPin());
    EXPECT_EQ(pinRetries(ctap2).first, retries); // a right PIN restores the counter

    AuthenToken authen(ctap2);
    CaptureStdout();
    EXPECT_EQ(authen.getToken(current, Permission::CredentialManagement), kIOReturnNotPrivileged);
    GetCapturedStdout();
    EXPECT_TRUE(authen.token.empty());
    ASSERT_EQ(authen.getToken(otherPin(), Permission::CredentialManagement), kIOReturnSuccess);
    EXPECT_TRUE(authen.token.size() == 16 || authen.token.size() == 32);
    ASSERT_TRUE(authen.sharedSecret);
    EXPECT_EQ(authen.sharedSecret->pinProtocol(), ctap2.pinProtocol);

    // Leave the key with the PIN it came with.
    EXPECT_EQ(ctap2.changePin(otherPin(), current), kIOReturnSuccess);
    restorer.changedTo(current.copy());
}

TEST_P(ClientPin, WrongMacIsRefused)
{
    if (!open())
        GTEST_SKIP() << skipReason;
    Ctap2& ctap2 = key->ctap2;
    auto [secret, result] = ctap2.getKeyAgreement();
    ASSERT_TRUE(secret);
    const SecretBytes pin = testPin();
    const Bytes newPinEnc = *secret->encrypt(SecretBytes(Bytes(64, '7')), 64);
    const Bytes pinHashEnc = *secret->encrypt(SecretBytes(sha256(pin.bytes())), 16);
    Bytes macInput = newPinEnc;
    appendBytes(macInput, pinHashEnc);
    Bytes mac = secret->authenticate(secret->secret(), macInput);
    mac[0] ^= 0x01;
    CaptureStdout();
    const CborReply reply
        = ctap2.sendCbor(PinCommand::changePIN(ctap2.pinProtocol, secret->keyAgreement(), mac, newPinEnc, pinHashEnc));
    EXPECT_EQ(GetCapturedStdout(), "CBOR error: CTAP2_ERR_PIN_AUTH_INVALID\n");
    EXPECT_EQ(reply.result, kIOReturnError);

    // A credential-management request whose MAC does not come from the key's token.
    if (!info.options.count("credMgmt") && !info.options.count("credentialMgmtPreview"))
        GTEST_SKIP() << "the key offers no credential management: its part of the test";
    AuthenToken authen(ctap2);
    ASSERT_EQ(authen.getToken(testPin(), Permission::CredentialManagement), kIOReturnSuccess);
    SecretBytes wrongToken = authen.token.copy();
    wrongToken[0] ^= 0x80;
    CaptureStdout();
    const CborReply refused = ctap2.sendCbor(CredentialManagementCommand::getCredsMetadata(
        ctap2.credentialManagementCommand(), ctap2.pinProtocol, wrongToken, *authen.sharedSecret));
    EXPECT_EQ(GetCapturedStdout(), "CBOR error: CTAP2_ERR_PIN_AUTH_INVALID\n");
    EXPECT_EQ(refused.result, kIOReturnError);
}

TEST_P(ClientPin, CredentialManagement)
{
    if (!open())
        GTEST_SKIP() << skipReason;
    if (!info.options.count("credMgmt") && !info.options.count("credentialMgmtPreview"))
        GTEST_SKIP() << "the key has no credential management";
    Ctap2& ctap2 = key->ctap2;
    AuthenToken authen(ctap2);

    // Credentials of two relying parties, made with a token that may make credentials; they go
    // again when the test ends, however it ends.
    const std::string suffix = std::to_string(::getpid()) + "-" + std::to_string(rawValue(ctap2.pinProtocol));
    const std::string rpA = "a" + suffix + ".example";
    const std::string rpB = "b" + suffix + ".example";
    CredentialCleanup cleanup(ctap2, {rpA, rpB});
    ASSERT_EQ(authen.getToken(testPin(), Permission::makeCredential), kIOReturnSuccess);
    ASSERT_EQ(
        makeResidentCredential(ctap2, authen.token, *authen.sharedSecret, rpA, {1, 1}, "alice"), kIOReturnSuccess);
    // A fresh token for each credential: one bound to a relying party, or spent by the touch.
    ASSERT_EQ(authen.getToken(testPin(), Permission::makeCredential), kIOReturnSuccess);
    ASSERT_EQ(makeResidentCredential(ctap2, authen.token, *authen.sharedSecret, rpB, {2, 2}, "bob"), kIOReturnSuccess);
    ASSERT_EQ(authen.getToken(testPin(), Permission::makeCredential), kIOReturnSuccess);
    ASSERT_EQ(
        makeResidentCredential(ctap2, authen.token, *authen.sharedSecret, rpB, {3, 3}, "carol"), kIOReturnSuccess);

    ASSERT_EQ(authen.getToken(testPin(), Permission::CredentialManagement), kIOReturnSuccess);
    const SecretBytes& token = authen.token;
    const SSecret& secret = *authen.sharedSecret;
    const PinProtocol p = ctap2.pinProtocol;
    const uint8_t command = ctap2.credentialManagementCommand();
    CborReply reply = ctap2.sendCbor(CredentialManagementCommand::getCredsMetadata(command, p, token, secret));
    ASSERT_EQ(reply.result, kIOReturnSuccess);
    const auto counts = CredentialManagementResponse::ParseCborGetCredsMetaData(reply.payload);
    ASSERT_TRUE(counts);
    EXPECT_GE(counts->first, 3u);

    const RpListReply rps = ctap2.enumerateRPs(token, secret);
    ASSERT_EQ(rps.result, kIOReturnSuccess);
    EXPECT_EQ(rps.rps.size(), rps.total);
    const auto rpOf = [&](const std::string& id) {
        return std::find_if(rps.rps.begin(), rps.rps.end(), [&](const RpInfo& rp) { return rp.id == id; });
    };
    ASSERT_NE(rpOf(rpB), rps.rps.end());
    ASSERT_NE(rpOf(rpA), rps.rps.end());
    EXPECT_EQ(rpOf(rpB)->idHash, sha256(Bytes(rpB.begin(), rpB.end())));

    // The credentials of one relying party, walked as the view model does.
    reply = ctap2.sendCbor(
        CredentialManagementCommand::enumerateCredentialsBegin(command, p, rpOf(rpB)->idHash, token, secret));
    ASSERT_EQ(reply.result, kIOReturnSuccess);
    std::vector<CredentialInfo> credentials;
    uint64_t total = 0;
    ASSERT_TRUE(CredentialManagementResponse::ParseCborEnumerateCredentials(reply.payload, credentials, total));
    ASSERT_EQ(total, 2u);
    reply = ctap2.sendCbor(CredentialManagementCommand::enumerateCredentialsGetNextCredential(command));
    ASSERT_EQ(reply.result, kIOReturnSuccess);
    ASSERT_TRUE(CredentialManagementResponse::ParseCborEnumerateCredentials(reply.payload, credentials, total));
    ASSERT_EQ(credentials.size(), 2u);
    std::vector<std::string> names{credentials[0].userEntity.name, credentials[1].userEntity.name};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"bob", "carol"}));
    EXPECT_EQ(credentials[0].keyAgreement.keyX.size(), 32u);
    EXPECT_EQ(credentials[0].publicKeyCredentialDescriptor.type, "public-key");

    // Delete one, then the relying party holds one credential less.
    const CredentialInfo& doomed = credentials[0];
    reply = ctap2.sendCbor(CredentialManagementCommand::deleteCredential(
        command, p, doomed.publicKeyCredentialDescriptor.id, doomed.publicKeyCredentialDescriptor.type, token, secret));
    ASSERT_EQ(reply.result, kIOReturnSuccess);
    reply = ctap2.sendCbor(CredentialManagementCommand::getCredsMetadata(command, p, token, secret));
    ASSERT_EQ(reply.result, kIOReturnSuccess);
    EXPECT_EQ(CredentialManagementResponse::ParseCborGetCredsMetaData(reply.payload)->first, counts->first - 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, ClientPin,
    ::testing::Values(PinCase{kAnyKeyProfile, PinProtocol::one}, PinCase{kAnyKeyProfile, PinProtocol::two},
        PinCase{"lumora-pin-one", PinProtocol::one}, PinCase{"lumora-preview", PinProtocol::one},
        PinCase{"lumora-21-pre", PinProtocol::one}),
    [](const auto& testInfo) {
        return caseName(testInfo.param.profile + "_protocol_" + std::to_string(rawValue(testInfo.param.protocol)));
    });

namespace {

// A key shape the simulated key takes, with the choices the client must make for it.
struct Shape {
    std::string name;
    std::string profile;
    std::vector<std::string> simulatorArguments;
    KeySettings expected; // fido2Pre, pinUvAuthToken and the credential-management byte
    uint64_t retriesWithoutPin = 8;
};

void PrintTo(const Shape& shape, std::ostream* out)
{
    *out << shape.name;
}

class KeyShape : public ::testing::TestWithParam<Shape> { };

KeySettings commandChoices(const KeySettings& settings)
{
    return {.fido2Pre = settings.fido2Pre,
        .pinUvAuthToken = settings.pinUvAuthToken,
        .credentialManagementCommand = settings.credentialManagementCommand};
}

} // namespace

// The token request, the credential-management byte and the touch test follow the key's own
// options, and the answers some keys give without credentials, without relying-party names or
// with odd retry counters end well.
TEST_P(KeyShape, TokensCredentialsAndTouchFollowTheKeysOptions)
{
    if (keytest::externalKey(kTransport))
        GTEST_SKIP() << "the shapes are the simulated key's; ClientPin covers the key at hand";
    const Shape& shape = GetParam();
    KeyUnderTest key(shape.profile, shape.simulatorArguments, kTransport);
    ASSERT_TRUE(key.ready());
    prepare(key, false);
    EXPECT_EQ(commandChoices(key.ctap2.keySettings()), shape.expected);

    // Without a PIN some keys count -1 or 0: read as none left, never as a wrapped number.
    CaptureStdout();
    const auto [before, read] = pinRetries(key.ctap2);
    GetCapturedStdout();
    EXPECT_EQ(read, kIOReturnSuccess);
    EXPECT_EQ(before, shape.retriesWithoutPin);
    ASSERT_EQ(key.ctap2.setPin(testPin()), kIOReturnSuccess);
    EXPECT_EQ(pinRetries(key.ctap2).first, 8u);

    // A token for credential management; a 2.1-PRE key refuses clientPIN 0x09 and gets 0x05.
    AuthenToken authen(key.ctap2);
    ASSERT_EQ(authen.getToken(testPin(), Permission::CredentialManagement), kIOReturnSuccess);

    // No credentials yet: no relying parties, whether the key says NO_CREDENTIALS or sends an
    // empty answer.
    CaptureStdout();
    RpListReply rps = key.ctap2.enumerateRPs(authen.token, *authen.sharedSecret);
    GetCapturedStdout();
    EXPECT_EQ(rps.result, kIOReturnSuccess);
    EXPECT_TRUE(rps.rps.empty());

    // A relying party that gave no name is listed by its id with an empty name.
    ASSERT_EQ(authen.getToken(testPin(), Permission::makeCredential), kIOReturnSuccess);
    const std::string rpId = "nameless.example";
    ASSERT_EQ(makeResidentCredential(key.ctap2, authen.token, *authen.sharedSecret, rpId, {7}, "dora", false),
        kIOReturnSuccess);
    ASSERT_EQ(authen.getToken(testPin(), Permission::CredentialManagement), kIOReturnSuccess);
    rps = key.ctap2.enumerateRPs(authen.token, *authen.sharedSecret);
    ASSERT_EQ(rps.result, kIOReturnSuccess);
    ASSERT_EQ(rps.rps.size(), 1u);
    EXPECT_EQ(rps.rps[0], (RpInfo{rpId, "", sha256(Bytes(rpId.begin(), rpId.end()))}));

    // The touch test: authenticatorSelection, or on keys without it the dummy makeCredential.
    CaptureStdout();
    EXPECT_EQ(key.ctap2.selection(), kIOReturnSuccess);
    GetCapturedStdout();
}

INSTANTIATE_TEST_SUITE_P(Shapes, KeyShape,
    ::testing::Values(Shape{"ctap21", "lumora-pin-two-one", {}, {.fido2Pre = false, .pinUvAuthToken = true}},
        Shape{"ctap21_pre", "lumora-21-pre", {}, {.fido2Pre = false, .pinUvAuthToken = false}},
        Shape{"preview_only", "lumora-preview", {},
            {.fido2Pre = true, .pinUvAuthToken = false, .credentialManagementCommand = 0x41}},
        Shape{"quirks_negative", "lumora-pin-two-one",
            {"--quirk", "empty-enumeration", "--quirk", "no-rp-name", "--quirk", "negative-retries"},
            {.fido2Pre = false, .pinUvAuthToken = true}, 0},
        Shape{"quirks_zero", "lumora-21-pre", {"--quirk", "empty-enumeration", "--quirk", "zero-retries"},
            {.fido2Pre = false, .pinUvAuthToken = false}, 0}),
    [](const auto& testInfo) { return caseName(testInfo.param.name); });

TEST(ClientPinLimits, AuthBlockedThenPinBlocked)
{
    if (keytest::externalKey(kTransport))
        GTEST_SKIP() << "blocks the PIN for good: only on the simulated key";
    KeyUnderTest key("lumora-pin-two-one", {"--pin", std::string(testPin().text())}, kTransport);
    ASSERT_TRUE(key.ready());
    prepare(key);
    const uint64_t retries = pinRetries(key.ctap2).first;
    ASSERT_GE(retries, 4u);

    // Three wrong PINs in a row block PIN use until the key is powered again.
    IoReturn result = 0;
    CaptureStdout();
    for (int i = 0; i < 3; ++i)
        result
            = key.ctap2.getPinUvAuthToken(SecretBytes::fromText("999999"), Permission::CredentialManagement, "").result;
    EXPECT_EQ(result, kIOReturnOverrun);
    EXPECT_EQ(key.ctap2.getPinUvAuthToken(testPin(), Permission::CredentialManagement, "").result, kIOReturnOverrun);
    std::string printed = GetCapturedStdout();
    EXPECT_NE(printed.find("CBOR error: CTAP2_ERR_PIN_AUTH_BLOCKED"), std::string::npos);

    // Power cycles until the counter runs out: then the PIN itself is blocked.
    bool blocked = false;
    for (int round = 0; round < 6 && !blocked; ++round) {
        ASSERT_TRUE(key.powerCycle());
        for (int i = 0; i < 3 && !blocked; ++i) {
            CaptureStdout();
            result = key.ctap2.getPinToken(SecretBytes::fromText("999999")).result;
            printed = GetCapturedStdout();
            blocked = printed.find("CTAP2_ERR_PIN_BLOCKED") != std::string::npos;
        }
    }
    EXPECT_TRUE(blocked);
    EXPECT_EQ(result, kIOReturnNotPrivileged);
    EXPECT_EQ(pinRetries(key.ctap2).first, 0u);
    CaptureStdout();
    EXPECT_EQ(
        key.ctap2.getPinUvAuthToken(testPin(), Permission::CredentialManagement, "").result, kIOReturnNotPrivileged);
    EXPECT_EQ(GetCapturedStdout(), "CBOR error: CTAP2_ERR_PIN_BLOCKED\n");
}

// A vendor query that the key answers only after the transport gave up on it: its late answer is
// dropped, and the queries after it read their own answers.
TEST(LateAnswer, IsNeverTakenForTheNextQuerysAnswer)
{
    if (keytest::externalKey(kTransport))
        GTEST_SKIP() << "delays an answer: only the simulated key";
    KeyUnderTest key("lumora", {"--serial", "KYV0024120042"}, kTransport);
    ASSERT_TRUE(key.ready());
    const auto firmware = key.ctap2.getFirmwareVersion(true);
    ASSERT_EQ(firmware.second, kIOReturnSuccess);
    ASSERT_EQ(key.ctap2.getSerialNumber(), std::make_pair(std::string("KYV0024120042"), kIOReturnSuccess));

    key.setAnswerLimit(std::chrono::milliseconds(300));
    ASSERT_TRUE(key.control("fault slow-answer:1500@1"));
    CaptureStdout();
    const auto late = key.ctap2.getSerialNumber();
    GetCapturedStdout();
    EXPECT_NE(late.second, kIOReturnSuccess);
    EXPECT_EQ(late.first, "");
    key.setAnswerLimit(std::chrono::milliseconds(5000));
    EXPECT_EQ(key.ctap2.getFirmwareVersion(true), firmware);
    EXPECT_EQ(key.ctap2.getSerialNumber(), std::make_pair(std::string("KYV0024120042"), kIOReturnSuccess));
}

namespace {

// The repair of the NFC chip's two ATS areas, from the areas' text at power-up.
struct AtsCase {
    std::string name;
    std::vector<std::string> simulatorArguments;
    // The chip APDUs on the wire, as instruction and area (00 for the unlock).
    std::vector<std::pair<uint8_t, uint8_t>> chipApdus;
    // The areas' text afterwards.
    std::string area14;
    std::string area34;
};

void PrintTo(const AtsCase& atsCase, std::ostream* out)
{
    *out << atsCase.name;
}

class AtsRepair : public ::testing::TestWithParam<AtsCase> { };

// The text of an ATS area as the chip reads it back.
std::string atsText(Ctap2& ctap2, uint8_t area)
{
    const Bytes answer
        = ctap2.sendCommand(ctap2.cid, CTAPHID::PROPRIETARY_PICC_CMD, Vendor::buildAtsReadApdu(area)).first;
    if (!Vendor::isAtsReadAnswer(answer) || answer[0] > answer.size() - 3)
        return "unreadable: " + hexString(answer);
    return std::string(answer.begin() + 1, answer.begin() + 1 + answer[0]);
}

} // namespace

TEST_P(AtsRepair, WritesOnlyTheWrongAreasAndLocksTheChipAgain)
{
    if (keytest::externalKey(kTransport))
        GTEST_SKIP() << "rewrites the maker's NFC chip";
    const AtsCase& atsCase = GetParam();
    KeyUnderTest key("lumora-plus2", atsCase.simulatorArguments, kTransport);
    ASSERT_TRUE(key.ready());

    const size_t before = key.chipApdus().size();
    CaptureStdout();
    EXPECT_EQ(key.ctap2.checkAndFixVQD0XAts(2), kIOReturnSuccess);
    EXPECT_EQ(GetCapturedStdout(), "checkAndFixVQD0XAts: Successful.\n");
    const std::vector<Bytes> sent = key.chipApdus();
    std::vector<std::pair<uint8_t, uint8_t>> instructions;
    for (size_t i = before; i < sent.size(); ++i)
        instructions.emplace_back(sent[i][1], sent[i][3]);
    EXPECT_EQ(instructions, atsCase.chipApdus);

    EXPECT_EQ(atsText(key.ctap2, 0x14), atsCase.area14);
    EXPECT_EQ(atsText(key.ctap2, 0x34), atsCase.area34);
    // The repair's end locked the chip: a write needs the unlock code again.
    const SecretBytes write = Vendor::buildAtsWriteApdu(0x14, 2, VendorSettings::atsWritePrefix());
    EXPECT_NE(
        key.ctap2.sendCommand(key.ctap2.cid, CTAPHID::PROPRIETARY_PICC_CMD, write.bytes()).first, Apdu::SW_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Areas, AtsRepair,
    ::testing::Values(AtsCase{"both_right", {"--ats14", "KYV VQD02PKI", "--ats34", "KYV VQD07PKI"},
                          {{0x33, 0x00}, {0xF2, 0x14}, {0xF2, 0x34}}, "KYV VQD02PKI", "KYV VQD07PKI"},
        AtsCase{"first_wrong", {"--ats14", "ABC DEF09FID", "--ats34", "KYV VQD07PKI"},
            {{0x33, 0x00}, {0xF2, 0x14}, {0xF1, 0x14}, {0xF2, 0x34}}, "KYV VQD02PKI", "KYV VQD07PKI"},
        AtsCase{"second_wrong", {"--ats34", "ABC DEF09FID"}, {{0x33, 0x00}, {0xF2, 0x14}, {0xF2, 0x34}, {0xF1, 0x34}},
            "KYV VQD03PKI", "KYV VQD02PKI"},
        // A refused unlock ends the repair as a success without touching the areas.
        AtsCase{"unlock_refused", {"--chip-unlock-code", "00000000000000000000000000000000", "--ats14", "ABC DEF09FID"},
            {{0x33, 0x00}}, "ABC DEF09FID", "KYV VQD03PKI"}),
    [](const auto& testInfo) { return caseName(testInfo.param.name); });
