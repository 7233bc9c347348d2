#pragma once

// The window on a key: the view model as KeyScreens opens it on the simulated key (or the key the
// environment names), with the application's window over it, shown and active, so that the
// screens are driven with clicks and keys as a user drives them.
#include "Operations/KeyScreens.h"
#include "ScreenHands.h"
#include "WindowFixture.h"

#include "Views/Window/PageColumn.h"

#include <chrono>
#include <memory>

class ScreensOnKey : public KeyScreens {
protected:
    void TearDown() override
    {
        window.reset();
        KeyScreens::TearDown();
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

    AppSettings settings;
    std::unique_ptr<AppWindow> window;
};
