// The FIDO reset through the view model's own calls: confirmed, then run on the key's return to
// the same USB port or its second tap on the same reader, only on the key the user confirmed.
#include "KeyScreens.h"

namespace {

using namespace std::chrono_literals;
using keytest::Transport;

const QString kConfirm = "All data and credentials on this key will be cleared";
const QString kDone = "Reset device is successful";
const QString kFailed = "Reset device is failed";

class ResetPage : public KeyScreens {
protected:
    void SetUp() override
    {
        if (external())
            GTEST_SKIP() << "a reset wipes the key: only the simulated one";
        if (!overUsb())
            return;
        events = keytest::freeUdpPort();
    }

    // The simulated USB key with a PIN, announcing itself on the shared event port.
    ::testing::AssertionResult openUsb(std::vector<std::string> options = {})
    {
        options.insert(options.end(), {"--pin", "1234"});
        usbKey.emplace("lumora", events, options);
        if (!usbKey->ready())
            return ::testing::AssertionFailure() << "the simulated key does not answer";
        return listen({usbKey->ports()});
    }

    // keys: the USB keys; others: the keys on readers listed besides them.
    ::testing::AssertionResult listen(const std::vector<std::string>& keys, size_t others = 0)
    {
        std::string setting;
        for (const std::string& ports : keys)
            setting += ports + ",";
        setting += "events=" + std::to_string(events);
        setenv("VARNEL_HID_UDP", setting.c_str(), 1);
        model = makeViewModel(hid, systemPcscBackend(), log);
        model->currentLocale.set(QLocale(QLocale::English, QLocale::UnitedStates));
        screen.emplace(*model);
        model->queue->post([this] { model->startUsbMonitoring(); });
        if (!spinUntil([&] { return model->deviceList.get().size() == keys.size() + others; }, 30s))
            return ::testing::AssertionFailure() << "the keys are not listed";
        settle();
        return ::testing::AssertionSuccess();
    }

    // The reset page's confirmation, answered OK or Cancel; the prompt is then up or not.
    void confirm(bool ok)
    {
        model->setCurPage(NavPage::application);
        model->setCurPage(NavPage::factoryReset);
        model->setCurPage(NavPage::lumoraReset);
        screen->answer = ok;
        model->confirmFidoReset();
        settle();
        screen->answer = true;
        EXPECT_EQ(screen->takeBoxes(), std::vector{box(LocaleKey::factoryReset, kConfirm, false, false, true)});
        EXPECT_EQ(model->curPage(), NavPage::home) << "the page follows at once";
    }

    // Pulls the key and plugs it in again; waits until it is listed again, or the wait ran out.
    bool replug(UdpKey& key, size_t listed = 1)
    {
        const size_t eventsBefore = log.count(ViewModelOperation::onHidDeviceEvent);
        if (!key.control("replug"))
            return false;
        const bool arrived
            = spinUntil([&] { return log.count(ViewModelOperation::onHidDeviceEvent) >= eventsBefore + 2; }, 10s);
        settle();
        return arrived && spinUntil([&] { return model->deviceList.get().size() == listed; }, 20s);
    }

    DeviceItemRef listedKey(size_t index = 0) const { return model->deviceList.get().at(index); }

