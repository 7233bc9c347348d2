// The FIDO screens in the window on the simulated key, driven with clicks and keys through the
// real view model: the PIN set, changed and entered with every message; credentials listed and
// deleted row by row; enrolment with its feedback and a Cancel; fingerprints renamed and deleted.
// With VARNEL_SCREENSHOT_DIR set (under Xvfb), the screens are photographed in two languages.
#include "Communication/ResidentCredentials.h"
#include "ScreensOnKey.h"
#include "support/ScopedAnimations.h"

#include "Views/Controls/CheckBox.h"
#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/EditBox.h"
#include "Views/Controls/KeyedRowList.h"
#include "Views/Controls/ListPage.h"
#include "Views/Controls/PasswordEditBox.h"
#include "Views/Keys/FpAddView.h"
#include "Views/Keys/FpEditView.h"
#include "Views/Keys/FpListView.h"
#include "Views/Keys/RpListView.h"

#include "Communication/AuthenToken.h"
#include "Communication/Ctap2.h"
#include "Core/Localizer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using keytest::Transport;

// The simulated key is started with this PIN in the tests that pass "--pin", while the PIN test
// sets it by hand. Its four digits are the lower bound in the form's length message, so dropping
// one gives a PIN that is too short.
const std::string kPin = "2580";

// Adds two helpers for the key's state and its lists, and one for pictures, to the window fixture.
// The tests act through clicks, keys and page changes, then compare the boxes that were shown, the
// page reached and the rows left.
class FidoScreensOnKey : public ScreensOnKey {
protected:
    // A discoverable credential on the key, made with a token of its own.
    void makeCredential(const std::string& rpId, uint8_t user)
    {
        // The credential is made through onKey, not through the screens, so a test can begin with
        // a filled key. User 1 gets the two-byte id {1, 1} and the name "user1": std::to_string
        // takes the uint8_t as a number, not as a character.
        ASSERT_EQ(onKey([&] {
            return keytest::makeResidentCredentialWithPin(
                *model->ctap2, SecretBytes::fromText(kPin), rpId, {user, user}, "user" + std::to_string(user));
        }),
            kIOReturnSuccess);
    }

    // The keys of the listed items each time the list changes, recorded from before the action
    // that changes it, however fast the key answers. The connection ends with the returned guard.
    template <class Keys>
    std::unique_ptr<QObject> recordLists(Property property, Keys keys, std::vector<QStringList>& seen)
    {
        // The guard is an empty QObject that serves only as the connection's context: Qt drops the
        // connection when it is destroyed. A caller that discards the returned pointer therefore
        // records nothing.
        auto guard = std::make_unique<QObject>();
        // The property and the keys callable are copied into the handler, but the list of results
        // is held by reference. The caller's vector must outlive the guard, so declare it before
        // the guard.
        QObject::connect(model.get(), &MainViewModel::changed, guard.get(), [=, &seen](Property changed) {
            const QStringList now = keys();
            // Other properties are ignored, and a list equal to the last one recorded is not added
            // again, so a signal that changes no row does not lengthen the sequence. The state
            // before the action is not recorded by itself; the first entry is what the first
            // matching signal finds.
            if (changed == property && (seen.empty() || seen.back() != now))
                seen.push_back(now);
        });
        return guard;
    }

    // Photographs the window as the X server shows it, when pictures are asked for.
    void photograph(const QString& name)
    {
        // Read without a check for an empty value, so the calling test has to skip itself when the
        // variable is not set.
        const QString folder = qEnvironmentVariable("VARNEL_SCREENSHOT_DIR");
        // Drawn at rest: the screenshots run with animations off, and what waits to be painted is.
        EXPECT_TRUE(cameToRest(*model));
        // Layout and paint requests wait in the event queue. Delivering them before the grab keeps
        // the picture from showing the state before the last change.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // mkpath creates missing parent folders too and succeeds when the folder exists, so each
        // picture can call it.
        QDir().mkpath(folder);
        // The grab goes through the screen with the window's id, unlike QWidget::grab, which would
        // render the widgets anew without the X server.
        const QPixmap picture = window->screen()->grabWindow(window->winId());
        EXPECT_FALSE(picture.isNull());
        EXPECT_TRUE(picture.save(folder + "/" + name + ".png")) << name.toStdString();
    }
};

