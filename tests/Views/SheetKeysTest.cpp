// The sheets take the keyboard when they open, under a window manager as a desktop user has it:
// keys are typed through the X server (xdotool), so they reach whichever window has the X focus.
// Runs on a real X server only (the ctest entry starts Xvfb and openbox); skipped offscreen.
#include "WindowFixture.h"

#include "Views/Sheets/MessageBoxView.h"

#include <QProcess>

namespace {

using namespace std::chrono_literals;

class SheetKeys : public WindowTest {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "needs an X server";
    }

    // The window as a user leaves it before a sheet opens: clicked through the X server (on the
    // page title, where a click does nothing), so it holds the X focus.
    void windowWithFocus()
    {
        shownWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        const QPoint title = window->mapToGlobal(QPoint(window->width() / 2, 80));
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(title.x()),
                          QString::number(title.y()), QStringLiteral("click"), QStringLiteral("1")}),
            0);
        ASSERT_TRUE(spinUntil([&] { return QGuiApplication::focusWindow() == window->windowHandle(); }, 10s));
    }

    // A key typed on the X server's keyboard, once the sheet holds the keyboard.
    void typeOnSheet(Property flag, const char* key)
    {
        SheetDialog* dialog = sheet(flag);
        ASSERT_TRUE(dialog) << "no sheet for flag " << static_cast<int>(flag);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        ASSERT_TRUE(spinUntil([&] { return QGuiApplication::focusWindow() == dialog->windowHandle(); }, 10s))
            << dialog->objectName().toStdString() << " did not take the keyboard";
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(key)}), 0);
    }
};

TEST_F(SheetKeys, ReturnAndEscActOnTheSheetThatJustOpened)
{
    windowWithFocus();
    // A result box, then questions: a box that changes its face as it opens is opened twice.
    struct Row {
        bool hasCancel;
        bool resultFace;
        const char* key;
        bool answer;
    };
    const Row rows[] = {
        {false, true, "Return", true},
        {true, false, "Return", true},
        {false, true, "Return", true},
        {true, false, "Escape", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "cancel " << row.hasCancel << " key " << row.key);
        std::optional<bool> answer;
        vm->showMessage(
            LocaleKey::factoryReset, "All data and credentials on this key will be cleared", true, std::nullopt,
            row.hasCancel ? std::optional(LocaleKey::cancel) : std::nullopt, [&](bool result) { answer = result; },
            row.resultFace);
        typeOnSheet(Property::showMessageBox, row.key);
        ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }, 10s));
        EXPECT_EQ(*answer, row.answer);
        EXPECT_FALSE(vm->showMessageBox.get());
        // The next box opens over a window that has the keyboard back.
        ASSERT_TRUE(spinUntil([&] { return QGuiApplication::focusWindow() == window->windowHandle(); }, 10s));
    }

    vm->showCertDetails.set(true);
    typeOnSheet(Property::showCertDetails, "Escape");
    EXPECT_TRUE(spinUntil([&] { return !vm->showCertDetails.get(); }, 10s));
}

TEST_F(SheetKeys, PromptsTakeTheKeyboardToo)
{
    windowWithFocus();
    for (Published<bool>* flag : {&vm->waitUserTouch, &vm->reinsertNeeded}) {
        flag->set(true);
        SheetDialog* dialog = sheet(flag->id());
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(spinUntil([&] { return QGuiApplication::focusWindow() == dialog->windowHandle(); }, 10s))
            << dialog->objectName().toStdString();
        flag->set(false);
        ASSERT_TRUE(spinUntil([&] { return QGuiApplication::focusWindow() == window->windowHandle(); }, 10s));
    }
}

} // namespace
