// The client against a key over the loopback UDP back end, for what only USB has (channels,
// keep-alives, the touch prompt, fingerprints): the simulated key by default, or the key that
// VARNEL_TEST_HID_UDP names. The tests that rely on standard CTAP 2.1 only work with any software
// authenticator there; the others skip themselves when the key lacks what they need. The flows
// shared with the card transport are in BothTransportsTest.cpp.
#include "Communication/AuthenToken.h"
#include "Communication/BioEnrollment.h"
#include "Communication/CredentialManagement.h"
#include "Communication/PinCommand.h"
#include "Communication/SSecret.h"
#include "KeyUnderTest.h"
#include "Platform/MainThread.h"
#include "Platform/SerialQueue.h"
#include "support/QtTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

using keytest::KeyUnderTest;
using keytest::prepare;
using keytest::testPin;
using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

std::string pinProtocolName(PinProtocol protocol)
{
    return protocol == PinProtocol::one ? "one" : protocol == PinProtocol::two ? "two" : "none";
}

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
    const SecretBytes& token = authen.token;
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
    SecretBytes wrongToken = token.copy();
    wrongToken[wrongToken.size() - 1] ^= 1;
    CaptureStdout();
    EXPECT_EQ(key.ctap2.sendCbor(BioEnrollment::enumerateEnrollments(p, wrongToken, secret)).result, kIOReturnError);
    EXPECT_EQ(GetCapturedStdout(), "CBOR error: CTAP2_ERR_PIN_AUTH_INVALID\n");
}

INSTANTIATE_TEST_SUITE_P(Protocols, Fingerprints, ::testing::Values(PinProtocol::one, PinProtocol::two),
    [](const auto& testInfo) { return pinProtocolName(testInfo.param); });

TEST(Presence, TouchPromptReachesTheMainThreadWhileTheRequestWaits)
{
    // On a key from the environment: someone touches it, or it confirms by itself.
    KeyUnderTest key("lumora-plus", {"--touch", "auto:600"});
    ASSERT_TRUE(key.ready());
    prepare(key, false);

    // As the application wires it: the callback hops to the main thread, the request runs on
    // the work queue, and the main thread keeps serving its events meanwhile.
    std::atomic<bool> requestDone = false;
    std::atomic<size_t> calls = 0;
    std::vector<std::pair<bool, bool>> seen; // (waiting, request already done), on the main thread
    key.helper.setWaitUserInputAction([&](bool waiting) {
        ++calls;
        MainThread::async([&, waiting] { seen.emplace_back(waiting, requestDone.load()); });
    });
    SerialQueue work("thread-safe-MainViewModel");
    std::atomic<IoReturn> result = kIOReturnError;
    work.post([&] {
        result = key.ctap2.selection();
        requestDone = true;
    });
    ASSERT_TRUE(spinUntil([&] { return requestDone && seen.size() == calls; }, std::chrono::seconds(60)));
    EXPECT_EQ(result, kIOReturnSuccess);
    // A key that confirms at once never asks for the touch; one that waits gets the prompt while
    // it waits, closed when the request ends.
    if (!key.simulated() && calls == 0)
        GTEST_SKIP() << "the key confirmed at once: it asked for no touch";
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(true, false)); // shown while the key still waited
    EXPECT_FALSE(seen[1].first);
}

