// The sheets: the message box's answers and callbacks, the prompts' Cancel, and the sheets
// following their flags.
#include "WindowFixture.h"

#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/IconButton.h"
#include "Views/Sheets/MessageBoxView.h"
#include "Views/Sheets/PromptViews.h"

#include "Communication/Ctap2.h"
#include "Communication/PcscHelper.h"

#include <QAbstractButton>
#include <QLabel>

namespace {

using Op = ViewModelOperation;

class MessageBoxTest : public WindowTest {
protected:
    // Looks the box up anew at each use, because the sheet goes away when its message is answered.
    // Null means no box is up; press() and key() need one open.
    MessageBoxView* box()
    {
        SheetDialog* dialog = sheet(Property::showMessageBox);
        return dialog ? childOf<MessageBoxView>(dialog) : nullptr;
    }
    void press(const char* button)
    {
        auto* found = box()->findChild<QAbstractButton*>(button);
        ASSERT_TRUE(found) << button;
        userClick(*found);
    }
    // The key goes to the window handle rather than to a widget, so it takes the path of a real
    // key press, shortcuts included. That needs an active window, hence the activation and the
    // wait before it.
    void key(Qt::Key key)
    {
        SheetDialog* dialog = sheet(Property::showMessageBox);
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        QTest::keyClick(dialog->windowHandle(), key);
    }
};

// Each row opens a box, answers it in one way and checks the callback, the flag and the stored
// result. A row must leave no box behind, since the next message would otherwise wait behind it.
TEST_F(MessageBoxTest, AnswersAndCallbacksFollowTheButtonsAndTheirKeys)
{
    shownWindow();
    // closed: by the window manager's means, which the box answers as its Cancel, or as its OK
    // when it has no Cancel.
    enum Action { ok, cancel, returnKey, escapeKey, closed };
    struct Row {
        bool hasCancel;
        bool stored; // the result the operation stored
        Action action;
        std::optional<bool> callback; // none: the box stays open
    };
    // Without a Cancel button the answer is the stored result: OK on stored false gives false.
    // With one, the stored result does not count: OK on stored false gives true, Cancel on stored
    // true gives false. Escape has no Cancel to stand for on a one-button box, so that row expects
    // no callback.
    const Row rows[] = {
        {false, false, ok, false},
        {false, true, ok, true},
        {false, true, returnKey, true},
        {false, true, escapeKey, std::nullopt},
        {false, false, closed, false},
        {false, true, closed, true},
        {true, false, ok, true},
        {true, true, cancel, false},
        {true, false, returnKey, true},
        {true, true, escapeKey, false},
        {true, true, closed, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(
            testing::Message() << "cancel " << row.hasCancel << " stored " << row.stored << " action " << row.action);
        // A list rather than a single value, so that a callback run twice for one answer fails the
        // comparison below.
        std::vector<bool> answers;
        // Starts as true, so the later check passes only if the callback ran and found the flag
        // already lowered.
        bool flagAtCallback = true;
        vm->showMessage(
            LocaleKey::factoryReset, "Set PIN failed", row.stored, std::nullopt,
            row.hasCancel ? std::optional(LocaleKey::cancel) : std::nullopt,
            [&](bool result) {
                answers.push_back(result);
                flagAtCallback = vm->showMessageBox.get();
            },
            false);
        // Checked without running the event loop: the sheet has to be up when showMessage()
        // returns.
        ASSERT_TRUE(box());
        EXPECT_EQ(box()->cancelButton() != nullptr, row.hasCancel);
        switch (row.action) {
        case ok:
            press("ok");
            break;
        case cancel:
            press("cancel");
            break;
        case returnKey:
            key(Qt::Key_Return);
            break;
        case escapeKey:
            key(Qt::Key_Escape);
            break;
        case closed:
            sheet(Property::showMessageBox)->close();
            break;
        }
        // Reached by the row with Escape and no Cancel. The box has to be still open and
        // unanswered; the OK press then clears it for the next row, and its callback writes to
        // locals that are still in scope.
        if (!row.callback) {
            EXPECT_TRUE(answers.empty());
            EXPECT_TRUE(vm->showMessageBox.get());
            ASSERT_TRUE(sheet(Property::showMessageBox));
            EXPECT_TRUE(sheet(Property::showMessageBox)->isVisible());
            press("ok");
            continue;
        }
        EXPECT_EQ(answers, std::vector<bool>{*row.callback});
        EXPECT_FALSE(flagAtCallback) << "the box is down before the callback";
        // The answer replaces the result the operation stored: for Cancel on stored true, this
        // ends as false.
        EXPECT_EQ(vm->messageBoxInfo().result, *row.callback);
        EXPECT_EQ(sheet(Property::showMessageBox), nullptr);
    }
}

// Both messages are requested before either is answered. The second must neither replace the first
// box's text nor take over its callback, and it must appear without a further request once the
// first is answered.
TEST_F(MessageBoxTest, ASecondMessageKeepsTheFirstBoxsCallbackAndIsShownNext)
{
    shownWindow();
    std::vector<std::string> calls;
    vm->showMessage(
        LocaleKey::factoryReset, "All data and credentials on this key will be cleared", false, std::nullopt,
        LocaleKey::cancel, [&](bool result) { calls.push_back(result ? "first ok" : "first cancel"); }, false);
    vm->showMessage(LocaleKey::empty, "OTP reset is failed", false, std::nullopt, std::nullopt,
        [&](bool result) { calls.push_back(result ? "second true" : "second false"); });
    ASSERT_TRUE(box());
    EXPECT_EQ(box()->findChild<QLabel*>("message")->text(), "All data and credentials on this key will be cleared");

    // The first message stored false but has a Cancel button, so OK answers true and logs "first
    // ok".
    press("ok");
    EXPECT_EQ(calls, std::vector<std::string>{"first ok"});
    ASSERT_TRUE(box()) << "the later message follows";
    // One flag serves both messages, so it is up again after the first answer.
    EXPECT_TRUE(vm->showMessageBox.get());
    EXPECT_EQ(box()->findChild<QLabel*>("message")->text(), "OTP reset is failed");
    // The second request leaves out the last argument and gets the result face, whose picture
    // follows the stored false.
    EXPECT_EQ(box()->pictureName(), "Fail");
    EXPECT_EQ(box()->cancelButton(), nullptr);

    press("ok");
    // With no Cancel, OK hands back the stored false, hence "second false". The first callback has
    // not run again.
    EXPECT_EQ(calls, (std::vector<std::string>{"first ok", "second false"}));
    EXPECT_FALSE(vm->showMessageBox.get());
}

TEST_F(MessageBoxTest, FacesAndTextsFollowTheRequestAndTheLanguages)
{
    shownWindow();
    // A result box: the picture of the result, no title.
    vm->showMessage(LocaleKey::factoryReset, "New PIN is set", true);
    ASSERT_TRUE(box());
    EXPECT_EQ(box()->pictureName(), "Success");
    EXPECT_EQ(box()->findChild<QLabel*>("title"), nullptr);
    press("ok");
    vm->showMessage(LocaleKey::factoryReset, "Set PIN failed", false);
    EXPECT_EQ(box()->pictureName(), "Fail");
    press("ok");

    // A question: title over the message; the buttons speak the view model's language, a
    // message without a translation shows as it is.
    vm->currentLocale.set(QLocale("es"));
    // The last argument, false, asks for the question face, so there is a title and no picture,
    // although a result is passed too. The null callback shows that a message may be answered by
    // nobody.
    vm->showMessage(
        LocaleKey::factoryReset, "A text of the key's own", false, std::nullopt, LocaleKey::cancel, nullptr, false);
    ASSERT_TRUE(box());
    EXPECT_TRUE(box()->pictureName().isEmpty());
    EXPECT_EQ(box()->findChild<QLabel*>("title")->text(), "Factory Reset");
    EXPECT_EQ(box()->findChild<QLabel*>("message")->text(), "A text of the key's own");
    EXPECT_EQ(box()->cancelButton()->shownText(), localizedString(LocaleKey::cancel, QLocale("es")));
    EXPECT_EQ(box()->okButton()->shownText(), localizedString(LocaleKey::ok, QLocale("es")));
    EXPECT_GE(box()->okButton()->width(), 100);
}

// Writes the flags directly, with no view model operation behind them, so the sheets have to react
// to the change of the flag itself.
TEST_F(WindowTest, SheetsFollowTheirFlagsWhoeverWritesThem)
{
    shownWindow();
    for (Published<bool>* published : {&vm->waitUserTouch, &vm->reinsertNeeded, &vm->showCertDetails}) {
        const Property flag = published->id();
        const bool details = flag == Property::showCertDetails;
        SCOPED_TRACE(testing::Message() << "flag " << static_cast<int>(flag));
        published->set(true);
        ASSERT_TRUE(sheet(flag));
        EXPECT_TRUE(sheet(flag)->isVisible());
        // The certificate details need more room than a message.
        if (details)
            EXPECT_GT(sheet(flag)->width(), 640);
        else
            EXPECT_EQ(sheet(flag)->size(), QSize(500, 250));
        EXPECT_EQ(sheet(flag)->windowModality(), Qt::WindowModal);
        // The thin border in the text colour, the window's background inside it.
        const QImage face = sheet(flag)->grab().toImage();
        // Row 125 is half the prompts' height of 250, away from the corners. Column 0 lies on the
        // border and column 3 is already past it, so the border is at most 3 pixels wide.
        EXPECT_EQ(face.pixelColor(0, 125).rgb(), ControlStyle::primary().rgb());
        EXPECT_EQ(face.pixelColor(3, 125).rgb(), ControlStyle::colour(ColourAsset::backgroundColor).rgb());
        // Esc closes the certificate details, which only show something; a prompt stays until
        // its wait ends.
        QTest::keyClick(sheet(flag), Qt::Key_Escape);
        // Esc has lowered the flag for the details (false expected) and left it up for the two
        // prompts (true expected).
        EXPECT_EQ(published->get(), !details);
        // Takes the prompts down; for the details the flag is already down.
        published->set(false);
        EXPECT_EQ(sheet(flag), nullptr);
    }
    // The prompts' texts follow the view model.
    vm->reinsertString.set(LocaleKey::tapYourLumoraTwiceOnYourReader);
    vm->reinsertNeeded.set(true);
    EXPECT_EQ(sheet(Property::reinsertNeeded)->findChild<QLabel*>("promptText")->text(),
        "Tap your Lumora twice on your reader");
    // Changed while the prompt is open, so the label has to follow the text live and not just read
    // it on opening.
    vm->reinsertString.set(LocaleKey::pleaseReInsertTheLumora);
    EXPECT_EQ(sheet(Property::reinsertNeeded)->findChild<QLabel*>("promptText")->text(), "Please re-insert the Lumora");
}

// The prompts' Cancel reaches a key only while an exchange runs (the simulated key's test shows the
// CTAPHID CANCEL); the re-insert prompt's Cancel also abandons the awaited re-insertion. A prompt
// closed by the window manager's means does the same as its Cancel.
TEST_F(WindowTest, PromptCancelWithoutAnExchangeLeavesTheTransportsAlone)
{
    shownWindow();
    for (const bool byButton : {true, false}) {
        SCOPED_TRACE(byButton ? "Cancel" : "closed");
        // The button is looked up in both passes, so the prompt must offer a Cancel even where it
        // is then closed by other means.
        const auto cancel = [&](Property flag) {
            auto* button = sheet(flag)->findChild<QAbstractButton*>("cancel");
            ASSERT_TRUE(button);
            if (byButton)
                userClick(*button);
            else
                sheet(flag)->close();
        };
        // The log keeps counting across both passes, so each compares with its own starting count.
        const size_t reinsertsBefore = log.count(Op::setWaitReinsertDevice);
        vm->waitUserTouch.set(true);
        EXPECT_GE(sheet(Property::waitUserTouch)->findChild<QAbstractButton*>("cancel")->width(), 100);
        cancel(Property::waitUserTouch);
        ASSERT_TRUE(sheet(Property::waitUserTouch));
        EXPECT_TRUE(sheet(Property::waitUserTouch)->isVisible()) << "the prompt stays while the key waits";
        EXPECT_TRUE(vm->waitUserTouch.get());
        EXPECT_FALSE(vm->pcscHelper->cancel.load());
        // No transport is there to end this wait, so the test lowers the flag itself.
        vm->waitUserTouch.set(false);

        vm->reinsertNeeded.set(true);
        cancel(Property::reinsertNeeded);
        EXPECT_FALSE(vm->pcscHelper->cancel.load());
        // Waited for, as the operation need not have run by the time the click or close returns.
        // The exact count also fails if one Cancel abandons the re-insertion twice.
        EXPECT_TRUE(spinUntil(
            [&] { return log.count(Op::setWaitReinsertDevice) == reinsertsBefore + 1; }, std::chrono::seconds(5)))
            << "the awaited re-insertion is abandoned";
        EXPECT_TRUE(spinUntil([&] { return !vm->reinsertNeeded.get(); }, std::chrono::seconds(5)));
        EXPECT_EQ(sheet(Property::reinsertNeeded), nullptr);
    }
}

} // namespace
