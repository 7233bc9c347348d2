// The whole client against a key over the loopback UDP back end: the simulated key by default,
// or the key that VARNEL_TEST_HID_UDP names. The tests that rely on standard CTAP 2.1 only work
// with any software authenticator there; the others skip themselves when the key lacks what
// they need.
#include "Communication/AuthenToken.h"
#include "Communication/BioEnrollment.h"
#include "Communication/Cbor.h"
#include "Communication/CredentialManagement.h"
#include "Communication/PinCommand.h"
#include "Communication/SSecret.h"
#include "KeyUnderTest.h"
#include "Platform/MainThread.h"
#include "Platform/SerialQueue.h"
#include "QtTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

using keytest::KeyUnderTest;
using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// The PIN the tests give a key, or that an external key already has.
std::string testPin()
{
    const char* pin = std::getenv("VARNEL_TEST_HID_PIN");
    return pin && *pin ? pin : "246810";
}

std::pair<uint64_t, IoReturn> pinRetries(Ctap2& ctap2)
{
    const CborReply reply = ctap2.sendCbor(PinCommand::getPINRetries(ctap2.pinProtocol));
    uint64_t pin = 0;
    uint64_t uv = 0;
    if (reply.result != kIOReturnSuccess || !PinResponse::parseCborPinGetRetries(reply.payload, pin, uv))
        return {0, reply.result ? reply.result : kIOReturnInvalid};
    return {pin, kIOReturnSuccess};
}

// Reads the key's information and gives it the test PIN when it has none yet.
Info prepare(KeyUnderTest& key, bool setPin = true)
{
    auto [info, result] = key.ctap2.getInfo();
    EXPECT_EQ(result, kIOReturnSuccess);
    key.ctap2.setFido2Pre(info.options.count("credentialMgmtPreview") && !info.options.count("credMgmt"));
    if (setPin && !info.options["clientPin"]) {
        EXPECT_EQ(key.ctap2.setPin(testPin()), kIOReturnSuccess);
    }
    return info;
}

// A discoverable credential made with the token's permission: the fixture for credential management.
IoReturn makeResidentCredential(Ctap2& ctap2, const Bytes& token, const SSecret& secret, const std::string& rpId,
    const Bytes& userId, const std::string& userName)
{
    const Bytes clientDataHash = sha256(Bytes(userId.begin(), userId.end()));
    Bytes request{0x01};
    appendBytes(request,
        encodeCanonicalCborMap({
            {1, clientDataHash},
            {2, CborValue::Map{{"id", rpId}, {"name", rpId}}},
            {3, CborValue::Map{{"id", userId}, {"name", userName}, {"displayName", userName}}},
            {4, CborValue::Array{CborValue::Map{{"alg", -7}, {"type", "public-key"}}}},
            {7, CborValue::Map{{"rk", true}}},
            {8, secret.authenticate(token, clientDataHash)},
            {9, CborValue(rawValue(ctap2.pinProtocol))},
        }));
    return ctap2.sendCbor(request).result;
}

std::string pinProtocolName(PinProtocol protocol)
{
    return protocol == PinProtocol::one ? "one" : protocol == PinProtocol::two ? "two" : "none";
}

class ClientPin : public ::testing::TestWithParam<std::string> { };

} // namespace

// Names the protocol in test listings.
void PrintTo(PinProtocol protocol, std::ostream* out)
{
    *out << pinProtocolName(protocol);
}

TEST(KeyInformation, InfoAndChannel)
{
    KeyUnderTest key("lumora-pin-two-one");
    ASSERT_TRUE(key.ready());
    EXPECT_NE(key.ctap2.cid, kBroadcastCid);
    const Info info = prepare(key, false);
    EXPECT_FALSE(info.versions.empty());
    EXPECT_EQ(info.aaguid.size(), 36u);
    EXPECT_FALSE(info.pinUvAuthProtocols.empty());
    EXPECT_NE(key.ctap2.pinProtocol, PinProtocol::none);
    if (key.simulated()) {
        EXPECT_EQ(info.pinUvAuthProtocols, (std::vector<uint64_t>{2, 1}));
        EXPECT_EQ(key.ctap2.pinProtocol, PinProtocol::two);
    }
    // A request too long for one CTAPHID message never leaves.
    EXPECT_EQ(key.ctap2.sendCbor(Bytes(8000, 0x04)).result, kIOReturnOverrun);
}

