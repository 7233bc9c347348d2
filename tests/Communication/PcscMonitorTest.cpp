// Reader and card monitoring against a scripted PC/SC service: readers that come and go, the
// service stopping, late card sessions. Cards on the real pcscd are covered by NfcKeyTest.
#include "Communication/PcscMonitor.h"
#include "Communication/PcscHelper.h"
#include "Platform/FakePcsc.h"
#include "Platform/PcscLock.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// CardHandler::getAtr gives this back as upper-case hex without separators, so the tests compare
// it with "3B8F8001".
const std::vector<uint8_t> kAtr{0x3B, 0x8F, 0x80, 0x01};

// Callbacks arrive on the thread that constructs the monitor and later on the watcher, while the
// test thread reads the results, so the mutex guards both fields. The getters return copies, which
// lets an assertion work on a snapshot taken under the lock. The actions capture this, so a
// Recorder has to outlive the monitor it is handed to.
struct Recorder {
    std::mutex mutex;
    std::vector<std::pair<bool, std::string>> cards;
    int readerActions = 0;

    PcscMonitor::CardAction cardAction()
    {
        return [this](bool present, const std::string& reader) {
            std::lock_guard lock(mutex);
            cards.emplace_back(present, reader);
        };
    }
    PcscMonitor::ReaderAction readerAction()
    {
        return [this] {
            std::lock_guard lock(mutex);
            ++readerActions;
        };
    }
    size_t cardCount()
    {
        std::lock_guard lock(mutex);
        return cards.size();
    }
    int readerCount()
    {
        std::lock_guard lock(mutex);
        return readerActions;
    }
    std::vector<std::pair<bool, std::string>> cardEvents()
    {
        std::lock_guard lock(mutex);
        return cards;
    }
};

class PcscMonitorTest : public ::testing::Test {
protected:
    // Looks the reader up under pcscLock, because the watcher changes the map. The returned
    // shared_ptr keeps the handler usable after the monitor has dropped the reader; an unknown
    // name gives null.
    std::shared_ptr<CardHandler> handler(const std::string& name)
    {
        std::lock_guard lock(pcscLock());
        const auto entry = monitor->readers().find(name);
        return entry == monitor->readers().end() ? nullptr : entry->second;
    }
    std::vector<std::string> readerNames()
    {
        std::lock_guard lock(pcscLock());
        std::vector<std::string> names;
        for (const auto& [name, h] : monitor->readers())
            names.push_back(name);
        return names;
    }
    // Kept apart from the fixture's set-up so that a test can first put readers and cards into the
    // fake and have the constructor's own pass find them.
    void start() { monitor = std::make_unique<PcscMonitor>(recorder.cardAction(), recorder.readerAction(), fake); }
    // Waits until the watcher has taken in every change made so far.
    bool watcherCaughtUp()
    {
        // Needed before asserting that something did not happen: without it an unchanged count
        // could just mean that the watcher had not looked yet. False means the wait ran out, so
        // callers assert on it.
        return eventually([&] { return fake->waiterUpToDate(); });
    }

    std::shared_ptr<FakePcsc> fake = std::make_shared<FakePcsc>();
    Recorder recorder;
    // Declared last so that it is destroyed first, while the recorder its callbacks write to still
    // exists.
    std::unique_ptr<PcscMonitor> monitor;
};

TEST_F(PcscMonitorTest, CardPresentAtStartIsReportedOnceByTheFirstPass)
{
    fake->addReader("R1");
    fake->insertCard("R1", kAtr);
    start();
    // Before the constructor returned: the first pass runs on the constructing thread.
    EXPECT_EQ(recorder.cardEvents(), (std::vector<std::pair<bool, std::string>>{{true, "R1"}}));
    EXPECT_EQ(recorder.readerCount(), 1);
    ASSERT_NE(handler("R1"), nullptr);
    EXPECT_EQ(handler("R1")->getAtr(), "3B8F8001");
    // The watcher's own look at the same state must not report the card or the reader a second
    // time, so both counts are checked again afterwards.
    ASSERT_TRUE(watcherCaughtUp());
    EXPECT_EQ(recorder.cardCount(), 1u);
    EXPECT_EQ(recorder.readerCount(), 1);
}

