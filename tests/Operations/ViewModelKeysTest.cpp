// The view model on the real transports: the simulated key over loopback UDP and the simulated
// key as a card on the private pcscd, with the stand-in PKI client whose library never loads.
#include "Communication/CardUnderTest.h"
#include "Communication/Ctap2.h"
#include "Communication/PcscHelper.h"
#include "Communication/PcscMonitor.h"
#include "Operations/ThreadRules.h"
#include "SimulatedKeys.h"
#include "ViewModelFixture.h"

#include <cstdlib>
#include <random>

namespace {

using Op = ViewModelOperation;
using namespace std::chrono_literals;

// One CTAP exchange with the card through the view model's own NFC transport and CTAP2 client,
// as its operations make them: on the queue, under the reader lock.
IoReturn readCardInfo(MainViewModel& model)
{
    const auto lock = lockReaders();
    const auto entry = model.pcscMonitor->readers().find(keytest::readerName());
    if (entry == model.pcscMonitor->readers().end())
        return kIOReturnNoDevice;
    const std::shared_ptr<CardHandler> card = entry->second;
    auto signal = std::make_shared<DeadlineSemaphore>();
    card->connect([signal](bool) { signal->signal(); });
    if (!signal->wait(2000ms))
        return kIOReturnTimeout;
    model.pcscHelper->setActiveCard(card->activeCard());
    IoReturn result = model.pcscHelper->sendCmdSelect();
    if (result == kIOReturnSuccess) {
        model.ctap2->pcscHelper = model.pcscHelper.get();
        result = model.ctap2->getInfo().second;
        model.ctap2->pcscHelper = nullptr;
    }
    model.pcscHelper->setActiveCard(nullptr);
    card->disconnect();
    return result;
}

using ViewModelOnKeys = SimulatedKeysTest;

TEST_F(ViewModelOnKeys, LaunchReportsCardsAtOnceAndUsbKeysOnlyOnceMonitoringStarts)
{
    Card card("lumora-plus2");
    ASSERT_TRUE(waitForCard(true));
    UdpKey key("lumora");
    ASSERT_TRUE(key.ready());
    const auto model = makeModel();
    EXPECT_EQ(model->kyvPki->lastError(), KyvPkiError::libraryNotFound);

    ASSERT_TRUE(spinUntil([&] { return log.count(Op::onCardEvent) >= 1; }, 10s)) << "card at launch";
    EXPECT_GE(log.count(Op::onPkiReaderChange), 1u);
    // The PKI key's ATR matches on arrival, is remembered for its departure, and only once.
    std::vector<bool> matches;
    ASSERT_TRUE(runOnQueue(*model, [&] {
        matches.push_back(model->matchPkiAtr(keytest::readerName(), true));
        matches.push_back(model->matchPkiAtr(keytest::readerName(), false));
        matches.push_back(model->matchPkiAtr(keytest::readerName(), false));
        matches.push_back(model->matchPkiAtr("no such reader", true));
    }));
    EXPECT_EQ(matches, (std::vector<bool>{true, true, false, false}));
    // Without the token library the FIDO side still works.
    IoReturn info = kIOReturnError;
    ASSERT_TRUE(runOnQueue(*model, [&] { info = readCardInfo(*model); }));
    EXPECT_EQ(info, kIOReturnSuccess);

    EXPECT_EQ(log.count(Op::onHidDeviceEvent), 0u) << "a key plugged in before launch waits for the USB thread";
    EXPECT_FALSE(model->busy.get());
    model->queue->post([&] { model->startUsbMonitoring(); });
    ASSERT_TRUE(spinUntil([&] { return log.count(Op::onHidDeviceEvent) == 1; }, 10s));
    // The USB thread may report the key before the queue's hop that clears busy is served.
    EXPECT_TRUE(spinUntil([&] { return !model->busy.get(); }, 10s)) << "busy ends once monitoring runs";

    ASSERT_TRUE(key.control("unplug"));
    ASSERT_TRUE(spinUntil([&] { return log.count(Op::onHidDeviceEvent) == 2; }, 10s)) << "removal";
    model->shutdown();
}

// Keys and cards come and go while pages change on the main thread and operations run on the
// queue with their hops back; everything ends, and shutting down returns.
TEST_F(ViewModelOnKeys, ArrivalsPageChangesAndQueuedWorkInterleave)
{
    Card card("lumora-plus2");
    ASSERT_TRUE(waitForCard(true));
    UdpKey key("lumora");
    ASSERT_TRUE(key.ready());
    const auto model = makeModel();
    model->queue->post([&] { model->startUsbMonitoring(); });

    std::atomic<bool> stop = false;
    std::atomic<bool> pluggerDone = false;
    // pcscd notices a card only at its presence poll, which a quick replug can fall between:
    // the card stays out and in until the reader has reported each.
    std::thread plugger([&] {
        while (!stop) {
            key.control("replug");
            card.control("unplug");
            waitForCard(false);
            card.control("plug");
            waitForCard(true);
        }
        pluggerDone = true;
    });

    const NavPage pages[] = {NavPage::home, NavPage::keySlot, NavPage::keySlotMain, NavPage::fingerprint, NavPage::otp,
        NavPage::otpMain, NavPage::otpAdd, NavPage::application, NavPage::changeLumoraPin, NavPage::pkiInitialization,
        NavPage::authPkiSoPinInitToken, NavPage::about};
    std::mt19937 random(7);
    std::atomic<int> inFlight = 0;
    std::atomic<int> done = 0;
    // The storm lasts three seconds, and on a loaded machine longer: until the monitors have
    // reported the key and the card coming back while the page work runs (the key's first replug
    // may come before USB monitoring starts on the busy queue).
    const auto arrivalsSeen
        = [&] { return done >= 2 && log.count(Op::onHidDeviceEvent) >= 3u && log.count(Op::onCardEvent) >= 3u; };
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
    while (elapsed() < 3s || (!arrivalsSeen() && elapsed() < 60s)) {
        model->setCurPage(pages[random() % std::size(pages)]);
        if (inFlight < 2) {
            ++inFlight;
            model->queue->post([&] {
                model->setBusy(true);
                {
                    const auto lock = lockReaders();
                    model->matchPkiAtr(keytest::readerName(), true);
                }
                model->setCurPage(NavPage::home);
                model->postMessage(LocaleKey::empty, "done", true);
                model->updateTouchPrompt(done % 2 == 0);
                model->setBusy(false);
                ++done;
                --inFlight;
            });
        }
        // Far faster than anyone clicks, but every visit queues the page's key work: unpaced, the
        // loop queues more of it in three seconds than a loaded machine drains in a minute.
        spinFor(10ms);
    }
    stop = true;
    // The plugger's card probe takes the reader lock, which queued work may hold while it waits
    // for the main thread: the main thread keeps serving events until the plugger has finished.
    EXPECT_TRUE(spinUntil([&] { return pluggerDone.load(); }, 60s));
    plugger.join();
    EXPECT_TRUE(arrivalsSeen()) << done << " jobs done, " << log.count(Op::onHidDeviceEvent) << " USB and "
                                << log.count(Op::onCardEvent) << " card events";
    EXPECT_TRUE(spinUntil([&] { return inFlight == 0; }, 60s)) << "the queue works through what the storm left";
    model->shutdown();
    EXPECT_EQ(inFlight, 0);
    EXPECT_FALSE(model->busy.get());
}

} // namespace
