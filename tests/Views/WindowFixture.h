#pragma once

// The window on a view model with a scripted PC/SC service, empty preferences of its own and a
// USB transport that reports no key (its back end on loopback ports, never on the machine's keys).
#include "Operations/ViewModelFixture.h"
#include "Platform/FakePcsc.h"
#include "Views/Pages/MainMenuView.h"
#include "Views/Sheets/SheetDialog.h"
#include "Views/Sheets/SheetManager.h"
#include "Views/Window/AppWindow.h"
#include "Views/Window/ContentView.h"

#include "Communication/KeyUnderTest.h"
#include "Core/AppSettings.h"

#include <QTest>

#include <cstdlib>

// The widgets of a type below a widget (the screens' classes carry no meta-object of their own).
template <class W> QList<W*> childrenOf(const QObject* parent)
{
    QList<W*> found;
    for (QObject* child : parent->findChildren<QObject*>()) {
        if (auto* typed = dynamic_cast<W*>(child))
            found << typed;
    }
    return found;
}

template <class W> W* childOf(const QObject* parent)
{
    const QList<W*> found = childrenOf<W>(parent);
    return found.isEmpty() ? nullptr : found.front();
}

// Clicks at a point of a widget as a user does: through the window system, so whatever lies on
// top at that point takes the click.
inline void userClick(QWidget& widget, QPoint at = {})
{
    if (at.isNull())
        at = widget.rect().center();
    QWidget* top = widget.window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, widget.mapTo(top, at));
}

// A USB transport that never hears of a key: the window tests set the device list themselves.
class NoKeysHid : public HidHelper {
public:
    void deviceArrived(const HidDeviceRef&) override { }
};

class WindowTest : public ::testing::Test {
protected:
    WindowTest()
    {
        if (!std::getenv("VARNEL_HID_UDP")) {
            const std::string ports
                = std::to_string(keytest::freeUdpPort()) + ":" + std::to_string(keytest::freeUdpPort());
            setenv("VARNEL_HID_UDP", ports.c_str(), 1);
        }
    }
    ~WindowTest() override
    {
        QObject::disconnect(m_titles);
        window.reset();
        vm->shutdown();
    }

    // The window, shown and active, idle.
    AppWindow& shownWindow()
    {
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Shortcuts answer only in the active window; under X activation takes a round trip.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // The start of USB monitoring raises the busy flag for a moment; clicks wait for it.
        EXPECT_TRUE(runOnQueue(*vm, [] {}));
        EXPECT_TRUE(spinUntil([&] { return !vm->busy.get(); }, std::chrono::seconds(5)));
        return *window;
    }
    ContentView& content() { return *window->content(); }
    SheetDialog* sheet(Property flag) { return content().sheets()->sheet(flag); }
    // The menu row of a main page.
    MainMenuItemView* menuRow(NavPage page)
    {
        for (auto* row : childrenOf<MainMenuItemView>(content().menu())) {
            if (row->item()->page() == page)
                return row;
        }
        return nullptr;
    }
    // How often the page-change chain ran: every run writes the page title once.
    int chainRuns() const { return m_titleWrites; }

    PrivatePreferences preferences;
    NoKeysHid hid;
    OperationLog log;
    std::shared_ptr<FakePcsc> pcsc = std::make_shared<FakePcsc>();
    std::unique_ptr<MainViewModel> vm = makeViewModel(hid, pcsc, log);
    AppSettings settings;
    std::unique_ptr<AppWindow> window = std::make_unique<AppWindow>(*vm, settings);

private:
    int m_titleWrites = 0;
    QMetaObject::Connection m_titles = QObject::connect(vm.get(), &MainViewModel::changed, [this](Property property) {
        if (property == Property::navigationTitle)
            ++m_titleWrites;
    });
};

// A connected key as the device list holds it.
inline DeviceItemRef makeKeyItem(const QString& name, const QString& reader)
{
    auto item = std::make_shared<DeviceItem>();
    item->deviceName = name;
    item->device = Device::pcscDevice(reader);
    return item;
}
