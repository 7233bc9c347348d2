// The PKI token list follows card and reader events through one debounced enumeration on the
// work queue, and the token library is reloaded on reader changes and on the switch to PKI.
#include "Platform/FakePcsc.h"
#include "ViewModelFixture.h"
#include "support/ManualClock.h"

#include <gmock/gmock.h>

#include <functional>
#include <thread>

namespace {

using Op = ViewModelOperation;

// Counts the library's reloads and slot-list reads and notes the threads that made them.
class CountingPkiClient final : public NoTokenPkiClient {
public:
    bool loaded() const override { return true; }
    KyvPkiError lastError() const override { return KyvPkiError::none; }
    void setPcscMonitor(PcscMonitor*) override { }
    std::optional<CK_TOKEN_INFO> getTokenInfo(CK_SLOT_ID) override { return std::nullopt; }
    void reloadLibrary() override
    {
        note();
        ++reloads;
    }
    std::vector<PSlot> refreshSlots() override
    {
        note();
        ++enumerations;
        return {{1, QStringLiteral("0123456789ABCDEF")}};
    }
    bool calledOnMainThread() const { return onMain; }

    std::atomic<int> reloads = 0;
    std::atomic<int> enumerations = 0;

private:
    void note()
    {
        if (std::this_thread::get_id() == mainThread)
            onMain = true;
    }
    const std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<bool> onMain = false;
};

class PkiEnumeration : public ::testing::Test {
protected:
    void TearDown() override { model->shutdown(); }

    std::unique_ptr<MainViewModel> makeModel()
    {
        MainViewModel::Collaborators collaborators = testCollaborators(hid, pcsc);
        collaborators.makePkiClient = [this] { return client; };
        collaborators.operationObserver = [this](ViewModelOperation operation) { log.record(operation); };
        return std::make_unique<MainViewModel>(std::move(collaborators));
    }

    // Moves the enumeration's debounce on when a test says so; made before the view model uses it.
    ManualClock clock;
    PrivatePreferences preferences;
    HidHelper hid;
    OperationLog log;
    std::shared_ptr<CountingPkiClient> client = std::make_shared<CountingPkiClient>();
    std::shared_ptr<FakePcsc> pcsc = std::make_shared<FakePcsc>();
    std::unique_ptr<MainViewModel> model = makeModel();
};

TEST_F(PkiEnumeration, ReaderChangesWithinTheDelayGiveOneEnumerationOnTheQueue)
{
    ASSERT_TRUE(runOnQueue(*model, [&] {
        for (int i = 0; i < 3; ++i)
            model->onPkiReaderChange();
    }));
    EXPECT_EQ(client->reloads, 3);
    clock.advance(std::chrono::milliseconds(499));
    ASSERT_TRUE(runOnQueue(*model, [] {}));
    EXPECT_EQ(client->enumerations, 0) << "half a second after the last change";
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(runOnQueue(*model, [] {}));
    EXPECT_EQ(client->enumerations, 1);
    EXPECT_EQ(log.count(Op::enumeratePkiTokens), 1u);
    EXPECT_FALSE(client->calledOnMainThread());
    EXPECT_TRUE(model->pkiList.get().empty()); // the one slot holds no readable token
}

// Events that arrive together each have their ATR checked; a card that is no PKI token's leaves
// the pending enumeration alone.
TEST_F(PkiEnumeration, ANonPkiCardEventLeavesThePendingEnumerationAlone)
{
    ASSERT_TRUE(runOnQueue(*model, [&] {
        model->onPkiReaderChange();
        model->onCardEvent("no such reader", true);
    }));
    clock.advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(runOnQueue(*model, [] {}));
    EXPECT_EQ(client->enumerations, 1);
    EXPECT_EQ(client->reloads, 1);
}

// A card arriving or leaving leads to an enumeration only when its ATR is a PKI token's; on
// removal the ATR remembered for the reader decides.
TEST_F(PkiEnumeration, OnlyACardWithAPkiAtrLeadsToAnEnumeration)
{
    pcsc->addReader("R1");
    // The change reaches the view model when the monitor sees it; the debounce runs on the clock.
    ASSERT_TRUE(spinUntil(
        [&] {
            clock.advance(std::chrono::milliseconds(100));
            return client->enumerations == 1;
        },
        std::chrono::seconds(10)))
        << "the reader change's enumeration";
    // The enumerations a card change led to, once its event and any enumeration it scheduled ran.
    const auto enumerationsAfter = [&](const std::function<void()>& change) {
        const int before = client->enumerations;
        const size_t events = log.count(Op::onCardEvent);
        change();
        EXPECT_TRUE(spinUntil([&] { return log.count(Op::onCardEvent) > events; }, std::chrono::seconds(5)));
        EXPECT_TRUE(runOnQueue(*model, [] {}));
        clock.advance(std::chrono::milliseconds(0)); // the debounced post, due at once
        EXPECT_TRUE(runOnQueue(*model, [] {}));
        return client->enumerations - before;
    };
    const struct {
        const char* card;
        const char* atr;
        int enumerations;
    } cards[] = {
        {"PKI token (its masked bytes differ)", "3B8C80014B5956205651440102504B495A", 1},
        {"FIDO-only card", "3B8180018080", 0},
    };
    for (const auto& card : cards) {
        SCOPED_TRACE(card.card);
        EXPECT_EQ(enumerationsAfter([&] { pcsc->insertCard("R1", hexToBytes(card.atr)); }), card.enumerations);
        EXPECT_EQ(enumerationsAfter([&] { pcsc->removeCard("R1"); }), card.enumerations);
    }
}

TEST_F(PkiEnumeration, SwitchingToPkiReloadsTheLibraryOnTheQueue)
{
    model->setIsFidoSelected(false);
    ASSERT_TRUE(spinUntil([&] { return client->reloads == 1; }, std::chrono::seconds(5)));
    model->setIsFidoSelected(true);
    ASSERT_TRUE(runOnQueue(*model, [] {}));
    EXPECT_EQ(client->reloads, 1);
    EXPECT_EQ(log.count(Op::reloadPkiLibrary), 1u);
    EXPECT_FALSE(client->calledOnMainThread());
}

} // namespace