TEST_P(FidoScreensOnKey, SetChangeAndEnterThePinWithEveryMessage)
{
    // The test starts from a key without a PIN and leaves it with 1357, which must not happen to a
    // real key.
    if (external())
        GTEST_SKIP() << "changes the PIN: the simulated key only";
    ASSERT_TRUE(openWindow(overUsb() ? "lumora" : "lumora-nfc"));
    // The set form appears only while the key has no PIN, so everything up to the first success
    // depends on this.
    ASSERT_FALSE(key()->pinPresent);
    const auto title = LocaleKey::pinSetChange;

    model->setCurPage(NavPage::application);
    model->setCurPage(NavPage::setLumoraPin);
    LumoraPinView* pin = waitFor<LumoraPinView>();
    ASSERT_TRUE(pin);
    ASSERT_EQ(pin->field(LocaleKey::currentPin), nullptr) << "a key without a PIN gets the set form";
    // The two entries differ in the last digit, 2580 against 2581. Both are long enough, so the
    // mismatch is the only ground for refusal.
    typeInto(pin->field(LocaleKey::newPin), QString::fromStdString(kPin));
    typeInto(pin->field(LocaleKey::confirmPin), QStringLiteral("2581"));
    EXPECT_EQ(pressReturn(), std::vector{box(title, "PINs do not match", false)});
    EXPECT_EQ(model->curPage(), NavPage::setLumoraPin);
    EXPECT_EQ(pin->field(LocaleKey::newPin)->secret(), SecretBytes::fromText(kPin)) << "the typed PINs stay";
    // Now both fields agree, which gets past the mismatch, but three digits are below the minimum
    // of 4 named in the expected message.
    retypeInto(pin->field(LocaleKey::newPin), QStringLiteral("258"));
    retypeInto(pin->field(LocaleKey::confirmPin), QStringLiteral("258"));
    EXPECT_EQ(pressReturn(), std::vector{box(title, pinLengthErrorText("4", "63", QLocale(QLocale::English)), false)});
    retypeInto(pin->field(LocaleKey::newPin), QString::fromStdString(kPin));
    retypeInto(pin->field(LocaleKey::confirmPin), QString::fromStdString(kPin));
    EXPECT_EQ(pressReturn(), std::vector{box(title, "New PIN is set", true)});
    EXPECT_EQ(model->curPage(), NavPage::application);
    ASSERT_TRUE(key()->pinPresent);

    model->setCurPage(NavPage::changeLumoraPin);
    pin = waitFor<LumoraPinView>();
    ASSERT_TRUE(pin && pin->field(LocaleKey::currentPin)) << "the change form";
    // The new PIN is valid and repeated correctly, so the wrong current PIN is the only thing left
    // to complain about.
    typeInto(pin->field(LocaleKey::currentPin), QStringLiteral("0000"));
    typeInto(pin->field(LocaleKey::newPin), QStringLiteral("1357"));
    typeInto(pin->field(LocaleKey::confirmPin), QStringLiteral("1357"));
    EXPECT_EQ(pressReturn(), std::vector{box(title, "Original PIN is wrong", false)});
    // The current PIN is right this time, but the new one equals it: 2580 for 2580.
    retypeInto(pin->field(LocaleKey::currentPin), QString::fromStdString(kPin));
    retypeInto(pin->field(LocaleKey::newPin), QString::fromStdString(kPin));
    retypeInto(pin->field(LocaleKey::confirmPin), QString::fromStdString(kPin));
    EXPECT_EQ(pressReturn(), std::vector{box(title, "Your new PIN must be different from your old PIN", false)});
    // Only the new PIN and its confirmation are typed again. The current PIN field still holds
    // 2580 from the refused attempt, and the success below relies on that.
    retypeInto(pin->field(LocaleKey::newPin), QStringLiteral("1357"));
    retypeInto(pin->field(LocaleKey::confirmPin), QStringLiteral("1357"));
    EXPECT_EQ(pressReturn(), std::vector{box(title, "New PIN is set", true)});
    EXPECT_EQ(model->curPage(), NavPage::application);

    // Entering it: a wrong one, then the right one opens the credential list.
    model->setCurPage(NavPage::keySlot);
    // The credential list was asked for, but the PIN form comes first. From here on the key's PIN
    // is 1357, no longer kPin.
    pin = waitFor<LumoraPinView>();
    ASSERT_TRUE(pin && pin->showsAuthenticationForm());
    typeInto(pin->field(LocaleKey::enterThePinForYourLumora), QStringLiteral("9999"));
    EXPECT_EQ(pressReturn(), std::vector{box(LocaleKey::pinAuthentication, "Wrong PIN", false)});
    EXPECT_EQ(model->curPage(), NavPage::authLumoraPin);
    retypeInto(pin->field(LocaleKey::enterThePinForYourLumora), QStringLiteral("1357"));
    // An empty vector means that no box was shown: the right PIN leads on to the list without a
    // message.
    EXPECT_EQ(pressReturn(), std::vector<ShownBox>{});
    EXPECT_EQ(model->curPage(), NavPage::keySlotMain);
    EXPECT_TRUE(waitFor<RpListView>());
}

