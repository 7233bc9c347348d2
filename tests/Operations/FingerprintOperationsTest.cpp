// The fingerprint pages through the view model's own calls on the simulated key with a sensor:
// enrolment with its feedback, progress and cancel, the list with its counts, rename and delete.
#include "KeyScreens.h"
#include "support/Eventually.h"
#include "support/Files.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <thread>

namespace {

using namespace std::chrono_literals;
using keytest::Transport;

const std::string kPin = "2580";

// Every value a published property took, with the time it took it.
template <class T> class Recorder {
public:
    Recorder(MainViewModel& model, Property property, std::function<T()> read)
    {
        m_clock.start();
        QObject::connect(&model, &MainViewModel::changed, &m_context, [this, property, read](Property changed) {
            if (changed == property)
                values.push_back({read(), m_clock.elapsed()});
        });
    }
    std::vector<T> seen() const
    {
        std::vector<T> out;
        for (const auto& [value, at] : values)
            out.push_back(value);
        return out;
    }
    std::vector<std::pair<T, qint64>> values;

private:
    QElapsedTimer m_clock;
    QObject m_context;
};

class FingerprintPages : public KeyScreens {
protected:
    // The simulated key with a sensor, authenticated for the fingerprint pages.
    ::testing::AssertionResult openSensor(std::vector<std::string> options = {})
    {
        options.insert(options.end(), {"--pin", kPin});
        if (auto opened = open("lumora-plus-bio", options); !opened)
            return opened;
        authenticate(NavPage::fingerprint, kPin);
        if (model->curPage() != NavPage::fingerprintMain)
            return ::testing::AssertionFailure() << "not on the fingerprint list";
        return ::testing::AssertionSuccess();
    }

    // Opens the add page and waits for the enrolment to end.
    void enrol()
    {
        model->setCurPage(NavPage::fingerprintAdd);
        ASSERT_TRUE(spinUntil(
            [&] { return !model->fingerprintEnrollmentStarted.get() && model->curPage() != NavPage::fingerprintAdd; },
            20s));
        settle();
        settle();
    }

