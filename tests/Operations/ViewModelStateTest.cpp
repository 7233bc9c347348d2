// The view model's state: what construction leaves, the setters that do more than store, the
// busy flag, the message box and the touch prompt, and shutting down with work in flight.
#include "Core/Localizer.h"
#include "Platform/FakePcsc.h"
#include "ViewModelFixture.h"

#include <QTimer>

#include <gmock/gmock.h>

namespace {

using Op = ViewModelOperation;

// Gives each test a freshly built view model on a fake PC/SC service, a log of the operations it
// reaches and a list of the properties it announces. The order of the members matters: the
// preferences are redirected before the model reads them, and the transport and the log are
// declared before the model, so they outlive it. The announcement list goes before the model does,
// which is why the model is shut down while the fixture is still whole.
class ViewModelState : public ::testing::Test {
protected:
    // Before the members the announcements reach go.
    void TearDown() override { model->shutdown(); }

    // Gives a null reference when the main list has no entry for the page, which as a selection
    // means nothing selected.
    NavItemRef mainEntry(NavPage page) const
    {
        for (const auto& item : model->navLists.mainNavItems) {
            if (item->page() == page)
                return item;
        }
        return nullptr;
    }

    // Counts the announcements of one property.
    size_t announcements(Property property)
    {
        // Counts from the end of construction, since listening starts only once the model exists.
        // A test that has already caused announcements compares with an earlier count.
        return static_cast<size_t>(std::count(m_announced.begin(), m_announced.end(), property));
    }