// Three credentials listed in the key's order with their count; two ticked and deleted: the list
// opens at once, and the rows leave one by one, the last first, while the third stays the same row.
TEST_P(FidoScreensOnKey, ThreeCredentialsListedAndTwoDeletedRowByRow)
{
    if (external())
        GTEST_SKIP() << "the simulated key's own credentials";
    ASSERT_TRUE(openWindow(overUsb() ? "lumora" : "lumora-nfc", {"--pin", kPin}));
    // The process id makes the names differ from one run to the next. The leading letters a, b and
    // c keep the three parties of one run apart.
    const std::string suffix = std::to_string(::getpid());
    const std::vector<std::string> parties{
        "a" + suffix + ".example", "b" + suffix + ".example", "c" + suffix + ".example"};
    // User numbers start at 1, so the first party's credential belongs to "user1", the name looked
    // for in its row further down.
    for (size_t i = 0; i < parties.size(); ++i)
        makeCredential(parties[i], static_cast<uint8_t>(i + 1));

    unlock(NavPage::keySlot, kPin);
    RpListView* list = waitFor<RpListView>();
    ASSERT_TRUE(list);
    // Both conditions are needed: three rows alone could be seen while the model is still loading,
    // and the steps below need a list that no longer changes by itself.
    ASSERT_TRUE(
        spinUntil([&] { return list->page()->rows()->keys().size() == 3 && !model->loadingRpList.get(); }, 10s));
    EXPECT_EQ(list->countText()->text(), "3/25");
    // The ids are taken from the model once and kept. Later checks name the rows by these ids,
    // since positions shift as rows are deleted.
    QStringList listed;
    for (const RpItem& item : model->rpList.get())
        listed << item.credentialId;
    EXPECT_EQ(list->page()->rows()->keys(), listed) << "in the key's order";
    EXPECT_TRUE(list->row(listed[0])->tick()->text().endsWith(" - user1"));

    // The first and the last are ticked and the middle one is left, so the remaining row has
    // neighbours removed on both sides.
    userClick(*list->row(listed[0])->tick());
    userClick(*list->row(listed[2])->tick());
    ASSERT_TRUE(spinUntil([&] { return list->deleteButton()->isEnabled(); }, 10s)) << "the ticks reached the model";
    userClick(*list->deleteButton());
    RpDeleteView* confirmation = waitFor<RpDeleteView>();
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->message()->text(), "This will remove the key from the Lumora");
    // Declared before the guard that fills it, so it is destroyed after the guard and no signal
    // can reach a dead vector.
    std::vector<QStringList> lists;
    const auto recording = recordLists(
        Property::rpList,
        [this] {
            QStringList ids;
            for (const RpItem& item : model->rpList.get())
                ids << item.credentialId;
            return ids;
        },
        lists);
    // The count is followed under the same guard as the lists, so both recordings end together.
    std::vector<QString> counts;
    QObject::connect(model.get(), &MainViewModel::changed, recording.get(), [&](Property property) {
        if (property == Property::credentialCountInfo)
            counts.push_back(model->credentialCountInfo.get());
    });
    // The key press and the wait in afterwards() are separate here, so the page and the staying
    // row can be looked at before the queue has finished deleting.
    pressKey(*window, Qt::Key_Return);
    EXPECT_EQ(model->curPage(), NavPage::keySlotMain) << "the list at once";
    list = shown<RpListView>();
    ASSERT_TRUE(list);
    // The pointer is kept to be compared after the deletions. An equal key would not be enough, as
    // a rebuilt row would have the same key.
    RpItemView* staying = list->row(listed[1]);
    ASSERT_TRUE(staying);
    EXPECT_EQ(afterwards(), std::vector<ShownBox>{});
    // With ids 0, 1 and 2 listed and 0 and 2 ticked, number 2 goes first and leaves {0, 1}, then
    // number 0 goes and leaves {1}. Deleting in one step, or first to last, would give another
    // sequence.
    EXPECT_EQ(lists, (std::vector<QStringList>{{listed[0], listed[1]}, {listed[1]}}));
    EXPECT_EQ(list->page()->rows()->keys(), QStringList{listed[1]});
    EXPECT_EQ(list->row(listed[1]), staying);
    EXPECT_FALSE(staying->tick()->isChecked());
    // back() on an empty vector is undefined, so the test must stop here if no count was reported.
    // The last count has to be 1/25, while 2/25 may come anywhere before it.
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.back(), "1/25");
    EXPECT_NE(std::find(counts.begin(), counts.end(), "2/25"), counts.end());
}

