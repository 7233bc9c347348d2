// The sheets take the keyboard when they open, under a window manager as a desktop user has it:
// keys are typed through the X server (xdotool), so they reach whichever window has the X focus.
// Runs on a real X server only (the ctest entry starts Xvfb and openbox), and is listed only there.
#include "WindowFixture.h"

#include "XServerHands.h"

#include "Views/Sheets/MessageBoxView.h"

namespace {

using namespace std::chrono_literals;

// Counts the activations of a widget's window.
class ActivationCounter : public QObject {
public:
    explicit ActivationCounter(QWidget& widget) { widget.installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::WindowActivate)
            ++count;
        return false;
    }
};

class SheetKeys : public WindowTest {
protected:
    void SetUp() override
    {
        // Listed only in the runs under Xvfb (sheet_keys_window_manager, sheet_keys_bare_x).
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "needs an X server";
    }

    // The window as a user leaves it before a sheet opens: clicked through the X server (on the
    // page title, where a click does nothing), so it holds the X focus.
    void windowWithFocus()
    {
        shownWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(xClick(window->mapToGlobal(QPoint(window->width() / 2, 80))));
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
        ASSERT_TRUE(xKey(key));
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

// The window manager's close of a box (Alt+F4) does what the box's Cancel does, or its one
// button: the question answers no, a result box answers as its OK, the re-insert prompt abandons
// the awaited re-insertion (the touch prompt: SheetKeysOnKey).
TEST_F(SheetKeys, TheWindowManagersCloseOfABoxIsItsCancel)
{
    windowWithFocus();
    struct Row {
        bool hasCancel;
        bool stored;
        bool answer;
    };
    for (const Row& row : {Row{true, true, false}, Row{false, true, true}, Row{false, false, false}}) {
        SCOPED_TRACE(testing::Message() << "cancel " << row.hasCancel << " stored " << row.stored);
        std::optional<bool> answer;
        vm->showMessage(
            LocaleKey::factoryReset, "All data and credentials on this key will be cleared", row.stored, std::nullopt,
            row.hasCancel ? std::optional(LocaleKey::cancel) : std::nullopt, [&](bool result) { answer = result; },
            !row.hasCancel);
        typeOnSheet(Property::showMessageBox, "alt+F4");
        ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }, 10s));
        EXPECT_EQ(*answer, row.answer);
        EXPECT_FALSE(vm->showMessageBox.get());
        EXPECT_EQ(sheet(Property::showMessageBox), nullptr);
        ASSERT_TRUE(spinUntil([&] { return QGuiApplication::focusWindow() == window->windowHandle(); }, 10s));
    }

    vm->reinsertNeeded.set(true);
    typeOnSheet(Property::reinsertNeeded, "alt+F4");
    EXPECT_TRUE(spinUntil([&] { return log.count(ViewModelOperation::setWaitReinsertDevice) == 1u; }, 10s))
        << "the awaited re-insertion is abandoned";
    EXPECT_TRUE(spinUntil([&] { return sheet(Property::reinsertNeeded) == nullptr; }, 10s));
}

// A click on the window beside a box, which the window manager answers by handing the window the
// X focus, leaves the keyboard with the box: Return and Esc still answer it.
TEST_F(SheetKeys, AClickBesideABoxLeavesTheKeyboardWithIt)
{
    windowWithFocus();
    ActivationCounter activations(*window);
    struct Row {
        bool hasCancel;
        const char* key;
        bool answer;
    };
    for (const Row& row : {Row{false, "Return", false}, Row{true, "Escape", false}, Row{true, "Return", true}}) {
        SCOPED_TRACE(row.key);
        std::optional<bool> answer;
        vm->showMessage(
            LocaleKey::empty, "Wrong PIN", false, std::nullopt,
            row.hasCancel ? std::optional(LocaleKey::cancel) : std::nullopt, [&](bool result) { answer = result; },
            !row.hasCancel);
        SheetDialog* dialog = sheet(Property::showMessageBox);
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(spinUntil([&] { return QGuiApplication::focusWindow() == dialog->windowHandle(); }, 10s));
        // Below the menu, well outside the box; the window takes the X focus, for a moment at least.
        const int activated = activations.count;
        ASSERT_TRUE(xClick(window->mapToGlobal(QPoint(60, window->height() - 20))));
        spinUntil([&] { return activations.count > activated; }, 3s);
        typeOnSheet(Property::showMessageBox, row.key);
        ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }, 10s));
        EXPECT_EQ(*answer, row.answer);
        ASSERT_TRUE(spinUntil([&] { return sheet(Property::showMessageBox) == nullptr; }, 10s));
    }
}

} // namespace
