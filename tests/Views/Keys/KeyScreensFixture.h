#pragma once

// The window on a view model without keys, for the key screens: opens a section's sub-page as
// the menus do, finds the screen shown, and types and presses keys as a user does.
#include "ScreenHands.h"
#include "WindowFixture.h"

#include "Views/Controls/EditBox.h"
#include "Views/Controls/PasswordEditBox.h"
#include "Views/Keys/OtpView.h"
#include "Views/Pages/ApplicationView.h"
#include "Views/Window/PageColumn.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>

class KeyScreensTest : public WindowTest {
protected:
    void SetUp() override
    {
        vm->currentLocale.set(QLocale(QLocale::English, QLocale::UnitedStates));
        shownWindow();
        for (const NavItemRef& item : vm->navLists.mainFidoNavItems)
            item->setVisible(true);
    }

    // The OTP section's sub-page, entered as its screens enter it.
    void openOtp(NavPage page)
    {
        vm->setCurPage(NavPage::otp);
        ASSERT_EQ(vm->curPage(), NavPage::authOtpPin);
        if (page != NavPage::authOtpPin)
            vm->setCurPage(page);
    }
    // The slot list page with these rows, loaded (no key is there to load them).
    void showOtpList(std::vector<OtpItemRef> rows)
    {
        openOtp(NavPage::otpMain);
        // The rows and their codes are the test's: no round of codes from the key may land on them,
        // neither one still on its way back from the queue nor one at the next half minute.
        vm->stopOtpPasswordTimer();
        ASSERT_TRUE(runOnQueue(*vm, [] {}));
        QCoreApplication::processEvents();
        vm->needUpdateOtpList = false;
        vm->loadingOtpList.set(false);
        vm->setOtpList(std::move(rows));
    }
    // An application function's screen, chosen as the application page chooses it.
    void openApplication(NavPage page)
    {
        vm->setCurPage(NavPage::application);
        for (const NavItemRef& item : vm->navLists.appNavItems) {
            if (item->page() == page)
                vm->selectedAppNavItem.set(item);
        }
        vm->setCurPage(page);
    }

    // The screen of the page box's current section.
    template <class Screen> Screen* shown()
    {
        QWidget* page = content().pageColumn()->page();
        if (auto* otp = dynamic_cast<OtpView*>(page))
            return dynamic_cast<Screen*>(otp->screen());
        if (auto* application = dynamic_cast<ApplicationView*>(page))
            return dynamic_cast<Screen*>(application->screen());
        return nullptr;
    }

    // A key as the window receives it; shortcuts act as in use.
    void press(Qt::Key key)
    {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        pressKey(*window, key);
    }

    static void paste(QLineEdit* edit, const QString& text) { pasteOver(edit, text); }
    static void clear(QLineEdit* edit)
    {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
    }
};