// Five samples with one rejected on the way: the prompt, then the bar and the key's feedback,
// the icon red for a moment; the list comes back with the new fingerprint. Then a Cancel while
// the key waits for a finger ends the key's wait at once and returns to the list without a box.
TEST_P(FidoScreensOnKey, FiveSampleEnrolmentWithFeedbackAndACancel)
{
    if (external() || !overUsb())
        GTEST_SKIP() << "the simulated key with a sensor over USB";
    ASSERT_TRUE(openWindow("lumora-plus-bio", {"--pin", kPin, "--enroll-samples", "5", "--user-timeout", "20000"}));
    unlock(NavPage::fingerprint, kPin);
    FpListView* list = waitFor<FpListView>();
    ASSERT_TRUE(list);
    ASSERT_TRUE(spinUntil([&] { return list->countText()->text() == "0/10"; }, 5s));

    ASSERT_TRUE(control("touch auto:300"));
    // Six answers for five samples: the rejected second one does not count, so one more good one
    // is needed to finish.
    ASSERT_TRUE(control("samples good,too-high,good,good,good,good"));
    userClick(*list->addButton());
    FpAddView* enrolment = waitFor<FpAddView>();
    ASSERT_TRUE(enrolment);
    EXPECT_TRUE(enrolment->prompt()->isVisible());
    EXPECT_EQ(enrolment->prompt()->text(), "Press your finger to begin");
    EXPECT_FALSE(enrolment->startedBlock()->isVisible());

    QElapsedTimer clock;
    clock.start();
    std::vector<std::pair<QColor, qint64>> colours;
    QStringList feedback;
    // The enrolment screen is the connection's context, so the handler ends with the screen and
    // cannot read its widgets after they are gone.
    QObject::connect(model.get(), &MainViewModel::changed, enrolment, [&](Property property) {
        // The colour is taken on the signal, not by polling, so a red that lasts only a moment is
        // still caught, together with its time.
        if (property == Property::fpResult)
            colours.push_back({enrolment->iconColour(), clock.elapsed()});
        // Texts that arrive while the prompt is still up are left out, since the user cannot see
        // the feedback label then.
        if (property == Property::fingerprintEnrollmentResultText && enrolment->startedBlock()->isVisible())
            feedback << enrolment->feedback()->text();
    });
    // 0.39 lies just under 0.4, the share that two of five samples make, so rounding cannot make
    // the wait miss that point.
    ASSERT_TRUE(spinUntil([&] { return model->fingerprintEnrollmentProgress.get() >= 0.39; }, 10s));
    EXPECT_FALSE(enrolment->prompt()->isVisible());
    EXPECT_TRUE(enrolment->startedBlock()->isVisible());
    EXPECT_TRUE(enrolment->cancelButton()->isEnabled());
    ASSERT_TRUE(spinUntil([&] { return model->curPage() == NavPage::fingerprintMain; }, 15s));
    EXPECT_EQ(afterwards(), std::vector<ShownBox>{});
    EXPECT_TRUE(feedback.contains("Almost there! Adjust slightly")) << feedback.join('|').toStdString();
    EXPECT_TRUE(feedback.contains("Got it! Keep going"));
    // Finds the first red entry. The entry after it is read too, so both iterators are checked
    // against end() before use; the gap between their times is how long the red lasted. The bound
    // of 150 ms leaves 50 ms for timers that fire unevenly.
    const auto red
        = std::find_if(colours.begin(), colours.end(), [](auto& c) { return c.first == ControlStyle::red(); });
    ASSERT_NE(red, colours.end());
    ASSERT_NE(red + 1, colours.end());
    EXPECT_EQ((red + 1)->first, ControlStyle::primary());
    EXPECT_GE((red + 1)->second - red->second, 150) << "the red lasts its 200 ms";
    EXPECT_NE(std::find_if(colours.begin(), colours.end(), [](auto& c) { return c.first == ControlStyle::green(); }),
        colours.end());
    // The list view is looked up again after the enrolment; the pointer from before the page
    // change is not used any more.
    list = waitFor<FpListView>();
    ASSERT_TRUE(list);
    ASSERT_TRUE(spinUntil([&] { return list->page()->rows()->keys().size() == 1; }, 5s));
    EXPECT_EQ(list->countText()->text(), "1/10");

    // Cancel: the key waits for a finger that never comes.
    ASSERT_TRUE(control("touch never"));
    userClick(*list->addButton());
    enrolment = waitFor<FpAddView>();
    ASSERT_TRUE(enrolment);
    ASSERT_TRUE(spinUntil([&] { return enrolment->cancelButton()->isEnabled(); }, 5s));
    // The control command is polled until it answers yes. Escape pressed before the key has begun
    // to wait would not show that a waiting key hears the cancel.
    ASSERT_TRUE(spinUntil([&] { return control("waiting"); }, 10s)) << "the key waits for the finger";
    pressKey(*window, Qt::Key_Escape);
    EXPECT_EQ(model->curPage(), NavPage::fingerprintMain);
    // The queue comes to rest within its deadline, far below the key's own time-out of 30 s.
    EXPECT_TRUE(runOnQueue(*model, [] {})) << "the key stopped waiting: it heard the cancel";
    EXPECT_EQ(afterwards(), std::vector<ShownBox>{});
    EXPECT_EQ(model->curPage(), NavPage::fingerprintMain);
    ASSERT_TRUE(control("touch auto:50"));
}

