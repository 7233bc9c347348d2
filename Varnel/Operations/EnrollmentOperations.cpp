// Fingerprint enrolment sample by sample: the key's feedback on each sample, the progress, the
// cancel from the main thread, and where the enrolment ends.
#include "Communication/AuthenToken.h"
#include "Communication/BioEnrollment.h"
#include "Communication/Ctap2.h"
#include "Communication/HidHelper.h"
#include "Communication/PcscHelper.h"
#include "Operations/MainViewModel.h"
#include "Operations/ThreadRules.h"

#include <QPointer>
#include <QTimer>

#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr uint64_t kSampleTimeoutMs = 30000;
constexpr auto kFeedbackShown = 200ms;
constexpr auto kPauseBeforeList = 300ms;

// Several statuses share one text: the four position errors and the skewed finger, for instance,
// all ask for a slight adjustment.
LocaleKey feedbackText(LastEnrollSampleStatus status)
{
    switch (status) {
    case LastEnrollSampleStatus::fpGood:
        return LocaleKey::gotItKeepGoing;
    case LastEnrollSampleStatus::fpTooHigh:
    case LastEnrollSampleStatus::fpTooLow:
    case LastEnrollSampleStatus::fpTooLeft:
    case LastEnrollSampleStatus::fpTooRight:
    case LastEnrollSampleStatus::fpTooSkewed:
        return LocaleKey::almostThereAdjustSlightly;
    case LastEnrollSampleStatus::fpTooFast:
    case LastEnrollSampleStatus::fpTooSlow:
        return LocaleKey::niceAndSteadyKeepGoing;
    case LastEnrollSampleStatus::fpPoorQuality:
    case LastEnrollSampleStatus::fpTooShort:
    case LastEnrollSampleStatus::fpMergeFailure:
        return LocaleKey::needAClearerReadKeepItComing;
    case LastEnrollSampleStatus::fpExists:
        return LocaleKey::theFingerprintAlreadyExists;
    case LastEnrollSampleStatus::noUserActivity:
    case LastEnrollSampleStatus::noUserPresenceTransition:
        return LocaleKey::weReReadyPleasePlaceYourFinger;
    }
    // Reached by a status that no case names; it gets the same text as a good sample.
    return LocaleKey::gotItKeepGoing;
}

bool noUserActivity(LastEnrollSampleStatus status)
{
    return status == LastEnrollSampleStatus::noUserActivity
        || status == LastEnrollSampleStatus::noUserPresenceTransition;
}

} // namespace

// Gives the share of samples taken, from 0 to 1. With 5 required and 2 remaining it is (5 - 2) / 5
// = 0.6.
double MainViewModel::enrollmentProgress(uint64_t required, uint64_t remaining)
{
    // Keeps the division from a zero divisor and the unsigned subtraction from wrapping round.
    // With nothing required, 0 remaining gives 1.0 and 3 remaining gives 0.0; 6 remaining of 5
    // also gives 0.0.
    if (required == 0 || remaining > required)
        return remaining == 0 ? 1.0 : 0.0;
    return static_cast<double>(required - remaining) / static_cast<double>(required);
}

void MainViewModel::updateEnrollmentProgress()
{
    noteOperation(ViewModelOperation::updateEnrollmentProgress);
    // The counts are read when the work runs on the main thread, so the progress shows their
    // values at that moment.
    toMainAsync([this] { setEnrollmentProgress(); });
}

void MainViewModel::setEnrollmentProgress()
{
    assertOnMainThread();
    fingerprintEnrollmentProgress.set(enrollmentProgress(maxCaptureSamplesRequiredForEnroll, remainingFpSamples));
}

