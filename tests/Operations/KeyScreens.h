#pragma once

// The view model on one key, driven as the screens drive it: every message box is read and
// closed with OK (or Cancel when told), and the prompts' Cancel is pressed on request. The key
// is the simulated one, or the key VARNEL_TEST_HID_UDP / VARNEL_TEST_READER names.
#include "Communication/KeyUnderTest.h"
#include "SimulatedKeys.h"
#include "ViewModelFixture.h"

#include <QTimer>

#include <optional>
#include <string>
#include <vector>

// One message box as the user saw it.
struct ShownBox {
    LocaleKey title = LocaleKey::empty;
    QString message;
    bool result = false;
    bool icon = false;
    bool withCancel = false;
};

inline void PrintTo(const ShownBox& box, std::ostream* out)
{
    *out << rawValue(box.title).toStdString() << ": " << box.message.toStdString()
         << (box.result ? " (ok)" : " (failed)");
}

// Reads and closes the view model's message boxes as the message-box screen does, and records
// whether the busy flag was raised.
class ScreenDriver {
public:
    explicit ScreenDriver(MainViewModel& model)
        : m_model(model)
    {
        QObject::connect(&model, &MainViewModel::changed, &m_context, [this](Property property) {
            if (property == Property::busy && m_model.busy.get())
                sawBusy = true;
            // The icon flag is written last when a box is shown.
            if (property != Property::showResultIcon || !m_model.showMessageBox.get())
                return;
            const MessageBoxInfo& info = m_model.messageBoxInfo();
            boxes.push_back(
                {info.title, info.message, info.result, m_model.showResultIcon.get(), info.cancel.has_value()});
            if (onBox)
                onBox(boxes.back());
            const bool confirm = answer;
            QTimer::singleShot(0, &m_context, [this, confirm] {
                if (m_model.showMessageBox.get())
                    m_model.closeMessageBox(confirm);
            });
        });
    }

    // The boxes shown since the last call.
    std::vector<ShownBox> takeBoxes()
    {
        std::vector<ShownBox> shown;
        shown.swap(boxes);
        return shown;
    }

    std::vector<ShownBox> boxes;
    bool answer = true; // OK, or Cancel for the next boxes
    bool sawBusy = false;
    std::function<void(const ShownBox&)> onBox; // runs when a box is shown

private:
    MainViewModel& m_model;
    QObject m_context;
};

// A message box with its English texts.
inline ShownBox box(LocaleKey title, const QString& message, bool result, bool icon = true, bool withCancel = false)
{
    return {title, message, result, icon, withCancel};
}

inline bool operator==(const ShownBox& a, const ShownBox& b)
{
    return a.title == b.title && a.message == b.message && a.result == b.result && a.icon == b.icon
        && a.withCancel == b.withCancel;
}

// The fixture on the key of one transport; KeyScreens takes the transport from the test's parameter.
class KeyScreensOn : public ::testing::Test {
protected:
    virtual keytest::Transport transport() const = 0;

    void TearDown() override
    {
        if (model)
            model->shutdown();
        unsetenv("VARNEL_HID_UDP");
    }

    // Ends the view model and the simulated key, for a test that opens another.
    void close()
    {
        model->shutdown();
        screen.reset();
        model.reset();
        usbKey.reset();
        card.reset();
    }

    bool overUsb() const { return transport() == keytest::Transport::usb; }
    bool external() const { return keytest::externalKey(transport()); }

    // Starts the simulated key with the profile and options (or takes the key from the
    // environment) and the view model, and waits until the key is listed and selected.
    ::testing::AssertionResult open(const std::string& profile, const std::vector<std::string>& options = {})
    {
        if (!external() && overUsb()) {
            usbKey.emplace(profile, std::nullopt, options);
            if (!usbKey->ready())
                return ::testing::AssertionFailure() << "the simulated key does not answer";
        } else if (!external()) {
            if (!waitForCard(false))
                return ::testing::AssertionFailure() << "a card of an earlier test is still on the reader";
            card.emplace(profile, options);
        } else if (overUsb()) {
            setenv("VARNEL_HID_UDP", std::getenv("VARNEL_TEST_HID_UDP"), 1);
        }
        if (!overUsb() && !waitForCard(true))
            return ::testing::AssertionFailure() << "no card on the reader";
        model = makeViewModel(hid, systemPcscBackend(), log);
        model->currentLocale.set(QLocale(QLocale::English, QLocale::UnitedStates));
        screen.emplace(*model);
        if (overUsb())
            model->queue->post([this] { model->startUsbMonitoring(); });
        if (!spinUntil([&] { return model->selectedDeviceItem() != nullptr; }, std::chrono::seconds(30)))
            return ::testing::AssertionFailure() << "the key is not listed";
        settle();
        return ::testing::AssertionSuccess();
    }

    // At rest, with no token enumeration still to come: a reader event schedules one after a
    // delay, and while it runs the page is busy and takes no clicks.
    void settle()
    {
        ASSERT_TRUE(spinUntil([&] { return !model->enumeratePkiListTask->isWaiting(); }, std::chrono::seconds(10)));
        ASSERT_TRUE(cameToRest(*model));
    }

    DeviceItemRef key() const { return model->selectedDeviceItem(); }

    // A command to the simulated key.
    bool control(const std::string& command) { return usbKey ? usbKey->control(command) : card->control(command); }

    // Runs work on the selected key in a command session on the queue.
    IoReturn onKey(const std::function<IoReturn()>& work)
    {
        IoReturn result = kIOReturnError;
        EXPECT_TRUE(runOnQueue(*model, [&] { result = model->withSelectedKey(work).value_or(kIOReturnNoDevice); }));
        return result;
    }

    // Types into a PIN input as the screen does: the filter, then the mode's completeness.
    void type(Published<SecretBytes>& field, const std::string& text)
    {
        SecretBytes value = SecretBytes::fromText(text);
        MainViewModel::removeSpaces(value);
        field.set(std::move(value));
        model->updatePinInputDone();
    }

    // Opens the PIN authentication of a section (keySlot or fingerprint) and submits the PIN.
    void authenticate(NavPage section, const std::string& pin)
    {
        model->setCurPage(section);
        ASSERT_EQ(model->curPage(), NavPage::authLumoraPin);
        type(model->authPin, pin);
        model->submitPin();
        settle();
    }

    PrivatePreferences preferences;
    HidHelper hid;
    OperationLog log;
    std::optional<UdpKey> usbKey;
    std::optional<Card> card;
    std::unique_ptr<MainViewModel> model;
    std::optional<ScreenDriver> screen;
};

class KeyScreens : public KeyScreensOn, public ::testing::WithParamInterface<keytest::Transport> {
protected:
    keytest::Transport transport() const override { return GetParam(); }
};

inline std::string transportCase(const ::testing::TestParamInfo<keytest::Transport>& info)
{
    return keytest::transportName(info.param);
}