// An enrolment that fails leaves the screen for the page it ends on, under its box: a finger
// enrolled already ends on the list, no finger at all on the home page.
TEST_P(FidoScreensOnKey, FailedEnrolmentsEndUnderTheirBox)
{
    if (external() || !overUsb())
        GTEST_SKIP() << "the simulated key with a sensor over USB";
    ASSERT_TRUE(openWindow("lumora-plus-bio", {"--pin", kPin}));
    unlock(NavPage::fingerprint, kPin);
    struct Row {
        const char* samples;
        NavPage endsOn;
        const char* message;
    };
    // The order of the rows matters: each round starts from the fingerprint list, so the case that
    // ends on the home page has to be the last.
    for (const Row& row : {Row{"samples good,exists", NavPage::fingerprintMain, "The fingerprint already exists"},
             Row{"samples good,no-activity", NavPage::home, "Fingerprint enrollment failure"}}) {
        FpListView* list = waitFor<FpListView>();
        ASSERT_TRUE(list) << row.message;
        // The first sample is good in both rows, so the enrolment is under way when the second
        // answer ends it.
        ASSERT_TRUE(control(row.samples));
        userClick(*list->addButton());
        ASSERT_TRUE(waitFor<FpAddView>());
        ASSERT_TRUE(spinUntil([&] { return model->curPage() != NavPage::fingerprintAdd; }, 10s));
        EXPECT_EQ(afterwards(), std::vector{box(LocaleKey::fingerprint, row.message, false)});
        EXPECT_EQ(model->curPage(), row.endsOn);
        // Closes the case where the page has changed but the enrolment screen is still displayed
        // under the box.
        EXPECT_EQ(shown<FpAddView>(), nullptr);
    }
}