// Runs a whole enrolment inside one withSelectedKey call: one begin request, then captures until
// no sample remains. Afterwards it tells apart failure, completion and cancel, and on each of
// these ways clears the started flag.
void MainViewModel::enrollFingerprint(const std::atomic<bool>& cancelled)
{
    assertOffMainThread();
    // A Cancel pressed before the work came to run ends it before it reaches the key.
    if (!currentDevicePath.get() || cancelled)
        return;
    // A fresh enrolment: nothing of the last one's answers carries over.
    enrollmentResponse.get() = EnrollResponse{};
    // The starting count comes from the sensor's limits. It stands until an answer brings a count
    // of its own, as enrollmentStep copies this field back to remainingFpSamples after each reply.
    enrollmentResponse.get().remainingSamples = remainingFpSamples;
    // A Cancel that lands between two requests on USB still ends the next one.
    const struct CancelFlagScope {
        HidHelper& helper;
        // Runs on every way out of the method, so that the helper does not go on holding a pointer
        // to the caller's flag.
        ~CancelFlagScope() { helper.setCancelFlag(nullptr); }
    } cancelScope{*hidHelper};
    hidHelper->setCancelFlag(&cancelled);
    IoReturn result = *withSelectedKey([this, &cancelled] {
        IoReturn step = enrollBegin();
        if (step != kIOReturnSuccess)
            return step;
        toMainSync([this] { fingerprintEnrollmentStarted.set(true); });
        // enrollmentStep lowers the count from the key's answers. If begin leaves 4 and each good
        // capture takes one off, four captures end the loop; a rejected sample that leaves the
        // count alone costs another round.
        while (remainingFpSamples > 0) {
            // A cancel counts as success with samples still remaining, so neither the failure
            // message nor the move to the list follows below.
            if (cancelled)
                return kIOReturnSuccess;
            step = enrollCaptureNext();
            if (step != kIOReturnSuccess)
                return step;
        }
        return kIOReturnSuccess;
    });
    if (result != kIOReturnSuccess) {
        // An untouched sensor ends here as well, since enrollmentStep turns that status into a
        // timeout. The target must be set before showEnrollmentFailure, which opens it.
        if (result == kIOReturnTimeout) {
            toMainSync([this] {
                targetPage = NavPage::home;
                lastPage = NavPage::home;
            });
        }
        // A key that left is taken off the list by its removal, which ends the page too.
        const bool keyLeft = currentDevicePath.get()->isHid() && currentDevicePath.get()->hid()->removed();
        // Neither the user's own cancel nor a key that was pulled out is reported as a failed
        // enrolment.
        if (!cancelled && !keyLeft)
            showEnrollmentFailure();
    } else if (remainingFpSamples == 0) {
        // loadFpList lowers this flag again once it has run.
        needUpdateFpList = true;
        // The pause holds up this worker thread, not the main thread, which can still show the
        // last feedback and the full progress.
        std::this_thread::sleep_for(kPauseBeforeList);
        toMainSync([this] {
            if (targetPage)
                setCurPage(*targetPage);
        });
    }
    toMainAsync([this] { fingerprintEnrollmentStarted.set(false); });
}

IoReturn MainViewModel::enrollBegin()
{
    // Must hold before the request is built, because the shared secret is dereferenced there.
    if (!hasSharedSecret())
        return kIOReturnNotPermitted;
    return enrollmentStep(BioEnrollment::enrollBegin(
        ctap2->pinProtocol, kSampleTimeoutMs, authenToken->token, *authenToken->sharedSecret));
}

// Needs the template id that the answer to enrollBegin left in enrollmentResponse, so it cannot
// come first.
IoReturn MainViewModel::enrollCaptureNext()
{
    if (!hasSharedSecret())
        return kIOReturnNotPermitted;
    return enrollmentStep(BioEnrollment::enrollCaptureNextSample(ctap2->pinProtocol,
        enrollmentResponse.get().templateId, kSampleTimeoutMs, authenToken->token, *authenToken->sharedSecret));
}