TEST_F(PcscMonitorTest, ReaderCallbackOncePerChangingPassOnlyAndEmptyNamesIgnored)
{
    start();
    EXPECT_EQ(recorder.readerCount(), 0);
    fake->addReader("R1");
    ASSERT_TRUE(eventually([&] { return recorder.readerCount() == 1; }));
    EXPECT_EQ(readerNames(), std::vector<std::string>{"R1"});

    // A list change that only adds an empty name, and card traffic, change no reader.
    fake->addReader("");
    fake->insertCard("R1", kAtr);
    ASSERT_TRUE(eventually([&] { return recorder.cardCount() == 1; }));
    ASSERT_TRUE(watcherCaughtUp());
    EXPECT_EQ(recorder.readerCount(), 1);
    EXPECT_EQ(readerNames(), std::vector<std::string>{"R1"});

    fake->addReader("R2");
    // Each reader change is waited for before the next is made. Adding R2 and removing R1 in one
    // pass could give a single callback, and the count would then stop at 2 instead of 3.
    ASSERT_TRUE(eventually([&] { return recorder.readerCount() == 2; }));
    fake->removeReader("R1");
    ASSERT_TRUE(eventually([&] { return recorder.readerCount() == 3; }));
    EXPECT_EQ(readerNames(), std::vector<std::string>{"R2"});
    ASSERT_TRUE(watcherCaughtUp());
    EXPECT_EQ(recorder.readerCount(), 3);
    // The reader left with its card: absent, possibly twice (slot gone, handler discarded).
    const auto events = recorder.cardEvents();
    // Event 0 is the insertion, so at least one absence must follow it; the loop starts at 1 and
    // accepts one or more.
    ASSERT_GE(events.size(), 2u);
    for (size_t i = 1; i < events.size(); ++i)
        EXPECT_EQ(events[i], std::make_pair(false, std::string("R1")));
}

TEST_F(PcscMonitorTest, ReaderWithoutCardThatGoesMissingIsReportedAbsent)
{
    fake->addReader("R1");
    start();
    EXPECT_EQ(recorder.cardCount(), 0u);
    // Fetched before the removal, since a lookup by name finds nothing once the reader is dropped.
    // The kept pointer allows the final check on present().
    const auto r1 = handler("R1");
    fake->removeReader("R1");
    ASSERT_TRUE(eventually([&] { return recorder.cardCount() >= 1; }));
    EXPECT_EQ(recorder.cardEvents()[0], std::make_pair(false, std::string("R1")));
    EXPECT_FALSE(r1->present());
}

TEST_F(PcscMonitorTest, HandlerWithoutSlotNeverReportsOrConnects)
{
    std::atomic<int> completions{0};
    // Built directly rather than by the monitor, with no slot. The name passed in is then not
    // reported either: name() is empty although "R1" was given.
    auto handler = std::make_shared<CardHandler>(fake, "R1", std::nullopt, recorder.cardAction());
    EXPECT_EQ(handler->name(), "");
    // A valid card with an ATR is what would otherwise be reported as present; here it must leave
    // present(), getAtr() and the recorder untouched.
    handler->slotStateChanged(SlotStatus{SlotState::validCard, kAtr});
    handler->connect([&](bool) { ++completions; });
    EXPECT_FALSE(handler->present());
    EXPECT_FALSE(handler->getAtr());
    // A session is begun, if at all, before connect returns.
    EXPECT_EQ(handler->activeCard(), nullptr) << "a session was begun";
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(recorder.cardCount(), 0u);
    EXPECT_EQ(fake->connects(), 0);
}