TEST_P(ClientPin, SetChangeRetriesAndTokens)
{
    KeyUnderTest key(GetParam());
    ASSERT_TRUE(key.ready());
    const Info info = prepare(key, false);
    std::string current = testPin();
    if (!info.options.at("clientPin")) {
        ASSERT_EQ(pinRetries(key.ctap2).second, kIOReturnSuccess);
        ASSERT_EQ(key.ctap2.setPin(current), kIOReturnSuccess);
    }
    const auto [retries, result] = pinRetries(key.ctap2);
    ASSERT_EQ(result, kIOReturnSuccess);
    EXPECT_GT(retries, 1u);

    CaptureStdout();
    EXPECT_EQ(key.ctap2.changePin("000000", "135790"), kIOReturnError);
    EXPECT_EQ(GetCapturedStdout(), "CBOR error: CTAP2_ERR_PIN_INVALID\n");
    EXPECT_EQ(pinRetries(key.ctap2).first, retries - 1);

    ASSERT_EQ(key.ctap2.changePin(current, "135790"), kIOReturnSuccess);
    EXPECT_EQ(pinRetries(key.ctap2).first, retries); // a right PIN restores the counter

    AuthenToken authen(key.ctap2);
    CaptureStdout();
    EXPECT_EQ(authen.getToken(current, Permission::CredentialManagement), kIOReturnError);
    GetCapturedStdout();
    EXPECT_TRUE(authen.token.empty());
    ASSERT_EQ(authen.getToken("135790", Permission::CredentialManagement), kIOReturnSuccess);
    EXPECT_TRUE(authen.token.size() == 16 || authen.token.size() == 32);
    ASSERT_TRUE(authen.sharedSecret);
    EXPECT_EQ(authen.sharedSecret->pinProtocol(), key.ctap2.pinProtocol);

    // Leave the key with the PIN it came with.
    EXPECT_EQ(key.ctap2.changePin("135790", current), kIOReturnSuccess);
}

TEST_P(ClientPin, WrongMacIsRefused)
{
    KeyUnderTest key(GetParam());
    ASSERT_TRUE(key.ready());
    prepare(key);
    auto [secret, result] = key.ctap2.getKeyAgreement();
    ASSERT_TRUE(secret);
    const Bytes newPinEnc = *secret->encrypt(Bytes(64, '7'), 64);
    const Bytes pinHashEnc = *secret->encrypt(sha256(Bytes{'2', '4', '6', '8', '1', '0'}), 16);
    Bytes macInput = newPinEnc;
    appendBytes(macInput, pinHashEnc);
    Bytes mac = secret->authenticate(secret->secret(), macInput);
    mac[0] ^= 0x01;
    CaptureStdout();
    const CborReply reply = key.ctap2.sendCbor(
        PinCommand::changePIN(key.ctap2.pinProtocol, secret->keyAgreement(), mac, newPinEnc, pinHashEnc));
    EXPECT_EQ(GetCapturedStdout(), "CBOR error: CTAP2_ERR_PIN_AUTH_INVALID\n");
    EXPECT_EQ(reply.result, kIOReturnError);

    // A credential-management request whose MAC does not come from the key's token.
    AuthenToken authen(key.ctap2);
    ASSERT_EQ(authen.getToken(testPin(), Permission::CredentialManagement), kIOReturnSuccess);
    Bytes wrongToken = authen.token;
    wrongToken[0] ^= 0x80;
    CaptureStdout();
    const CborReply refused = key.ctap2.sendCbor(
        CredentialManagementCommand::getCredsMetadata(key.ctap2.pinProtocol, wrongToken, *authen.sharedSecret));
    EXPECT_EQ(GetCapturedStdout(), "CBOR error: CTAP2_ERR_PIN_AUTH_INVALID\n");
    EXPECT_EQ(refused.result, kIOReturnError);
}