// Sends one request, merges the answer into enrollmentResponse, and passes the feedback to the
// main thread. The result tells the loop in enrollFingerprint whether to go on.
IoReturn MainViewModel::enrollmentStep(const Bytes& request)
{
    // The key's wait for the finger is the enrolment screen's business, not the touch prompt's.
    HidHelper* const hid = ctap2->hidHelper;
    if (hid)
        hid->disableAction = true;
    const CborReply reply = ctap2->sendCbor(request);
    // Reset before the reply is looked at, so that a failed request does not leave the action
    // disabled for later exchanges.
    if (hid)
        hid->disableAction = false;
    if (reply.result != kIOReturnSuccess)
        return reply.result;

    const BioEnrollment::Response answer = BioEnrollmentResponse::parseCborBioEnrollment(reply.payload);
    // Fields missing from the answer keep their last value. A capture answer without a template
    // id, for example, leaves the one from begin in place for the next request.
    if (answer.templateId)
        enrollmentResponse.get().templateId = *answer.templateId;
    if (answer.lastEnrollSampleStatus)
        enrollmentResponse.get().lastEnrollSampleStatus = *answer.lastEnrollSampleStatus;
    if (answer.remainingSamples)
        enrollmentResponse.get().remainingSamples = *answer.remainingSamples;
    const LastEnrollSampleStatus status = enrollmentResponse.get().lastEnrollSampleStatus;
    IoReturn result = kIOReturnSuccess;
    // Just a missing finger and an already enrolled one end the enrolment. A poor or shifted
    // sample is still a success here, and the loop asks for another.
    if (noUserActivity(status))
        result = kIOReturnTimeout;
    else if (status == LastEnrollSampleStatus::fpExists)
        result = kIOReturnPortExists;
    remainingFpSamples = enrollmentResponse.get().remainingSamples;

    // A newer sample's feedback replaces one that has not been shown yet.
    enrollmentResultTask->schedule(0ms, [this, status, self = QPointer<MainViewModel>(this)] {
        if (!self)
            return;
        fingerprintEnrollmentResultText.set(feedbackText(status));
        // Numbers the feedback so that an old timer cannot wipe out a newer result. If number 7
        // shows at 0 ms and number 8 at 150 ms, the timer of 7 fires at 200 ms, finds 8 and does
        // nothing; that of 8 resets the result at 350 ms.
        const uint64_t generation = ++m_feedbackGeneration;
        // Without a finger there is no verdict to show, so the state goes straight to processing
        // and needs no timer.
        if (noUserActivity(status)) {
            fpResult.set(FingerprintEnrollmentResult::processing);
            return;
        }
        fpResult.set(status == LastEnrollSampleStatus::fpGood ? FingerprintEnrollmentResult::good
                                                              : FingerprintEnrollmentResult::bad);
        QTimer::singleShot(kFeedbackShown, Qt::PreciseTimer, this, [this, generation] {
            if (generation == m_feedbackGeneration)
                fpResult.set(FingerprintEnrollmentResult::processing);
        });
    });
    toMainAsync([this] { setEnrollmentProgress(); });
    return result;
}

void MainViewModel::showEnrollmentFailure()
{
    // Waits for the page change, so the message is posted after the enrolment page has been left.
    toMainSync([this] {
        if (targetPage)
            setCurPage(*targetPage);
    });
    // The last status stored picks the text: a duplicate finger gets its own message, and other
    // failures share the general one.
    const LocaleKey message = enrollmentResponse.get().lastEnrollSampleStatus == LastEnrollSampleStatus::fpExists
        ? LocaleKey::theFingerprintAlreadyExists
        : LocaleKey::fingerprintEnrollmentFailure;
    postMessage(LocaleKey::fingerprint, rawValue(message), false);
}

void MainViewModel::cancelFingerprintEnrollment()
{
    assertOnMainThread();
    // A repeated call does nothing while the abort flag is still set, so CANCEL is not sent twice
    // for one enrolment.
    if (enrollmentAborted.get())
        return;
    enrollmentAborted.set(true);
    *m_enrollmentCancelled = true;
    const Device device = deviceItemOrDefault()->device;
    if (device.isHid()) {
        // CANCEL goes out only while a USB exchange is running, and on that exchange's own
        // channel.
        if (m_hidExchange) {
            hidHelper->waitForever = false;
            hidHelper->sendCmd(m_exchangeCid, CTAPHID::CANCEL, {});
        }
    } else {
        // Only the flag: no card I/O from the main thread.
        pcscHelper->cancel = true;
    }
}
