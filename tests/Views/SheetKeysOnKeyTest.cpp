// The touch prompt under a window manager while the simulated key waits for a touch: the window
// manager's close of the prompt (Alt+F4) cancels the key's wait. Runs on a real X server only (the ctest entry starts
// Xvfb and openbox); skipped offscreen.
#include "TouchWaitOnKey.h"
#include "XServerHands.h"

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

} // namespace