TEST_P(ClientPin, CredentialManagement)
{
    KeyUnderTest key(GetParam());
    ASSERT_TRUE(key.ready());
    prepare(key);
    AuthenToken authen(key.ctap2);

    // Credentials of two relying parties, made with a token that may make credentials.
    ASSERT_EQ(authen.getToken(testPin(), Permission::makeCredential), kIOReturnSuccess);
    const std::string suffix = std::to_string(::getpid());
    const std::string rpA = "a" + suffix + ".example";
    const std::string rpB = "b" + suffix + ".example";
    ASSERT_EQ(
        makeResidentCredential(key.ctap2, authen.token, *authen.sharedSecret, rpA, {1, 1}, "alice"), kIOReturnSuccess);
    // A fresh token for each credential: one bound to a relying party, or spent by the touch.
    ASSERT_EQ(authen.getToken(testPin(), Permission::makeCredential), kIOReturnSuccess);
    ASSERT_EQ(
        makeResidentCredential(key.ctap2, authen.token, *authen.sharedSecret, rpB, {2, 2}, "bob"), kIOReturnSuccess);
    ASSERT_EQ(authen.getToken(testPin(), Permission::makeCredential), kIOReturnSuccess);
    ASSERT_EQ(
        makeResidentCredential(key.ctap2, authen.token, *authen.sharedSecret, rpB, {3, 3}, "carol"), kIOReturnSuccess);

    ASSERT_EQ(authen.getToken(testPin(), Permission::CredentialManagement), kIOReturnSuccess);
    const Bytes& token = authen.token;
    const SSecret& secret = *authen.sharedSecret;
    const PinProtocol p = key.ctap2.pinProtocol;
    CborReply reply = key.ctap2.sendCbor(CredentialManagementCommand::getCredsMetadata(p, token, secret));
    ASSERT_EQ(reply.result, kIOReturnSuccess);
    const auto counts = CredentialManagementResponse::ParseCborGetCredsMetaData(reply.payload);
    ASSERT_TRUE(counts);
    EXPECT_GE(counts->first, 3u);

    const RpListReply rps = key.ctap2.enumerateRPs(token, secret);
    ASSERT_EQ(rps.result, kIOReturnSuccess);
    EXPECT_EQ(rps.rps.size(), rps.total);
    const auto rpOf = [&](const std::string& id) {
        return std::find_if(rps.rps.begin(), rps.rps.end(), [&](const RpInfo& rp) { return rp.id == id; });
    };
    ASSERT_NE(rpOf(rpB), rps.rps.end());
    ASSERT_NE(rpOf(rpA), rps.rps.end());
    EXPECT_EQ(rpOf(rpB)->idHash, sha256(Bytes(rpB.begin(), rpB.end())));

    // The credentials of one relying party, walked as the view model does.
    reply = key.ctap2.sendCbor(
        CredentialManagementCommand::enumerateCredentialsBegin(p, rpOf(rpB)->idHash, token, secret));
    ASSERT_EQ(reply.result, kIOReturnSuccess);
    std::vector<CredentialInfo> credentials;
    uint64_t total = 0;
    ASSERT_TRUE(CredentialManagementResponse::ParseCborEnumerateCredentials(reply.payload, credentials, total));
    ASSERT_EQ(total, 2u);
    reply = key.ctap2.sendCbor(CredentialManagementCommand::enumerateCredentialsGetNextCredential());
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
    reply = key.ctap2.sendCbor(CredentialManagementCommand::deleteCredential(
        p, doomed.publicKeyCredentialDescriptor.id, doomed.publicKeyCredentialDescriptor.type, token, secret));
    ASSERT_EQ(reply.result, kIOReturnSuccess);
    reply = key.ctap2.sendCbor(CredentialManagementCommand::getCredsMetadata(p, token, secret));
    ASSERT_EQ(reply.result, kIOReturnSuccess);
    EXPECT_EQ(CredentialManagementResponse::ParseCborGetCredsMetaData(reply.payload)->first, counts->first - 1);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ClientPin,
    ::testing::Values("lumora-pin-one", "lumora-pin-two-one", "lumora-preview"), [](const auto& info) {
        std::string name = info.param;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST(ClientPinLimits, AuthBlockedThenPinBlocked)
{
    if (keytest::externalKey())
        GTEST_SKIP() << "blocks the PIN for good: only on the simulated key";
    KeyUnderTest key("lumora-pin-two-one", {"--pin", testPin()});
    ASSERT_TRUE(key.ready());
    prepare(key);
    const uint64_t retries = pinRetries(key.ctap2).first;
    ASSERT_GE(retries, 4u);

    // Three wrong PINs in a row block PIN use until the key is powered again.
    IoReturn result = 0;
    CaptureStdout();
    for (int i = 0; i < 3; ++i)
        result = key.ctap2.getPinUvAuthToken("999999", Permission::CredentialManagement, "").result;
    EXPECT_EQ(result, kIOReturnOverrun);
    EXPECT_EQ(key.ctap2.getPinUvAuthToken(testPin(), Permission::CredentialManagement, "").result, kIOReturnOverrun);
    std::string printed = GetCapturedStdout();
    EXPECT_NE(printed.find("CBOR error: CTAP2_ERR_PIN_AUTH_BLOCKED"), std::string::npos);

    // Power cycles until the counter runs out: then the PIN itself is blocked.
    bool blocked = false;
    for (int round = 0; round < 6 && !blocked; ++round) {
        ASSERT_TRUE(key.control("replug"));
        ASSERT_TRUE(key.openChannel());
        for (int i = 0; i < 3 && !blocked; ++i) {
            CaptureStdout();
            result = key.ctap2.getPinToken("999999").result;
            printed = GetCapturedStdout();
            blocked = printed.find("CTAP2_ERR_PIN_BLOCKED") != std::string::npos;
        }
    }
    EXPECT_TRUE(blocked);
    EXPECT_EQ(result, kIOReturnError);
    EXPECT_EQ(pinRetries(key.ctap2).first, 0u);
    CaptureStdout();
    EXPECT_EQ(key.ctap2.getPinUvAuthToken(testPin(), Permission::CredentialManagement, "").result, kIOReturnError);
    EXPECT_EQ(GetCapturedStdout(), "CBOR error: CTAP2_ERR_PIN_BLOCKED\n");
}

class Fingerprints : public ::testing::TestWithParam<PinProtocol> { };

TEST_P(Fingerprints, EnrolListRenameRemove)
{
    KeyUnderTest key("lumora-plus-bio", {"--samples", "good,too-high,good,good"});
    ASSERT_TRUE(key.ready());
    const Info info = prepare(key);
    if (!info.options.count("bioEnroll"))
        GTEST_SKIP() << "the key has no fingerprint sensor";
    if (std::find(info.pinUvAuthProtocols.begin(), info.pinUvAuthProtocols.end(), rawValue(GetParam()))
        == info.pinUvAuthProtocols.end())
        GTEST_SKIP() << "the key does not offer PIN/UV auth protocol " << rawValue(GetParam());
    key.ctap2.pinProtocol = GetParam();

    CborReply reply = key.ctap2.sendCbor(BioEnrollment::getModality());
    ASSERT_EQ(reply.result, kIOReturnSuccess);
    EXPECT_EQ(BioEnrollmentResponse::parseCborBioEnrollment(reply.payload).modality, 1u);
    reply = key.ctap2.sendCbor(BioEnrollment::getFingerprintSensorInfo());
    ASSERT_EQ(reply.result, kIOReturnSuccess);
    const auto sensor = BioEnrollmentResponse::parseCborBioEnrollment(reply.payload);
    ASSERT_TRUE(sensor.maxCaptureSamplesRequiredForEnroll);

    AuthenToken authen(key.ctap2);
    ASSERT_EQ(authen.getToken(testPin(), Permission::BioEnrollment), kIOReturnSuccess);
    const Bytes& token = authen.token;
    const SSecret& secret = *authen.sharedSecret;
    const PinProtocol p = key.ctap2.pinProtocol;

    // Enrolment waits for the finger without the touch prompt.
    key.helper.disableAction = true;
    reply = key.ctap2.sendCbor(BioEnrollment::enrollBegin(p, 30000, token, secret));
    ASSERT_EQ(reply.result, kIOReturnSuccess);
    auto response = BioEnrollmentResponse::parseCborBioEnrollment(reply.payload);
    ASSERT_TRUE(response.templateId && response.remainingSamples);
    const Bytes templateId = *response.templateId;
    std::vector<LastEnrollSampleStatus> statuses{*response.lastEnrollSampleStatus};
    for (int sample = 0; sample < 10 && *response.remainingSamples > 0; ++sample) {
        reply = key.ctap2.sendCbor(BioEnrollment::enrollCaptureNextSample(p, templateId, 30000, token, secret));
        ASSERT_EQ(reply.result, kIOReturnSuccess);
        response = BioEnrollmentResponse::parseCborBioEnrollment(reply.payload);
        ASSERT_TRUE(response.remainingSamples && response.lastEnrollSampleStatus);
        statuses.push_back(*response.lastEnrollSampleStatus);
    }
    key.helper.disableAction = false;
    EXPECT_EQ(*response.remainingSamples, 0u);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), LastEnrollSampleStatus::fpTooHigh), statuses.end());

    reply = key.ctap2.sendCbor(BioEnrollment::setFriendlyName(p, templateId, "left thumb", token, secret));
    ASSERT_EQ(reply.result, kIOReturnSuccess);
    reply = key.ctap2.sendCbor(BioEnrollment::enumerateEnrollments(p, token, secret));
    ASSERT_EQ(reply.result, kIOReturnSuccess);
    const auto listed = BioEnrollmentResponse::parseCborBioEnrollment(reply.payload).templateInfos;
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front(), (TemplateInfo{templateId, "left thumb"}));

    reply = key.ctap2.sendCbor(BioEnrollment::removeEnrollment(p, templateId, token, secret));
    ASSERT_EQ(reply.result, kIOReturnSuccess);
    CaptureStdout();
    reply = key.ctap2.sendCbor(BioEnrollment::enumerateEnrollments(p, token, secret));
    GetCapturedStdout();
    const auto after = BioEnrollmentResponse::parseCborBioEnrollment(reply.payload).templateInfos;
    EXPECT_TRUE(!after || after->empty());

    // An enrolment that is begun and then cancelled leaves nothing behind.
    key.helper.disableAction = true;
    ASSERT_EQ(key.ctap2.sendCbor(BioEnrollment::enrollBegin(p, 30000, token, secret)).result, kIOReturnSuccess);
    key.helper.disableAction = false;
    EXPECT_EQ(key.ctap2.sendCbor(BioEnrollment::cancelCurrentEnrollment()).result, kIOReturnSuccess);
    CaptureStdout();
    reply = key.ctap2.sendCbor(BioEnrollment::enumerateEnrollments(p, token, secret));
    GetCapturedStdout();
    const auto afterCancel = BioEnrollmentResponse::parseCborBioEnrollment(reply.payload).templateInfos;
    EXPECT_TRUE(!afterCancel || afterCancel->empty());

    // A request whose MAC is not from the token is refused.
    Bytes wrongToken = token;
    wrongToken.back() ^= 1;
    CaptureStdout();
    EXPECT_EQ(key.ctap2.sendCbor(BioEnrollment::enumerateEnrollments(p, wrongToken, secret)).result, kIOReturnError);
    EXPECT_EQ(GetCapturedStdout(), "CBOR error: CTAP2_ERR_PIN_AUTH_INVALID\n");
}

