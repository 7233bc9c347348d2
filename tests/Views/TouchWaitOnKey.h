#pragma once

// The window on the simulated key over loopback UDP (with a PIN), and a request on the work queue
// that waits without deadline for a touch that never comes: the touch prompt is up and the work
// queue is held by the key's wait. The USB back end runs here, through a recorder of what the transport writes,
// instead of the window's start of monitoring.
#include "WindowFixture.h"

#include "Operations/SimulatedKeys.h"
#include "Views/Pages/DeviceListView.h"
#include "Views/Window/SideColumn.h"

#include "Communication/Ctap2.h"
#include "Communication/HidWriteRecorder.h"
#include "Platform/HidBackendFactory.h"

#include <thread>

class TouchWaitOnKey : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* externalUsbKey = std::getenv("VARNEL_TEST_HID_UDP");
        if (externalUsbKey && *externalUsbKey)
            GTEST_SKIP() << "needs the simulated key";
    }
    ~TouchWaitOnKey() override
    {
        window.reset();
        if (vm)
            vm->shutdown();
        usb.request_stop();
    }

    // The key listed in the window and selected.
    void listKey()
    {
        using namespace std::chrono_literals;
        ASSERT_TRUE(key.ready());
        vm = makeViewModel(hid, std::make_shared<FakePcsc>(), log);
        vm->currentLocale.set(QLocale(QLocale::English, QLocale::UnitedStates));
        usb = std::jthread([this](std::stop_token stop) { makeHidBackendFromEnvironment()->run(recorder, stop); });
        window = std::make_unique<AppWindow>(*vm, settings);
        window->show();
        ASSERT_TRUE(spinUntil([&] { return vm->deviceList.get().size() == 1; }, 20s));
        auto* devices = dynamic_cast<DeviceListView*>(window->content()->sideColumn()->content());
        ASSERT_TRUE(devices);
        ASSERT_EQ(devices->shownRows().size(), 1);
        EXPECT_EQ(devices->shownRows().front()->deviceName(), "Lumora");
        vm->setSelectedDeviceItem(vm->deviceList.get().front());
    }

    // The key listed, the request waiting for its touch.
    void startWait()
    {
        using namespace std::chrono_literals;
        listKey();
        ASSERT_TRUE(key.control("touch never"));
        vm->queue->post([this, result = result] {
            const auto outcome = vm->withSelectedKey([&] { return vm->ctap2->selection(); });
            *result = outcome ? static_cast<int>(*outcome) : -2;
        });
        ASSERT_TRUE(spinUntil([&] { return prompt() != nullptr; }, 10s));
        recorder.clear();
    }

    SheetDialog* prompt() const { return window->content()->sheets()->sheet(Property::waitUserTouch); }

    // The key's wait ended by one CTAPHID CANCEL, not by its time-out, and the request failed.
    void expectWaitCancelled()
    {
        using namespace std::chrono_literals;
        ASSERT_TRUE(spinUntil([&] { return result->load() != -1; }, 10s));
        EXPECT_TRUE(key.control("waited cancelled")) << "the key's wait ended by the cancel, not by its time-out";
        EXPECT_NE(result->load(), static_cast<int>(kIOReturnSuccess));
        EXPECT_EQ(recorder.messages(CTAPHID::CANCEL).size(), 1u);
    }

    PrivatePreferences preferences;
    UdpKey key{"lumora", std::nullopt, {"--pin", "1234"}};
    HidHelper hid;
    keytest::HidWriteRecorder recorder{hid};
    OperationLog log;
    std::unique_ptr<MainViewModel> vm;
    std::jthread usb;
    AppSettings settings;
    std::unique_ptr<AppWindow> window;
    std::shared_ptr<std::atomic<int>> result = std::make_shared<std::atomic<int>>(-1);
};