TEST(Presence, CancelWhileWaitingForATouchAborts)
{
    KeyUnderTest key("lumora-plus", {"--touch", "never"});
    ASSERT_TRUE(key.ready());
    prepare(key, false);
    // As the prompt's Cancel button does, once the key asks for the touch.
    std::atomic<bool> asked = false;
    key.helper.setWaitUserInputAction([&](bool waiting) {
        if (waiting && !asked.exchange(true)) {
            key.helper.waitForever = false;
            key.helper.sendCmd(key.ctap2.cid, CTAPHID::CANCEL, {});
        }
    });
    CaptureStdout();
    const IoReturn result = key.ctap2.selection();
    GetCapturedStdout();
    if (!asked)
        GTEST_SKIP() << "the key confirmed without waiting for a touch: nothing to cancel";
    EXPECT_EQ(result, kIOReturnAborted);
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

TEST(TransportFaults, ErrorAnswersEndRequestsAtOnce)
{
    if (keytest::externalKey())
        GTEST_SKIP() << "faults are injected by the simulated key";
    KeyUnderTest key("lumora-plus");
    ASSERT_TRUE(key.ready());
    // A request that waited for its deadline instead would outlast the test's bounds.
    key.helper.setResponseTimeout(std::chrono::seconds(60));
    const auto within = [](auto&& request, IoReturn expected) {
        const auto start = std::chrono::steady_clock::now();
        CaptureStdout();
        const IoReturn result = request();
        GetCapturedStdout();
        EXPECT_EQ(result, expected);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    };

    // A busy key refuses INIT, and then a request; the next attempts go through.
    ASSERT_TRUE(key.control("fault init-error@1"));
    within([&] { return key.ctap2.initChannel().result; }, kIOReturnBusy);
    EXPECT_EQ(key.ctap2.cid, kBroadcastCid);
    within([&] { return key.ctap2.initChannel().result; }, kIOReturnSuccess);
    ASSERT_TRUE(key.control("fault error-answer:6@1"));
    within([&] { return key.ctap2.getInfo().second; }, kIOReturnBusy);
    within([&] { return key.ctap2.getInfo().second; }, kIOReturnSuccess);
    // The same for a request that waits for a touch without a deadline.
    ASSERT_TRUE(key.control("fault error-answer:6@1"));
    within([&] { return key.ctap2.sendCbor({0x0B}).result; }, kIOReturnBusy);

    // Commands the key does not know, and channels it never opened.
    within([&] { return key.ctap2.sendCommand(key.ctap2.cid, CTAPHID::LOCK, {0x05}).second; }, kIOReturnUnsupported);
    const uint32_t opened = key.ctap2.cid;
    key.ctap2.cid = opened ^ 0x00FF0000;
    within([&] { return key.ctap2.getInfo().second; }, kIOReturnNotOpen);
    key.ctap2.cid = opened;
    within([&] { return key.ctap2.getInfo().second; }, kIOReturnSuccess);
}

TEST(TransportFaults, AnotherProgramsTrafficIsIgnored)
{
    if (keytest::externalKey())
        GTEST_SKIP() << "the second program is played by the simulated key";
    KeyUnderTest key("lumora-plus", {"--second-host"});
    ASSERT_TRUE(key.ready()); // INIT took its own answer among the other program's
    std::atomic<int> prompts = 0;
    key.helper.setWaitUserInputAction([&](bool) { ++prompts; });
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(key.openChannel());
    const Info info = prepare(key, false);
    EXPECT_FALSE(info.versions.empty());
    EXPECT_EQ(key.ctap2.sendCbor(PinCommand::getPINRetries(key.ctap2.pinProtocol)).result, kIOReturnSuccess);
    // The other program's keep-alives wait for its touch, never for ours.
    EXPECT_EQ(prompts, 0);
}

// The command choices belong to each key: identifying a second key leaves the first key's alone
// once its settings are applied again, as the client is pointed back at it.
TEST(KeySettingsOfTwoKeys, TravelWithTheirKey)
{
    if (keytest::externalKey())
        GTEST_SKIP() << "needs two keys of different kinds";
    KeyUnderTest preview("lumora-preview", {"--pin", std::string(testPin().text())});
    KeyUnderTest current("lumora-pin-two-one", {"--pin", std::string(testPin().text())});
    ASSERT_TRUE(preview.ready() && current.ready());

    Ctap2 client;
    const auto identify = [&](KeyUnderTest& key) {
        client.hidHelper = &key.helper;
        EXPECT_EQ(client.initChannel().result, kIOReturnSuccess);
        EXPECT_EQ(client.getInfo().second, kIOReturnSuccess);
        return client.keySettings();
    };
    const KeySettings first = identify(preview);
    const KeySettings second = identify(current);
    EXPECT_EQ(first.credentialManagementCommand, 0x41);
    EXPECT_EQ(second.credentialManagementCommand, 0x0A);

    client.applyKeySettings(first);
    client.hidHelper = &preview.helper;
    AuthenToken authen(client);
    ASSERT_EQ(authen.getToken(testPin(), Permission::CredentialManagement), kIOReturnSuccess);
    const CborReply metadata = client.sendCbor(CredentialManagementCommand::getCredsMetadata(
        client.credentialManagementCommand(), client.pinProtocol, authen.token, *authen.sharedSecret));
    EXPECT_EQ(metadata.result, kIOReturnSuccess);
    client.hidHelper = nullptr;
}