    // Has to stay the first member: its constructor points QSettings at a temporary folder and
    // clears it, and the model reads its settings while it is being built.
    PrivatePreferences preferences;
    HidHelper hid;
    OperationLog log;
    // Keeps a pointer to the transport and a reference to the log, so both must be declared above
    // it.
    std::unique_ptr<MainViewModel> model = makeViewModel(hid, std::make_shared<FakePcsc>(), log);

private:
    std::vector<Property> m_announced;
    // Initialised last, because it needs both the model to listen to and the list to write into.
    QMetaObject::Connection m_listening = QObject::connect(
        model.get(), &MainViewModel::changed, [this](Property property) { m_announced.push_back(property); });
};

TEST_F(ViewModelState, ConstructionShowsHomeOnceWithNothingSelected)
{
    EXPECT_TRUE(model->deviceList.get().empty());
    EXPECT_FALSE(model->selectedDeviceItem());
    EXPECT_EQ(model->curPage(), NavPage::home);
    EXPECT_TRUE(model->isFidoSelected());
    EXPECT_FALSE(model->busy.get());
    EXPECT_EQ(model->selectedMainNavItem(), mainEntry(NavPage::home));
    EXPECT_EQ(model->navigationTitle.get(), LocaleKey::home);
    EXPECT_EQ(model->targetPage, NavPage::home);
    EXPECT_FALSE(model->lastPage);
    // The observer is handed over with the collaborators, so the log also holds what construction
    // reached. A second refresh here would mean that the home page was entered twice.
    EXPECT_EQ(log.count(Op::refreshDeviceItems), 1u);
    // The PKI client used in these tests has no token library to load, and the model has to come
    // up all the same.
    EXPECT_EQ(model->kyvPki->lastError(), KyvPkiError::libraryNotFound);

    const MessageBoxInfo& box = model->messageBoxInfo();
    EXPECT_EQ(box.title, LocaleKey::empty);
    EXPECT_TRUE(box.message.isEmpty());
    EXPECT_EQ(box.ok, LocaleKey::ok);
    EXPECT_FALSE(box.cancel);
    EXPECT_FALSE(box.result);
    EXPECT_FALSE(box.callback);
    EXPECT_FALSE(model->showMessageBox.get());
    EXPECT_EQ(model->touchPromptText.get(), LocaleKey::touchYourLumora);

    // No key and no token selected.
    model->currentLocale.set(QLocale(QLocale::English));
    // The texts below are compared word for word, which works only because the locale was set to
    // English and not left to the machine.
    EXPECT_EQ(model->fidoPinLengthText(), "4 to 63 characters");
    EXPECT_TRUE(model->supportedFeatures().isEmpty());
    EXPECT_EQ(model->pkiPinLengthText(), "4 to 20 bytes of UTF-8");
    EXPECT_EQ(model->otpSlotCountText(), "0/20");
    EXPECT_EQ(model->pkiDefaultSoPin(), SecretBytes::fromText(VARNEL_FACTORY_PIN_DEFAULT));
    EXPECT_EQ(model->pkiDefaultTokenName(), "Lumora-PKI");
}

// Home is already the current page, so both writes repeat the value held, and each still refreshes
// the device list. Clearing the log first takes out the refresh that construction made.
TEST_F(ViewModelState, CurPageRunsTheChainOnEveryWrite)
{
    log.clear();
    model->setCurPage(NavPage::home);
    model->setCurPage(NavPage::home);
    EXPECT_EQ(log.count(Op::refreshDeviceItems), 2u);
}

// Unlike the page setter, selecting the entry already selected reaches no operation.
TEST_F(ViewModelState, MainSelectionRunsTheChainOnlyForAnotherPage)
{
    log.clear();
    model->setSelectedMainNavItem(mainEntry(NavPage::home));
    EXPECT_TRUE(log.all().empty());
    EXPECT_EQ(model->selectedMainNavItem(), mainEntry(NavPage::home));

    // Clearing the selection leaves the current page as it is, so nothing has to be loaded.
    model->setSelectedMainNavItem(nullptr);
    EXPECT_FALSE(model->selectedMainNavItem());
    EXPECT_EQ(model->curPage(), NavPage::home);
    EXPECT_TRUE(log.all().empty());

    model->setSelectedMainNavItem(mainEntry(NavPage::application));
    EXPECT_EQ(model->curPage(), NavPage::application);
    EXPECT_EQ(log.count(Op::updateAppNavItems), 1u);
}

TEST_F(ViewModelState, AdminKeyIsCompleteAtExactly32Characters)
{
    // The length must be exactly 32, not at least 32: a 33rd character makes the input incomplete
    // again.
    for (const auto& [length, done] : {std::pair{31, false}, {32, true}, {33, false}, {0, false}}) {
        model->setAuthOtpAdminKey(SecretBytes::fromText(std::string(static_cast<size_t>(length), 'F')));
        EXPECT_EQ(model->otpAdminKeyInputDone, done) << length << " characters";
    }
    // 32 characters of two bytes each, and 16 of them.
    std::string wide;
    for (int i = 0; i < 32; ++i)
        wide += "\u00e9";
    // The 32 accented letters take 64 bytes and count as complete. Their first 32 bytes are only
    // 16 letters and do not, so the length is counted in characters and not in bytes.
    model->setAuthOtpAdminKey(SecretBytes::fromText(wide));
    EXPECT_TRUE(model->otpAdminKeyInputDone);
    model->setAuthOtpAdminKey(SecretBytes::fromText(wide.substr(0, 32)));
    EXPECT_FALSE(model->otpAdminKeyInputDone);
}

TEST_F(ViewModelState, CounterReaching30RefreshesTheCodesOncePerRound)
{
    log.clear();
    // Three of the four writes are 30 but only two refresh the codes: the 30 that directly repeats
    // the first adds nothing, and the one after 29 starts a new round.
    for (uint64_t seconds : {30, 30, 29, 30}) {
        model->setOtpCounter(seconds);
        EXPECT_EQ(model->otpCounter(), seconds);
        ASSERT_TRUE(runOnQueue(*model, [] {})); // each round runs before the next half minute
    }
    EXPECT_EQ(log.count(Op::refreshOtpPasswords), 2u);
    // Every write is announced, also of the value already held.
    EXPECT_EQ(announcements(Property::otpCounter), 4u);
}

TEST_F(ViewModelState, SelectAllTouchesTheRowsOnlyOnItsListPageWhileGuarded)
{
    const auto rows = [] {
        return std::vector<FpItemRef>{std::make_shared<FpItem>(Bytes{1}, "a"), std::make_shared<FpItem>(Bytes{2}, "b")};
    };
    // The begin and end iterators come from two separate calls, so fpList has to return the same
    // list by reference both times.
    const auto checked = [&] {
        return static_cast<int>(std::count_if(
            model->fpList().begin(), model->fpList().end(), [](const FpItemRef& item) { return item->isChecked; }));
    };
    model->setFpList(rows());
    model->setSelectAllFpItems(true);
    EXPECT_EQ(checked(), 0) << "not on the fingerprint list";

    model->setCurPage(NavPage::fingerprint);
    model->setCurPage(NavPage::fingerprintMain);
    // Fresh, unchecked rows after the page change, so that the next count starts from 0.
    model->setFpList(rows());
    // With this flag off the select-all value is still stored, but the rows keep their own check
    // marks.
    model->updateFpChecked = false;
    model->setSelectAllFpItems(true);
    EXPECT_EQ(checked(), 0) << "guard cleared";
    EXPECT_TRUE(model->selectAllFpItems());

    model->updateFpChecked = true;
    // Select-all already holds true from the guarded write, and still both rows become checked:
    // the setter passes the value on to the rows even when it does not change.
    model->setSelectAllFpItems(true);
    EXPECT_EQ(checked(), 2);
    model->setSelectAllFpItems(false);
    EXPECT_EQ(checked(), 0);
}

TEST_F(ViewModelState, CredentialRowsAreWrittenThroughTheListOneByOne)
{
    model->setCurPage(NavPage::keySlot);
    model->setCurPage(NavPage::keySlotMain);
    model->rpList.set(std::vector<RpItem>(3));
    // Setting the list announces the property as well, so only the difference from here on counts.
    const size_t before = announcements(Property::rpList);
    model->setSelectAllRpItems(true);
    // Three rows give three announcements, one for each row written back. Writing the whole list
    // once would give a single one.
    EXPECT_EQ(announcements(Property::rpList) - before, 3u);
    EXPECT_FALSE(model->isNoRpItemChecked());
    model->setSelectAllRpItems(false);
    EXPECT_TRUE(model->isNoRpItemChecked());
}

TEST_F(ViewModelState, SlotCountIsHiddenWhileTheListLoads)
{
    model->setOtpList({std::make_shared<OtpItem>(std::make_shared<OtpSetting>(), 1),
        std::make_shared<OtpItem>(std::make_shared<OtpSetting>(), 2),
        std::make_shared<OtpItem>(std::make_shared<OtpSetting>(), 3)});
    EXPECT_EQ(model->otpSlotCountText(), "3/20");
    // While loading, the text is empty and not "0/20", although the three rows are still held.
    model->loadingOtpList.set(true);
    EXPECT_TRUE(model->otpSlotCountText().isEmpty());
}

TEST_F(ViewModelState, DefaultPinsFollowTheirFlags)
{
    // The written PIN is kept but not handed out while the flag for the default is on. Turning the
    // flag off brings it to light without a second write.
    model->setPkiDefaultSoPin(SecretBytes::fromText("55667788"));
    EXPECT_EQ(model->pkiDefaultSoPin(), SecretBytes::fromText(VARNEL_FACTORY_PIN_DEFAULT));
    model->pkiUseDefaultSoPin.set(false);
    EXPECT_EQ(model->pkiDefaultSoPin(), SecretBytes::fromText("55667788"));
    // The preferences start empty and no name was given, so without the default there is no valid
    // name left.
    model->pkiUseDefaultTokenName.set(false);
    EXPECT_FALSE(model->isPkiDefaultTokenNameValid());
}

TEST_F(ViewModelState, UserModeIsSavedAndLeadsHome)
{
    // Starts away from home, so that the return to home can be seen.
    model->setCurPage(NavPage::about);
    log.clear();
    model->setIsUserMode(true);
    EXPECT_EQ(QSettings().value("IsUserMode").toString(), "true");
    EXPECT_EQ(model->curPage(), NavPage::home);
    // The matcher demands exactly these two operations in this order: the visibility of the PKI
    // entries is settled before entering home refreshes the devices.
    EXPECT_THAT(log.all(), testing::ElementsAre(Op::updatePkiNavVisibility, Op::refreshDeviceItems));
}

// Does without the fixture, whose model would already have read its settings before a test could
// store some.
TEST(ViewModelSettings, StoredSettingsAndFactoryPinAreRead)
{
    // Comes before the first write: it redirects QSettings to the test's folder and clears what is
    // there.
    PrivatePreferences preferences;
    QSettings().setValue("factoryPin", "11223344");
    QSettings().setValue("IsUserMode", "true");
    QSettings().setValue("MaxRetryCount", "5");
    QSettings().setValue("UseDefaultTokenName", "false");
    QSettings().setValue("DefaultTokenName", "Team");
    // The transport and the log are declared ahead of the model, so they are destroyed after it.
    HidHelper hid;
    OperationLog log;
    const auto model = makeViewModel(hid, std::make_shared<FakePcsc>(), log);
    EXPECT_TRUE(model->isUserMode());
    EXPECT_EQ(model->pkiMaxRetryCount.get(), 5u);
    EXPECT_EQ(model->pkiDefaultTokenName(), "Team");
    EXPECT_EQ(model->pkiDefaultUserPin(), SecretBytes::fromText("11223344"));
    EXPECT_FALSE(QSettings().contains("DefaultSoPin")) << "PINs never go to the preferences";
}

// Without button texts the box gets an OK button and no cancel button. The last argument, true
// unless given, decides whether the result icon is shown.
TEST_F(ViewModelState, MessageBoxDefaultsAndIcon)
{
    model->showMessage(LocaleKey::empty, "Done", true);
    EXPECT_TRUE(model->showMessageBox.get());
    EXPECT_TRUE(model->showResultIcon.get());
    EXPECT_EQ(model->messageBoxInfo().ok, LocaleKey::ok);
    EXPECT_FALSE(model->messageBoxInfo().cancel);

    model->showMessage(LocaleKey::empty, "Done", true, std::nullopt, std::nullopt, nullptr, false);
    EXPECT_TRUE(model->showMessageBox.get());
    EXPECT_FALSE(model->showResultIcon.get());
}

TEST_F(ViewModelState, MessageBoxClosingDecidesTheResult)
{
    struct Row {
        bool hasCancel;
        bool callerResult;
        bool confirmed;
        bool expected;
    };
    // Closing without confirming gives false in every row. Confirming gives true when there is a
    // cancel button, since the user then had a choice, and otherwise hands back the caller's own
    // result: a plain notice with false stays false.
    const Row rows[] = {
        {true, false, true, true},
        {true, true, false, false},
        {false, false, true, false},
        {false, true, true, true},
        {false, true, false, false},
    };
    for (const Row& row : rows) {
        std::vector<bool> received;
        const auto cancel = row.hasCancel ? std::optional(LocaleKey::cancel) : std::nullopt;
        model->showMessage(LocaleKey::empty, "Sure?", row.callerResult, std::nullopt, cancel,
            [&](bool result) { received.push_back(result); });
        model->closeMessageBox(row.confirmed);
        EXPECT_FALSE(model->showMessageBox.get());
        // Exactly one value is expected, so the callback runs once for each box and has already
        // run when closeMessageBox returns.
        EXPECT_THAT(received, testing::ElementsAre(row.expected))
            << "cancel button " << row.hasCancel << ", caller " << row.callerResult << ", confirmed " << row.confirmed;
    }
}

TEST_F(ViewModelState, PostedMessagesAreShownInOrder)
{
    std::vector<QString> shown;
    // The context of the connection, declared after the list it fills. It is destroyed first and
    // ends the connection, so announcements made later, during shutdown, cannot reach a list that
    // is gone.
    QObject listening;
    QObject::connect(model.get(), &MainViewModel::changed, &listening, [&](Property property) {
        if (property == Property::showMessageBox && model->showMessageBox.get())
            shown.push_back(model->messageBoxInfo().message);
    });
    // No one closes the first box. The second replaces it and is announced again, although the box
    // is already showing.
    ASSERT_TRUE(runOnQueue(*model, [&] {
        model->postMessage(LocaleKey::empty, "first", true);
        model->postMessage(LocaleKey::empty, "second", false);
    }));
    ASSERT_TRUE(spinUntil([&] { return shown.size() == 2; }, std::chrono::seconds(5)));
    EXPECT_THAT(shown, testing::ElementsAre("first", "second"));
    // The box now holds the second message, which was posted with false.
    EXPECT_FALSE(model->messageBoxInfo().result);
}

TEST_F(ViewModelState, BusyFromTheQueueIsStoredBeforeTheCallReturns)
{
    // Written on the main thread and read on the queue, hence atomic.
    std::atomic<bool> seenOnMain = false;
    QObject listening;
    QObject::connect(model.get(), &MainViewModel::changed, &listening, [&](Property property) {
        if (property == Property::busy)
            seenOnMain = model->busy.get();
    });
    // Both start with the opposite of what is expected, so a value never assigned fails the test.
    bool seenAfterTrue = false;
    bool seenAfterFalse = true;
    ASSERT_TRUE(runOnQueue(*model, [&] {
        // The value is read straight after the call, so setBusy must not return before the main
        // thread has stored and announced it. This works only because runOnQueue keeps serving the
        // main loop: a plain blocking wait here would leave both threads waiting for each other.
        model->setBusy(true);
        seenAfterTrue = seenOnMain;
        model->setBusy(false);
        seenAfterFalse = seenOnMain;
    }));
    EXPECT_TRUE(seenAfterTrue);
    EXPECT_FALSE(seenAfterFalse);
}

TEST_F(ViewModelState, TouchPromptKeepsTheLastText)
{
    ASSERT_TRUE(runOnQueue(*model, [&] {
        model->setWaitUserTouch(true);
        model->updateTouchPrompt(true);
        model->updateTouchPrompt(false);
    }));
    ASSERT_TRUE(spinUntil([&] { return model->waitUserTouch.get(); }, std::chrono::seconds(5)));
    // The final text is the same as after construction, so the text alone would prove nothing. Two
    // announcements show that both updates arrived.
    EXPECT_TRUE(spinUntil([&] { return announcements(Property::touchPromptText) == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(model->touchPromptText.get(), LocaleKey::touchYourLumora);
}

// Work still queued at shutdown runs to its end, its hops to the main thread served.
TEST_F(ViewModelState, ShutdownRunsTheQueuedWorkWithItsHops)
{
    std::atomic<int> finished = 0;
    for (int i = 0; i < 20; ++i) {
        // Goes straight to the queue and not through the model's own post, whose waiting
        // operations are dropped at shutdown.
        model->queue->post([&] {
            model->setBusy(true);
            model->setCurPage(NavPage::about);
            model->setBusy(false);
            ++finished;
        });
    }
    // The jobs set the busy flag and the page through the main thread, so shutdown has to serve
    // its events while it waits for the queue. The jobs may use the local counter because shutdown
    // returns only after they have ended.
    model->shutdown();
    EXPECT_EQ(finished, 20);
    EXPECT_EQ(model->curPage(), NavPage::about);
    // Nothing reaches the queue any more.
    log.clear();
    // Going from 29 to 30 starts a new round and would normally refresh the codes, so an empty log
    // shows that the model takes no more work.
    model->setOtpCounter(29);
    model->setOtpCounter(30);
    EXPECT_TRUE(log.all().empty());
}

// An operation still waiting in the queue when shutdown begins is dropped: quitting never waits
// out a backlog of key work. The one running finishes.
TEST_F(ViewModelState, ShutdownDropsOperationsNotYetStarted)
{
    std::atomic<bool> runningStarted = false;
    std::atomic<bool> release = false;
    std::atomic<bool> runningFinished = false;
    std::atomic<int> laterRan = 0;
    // Holds the queue until released, so the five operations posted next are certain to be still
    // waiting when shutdown begins.
    model->post(ViewModelOperation::loadOtpList, [&] {
        runningStarted = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        runningFinished = true;
    });
    for (int i = 0; i < 5; ++i)
        model->post(ViewModelOperation::loadOtpList, [&] { ++laterRan; });
    // Without this wait shutdown could begin before the first operation has started, and would
    // then drop it as well.
    ASSERT_TRUE(spinUntil([&] { return runningStarted.load(); }, std::chrono::seconds(10)));
    // Fires from shutdown's own event loop, so only after shutdown has begun.
    QTimer::singleShot(0, [&] { release = true; });
    model->shutdown();
    EXPECT_TRUE(runningFinished);
    // All five were dropped, even though the queue became free while shutdown was still running.
    EXPECT_EQ(laterRan, 0);
}

} // namespace

namespace {

// A USB key that is only an identity: every report it is given fails.
class AbsentHidDevice : public HidDevice {
public:
    // The location stands for the port the key is on. It is what lets a departing key be matched
    // to an entry that holds another device object.
    explicit AbsentHidDevice(uint64_t location)
        : HidDevice(location)
    {
    }
    IoReturn writeReport(const uint8_t*, size_t) override { return kIOReturnNoDevice; }
};

// Builds a list entry without talking to a key. Credential management is always on, so the key
// slot entry can appear, while the PIN and OTP flags decide which application entries are shown.
DeviceItemRef listedKey(Device device, bool pinPresent = false, bool hasOtp = false)
{
    auto item = std::make_shared<DeviceItem>();
    item->device = std::move(device);
    item->pinPresent = pinPresent;
    item->hasOtp = hasOtp;
    item->hasCredMgmt = true;
    return item;
}

// False means hidden or not in the list at all. The first entry for the page decides.
bool shown(const NavItemList& items, NavPage page)
{
    for (const NavItemRef& item : items) {
        if (item->page() == page)
            return item->isVisible();
    }
    return false;
}

} // namespace

TEST_F(ViewModelState, SelectedKeyDecidesTheFidoAndApplicationEntries)
{
    // With nothing selected the model still offers an item to read from: a minimum PIN length of 4
    // and a card device with an empty reader name.
    const DeviceItemRef fallback = model->deviceItemOrDefault();
    EXPECT_EQ(fallback->minPinLength, 4u);
    EXPECT_EQ(fallback->device, Device::pcscDevice(QString()));
    model->updateAppNavItems();
    EXPECT_TRUE(shown(model->navLists.appNavItems, NavPage::setLumoraPin)) << "no key: set-PIN only";
    EXPECT_FALSE(shown(model->navLists.appNavItems, NavPage::changeLumoraPin));
    EXPECT_FALSE(shown(model->navLists.appNavItems, NavPage::changeOtpPin));

    const DeviceItemRef key = listedKey(Device::pcscDevice("no such reader"), true, false);
    model->addDeviceItem(key);
    // The first key added to an empty list becomes the selection by itself.
    EXPECT_EQ(model->selectedDeviceItem(), key);
    EXPECT_TRUE(shown(model->navLists.mainFidoNavItems, NavPage::application));
    EXPECT_TRUE(shown(model->navLists.mainFidoNavItems, NavPage::keySlot));
    EXPECT_FALSE(shown(model->navLists.mainFidoNavItems, NavPage::otp));
    EXPECT_FALSE(shown(model->navLists.appNavItems, NavPage::setLumoraPin)) << "PIN without OTP: change-PIN only";
    EXPECT_TRUE(shown(model->navLists.appNavItems, NavPage::changeLumoraPin));
    EXPECT_FALSE(shown(model->navLists.appNavItems, NavPage::changeOtpPin));

    // Leaves home first, so that the check after switching back to the FIDO side can tell that the
    // switch leads home.
    model->setSelectedMainNavItem(mainEntry(NavPage::about));
    model->setIsFidoSelected(false);
    EXPECT_FALSE(shown(model->navLists.mainFidoNavItems, NavPage::application)) << "the PKI side hides them";
    model->setIsFidoSelected(true);
    EXPECT_EQ(model->curPage(), NavPage::home);
    EXPECT_TRUE(shown(model->navLists.mainFidoNavItems, NavPage::application));

    // A newly made device with the same reader name is enough to find the entry. Removing the only
    // key also clears the selection and hides the entries that depend on it.
    model->removeDeviceItem(Device::pcscDevice("no such reader"));
    EXPECT_TRUE(model->deviceList.get().empty());
    EXPECT_FALSE(model->selectedDeviceItem());
    EXPECT_FALSE(shown(model->navLists.mainFidoNavItems, NavPage::application));
}

// A departing USB key takes its own entry: by its device, or by its port when that is known.
TEST_F(ViewModelState, DepartingUsbKeyRemovesOnlyItsOwnEntry)
{
    // Makes a new device object on each call, so two keys on unknown ports share neither object
    // nor a usable port.
    const auto unknownPort = [] { return std::make_shared<AbsentHidDevice>(kUnknownLocation); };
    const DeviceItemRef first = listedKey(Device::hidDevice(unknownPort()));
    const DeviceItemRef second = listedKey(Device::hidDevice(unknownPort()));
    const DeviceItemRef onPort = listedKey(Device::hidDevice(std::make_shared<AbsentHidDevice>(5)));
    for (const DeviceItemRef& item : {first, second, onPort})
        model->addDeviceItem(item);
    const auto listed = [&] { return model->deviceList.get(); };

    // Two listed keys have the same unknown location as this one. If that value counted as a port,
    // an unrelated departure would remove them.
    model->removeDeviceItem(Device::hidDevice(unknownPort()));
    EXPECT_EQ(listed(), (std::vector{first, second, onPort})) << "an unknown port matches nothing";
    // The port is unknown here too, but this is the very device object held by the entry, so
    // exactly that one goes.
    model->removeDeviceItem(second->device);
    EXPECT_EQ(listed(), (std::vector{first, onPort}));
    // Here the port number 5 makes the match, as the device object is a new one.
    model->removeDeviceItem(Device::hidDevice(std::make_shared<AbsentHidDevice>(5)));
    EXPECT_EQ(listed(), (std::vector{first})) << "another device object on the same port";
    EXPECT_EQ(model->selectedDeviceItem(), first);
}