TEST_F(PcscMonitorTest, MuteCardChangesNothing)
{
    fake->addReader("R1");
    start();
    // Mute before it goes in, so that no pass can see a card that answers.
    fake->setMute("R1", true);
    fake->insertCard("R1", kAtr);
    ASSERT_TRUE(watcherCaughtUp());
    EXPECT_EQ(recorder.cardCount(), 0u) << "a mute card was reported";
    ASSERT_NE(handler("R1"), nullptr);
    EXPECT_FALSE(handler("R1")->present());

    // Once it answers, it is reported like any other card.
    fake->setMute("R1", false);
    // No card is moved here: the change from mute to answering must by itself lead to a report.
    ASSERT_TRUE(eventually([&] { return recorder.cardCount() == 1; }));
    EXPECT_EQ(recorder.cardEvents()[0], std::make_pair(true, std::string("R1")));
}

TEST_F(PcscMonitorTest, RemovalDuringSessionEndsSessionThenReportsAbsentThenClearsPresent)
{
    fake->addReader("R1");
    fake->insertCard("R1", kAtr);
    std::shared_ptr<CardHandler> r1;
    std::atomic<bool> orderSeen{false};
    // Looks at the handler at the moment absence is reported.
    monitor = std::make_unique<PcscMonitor>(
        [&](bool present, const std::string&) {
            // r1 is filled in only after the constructor returns, so it is still null during the
            // first pass. It is set before the card is removed, which is when the absence arrives.
            if (!present && r1)
                orderSeen = !r1->connected() && r1->activeCard() == nullptr && r1->present();
        },
        recorder.readerAction(), fake);
    r1 = handler("R1");
    ASSERT_NE(r1, nullptr);

    std::atomic<int> completions{0};
    std::atomic<bool> connected{false};
    r1->connect([&](bool ok) {
        connected = ok;
        ++completions;
    });
    ASSERT_TRUE(eventually([&] { return completions == 1; }));
    ASSERT_TRUE(connected);
    ASSERT_NE(r1->activeCard(), nullptr);
    EXPECT_EQ(fake->openConnections(), 1);

    // A connect while the session is open begins none and is never completed.
    const auto began = r1->activeCard();
    // Shares the counter with the first connect, so a completion of this one, at once or when the
    // session ends, would raise it to 2 and fail the later check.
    r1->connect([&](bool) { ++completions; });
    EXPECT_EQ(r1->activeCard(), began) << "a second session was begun";

    fake->removeCard("R1");
    // Clearing present is the last of the three steps, so once it is seen the callback has already
    // stored orderSeen. Waiting for the session to end instead could read the flag too early.
    ASSERT_TRUE(eventually([&] { return !r1->present(); }));
    EXPECT_TRUE(orderSeen) << "session ended, then absent reported, then present cleared";
    EXPECT_TRUE(eventually([&] { return fake->openConnections() == 0; }));
    EXPECT_EQ(completions, 1);
    monitor.reset(); // before the callback's captures go
}

TEST_F(PcscMonitorTest, SessionThatBeginsTooLateIsClosed)
{
    fake->addReader("R1");
    fake->insertCard("R1", kAtr);
    start();
    // The connect takes 300ms longer than a session may take to begin, so it succeeds only after
    // the limit has passed.
    fake->connectDelay = CardHandler::kSessionLimit + 300ms;
    const auto r1 = handler("R1");
    std::atomic<int> completions{0};
    // Starts as true so that the false expected below can only have come from the completion.
    std::atomic<bool> connected{true};
    r1->connect([&](bool ok) {
        connected = ok;
        ++completions;
    });
    // The completion may take as long as the session limit or the delayed connect, hence the
    // explicit, longer wait.
    ASSERT_TRUE(eventually([&] { return completions == 1; }, 5000ms));
    EXPECT_FALSE(connected);
    EXPECT_FALSE(r1->connected());
    EXPECT_TRUE(eventually([&] { return fake->openConnections() == 0; }));
    // One connect in total: running out of time does not lead to another attempt.
    EXPECT_EQ(fake->connects(), 1);

    // The reader is usable again.
    fake->connectDelay = 0ms;
    r1->connect([&](bool ok) {
        connected = ok;
        ++completions;
    });
    ASSERT_TRUE(eventually([&] { return completions == 2; }));
    EXPECT_TRUE(connected);
    r1->disconnect();
    EXPECT_TRUE(eventually([&] { return fake->openConnections() == 0; }));
}

