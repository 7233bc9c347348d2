// The window on the simulated key over loopback UDP: the key is listed, and the touch prompt's
// Cancel reaches the key while the work queue waits for the touch.
#include "WindowFixture.h"

#include "Operations/SimulatedKeys.h"
#include "Views/Controls/IconButton.h"
#include "Views/Pages/DeviceListView.h"
#include "Views/Sheets/PromptViews.h"
#include "Views/Window/SideColumn.h"

#include "Communication/Ctap2.h"
#include "Communication/HidWriteRecorder.h"
#include "Platform/HidBackendFactory.h"

#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(PromptOnKey, TouchPromptCancelSendsOneCancelThatEndsTheKeysWait)
{
    const char* externalUsbKey = std::getenv("VARNEL_TEST_HID_UDP");
    if (externalUsbKey && *externalUsbKey)
        GTEST_SKIP() << "needs the simulated key";
    PrivatePreferences preferences;
    UdpKey key("lumora");
    ASSERT_TRUE(key.ready());
    ASSERT_TRUE(key.control("touch never"));

    // The USB back end runs here, through a recorder of what the transport writes, instead of
    // the window's start of monitoring.
    HidHelper hid;
    keytest::HidWriteRecorder recorder(hid);
    OperationLog log;
    auto vm = makeViewModel(hid, std::make_shared<FakePcsc>(), log);
    std::jthread usb([&recorder](std::stop_token stop) { makeHidBackendFromEnvironment()->run(recorder, stop); });
    AppSettings settings;
    auto window = std::make_unique<AppWindow>(*vm, settings);

    ASSERT_TRUE(spinUntil([&] { return vm->deviceList.get().size() == 1; }, 20s));
    auto* devices = dynamic_cast<DeviceListView*>(window->content()->sideColumn()->content());
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->shownRows().size(), 1);
    EXPECT_EQ(devices->shownRows().front()->deviceName(), "Lumora");
    vm->setSelectedDeviceItem(vm->deviceList.get().front());

    // A request that waits for the touch without deadline.
    auto result = std::make_shared<std::atomic<int>>(-1);
    vm->queue->post([&vm, result] {
        const auto outcome = vm->withSelectedKey([&] { return vm->ctap2->selection(); });
        *result = outcome ? static_cast<int>(*outcome) : -2;
    });
    ASSERT_TRUE(spinUntil([&] { return window->content()->sheets()->sheet(Property::waitUserTouch) != nullptr; }, 10s));
    SheetDialog* prompt = window->content()->sheets()->sheet(Property::waitUserTouch);
    auto* cancel = childOf<UserTouchView>(prompt)->cancelButton();
    recorder.clear();
    userClick(*cancel);

    ASSERT_TRUE(spinUntil([&] { return result->load() != -1; }, 10s));
    EXPECT_TRUE(key.control("waited cancelled")) << "the key's wait ended by the cancel, not by its time-out";
    EXPECT_NE(result->load(), static_cast<int>(kIOReturnSuccess));
    EXPECT_EQ(recorder.messages(CTAPHID::CANCEL).size(), 1u);
    EXPECT_TRUE(spinUntil([&] { return window->content()->sheets()->sheet(Property::waitUserTouch) == nullptr; }, 5s))
        << "the prompt closes when the transport lowers the flag";

    window.reset();
    vm->shutdown();
    usb.request_stop();
}

} // namespace