    void check(const FpItemRef& item, bool checked)
    {
        item->isChecked = checked;
        model->fpItemCheckedChanged(item);
    }
};

TEST(EnrollmentProgress, StaysWithinZeroAndOne)
{
    const struct {
        uint64_t required;
        uint64_t remaining;
        double progress;
    } cases[] = {{5, 5, 0.0}, {5, 3, 0.4}, {5, 0, 1.0}, {0, 0, 1.0}, {0, 2, 0.0}, {4, 9, 0.0}, {4, 0, 1.0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(MainViewModel::enrollmentProgress(c.required, c.remaining), c.progress)
            << c.required << " required, " << c.remaining << " remaining";
}

// Five samples move the progress in fifths; 300 ms after the last the list comes back, read
// again. Three fingerprints later the list counts them; one is renamed without a message, a name
// the key refuses gets its message; two of three are deleted, the later first, the count text
// following each, and a deletion without the touch fails with its message.
TEST_P(FingerprintPages, EnrolListRenameAndDelete)
{
    if (external() || !overUsb())
        GTEST_SKIP() << "the simulated key with a sensor over USB";
    ASSERT_TRUE(openSensor({"--enroll-samples", "5"}));
    EXPECT_EQ(model->fingerprintCountInfo.get(), "0/10");
    EXPECT_EQ(model->maxTemplateFriendlyName.get(), 32u);

    Recorder<double> progress(
        *model, Property::fingerprintEnrollmentProgress, [&] { return model->fingerprintEnrollmentProgress.get(); });
    Recorder<NavPage> pages(*model, Property::navigationTitle, [&] { return model->curPage(); });
    enrol();
    EXPECT_EQ(progress.seen(), (std::vector<double>{0.0, 0.2, 0.4, 0.6, 0.8, 1.0}));
    ASSERT_FALSE(pages.values.empty());
    EXPECT_EQ(pages.values.back().first, NavPage::fingerprintMain);
    EXPECT_GE(pages.values.back().second - progress.values.back().second, 250) << "the pause before the list";
    EXPECT_EQ(model->fingerprintEnrollmentResultText.get(), LocaleKey::gotItKeepGoing);
    EXPECT_EQ(screen->takeBoxes(), std::vector<ShownBox>{});
    ASSERT_EQ(model->fpList().size(), 1u) << "the list was read again";
    enrol();
    enrol();
    ASSERT_EQ(model->fpList().size(), 3u);
    EXPECT_EQ(model->fingerprintCountInfo.get(), "3/10");

    // Names: cut to the key's limit in UTF-8 bytes at a character boundary; blanks stay.
    const struct {
        QString typed;
        QString kept;
    } names[] = {
        {QString(40, 'a'), QString(32, 'a')},
        {QString(20, QChar(0xE9)), QString(16, QChar(0xE9))},
        {"Left  thumb", "Left  thumb"},
    };
    for (const auto& n : names) {
        QString name = n.typed;
        EXPECT_EQ(model->limitTemplateFriendlyName(name), n.kept == n.typed) << n.typed.toStdString();
        EXPECT_EQ(name, n.kept);
    }

    model->maxTemplateFriendlyName.set(0); // a key that names no limit
    QString unlimited(40, 'c');
    EXPECT_TRUE(model->limitTemplateFriendlyName(unlimited));
    EXPECT_EQ(unlimited.size(), 40);
    model->maxTemplateFriendlyName.set(32);

    const FpItemRef renamed = model->fpList()[1];
    model->selectedFpItem = renamed;
    model->setCurPage(NavPage::fingerprintEdit);
    model->templateFriendlyName.set("Left  thumb");
    model->renameFingerprint();
    settle();
    EXPECT_EQ(screen->takeBoxes(), std::vector<ShownBox>{});
    EXPECT_EQ(renamed->templateFriendlyName, "Left  thumb");
    EXPECT_EQ(model->curPage(), NavPage::fingerprintMain);

    model->selectedFpItem = renamed;
    model->setCurPage(NavPage::fingerprintEdit);
    model->templateFriendlyName.set(QString(33, 'b')); // more than the key takes
    model->renameFingerprint();
    settle();
    EXPECT_EQ(screen->takeBoxes(), std::vector{box(LocaleKey::renameFingerprint, "Rename fingerprint failed", false)});
    EXPECT_EQ(model->curPage(), NavPage::fingerprintEdit);
    EXPECT_EQ(renamed->templateFriendlyName, "Left  thumb");
    model->setCurPage(NavPage::fingerprintMain);

    const std::vector<FpItemRef> three = model->fpList();
    check(three[0], true);
    check(three[2], true);
    ASSERT_TRUE(control("touch deny:50"));
    model->setCurPage(NavPage::fingerprintDelete);
    model->setCurPage(NavPage::fingerprintMain);
    model->deleteFingerprints();
    settle();
    EXPECT_EQ(screen->takeBoxes(), std::vector{box(LocaleKey::delete_, "Fingerprint deletion failed", false)});
    EXPECT_EQ(model->fpList().size(), 3u);

    ASSERT_TRUE(control("touch auto:50"));
    Recorder<QString> counts(*model, Property::fingerprintCountInfo, [&] { return model->fingerprintCountInfo.get(); });
    Recorder<size_t> sizes(*model, Property::fpList, [&] { return model->fpList().size(); });
    model->deleteFingerprints();
    settle();
    EXPECT_EQ(screen->takeBoxes(), std::vector<ShownBox>{});
    EXPECT_EQ(model->fpList(), std::vector<FpItemRef>{three[1]});
    EXPECT_EQ(counts.seen(), (std::vector<QString>{"2/10", "1/10"}));
    EXPECT_EQ(sizes.seen().front(), 2u);
    EXPECT_FALSE(model->selectAllFpItems());
    EXPECT_FALSE(three[1]->isChecked);
}

// Select All and the rows: appended rows turn it off; unchecking one row turns it off without
// touching the others; checking the last unchecked one turns it on.
TEST_P(FingerprintPages, SelectAllFollowsTheRows)
{
    if (!overUsb())
        GTEST_SKIP() << "no key needed";
    model = makeViewModel(hid, systemPcscBackend(), log);
    model->setCurPage(NavPage::fingerprint);
    model->setCurPage(NavPage::fingerprintMain);
    model->setSelectAllFpItems(true);
    model->appendFpItems({{{1}, "one"}, {{2}, "two"}, {{3}, "three"}});
    EXPECT_FALSE(model->selectAllFpItems());
    ASSERT_EQ(model->fpList().size(), 3u);
    for (const FpItemRef& item : model->fpList())
        EXPECT_FALSE(item->isChecked);
    for (const FpItemRef& item : model->fpList())
        check(item, true);
    EXPECT_TRUE(model->selectAllFpItems());
    check(model->fpList()[0], false);
    EXPECT_FALSE(model->selectAllFpItems());
    EXPECT_TRUE(model->fpList()[1]->isChecked && model->fpList()[2]->isChecked);
}

// The feedback of each sample: a bad sample shows "bad" for 200 ms, then "processing"; no
// finger ends at home with the failure message and no good or bad state; a finger already
// enrolled ends on the list with its own message.
TEST_P(FingerprintPages, EnrolmentFeedbackAndFailures)
{
    if (external() || !overUsb())
        GTEST_SKIP() << "the simulated key with a sensor over USB";
    ASSERT_TRUE(openSensor());
    Recorder<FingerprintEnrollmentResult> results(*model, Property::fpResult, [&] { return model->fpResult.get(); });
    Recorder<LocaleKey> texts(*model, Property::fingerprintEnrollmentResultText,
        [&] { return model->fingerprintEnrollmentResultText.get(); });
    ASSERT_TRUE(control("touch auto:600"));
    ASSERT_TRUE(control("samples too-fast"));
    enrol();
    ASSERT_GE(texts.values.size(), 2u);
    EXPECT_EQ(texts.values[0].first, LocaleKey::niceAndSteadyKeepGoing);
    ASSERT_GE(results.values.size(), 2u);
    EXPECT_EQ(results.values[0].first, FingerprintEnrollmentResult::bad);
    EXPECT_EQ(results.values[1].first, FingerprintEnrollmentResult::processing);
    EXPECT_GE(results.values[1].second - results.values[0].second, 195) << "bad is shown for 200 ms";
    EXPECT_EQ(texts.values[1].first, LocaleKey::gotItKeepGoing);
    EXPECT_EQ(results.values[2].first, FingerprintEnrollmentResult::good);
    screen->takeBoxes();

    ASSERT_TRUE(control("touch auto:50"));
    results.values.clear();
    texts.values.clear();
    ASSERT_TRUE(control("samples good,no-activity"));
    model->setCurPage(NavPage::fingerprintAdd);
    ASSERT_TRUE(spinUntil([&] { return model->curPage() == NavPage::home; }, 20s));
    settle();
    EXPECT_EQ(screen->takeBoxes(), std::vector{box(LocaleKey::fingerprint, "Fingerprint enrollment failure", false)});
    EXPECT_EQ(model->fingerprintEnrollmentResultText.get(), LocaleKey::weReReadyPleasePlaceYourFinger);
    EXPECT_EQ(model->fpResult.get(), FingerprintEnrollmentResult::processing);
    EXPECT_FALSE(model->fingerprintEnrollmentStarted.get());
    ASSERT_FALSE(results.values.empty());
    EXPECT_NE(results.values.back().first, FingerprintEnrollmentResult::bad) << "no bad state for no finger";

    authenticate(NavPage::fingerprint, kPin);
    ASSERT_TRUE(control("samples good,exists"));
    enrol();
    EXPECT_EQ(model->curPage(), NavPage::fingerprintMain);
    EXPECT_EQ(screen->takeBoxes(), std::vector{box(LocaleKey::fingerprint, "The fingerprint already exists", false)});
}

// Cancel while the key waits for the finger ends the enrolment without a message, over USB by
// CTAPHID CANCEL and on a reader by the cancel flag alone; a second Cancel does nothing, and a
// Cancel pressed before the enrolment came to run keeps it from reaching the key.
TEST_P(FingerprintPages, CancelEndsTheEnrolmentQuietly)
{
    if (external())
        GTEST_SKIP() << "the simulated key with a sensor";
    QTemporaryDir folder;
    const std::string apduLog = folder.filePath(QStringLiteral("apdu.log")).toStdString();
    ASSERT_TRUE(openSensor(overUsb() ? std::vector<std::string>{} : std::vector<std::string>{"--apdu-log", apduLog}));
    ASSERT_TRUE(control("touch never"));
    const size_t logged = overUsb() ? 0 : readFile(apduLog).size();
    model->setCurPage(NavPage::fingerprintAdd);
    EXPECT_FALSE(model->enrollmentAborted.get());
    ASSERT_TRUE(eventually([&] { return control("waiting"); }, 10s)) << "the key waits for the finger";
    // On a reader the cancel is a flag that the polling reads, and a request clears it as it goes
    // out: the user's Cancel comes once the application polls (NFCCTAP_GETRESPONSE).
    if (!overUsb()) {
        ASSERT_TRUE(
            spinUntil([&] { return readFile(apduLog).substr(logged).find("80110000") != std::string::npos; }, 10s));
    }
    model->cancelFingerprintEnrollment();
    model->cancelFingerprintEnrollment();
    EXPECT_TRUE(model->enrollmentAborted.get());
    // The queue comes to rest within its deadline, far below the key's own time-out of 30 s.
    ASSERT_TRUE(cameToRest(*model)) << "ended by the cancel, not by the key's time-out";
    EXPECT_EQ(screen->takeBoxes(), std::vector<ShownBox>{});
    EXPECT_FALSE(model->fingerprintEnrollmentStarted.get());
    EXPECT_EQ(model->curPage(), NavPage::fingerprintAdd);

    // The queue is held while the page opens and Cancel is pressed.
    model->setCurPage(NavPage::fingerprintMain);
    settle();
    std::atomic<bool> release = false;
    model->queue->post([&] {
        while (!release)
            std::this_thread::sleep_for(5ms);
    });
    model->setCurPage(NavPage::fingerprintAdd);
    model->cancelFingerprintEnrollment();
    release = true;
    ASSERT_TRUE(cameToRest(*model));
    EXPECT_FALSE(control("waiting")) << "the key was asked";
    EXPECT_FALSE(model->fingerprintEnrollmentStarted.get());
    EXPECT_EQ(screen->takeBoxes(), std::vector<ShownBox>{});
}

// Cancel, then Add again while the cancelled enrolment still ends: the new one keeps its page
// and no failure is told. A key pulled while it waits for the finger is taken off the list and
// the page goes home, without a failure message.
TEST_P(FingerprintPages, EachEnrolmentEndsOnItsOwnAndAPulledKeyIsTakenOff)
{
    if (external() || !overUsb())
        GTEST_SKIP() << "the simulated key with a sensor over USB";
    ASSERT_TRUE(openSensor());
    Recorder<bool> started(
        *model, Property::fingerprintEnrollmentStarted, [&] { return model->fingerprintEnrollmentStarted.get(); });
    // The first sample comes after 600 ms; the next never, until the enrolment is cancelled.
    const auto firstSampleThenWait = [&](size_t changes) {
        ASSERT_TRUE(control("touch auto:600"));
        ASSERT_TRUE(spinUntil([&] { return started.values.size() >= changes; }, 20s));
        ASSERT_TRUE(control("touch never"));
    };
    model->setCurPage(NavPage::fingerprintAdd);
    firstSampleThenWait(1);
    model->cancelFingerprintEnrollment();
    model->setCurPage(NavPage::fingerprintMain);
    model->setCurPage(NavPage::fingerprintAdd);
    // The first ends, the second waits for the finger.
    ASSERT_TRUE(spinUntil([&] { return started.values.size() >= 2; }, 20s));
    firstSampleThenWait(3);
    EXPECT_EQ(started.seen(), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(screen->takeBoxes(), std::vector<ShownBox>{});
    EXPECT_EQ(model->curPage(), NavPage::fingerprintAdd);
    EXPECT_FALSE(model->enrollmentAborted.get());

    ASSERT_TRUE(control("unplug"));
    ASSERT_TRUE(spinUntil([&] { return model->deviceList.get().empty(); }, 20s));
    ASSERT_TRUE(spinUntil([&] { return !model->fingerprintEnrollmentStarted.get(); }, 20s));
    settle();
    EXPECT_EQ(model->curPage(), NavPage::home);
    EXPECT_EQ(screen->takeBoxes(), std::vector<ShownBox>{});
}

INSTANTIATE_TEST_SUITE_P(
    Transports, FingerprintPages, ::testing::Values(Transport::usb, Transport::card), transportCase);

} // namespace