INSTANTIATE_TEST_SUITE_P(Protocols, Fingerprints, ::testing::Values(PinProtocol::one, PinProtocol::two),
    [](const auto& info) { return pinProtocolName(info.param); });

TEST(Presence, TouchPromptReachesTheMainThreadWhileTheRequestWaits)
{
    if (keytest::externalKey())
        GTEST_SKIP() << "needs a key that waits a known time for its touch";
    KeyUnderTest key("lumora-plus", {"--touch", "auto:600"});
    ASSERT_TRUE(key.ready());
    prepare(key, false);

    // As the application wires it: the callback hops to the main thread, the request runs on
    // the work queue, and the main thread keeps serving its events meanwhile.
    std::atomic<bool> requestDone = false;
    std::vector<std::pair<bool, bool>> seen; // (waiting, request already done), on the main thread
    key.helper.setWaitUserInputAction(
        [&](bool waiting) { MainThread::async([&, waiting] { seen.emplace_back(waiting, requestDone.load()); }); });
    SerialQueue work("thread-safe-MainViewModel");
    std::atomic<IoReturn> result = kIOReturnError;
    work.post([&] {
        result = key.ctap2.selection();
        requestDone = true;
    });
    ASSERT_TRUE(spinUntil([&] { return requestDone && seen.size() == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(result, kIOReturnSuccess);
    EXPECT_EQ(seen[0], std::make_pair(true, false)); // shown while the key still waited
    EXPECT_FALSE(seen[1].first);
}

TEST(Presence, DeniedTouchAborts)
{
    if (keytest::externalKey())
        GTEST_SKIP() << "needs a key that refuses the touch";
    KeyUnderTest key("lumora-plus", {"--touch", "deny:50"});
    ASSERT_TRUE(key.ready());
    prepare(key, false);
    CaptureStdout();
    EXPECT_EQ(key.ctap2.selection(), kIOReturnAborted);
    GetCapturedStdout();
}

TEST(TransportFaults, ClientRidesOverKeySideFaults)
{
    if (keytest::externalKey())
        GTEST_SKIP() << "faults are injected by the simulated key";
    // Answers 1 and 2 after the channel opened: getInfo with its first report sent twice, then
    // getInfo with an unknown keep-alive in front.
    KeyUnderTest key("lumora-plus", {"--fault", "repeat-init@1", "--fault", "unknown-keepalive@2"});
    ASSERT_TRUE(key.ready());
    auto [info, result] = key.ctap2.getInfo();
    EXPECT_EQ(result, kIOReturnSuccess);
    EXPECT_FALSE(info.versions.empty());
    CaptureStdout();
    std::tie(info, result) = key.ctap2.getInfo();
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Unknown status\n"));
    EXPECT_EQ(result, kIOReturnError); // the request ended without an answer
}
