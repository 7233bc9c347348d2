// The touch prompt and the window under a window manager while the simulated key waits for a
// touch: the window manager's close of the prompt (Alt+F4) cancels the key's wait, and its close
// of the window cancels the wait and quits. Runs on a real X server only (the ctest entry starts
// Xvfb and openbox); skipped offscreen.
#include "TouchWaitOnKey.h"
#include "XServerHands.h"

#include <QTimer>

namespace {

using namespace std::chrono_literals;

class SheetKeysOnKey : public TouchWaitOnKey {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "needs an X server";
        TouchWaitOnKey::SetUp();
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

// As the application's main does: the event loop until quit, then the view model's shutdown.
TEST_F(SheetKeysOnKey, TheWindowManagersCloseOfTheWindowCancelsTheWaitAndQuits)
{
    startWait();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(prompt()));
    const auto start = std::chrono::steady_clock::now();
    QTimer::singleShot(0, [&] { askWindowManagerToClose(*window->windowHandle()); });
    QTimer giveUp;
    giveUp.callOnTimeout([] { QCoreApplication::exit(1); });
    giveUp.start(10s);
    EXPECT_EQ(QApplication::exec(), 0) << "the close did not quit";
    vm->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_TRUE(spinUntil([&] { return result->load() != -1; }, 10s));
    EXPECT_TRUE(key.control("waited cancelled")) << "the key's wait ended by the cancel, not by its time-out";
}

} // namespace
