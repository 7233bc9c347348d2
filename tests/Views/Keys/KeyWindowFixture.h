#pragma once

// The window on the simulated key over loopback UDP, driven as a user drives it: menu rows,
// fields, buttons and the message box's OK.
#include "KeyScreensFixture.h"

#include "Operations/SimulatedKeys.h"
#include "Views/Controls/IconButton.h"
#include "Views/Sheets/MessageBoxView.h"

#include <QLabel>
#include <QTemporaryDir>

#include <string>
#include <vector>

// One message box as shown: its title (or none beside a result picture) and message.
struct SeenBox {
    QString message;
    bool success = false;
};

class KeyWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* externalUsbKey = std::getenv("VARNEL_TEST_HID_UDP");
        if (keytest::externalCard() || (externalUsbKey && *externalUsbKey))
            GTEST_SKIP() << "changes and resets the key: only the simulated one";
    }
    void TearDown() override
    {
        window.reset();
        if (vm)
            vm->shutdown();
        vm.reset();
        key.reset();
    }

    // The simulated key (with a vendor log), the view model and the window, with the key listed
    // and selected.
    void open(std::vector<std::string> options = {})
    {
        vendorLog = folder.filePath(QStringLiteral("vendor.log")).toStdString();
        options.insert(options.end(), {"--vendor-log", vendorLog, "--exit-with-parent"});
        key.emplace("lumora", std::nullopt, options);
        ASSERT_TRUE(key->ready());
        vm = makeViewModel(hid, std::make_shared<FakePcsc>(), log);
        prepare(*vm);
        window = std::make_unique<AppWindow>(*vm, settings);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(spinUntil([&] { return vm->deviceList.get().size() == 1; }, std::chrono::seconds(20)));
        vm->setSelectedDeviceItem(vm->deviceList.get().front());
        settle();
    }
    // Anything the view model needs before the window opens.
    virtual void prepare(MainViewModel&) { }

    // The queued work has run and its hops to the main thread have landed.
    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(runOnQueue(*vm, [] {}));
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }

    ContentView& content() { return *window->content(); }
    SheetDialog* sheet(const char* flag) { return content().sheets()->sheet(flag); }

    // Waits for the message box, reads it and presses its OK.
    SeenBox takeBox()
    {
        SeenBox seen;
        if (!spinUntil([&] { return sheet("showMessageBox") != nullptr; }, std::chrono::seconds(20))) {
            ADD_FAILURE() << "no message box";
            return seen;
        }
        auto* box = childOf<MessageBoxView>(sheet("showMessageBox"));
        seen.message = box->findChild<QLabel*>("message")->text();
        seen.success = box->pictureName() == "Success";
        userClick(*box->okButton());
        spinUntil([&] { return sheet("showMessageBox") == nullptr; }, std::chrono::seconds(5));
        settle();
        return seen;
    }

    // A main menu row, clicked.
    void openSection(NavPage page)
    {
        for (auto* row : childrenOf<MainMenuItemView>(content().menu())) {
            if (row->item()->page() == page) {
                userClick(*row);
                settle();
                return;
            }
        }
        ADD_FAILURE() << "no menu row for " << rawValue(page).toStdString();
    }

    template <class Screen> Screen* shown()
    {
        QWidget* page = content().pageColumn()->page();
        if (auto* otp = dynamic_cast<OtpView*>(page))
            return dynamic_cast<Screen*>(otp->screen());
        if (auto* application = dynamic_cast<ApplicationView*>(page))
            return dynamic_cast<Screen*>(application->screen());
        return nullptr;
    }

    void click(QAbstractButton* button)
    {
        ASSERT_TRUE(button);
        ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
        userClick(*button);
        settle();
    }

    PrivatePreferences preferences;
    QTemporaryDir folder;
    std::string vendorLog;
    std::optional<UdpKey> key;
    HidHelper hid;
    OperationLog log;
    std::unique_ptr<MainViewModel> vm;
    AppSettings settings;
    std::unique_ptr<AppWindow> window;
};