    uint16_t events = 0;
};

// OK with a USB key shows the prompt; the key at another port is identified as usual and the
// prompt stays; the key back in its own port is reset, listed as it is after the reset, and only
// then is the success shown.
TEST_P(ResetPage, UsbKeyIsResetOnlyInItsOwnPort)
{
    if (!overUsb())
        GTEST_SKIP() << "USB";
    usbKey.emplace("lumora", events, std::vector<std::string>{"--pin", "1234"});
    UdpKey elsewhere("lumora", events, {"--pin", "1234", "--serial", "KYV0024120099"});
    ASSERT_TRUE(usbKey->ready());
    ASSERT_TRUE(elsewhere.ready());
    ASSERT_TRUE(listen({usbKey->ports(), elsewhere.ports()}));
    for (const DeviceItemRef& item : model->deviceList.get()) {
        if (item->serialNumber != "KYV0024120099")
            model->setSelectedDeviceItem(item);
    }
    settle();

    confirm(false);
    EXPECT_FALSE(model->reinsertNeeded.get()) << "Cancel leaves everything as it was";
    confirm(true);
    EXPECT_TRUE(model->reinsertNeeded.get());
    EXPECT_EQ(model->reinsertString.get(), LocaleKey::pleaseReInsertTheLumora);

    ASSERT_TRUE(replug(elsewhere, 2));
    EXPECT_TRUE(model->reinsertNeeded.get()) << "another port keeps the prompt";
    EXPECT_EQ(screen->takeBoxes(), std::vector<ShownBox>{});
    for (const DeviceItemRef& item : model->deviceList.get())
        EXPECT_TRUE(item->pinPresent) << "nothing was reset";

    bool listedWhenShown = false;
    screen->onBox = [&](const ShownBox&) {
        for (const DeviceItemRef& item : model->deviceList.get())
            listedWhenShown = listedWhenShown || !item->pinPresent;
    };
    ASSERT_TRUE(replug(*usbKey, 2));
    ASSERT_TRUE(spinUntil([&] { return !screen->boxes.empty(); }, 20s));
    EXPECT_EQ(screen->takeBoxes(), std::vector{box(LocaleKey::factoryReset, kDone, true)});
    EXPECT_TRUE(listedWhenShown) << "the key is listed again, without its PIN, before the message";
    ASSERT_TRUE(key());
    EXPECT_FALSE(key()->pinPresent) << "the key that was reset is selected again";
    EXPECT_FALSE(model->reinsertNeeded.get());
    EXPECT_EQ(model->reinsertString.get(), LocaleKey::empty);
    EXPECT_EQ(model->touchPromptText.get(), LocaleKey::touchYourLumora);
}

// A key that does not tell its serial number is reset once it is back in its port with its
// AAGUID.
TEST_P(ResetPage, KeyWithoutSerialNumberIsResetInItsOwnPort)
{
    if (!overUsb())
        GTEST_SKIP() << "USB";
    ASSERT_TRUE(openUsb({"--no-vendor-commands"}));
    EXPECT_EQ(listedKey()->serialNumber, "");
    confirm(true);
    ASSERT_TRUE(replug(*usbKey));
    ASSERT_TRUE(spinUntil([&] { return !screen->boxes.empty(); }, 20s));
    EXPECT_EQ(screen->takeBoxes(), std::vector{box(LocaleKey::factoryReset, kDone, true)});
    EXPECT_FALSE(listedKey()->pinPresent);
}

// The USB key confirmed for a reset is pulled before OK: no reset is armed, and the key on the
// reader that is selected now is left alone.
TEST_P(ResetPage, KeyThatLeavesBeforeOkIsNotResetNorAnotherInItsPlace)
{
    if (!overUsb())
        GTEST_SKIP() << "USB";
    ASSERT_TRUE(waitForCard(false));
    card.emplace("lumora-nfc", std::vector<std::string>{"--pin", "1234"});
    ASSERT_TRUE(waitForCard(true));
    usbKey.emplace("lumora", events, std::vector<std::string>{"--pin", "1234"});
    ASSERT_TRUE(usbKey->ready());
    ASSERT_TRUE(listen({usbKey->ports()}, 1));
    for (const DeviceItemRef& item : model->deviceList.get()) {
        if (item->device.isHid())
            model->setSelectedDeviceItem(item);
    }
    settle();
    // Pulled while the question is open, before OK.
    const DeviceItemRef pulled = key();
    screen->onBox = [&](const ShownBox&) {
        ASSERT_TRUE(usbKey->control("unplug"));
        ASSERT_TRUE(eventually([&] { return pulled->device.hid()->removed(); }, 10s));
    };
    confirm(true);
    screen->onBox = nullptr;
    ASSERT_TRUE(spinUntil([&] { return model->deviceList.get().size() == 1; }, 10s));
    EXPECT_FALSE(key()->device.isHid()) << "the reader's key is selected now";
    EXPECT_FALSE(model->reinsertNeeded.get()) << "no reset is armed";
    // Two taps of the reader's key, as a reset of it would wait for.
    for (int tap = 0; tap < 2; ++tap) {
        ASSERT_TRUE(card->control("unplug"));
        ASSERT_TRUE(waitForCard(false));
        ASSERT_TRUE(spinUntil([&] { return model->deviceList.get().empty(); }, 10s));
        ASSERT_TRUE(card->control("plug"));
        ASSERT_TRUE(waitForCard(true));
        ASSERT_TRUE(spinUntil([&] { return model->deviceList.get().size() == 1; }, 20s));
    }
    settle();
    EXPECT_EQ(screen->takeBoxes(), std::vector<ShownBox>{});
    ASSERT_EQ(model->deviceList.get().size(), 1u);
    EXPECT_TRUE(listedKey()->pinPresent) << "the reader's key is not reset";
}

// Another key plugged into the awaited key's port is identified as usual and never reset.
TEST_P(ResetPage, AnotherKeyInTheSamePortIsNotReset)
{
    if (!overUsb())
        GTEST_SKIP() << "USB";
    ASSERT_TRUE(openUsb());
    confirm(true);
    const std::string ports = usbKey->ports();
    const size_t colon = ports.find(':');
    ASSERT_TRUE(usbKey->control("unplug"));
    ASSERT_TRUE(spinUntil([&] { return model->deviceList.get().empty(); }, 10s));
    usbKey.reset();
    const uint16_t control = keytest::freeUdpPort();
    ChildProcess other({LUMORA_SIM_PATH, "--profile", "lumora", "--report-port", ports.substr(0, colon),
        "--answer-port", ports.substr(colon + 1), "--event-port", std::to_string(events), "--control-port",
        std::to_string(control), "--touch", "auto:50", "--pin", "5678", "--serial", "KYV0099990001"});
    ASSERT_TRUE(spinUntil([&] { return model->deviceList.get().size() == 1; }, 30s));
    ASSERT_TRUE(spinUntil([&] { return !screen->boxes.empty(); }, 10s));
    EXPECT_EQ(screen->takeBoxes(), std::vector{box(LocaleKey::factoryReset, kFailed, false)});
    EXPECT_TRUE(listedKey()->pinPresent) << "not reset";
    EXPECT_EQ(listedKey()->serialNumber, "KYV0099990001");
    EXPECT_FALSE(model->reinsertNeeded.get());
}

// The ways a reset does not happen: the user cancels the touch (no message), lets it time out, the
// key denies the touch (OPERATION_DENIED) or refuses outside its power-up window (the failure
// message), or the user cancels the prompt before the key returns. In every case the key is
// listed again with its PIN.
TEST_P(ResetPage, CancelTimeOutAndRefusalLeaveTheKeyAsItWas)
{
    if (!overUsb())
        GTEST_SKIP() << "USB";
    const struct {
        const char* name;
        std::vector<std::string> options;
        const char* touch;
        std::vector<ShownBox> shown;
    } cases[] = {
        {"touch cancelled", {}, "touch never", {}},
        {"touch timed out", {"--user-timeout", "1000"}, "touch never", {box(LocaleKey::factoryReset, kFailed, false)}},
        {"touch denied", {}, "touch deny:300", {box(LocaleKey::factoryReset, kFailed, false)}},
        {"refused", {"--reset-window", "1"}, "touch auto:50", {box(LocaleKey::factoryReset, kFailed, false)}},
        {"prompt cancelled", {}, "touch auto:50", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(openUsb(c.options));
        ASSERT_TRUE(usbKey->control(c.touch));
        confirm(true);
        const bool cancelTouch = std::string(c.name) == "touch cancelled";
        if (std::string(c.name) == "prompt cancelled") {
            model->cancelReinsert();
            settle();
            EXPECT_FALSE(model->reinsertNeeded.get());
        }
        if (cancelTouch) {
            ASSERT_TRUE(usbKey->control("replug"));
            ASSERT_TRUE(spinUntil([&] { return model->waitUserTouch.get(); }, 20s));
            EXPECT_EQ(model->touchPromptText.get(), LocaleKey::touchYourLumoraTwiceWithin10Seconds);
            model->cancelKeyWait();
            ASSERT_TRUE(spinUntil([&] { return model->deviceList.get().size() == 1; }, 20s));
        } else {
            ASSERT_TRUE(replug(*usbKey));
        }
        settle();
        EXPECT_EQ(screen->takeBoxes(), c.shown);
        ASSERT_EQ(model->deviceList.get().size(), 1u);
        EXPECT_TRUE(listedKey()->pinPresent) << "not reset";
        EXPECT_FALSE(model->reinsertNeeded.get());
        close();
    }
}

// A card: the first tap is taken and not listed, the second resets the card and lists it again.
TEST_P(ResetPage, CardIsResetOnItsSecondTap)
{
    if (overUsb())
        GTEST_SKIP() << "reader";
    ASSERT_TRUE(open("lumora-nfc", {"--pin", "1234"}));
    ASSERT_TRUE(key()->pinPresent);
    confirm(true);
    EXPECT_EQ(model->reinsertString.get(), LocaleKey::tapYourLumoraTwiceOnYourReader);
    const auto tap = [&] {
        ASSERT_TRUE(control("unplug"));
        ASSERT_TRUE(waitForCard(false));
        ASSERT_TRUE(spinUntil([&] { return model->deviceList.get().empty(); }, 10s));
        ASSERT_TRUE(control("plug"));
        ASSERT_TRUE(waitForCard(true));
    };
    const size_t before = log.count(ViewModelOperation::onCardEvent);
    tap();
    ASSERT_TRUE(spinUntil([&] { return log.count(ViewModelOperation::onCardEvent) >= before + 2; }, 10s));
    settle();
    EXPECT_TRUE(model->deviceList.get().empty()) << "the first tap is only counted";
    EXPECT_TRUE(model->reinsertNeeded.get());
    tap();
    ASSERT_TRUE(spinUntil([&] { return model->deviceList.get().size() == 1; }, 20s));
    ASSERT_TRUE(spinUntil([&] { return !screen->boxes.empty(); }, 10s));
    EXPECT_EQ(screen->takeBoxes(), std::vector{box(LocaleKey::factoryReset, kDone, true)});
    EXPECT_FALSE(listedKey()->pinPresent);
    EXPECT_FALSE(model->reinsertNeeded.get());
}

// A USB key whose port is unknown could not be told from another key plugged in there: its reset
// is refused at once instead of waiting for it.
TEST(ResetWithoutPort, IsRefusedAtOnce)
{
    struct PortlessKey : HidDevice {
        PortlessKey()
            : HidDevice(kUnknownLocation)
        {
        }
        IoReturn writeReport(const uint8_t*, size_t) override { return kIOReturnNoDevice; }
    };
    PrivatePreferences preferences;
    HidHelper hid;
    OperationLog log;
    const auto model = makeViewModel(hid, systemPcscBackend(), log);
    ScreenDriver screen(*model);
    auto item = std::make_shared<DeviceItem>();
    item->device = Device::hidDevice(std::make_shared<PortlessKey>());
    model->deviceList.set({item});
    model->setSelectedDeviceItem(item);
    model->confirmFidoReset();
    ASSERT_TRUE(runOnQueue(*model, [] {}));
    ASSERT_TRUE(spinUntil([&] { return screen.boxes.size() == 2; }, 10s));
    EXPECT_EQ(screen.boxes[1], box(LocaleKey::factoryReset, kFailed, false));
    ASSERT_TRUE(runOnQueue(*model, [] {}));
    QCoreApplication::processEvents();
    EXPECT_FALSE(model->reinsertNeeded.get());
    model->shutdown();
}

INSTANTIATE_TEST_SUITE_P(Transports, ResetPage, ::testing::Values(Transport::usb, Transport::card), transportCase);

} // namespace
