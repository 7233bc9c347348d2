#pragma once

// The window on a key: the view model as KeyScreens opens it on the simulated key (or the key the
// environment names), with the application's window over it, shown and active, so that the
// screens are driven with clicks and keys as a user drives them. ScreensOnKey takes the transport
// from the test's parameter.
#include "Operations/KeyScreens.h"
#include "ScreenHands.h"
#include "WindowFixture.h"

#include "Views/Controls/PasswordEditBox.h"
#include "Views/Keys/LumoraPinView.h"
#include "Views/Window/PageColumn.h"

#include <chrono>
#include <memory>

class WindowOnKey : public KeyScreensOn {
protected:
    void TearDown() override
    {
        window.reset();
        KeyScreensOn::TearDown();
    }

    // The key and the view model (KeyScreens::open), then the window in the settings' language.
    ::testing::AssertionResult openWindow(const std::string& profile, const std::vector<std::string>& options = {})
    {
        if (auto opened = open(profile, options); !opened)
            return opened;
        window = std::make_unique<AppWindow>(*model, settings);
        window->show();
        window->activateWindow();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return ::testing::AssertionFailure() << "the window is not shown";
        // Shortcuts such as Return answer only in the active window, and under X activation
        // takes a round trip to the server.
        if (!QTest::qWaitForWindowActive(window.get()))
            return ::testing::AssertionFailure() << "the window is not active";
        settle();
        return ::testing::AssertionSuccess();
    }

    // The shown screen of a type in the page column, or none.
    template <class Screen> Screen* shown() const
    {
        for (Screen* candidate : childrenOf<Screen>(window->content()->pageColumn())) {
            if (candidate->isVisible())
                return candidate;
        }
        return nullptr;
    }

    // Waits, serving the event loop, until a screen of the type is shown.
    template <class Screen> Screen* waitFor(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        spinUntil([&] { return shown<Screen>() != nullptr; }, limit);
        return shown<Screen>();
    }

    // Return in the window; the boxes the operation showed, read and closed, and the window
    // active again for the next keys.
    std::vector<ShownBox> pressReturn()
    {
        pressKey(*window, Qt::Key_Return);
        return afterwards();
    }

    // The queued work has ended and its boxes are closed.
    std::vector<ShownBox> afterwards()
    {
        settle();
        EXPECT_TRUE(spinUntil([&] { return !model->showMessageBox.get() && !sheet(); }, std::chrono::seconds(10)));
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return screen->takeBoxes();
    }

    QWidget* sheet() const { return window->content()->sheets()->sheet(Property::showMessageBox); }

    // The PIN screen of a section (keySlot or fingerprint): the PIN typed and Unlock pressed.
    void unlock(NavPage section, const std::string& pin)
    {
        model->setCurPage(section);
        LumoraPinView* pinScreen = waitFor<LumoraPinView>();
        ASSERT_TRUE(pinScreen);
        ASSERT_TRUE(pinScreen->showsAuthenticationForm());
        typeInto(pinScreen->field(LocaleKey::enterThePinForYourLumora), QString::fromStdString(pin));
        // Return only once Unlock can be pressed: a card event makes the page busy for a moment.
        ASSERT_TRUE(spinUntil([&] { return pinScreen->confirmButton()->isEnabled(); }, std::chrono::seconds(10)));
        EXPECT_EQ(pressReturn(), std::vector<ShownBox>{});
    }

    AppSettings settings;
    std::unique_ptr<AppWindow> window;
};

class ScreensOnKey : public WindowOnKey, public ::testing::WithParamInterface<keytest::Transport> {
protected:
    keytest::Transport transport() const override { return GetParam(); }
};