// Two fingerprints: one renamed through its screen; a rename the key refuses keeps the screen
// with the typed name; a deletion without the touch fails over the list; then both go, one by one.
TEST_P(FidoScreensOnKey, RenameAndDeleteFingerprints)
{
    if (external() || !overUsb())
        GTEST_SKIP() << "the simulated key with a sensor over USB";
    // With one sample per finger, each click on Add below needs a single touch to complete an
    // enrolment.
    ASSERT_TRUE(openWindow("lumora-plus-bio", {"--pin", kPin, "--enroll-samples", "1"}));
    unlock(NavPage::fingerprint, kPin);
    for (int i = 0; i < 2; ++i) {
        FpListView* list = waitFor<FpListView>();
        ASSERT_TRUE(list);
        userClick(*list->addButton());
        ASSERT_TRUE(waitFor<FpAddView>());
        ASSERT_TRUE(spinUntil([&] { return model->curPage() == NavPage::fingerprintMain; }, 10s));
        // Waits for what follows the enrolment before the next round, and checks that a success
        // shows no box.
        EXPECT_EQ(afterwards(), std::vector<ShownBox>{});
    }
    FpListView* list = waitFor<FpListView>();
    ASSERT_TRUE(spinUntil([&] { return list->page()->rows()->keys().size() == 2; }, 5s));
    // These references are used to the end of the test, even after both fingerprints have left the
    // model's list, so they must keep the items alive by themselves.
    const std::vector<FpItemRef> two = model->fpList();

    // A click on the name picks the fingerprint to edit; the ticks, used further down, pick those
    // to delete.
    userClick(*list->row(*two[1])->name());
    userClick(*list->editButton());
    FpEditView* edit = waitFor<FpEditView>();
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->field()->text(), two[1]->templateFriendlyName);
    EXPECT_EQ(edit->hint()->text(), "1 to 32 bytes of UTF-8");
    retypeInto(edit->field(), QStringLiteral("Left thumb"));
    EXPECT_EQ(pressReturn(), std::vector<ShownBox>{});
    list = waitFor<FpListView>();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->row(*two[1])->name()->text(), "Left thumb");

    userClick(*list->row(*two[0])->name());
    userClick(*list->editButton());
    edit = waitFor<FpEditView>();
    ASSERT_TRUE(edit);
    retypeInto(edit->field(), QStringLiteral("Right"));
    // Set only now, with the rename screen already open, so that the rename is what meets the
    // error and not the loading of the page.
    ASSERT_TRUE(control("fault error-answer"));
    EXPECT_EQ(pressReturn(), std::vector{box(LocaleKey::renameFingerprint, "Rename fingerprint failed", false)});
    // Comparing pointers shows that the same screen stayed, not that a new one was opened with the
    // name filled in.
    EXPECT_EQ(shown<FpEditView>(), edit) << "the rename screen stays";
    EXPECT_EQ(edit->field()->text(), "Right");
    pressKey(*window, Qt::Key_Escape);

    list = waitFor<FpListView>();
    ASSERT_TRUE(list);
    userClick(*list->row(*two[0])->tick());
    userClick(*list->row(*two[1])->tick());
    ASSERT_TRUE(control("touch deny:50"));
    userClick(*list->deleteButton());
    ASSERT_TRUE(waitFor<FpDeleteView>());
    EXPECT_EQ(pressReturn(), std::vector{box(LocaleKey::delete_, "Fingerprint deletion failed", false)});
    EXPECT_EQ(model->curPage(), NavPage::fingerprintMain) << "the box over the list";
    list = waitFor<FpListView>();
    // A refused deletion must leave both rows in place, and the retry below needs them.
    ASSERT_EQ(list->page()->rows()->keys().size(), 2);

    ASSERT_TRUE(control("touch auto:50"));
    // Nothing is ticked again: the ticks must have survived the failed deletion, or this click
    // would not delete both.
    userClick(*list->deleteButton());
    ASSERT_TRUE(waitFor<FpDeleteView>());
    std::vector<QStringList> lists;
    const auto recording = recordLists(
        Property::fpList,
        [this] {
            QStringList keys;
            for (const FpItemRef& item : model->fpList())
                keys << FpListView::keyOf(*item);
            return keys;
        },
        lists);
    // As with the credentials, Return is sent without waiting, so the list can be checked at once
    // and the recording sees each step.
    pressKey(*window, Qt::Key_Return);
    list = shown<FpListView>();
    ASSERT_TRUE(list);
    EXPECT_EQ(afterwards(), std::vector<ShownBox>{});
    // The second fingerprint goes first, which leaves only two[0], and then the list is empty.
    EXPECT_EQ(lists, (std::vector<QStringList>{{FpListView::keyOf(*two[0])}, {}}));
    EXPECT_TRUE(list->page()->rows()->keys().isEmpty());
    EXPECT_TRUE(list->page()->rows()->isEmptyTextShown());
    // The count is waited for, not read at once, because it may be updated later than the rows.
    ASSERT_TRUE(spinUntil([&] { return list->countText()->text() == "0/10"; }, 5s));
}