TEST_F(PcscMonitorTest, ServiceLossDropsEveryReaderAndItsReturnBringsThemBack)
{
    fake->addReader("R1");
    fake->insertCard("R1", kAtr);
    start();
    ASSERT_EQ(recorder.cardCount(), 1u);
    fake->setService(false);
    ASSERT_TRUE(eventually([&] { return readerNames().empty(); }));
    // The first pass counted 1 and losing the service counts 1 more; the return below makes it 3.
    EXPECT_EQ(recorder.readerCount(), 2);
    EXPECT_EQ(recorder.cardEvents()[1], std::make_pair(false, std::string("R1")));
    fake->setService(true);
    ASSERT_TRUE(eventually([&] { return readerNames() == std::vector<std::string>{"R1"}; }, 5000ms));
    EXPECT_EQ(recorder.readerCount(), 3);
    // Takes the last event rather than a fixed index, because the absence may have been reported
    // twice before the card came back.
    EXPECT_EQ(recorder.cardEvents().back(), std::make_pair(true, std::string("R1")));
}

TEST_F(PcscMonitorTest, CardSwappedBetweenWaitsIsReportedAbsentThenPresent)
{
    fake->addReader("R1");
    fake->insertCard("R1", kAtr);
    start();
    // There is no wait between removal and insertion, so the watcher may never see the slot empty.
    // The absence must be reported all the same, giving three events: present, absent, present.
    fake->removeCard("R1");
    fake->insertCard("R1", {0x3B, 0x00});
    ASSERT_TRUE(eventually([&] { return recorder.cardCount() == 3; }));
    EXPECT_EQ(recorder.cardEvents()[1], std::make_pair(false, std::string("R1")));
    EXPECT_EQ(recorder.cardEvents()[2], std::make_pair(true, std::string("R1")));
    // The second card's ATR shows that the handler now holds the new card and not the first one's
    // data.
    EXPECT_TRUE(eventually([&] { return handler("R1")->getAtr() == "3B00"; }));
}

TEST_F(PcscMonitorTest, LateAnswerIsDroppedAndNeverCompletesALaterExchange)
{
    fake->addReader("R1");
    // The card echoes the command followed by 90 00, so each answer shows which command it belongs
    // to.
    fake->insertCard("R1", kAtr, [](const std::vector<uint8_t>& apdu) {
        std::vector<uint8_t> echo = apdu;
        echo.insert(echo.end(), {0x90, 0x00});
        return echo;
    });
    start();
    const auto r1 = handler("R1");
    std::atomic<bool> done{false};
    r1->connect([&](bool) { done = true; });
    ASSERT_TRUE(eventually([&] { return done.load(); }));

    PcscHelper helper(nullptr);
    helper.setActiveCard(r1->activeCard());
    helper.setTransmitLimit(100ms);
    fake->transmitDelay = 300ms;
    // The helper gives up after 100ms, but the card still answers at about 300ms with 01 90 00.
    // That answer is left over while the next exchange begins.
    EXPECT_EQ(helper.transmit({0x01}).second, kIOReturnTimeout);
    // The full limit is restored because the next exchange may first have to wait for the
    // remaining 200ms or so of the abandoned one.
    helper.setTransmitLimit(PcscHelper::kTransmitLimit);
    fake->transmitDelay = 0ms;
    const auto [answer, result] = helper.transmit({0x02});
    EXPECT_EQ(result, kIOReturnSuccess);
    // 01 90 00 here would mean that the late answer had completed the second exchange.
    EXPECT_EQ(answer, (Bytes{0x02, 0x90, 0x00}));

    // Without an active card, transmit must fail at once with its own code, not with a timeout.
    helper.setActiveCard(nullptr);
    EXPECT_EQ(helper.transmit({0x03}).second, kIOReturnNoDevice);
    r1->disconnect();
}

} // namespace
