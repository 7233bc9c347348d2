// The prompts and the window under a window manager on the simulated key: the window manager's
// close of the touch prompt (Alt+F4) cancels the key's wait, of the re-insert prompt the armed
// reset, and of the window the key's wait, then quits. Runs on a real X server only (the ctest
// entry starts Xvfb and openbox), and is listed only there.
#include "TouchWaitOnKey.h"
#include "XServerHands.h"

#include "Views/Controls/CircularButton.h"

#include <QTimer>

#include <functional>

namespace {

using namespace std::chrono_literals;

class SheetKeysOnKey : public TouchWaitOnKey {
protected:
    SheetDialog* sheet(Property flag) const { return window->content()->sheets()->sheet(flag); }

    void SetUp() override
    {
        // Listed only in the run under Xvfb (sheet_keys_window_manager).
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "needs an X server";
        TouchWaitOnKey::SetUp();
    }

    // As the application's main does: the event loop until quit, then the view model's shutdown.
    // `act`, run in the loop while the touch prompt is up, quits within 5 s and the key's wait
    // ends by the cancel.
    void expectQuitCancellingTheWait(const std::function<void()>& act)
    {
        startWait();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(prompt()));
        const auto start = std::chrono::steady_clock::now();
        QTimer::singleShot(0, act);
        QTimer giveUp;
        giveUp.callOnTimeout([] { QCoreApplication::exit(1); });
        giveUp.start(10s);
        EXPECT_EQ(QApplication::exec(), 0) << "the application did not quit";
        vm->shutdown();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        ASSERT_TRUE(spinUntil([&] { return result->load() != -1; }, 10s));
        EXPECT_TRUE(key.control("waited cancelled")) << "the key's wait ended by the cancel, not by its time-out";
    }
};

TEST_F(SheetKeysOnKey, AltF4OnTheTouchPromptCancelsTheKeysWait)
{
    startWait();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(prompt()));
    ASSERT_TRUE(spinUntil([&] { return QGuiApplication::focusWindow() == prompt()->windowHandle(); }, 10s));
    ASSERT_TRUE(xKey("alt+F4"));
    expectWaitCancelled();
    EXPECT_TRUE(spinUntil([&] { return prompt() == nullptr; }, 5s));
}

// OK on the reset's question arms the reset for the key's return; the window manager's close of
// the re-insert prompt disarms it, as its Cancel does: the key plugged in again is not reset.
TEST_F(SheetKeysOnKey, AltF4OnTheReinsertPromptLeavesTheReturningKeyAsItWas)
{
    listKey();
    ASSERT_TRUE(vm->deviceList.get().front()->pinPresent);
    std::vector<std::string> messages;
    QObject::connect(vm.get(), &MainViewModel::changed, [&](Property property) {
        if (property == Property::showMessageBox && vm->showMessageBox.get())
            messages.push_back(vm->messageBoxInfo().message.toStdString());
    });
    vm->confirmFidoReset();
    ASSERT_TRUE(spinUntil([&] { return sheet(Property::showMessageBox) != nullptr; }, 10s));
    ASSERT_TRUE(spinUntil(
        [&] { return QGuiApplication::focusWindow() == sheet(Property::showMessageBox)->windowHandle(); }, 10s));
    ASSERT_TRUE(xKey("Return"));
    ASSERT_TRUE(spinUntil([&] { return sheet(Property::reinsertNeeded) != nullptr; }, 10s));
    ASSERT_TRUE(spinUntil(
        [&] { return QGuiApplication::focusWindow() == sheet(Property::reinsertNeeded)->windowHandle(); }, 10s));
    ASSERT_TRUE(xKey("alt+F4"));
    ASSERT_TRUE(spinUntil([&] { return sheet(Property::reinsertNeeded) == nullptr; }, 10s));

    const size_t eventsBefore = log.count(ViewModelOperation::onHidDeviceEvent);
    ASSERT_TRUE(key.control("replug"));
    ASSERT_TRUE(spinUntil([&] { return log.count(ViewModelOperation::onHidDeviceEvent) >= eventsBefore + 2; }, 10s));
    ASSERT_TRUE(spinUntil([&] { return vm->deviceList.get().size() == 1 && !vm->busy.get(); }, 20s));
    EXPECT_TRUE(runOnQueue(*vm, [] {}));
    ASSERT_EQ(vm->deviceList.get().size(), 1u);
    EXPECT_TRUE(vm->deviceList.get().front()->pinPresent) << "the key was reset";
    EXPECT_EQ(messages, std::vector<std::string>{"All data and credentials on this key will be cleared"});
}

TEST_F(SheetKeysOnKey, TheWindowManagersCloseOfTheWindowCancelsTheWaitAndQuits)
{
    expectQuitCancellingTheWait([&] { askWindowManagerToClose(*window->windowHandle()); });
}

// The title bar's quit button, clicked through the X server while the touch prompt blocks the
// window, quits as the window manager's close does.
TEST_F(SheetKeysOnKey, TheQuitButtonQuitsAndCancelsTheWaitWhileThePromptIsUp)
{
    expectQuitCancellingTheWait([&] {
        const QWidget* quit = window->content()->titleBar()->quitButton();
        xClick(quit->mapToGlobal(quit->rect().center()));
    });
}

} // namespace