// The credential list and the enrolment half-way, photographed in English and in Japanese.
TEST_P(FidoScreensOnKey, Screenshots)
{
    if (qEnvironmentVariableIsEmpty("VARNEL_SCREENSHOT_DIR") || external() || !overUsb())
        GTEST_SKIP() << "pictures only under Xvfb with VARNEL_SCREENSHOT_DIR, of the simulated key over USB";
    // Animations stay off until the end of the test, so no picture catches a colour half-way
    // through a fade.
    const ScopedAnimations still(false);
    ASSERT_TRUE(openWindow("lumora-plus-bio", {"--pin", kPin, "--enroll-samples", "5"}));
    const std::string suffix = std::to_string(::getpid());
    // Made once, before the loop, so both languages show the same three credentials.
    for (uint8_t user = 1; user <= 3; ++user)
        makeCredential("site" + std::to_string(user) + "-" + suffix + ".example", user);

    for (const QString language : {"en", "ja"}) {
        settings.setIdentifier(language);
        QCoreApplication::processEvents();
        unlock(NavPage::keySlot, kPin);
        RpListView* credentials = waitFor<RpListView>();
        ASSERT_TRUE(credentials);
        ASSERT_TRUE(spinUntil([&] { return credentials->page()->rows()->keys().size() == 3; }, 10s));
        // Ticks the middle row so that the picture shows ticked and unticked rows side by side.
        userClick(*credentials->row(credentials->page()->rows()->keys()[1])->tick());
        photograph("credential-list-" + language);

        unlock(NavPage::fingerprint, kPin);
        FpListView* fingerprints = waitFor<FpListView>();
        ASSERT_TRUE(fingerprints);
        ASSERT_TRUE(control("touch auto:1200"));
        // Five good samples and one rejected, enough for the five samples the key was started
        // with. The picture is taken part of the way through.
        ASSERT_TRUE(control("samples good,good,too-fast,good,good,good"));
        userClick(*fingerprints->addButton());
        FpAddView* enrolment = waitFor<FpAddView>();
        ASSERT_TRUE(enrolment);
        ASSERT_TRUE(spinUntil(
            [&] { return model->fingerprintEnrollmentResultText.get() == LocaleKey::niceAndSteadyKeepGoing; }, 15s));
        ASSERT_TRUE(spinUntil([&] { return enrolment->iconColour() != ControlStyle::red(); }, 10s))
            << "past the icon's red moment";
        photograph("enrolment-" + language);
        // The picture is taken, so the touch setting is changed and the enrolment runs to its end;
        // the next language has to start with no enrolment open.
        ASSERT_TRUE(control("touch auto:50"));
        ASSERT_TRUE(spinUntil([&] { return model->curPage() == NavPage::fingerprintMain; }, 15s));
        afterwards();
        // Back to the home page, so the second language opens both screens through the PIN form
        // again.
        model->setCurPage(NavPage::home);
    }
}

// Each test is registered twice, over USB and over the card transport, with transportCase naming
// the two. Tests that need the fingerprint sensor skip themselves on the card.
INSTANTIATE_TEST_SUITE_P(
    Transports, FidoScreensOnKey, ::testing::Values(Transport::usb, Transport::card), transportCase);

} // namespace
