// The OTP PIN, add, rename and delete screens and the reset pages, offscreen on a view model
// without keys: what each form shows, when its buttons are enabled, the filters on its fields
// and the keys that confirm and cancel.
#include "KeyScreensFixture.h"

#include "Views/Controls/IconButton.h"
#include "Views/Controls/RoundedComboBox.h"
#include "Views/Keys/OtpAddView.h"
#include "Views/Keys/OtpPinView.h"
#include "Views/Keys/OtpSlotEditViews.h"
#include "Views/Keys/ResetView.h"
#include "Views/ScreenKit/NavItemListView.h"

#include <QLabel>

namespace {

using Op = ViewModelOperation;

// Passes the byte count along with the pointer, so the conversion does not depend on a closing
// null, and decodes as UTF-8, so an accented character compares as one character and not as its
// two bytes.
QString textOf(const SecretBytes& secret)
{
    return QString::fromUtf8(secret.text().data(), static_cast<qsizetype>(secret.size()));
}

// Builds named slots without a key. Slot numbers start at 1 while the vector starts at 0, so
// element 1 is "Slot 2"; the rename test below counts on that shift.
std::vector<OtpItemRef> slotItems(int count)
{
    std::vector<OtpItemRef> list;
    for (int slot = 1; slot <= count; ++slot) {
        auto setting = std::make_shared<OtpSetting>();
        setting->name = QStringLiteral("Slot %1").arg(slot);
        list.push_back(std::make_shared<OtpItem>(setting, slot));
    }
    return list;
}

// Adds nothing to the fixture; it gives the tests of this file a suite name of their own.
class OtpForms : public KeyScreensTest { };

// A click on an entry of the selector's open list.
void choose(RoundedComboBox* selector, const QString& entry)
{
    // Opened by call and not by a click on the triangle, so that choosing an entry does not depend
    // on the triangle; the list has to be open before its row can be looked up.
    selector->setExpanded(true);
    QWidget* row = selector->list()->rowOf(entry);
    // A fatal assertion leaves this helper but not the test that called it, so a missing entry is
    // reported here and then usually again by the caller's check of the chosen value.
    ASSERT_TRUE(row) << entry.toStdString();
    QTest::mouseClick(row, Qt::LeftButton);
}

// --- OTP PIN ---------------------------------------------------------------------------------

TEST_F(OtpForms, PinFormFollowsThePageAndItsButtonTheCompleteness)
{
    struct Row {
        NavPage page;
        std::vector<QString> titles;
        QString confirm;
        NavPage cancelLeadsTo;
    };
    const Row rows[] = {
        {NavPage::authOtpPin, {"Enter the OTP PIN"}, "Unlock", NavPage::home},
        {NavPage::changeOtpPin, {"Current PIN", "New PIN", "Confirm PIN"}, "Save", NavPage::application},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(rawValue(row.page).toStdString());
        // The two pages sit under different parents, which is why they are opened by different
        // helpers and why Escape leads to different places: home from the unlock form, the
        // application page from the change form.
        if (row.page == NavPage::authOtpPin)
            openOtp(row.page);
        else
            openApplication(row.page);
        auto* screen = shown<OtpPinView>();
        ASSERT_TRUE(screen);
        // Fatal, because the loop below indexes the fields by the number of titles and a shorter
        // form would be read past its end.
        ASSERT_EQ(screen->fields().size(), row.titles.size());
        for (size_t i = 0; i < row.titles.size(); ++i) {
            EXPECT_EQ(screen->fields()[i].title->text(), row.titles[i]);
            EXPECT_EQ(screen->fields()[i].hint->text(), "2 to 16 characters");
            EXPECT_TRUE(screen->fields()[i].box->isSecure());
        }
        EXPECT_EQ(screen->confirmButton()->shownText(), row.confirm);

        // Every field but the last filled: still disabled, and Return posts nothing.
        for (size_t i = 0; i + 1 < screen->fields().size(); ++i)
            typeInto(screen->fields()[i].box, "1");
        // The unlock form has one field, so the loop above does not run and this checks the empty
        // form. In the change form two of the three fields are filled by now.
        EXPECT_FALSE(screen->confirmButton()->isEnabled());
        press(Qt::Key_Return);
        // The log is not cleared between the two rows. Zero holds for both because the completed
        // form is left with Escape and is not submitted.
        EXPECT_EQ(log.count(Op::submitOtpPin), 0u);
        // One character in the last one completes the form: the length is the key's check.
        typeInto(screen->fields().back().box, "7");
        // In the change form the new PIN is now "1" and its confirmation "7", and still the button
        // is enabled: it looks at whether the fields are filled, not at whether the two agree or
        // are long enough for the hint.
        EXPECT_TRUE(screen->confirmButton()->isEnabled());

        // Leaving and coming back: empty fields, disabled button.
        press(Qt::Key_Escape);
        EXPECT_EQ(vm->curPage(), row.cancelLeadsTo);
        if (row.page == NavPage::authOtpPin)
            openOtp(row.page);
        else
            openApplication(row.page);
        // Fetched again and not reused: the page was left and opened anew, so the earlier pointer
        // need not name the screen that is shown now.
        screen = shown<OtpPinView>();
        ASSERT_TRUE(screen);
        for (const OtpPinView::Field& field : screen->fields())
            EXPECT_TRUE(field.box->secret().empty());
        EXPECT_FALSE(screen->confirmButton()->isEnabled());
    }
}

// Follows one PIN field through its filter. Spaces go whether typed or pasted, and the result is
// compared in the view model as well as in the field, because a filter on one side alone would let
// the two drift apart.
TEST_F(OtpForms, PinFieldsDropSpacesAndUnlockPostsOnce)
{
    openOtp(NavPage::authOtpPin);
    auto* screen = shown<OtpPinView>();
    ASSERT_TRUE(screen);
    PasswordEditBox* box = screen->fields().front().box;
    typeInto(box, " ");
    EXPECT_TRUE(vm->authOtpPin().empty());
    // The field received a key press but holds nothing after the filter, so the form counts as
    // empty.
    EXPECT_FALSE(screen->confirmButton()->isEnabled());
    paste(box->lineEdit(), "ab cd ");
    EXPECT_EQ(textOf(vm->authOtpPin()), "abcd");
    EXPECT_EQ(textOf(box->secret()), "abcd") << "the field shows the filtered value";
    // The expected value has no trace of the "abcd" from before, so a paste here stands for
    // replacing the whole content. The text holds two accented letters with a space between them,
    // and the space alone is dropped.
    paste(box->lineEdit(), QString::fromUtf8("ab\xC3\xA9 \xC3\xBC"));
    EXPECT_EQ(textOf(vm->authOtpPin()), QString::fromUtf8("ab\xC3\xA9\xC3\xBC")) << "every other character stays";

    press(Qt::Key_Return);
    EXPECT_EQ(log.count(Op::submitOtpPin), 1u);
    EXPECT_EQ(vm->curPage(), NavPage::authOtpPin) << "the screen changes no page itself";
}

// --- Reset pages -----------------------------------------------------------------------------

TEST_F(OtpForms, ResetMenuOffersOtpResetOnlyWithTheOtpApplication)
{
    for (bool otp : {true, false}) {
        // The last entry of the reset menu is the OTP reset and the first the FIDO one. Visibility
        // is set before the page opens, so this loop checks how the menu is built, not how it is
        // updated.
        vm->navLists.factoryResetNavItems.back()->setVisible(otp);
        openApplication(NavPage::factoryReset);
        auto* reset = shown<ResetView>();
        ASSERT_TRUE(reset);
        ASSERT_TRUE(reset->menu());
        EXPECT_EQ(reset->menu()->rowCount(), otp ? 2 : 1);
        EXPECT_EQ(
            dynamic_cast<IconButton*>(reset->menu()->row(*vm->navLists.factoryResetNavItems.front()))->shownText(),
            "Lumora Reset");
    }
    // The menu follows the key's features while it is shown.
    vm->navLists.factoryResetNavItems.back()->setVisible(true);
    // The loop ended with the entry hidden and a menu of one row on screen. The page is not opened
    // again here, so the second row can come only from the menu reacting to the change.
    EXPECT_EQ(shown<ResetView>()->menu()->rowCount(), 2);
}

// Escape goes up one level at a time: from a confirm screen to the menu, from the menu to the
// application page.
TEST_F(OtpForms, EscapeLeavesTheMenuForTheApplicationAndAConfirmScreenForTheMenu)
{
    struct Row {
        int entry; // -1: the menu itself
        NavPage leadsTo;
    };
    for (const Row& row :
        {Row{-1, NavPage::application}, Row{0, NavPage::factoryReset}, Row{1, NavPage::factoryReset}}) {
        // Opened anew for each row, because the row before ended on the application page or back
        // on the menu.
        openApplication(NavPage::factoryReset);
        auto* reset = shown<ResetView>();
        ASSERT_TRUE(reset);
        if (row.entry >= 0) {
            // The entry is converted to an unsigned index only after the check above, so the -1 of
            // the menu row cannot turn into a huge one. The view is used again after the click,
            // which relies on it staying in place while its inner screen changes.
            userClick(*reset->menu()->row(*vm->navLists.factoryResetNavItems[static_cast<size_t>(row.entry)]));
            ASSERT_TRUE(reset->screen()) << row.entry;
            EXPECT_EQ(vm->curPage(), vm->navLists.factoryResetNavItems[static_cast<size_t>(row.entry)]->page());
        }
        press(Qt::Key_Escape);
        EXPECT_EQ(vm->curPage(), row.leadsTo) << row.entry;
    }
    EXPECT_TRUE(shown<ResetView>()->menu()) << "the menu shows again";
}

TEST_F(OtpForms, AdministratorKeyFieldKeepsUpToThirtyTwoUpperCaseHexDigits)
{
    openApplication(NavPage::factoryReset);
    // The OTP reset is reached through its menu row, and its screen is nested in the reset view,
    // so it is taken from there and cast.
    userClick(*shown<ResetView>()->menu()->row(*vm->navLists.factoryResetNavItems.back()));
    auto* screen = dynamic_cast<OtpResetView*>(shown<ResetView>()->screen());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->hint()->text(), "32 hexadecimal digits");
    EXPECT_EQ(screen->keyField()->lineEdit()->placeholderText(), "Enter the OTP administrator key");

    struct Row {
        const char* typed;
        const char* kept;
        bool enabled;
    };
    // The last three rows stand around the limit: 31 digits leave Reset disabled, 32 enable it,
    // and of 33 the last is dropped, which leaves the same valid key. The "G" and the space are
    // dropped one by one without losing the digits around them.
    const Row rows[] = {
        {"0a1B", "0A1B", false},
        {"0a1BG", "0A1B", false},
        {"0a 1", "0A1", false},
        {"00112233445566778899aabbccddeef", "00112233445566778899AABBCCDDEEF", false},
        {"00112233445566778899aabbccddeeff", "00112233445566778899AABBCCDDEEFF", true},
        {"00112233445566778899aabbccddeeff0", "00112233445566778899AABBCCDDEEFF", true},
    };
    for (const Row& row : rows) {
        // Cleared first, or the digits of the row before would count towards the 32.
        clear(screen->keyField()->lineEdit());
        typeInto(screen->keyField(), row.typed);
        EXPECT_EQ(textOf(vm->authOtpAdminKey()), row.kept) << row.typed;
        EXPECT_EQ(textOf(screen->keyField()->secret()), row.kept) << row.typed;
        EXPECT_EQ(screen->resetButton()->isEnabled(), row.enabled) << row.typed;
        // Return does nothing while Reset is disabled; the last row shows it posting the reset.
        if (!row.enabled || &row == &rows[std::size(rows) - 1]) {
            // Return is held back for the enabled row of 32 digits, because a reset takes the
            // typed key with it and would disturb the next row. The row that does post must
            // therefore stay last in the table.
            press(Qt::Key_Return);
            EXPECT_EQ(log.count(Op::resetOtp), row.enabled ? 1u : 0u) << row.typed;
        }
    }
    // The reset runs (no key here: it fails) and takes the typed key with it.
    ASSERT_TRUE(runOnQueue(*vm, [] {}));
    // The operation ends on the queue, while the flag for the box is waited for here with the
    // event loop running, so that what it hands to the main thread can arrive.
    ASSERT_TRUE(spinUntil([&] { return vm->showMessageBox.get(); }, std::chrono::seconds(5)));
    EXPECT_EQ(vm->messageBoxInfo().message, "OTP reset is failed");
    EXPECT_TRUE(textOf(vm->authOtpAdminKey()).isEmpty()) << "the key is typed again for every reset";
    // Follows from the emptied key: with no digits left the form is incomplete again, even though
    // the reset failed.
    EXPECT_FALSE(screen->resetButton()->isEnabled());
}

// The reset moves to the home page first and asks there. The test answers with Cancel and then
// checks that the step of taking the key out and putting it back in was never started.
TEST_F(OtpForms, FidoResetAsksOverTheHomePageAndCancelInTheBoxChangesNothing)
{
    auto key = makeKeyItem("Lumora", "Reader 0");
    vm->deviceList.set({key});
    vm->setSelectedDeviceItem(key);
    openApplication(NavPage::factoryReset);
    userClick(*shown<ResetView>()->menu()->row(*vm->navLists.factoryResetNavItems.front()));
    auto* screen = dynamic_cast<LumoraResetView*>(shown<ResetView>()->screen());
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->findChild<QLabel*>()->text() == "This will reset your Lumora");

    press(Qt::Key_Return);
    EXPECT_EQ(vm->curPage(), NavPage::home) << "the page changes at once";
    // The page had changed as soon as Return was handled, but the question comes from queued work,
    // so the box has to be waited for.
    ASSERT_TRUE(spinUntil([&] { return sheet(Property::showMessageBox) != nullptr; }, std::chrono::seconds(5)));
    EXPECT_EQ(vm->messageBoxInfo().message, "All data and credentials on this key will be cleared");
    ASSERT_TRUE(vm->messageBoxInfo().cancel.has_value());
    auto* cancel = sheet(Property::showMessageBox)->findChild<QAbstractButton*>("cancel");
    ASSERT_TRUE(cancel);
    userClick(*cancel);
    // An empty job run on the queue after the click lets the cancelled operation finish first, and
    // the events processed next deliver what it left for the main thread. Without both, the two
    // checks below could pass merely because nothing had happened yet.
    EXPECT_TRUE(runOnQueue(*vm, [] {}));
    QCoreApplication::processEvents();
    EXPECT_FALSE(vm->reinsertNeeded.get());
    EXPECT_EQ(log.count(Op::setWaitReinsertDevice), 0u);
}

// --- OTP add ---------------------------------------------------------------------------------

TEST_F(OtpForms, AddOpensOnTheFreshSettingAndSelectorsWriteOnlyRealChoices)
{
    openOtp(NavPage::otpAdd);
    auto* screen = shown<OtpAddView>();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->modeSelector()->text(), "TOTP");
    EXPECT_EQ(screen->digitsSelector()->text(), "6");
    EXPECT_EQ(screen->algorithmSelector()->text(), "SHA-1");
    EXPECT_EQ(screen->nameHint()->text(), "1 to 50 characters");
    EXPECT_TRUE(screen->secretField()->isSecure()) << "the secret is typed masked";

    // A reference to the setting the screen edits, so writes made in place are visible through it
    // without asking the view model again.
    OtpSetting& setting = *vm->newOtpSetting.get();
    int announced = 0;
    // Serves as the context of the connection. It is declared after the counter and so destroyed
    // before it, which ends the connection while the counter captured by the lambda still exists.
    QObject counting;
    QObject::connect(vm.get(), &MainViewModel::changed, &counting,
        [&](Property property) { announced += property == Property::newOtpSetting; });
    choose(screen->modeSelector(), "HOTP");
    EXPECT_EQ(setting.type, OtpType::hotp);
    choose(screen->digitsSelector(), "10");
    EXPECT_EQ(setting.numDigits, 10);
    choose(screen->algorithmSelector(), "SHA-512");
    EXPECT_EQ(setting.algorithm, HashAlgorithm::sha512);
    setting.numDigits = 8; // behind the screen's back: choosing the shown entry writes nothing
    choose(screen->digitsSelector(), "10");
    // Had the repeated choice been written, this would read 10 again.
    EXPECT_EQ(setting.numDigits, 8);
    EXPECT_EQ(announced, 0) << "selectors write the setting in place";
    // Choosing HOTP changes the type and leaves the period of the setting alone.
    EXPECT_EQ(setting.timePeriod, 30);

    // Left and opened again: it shows the fresh setting that a save writes, and each choice writes.
    press(Qt::Key_Escape);
    vm->setCurPage(NavPage::otpAdd);
    screen = shown<OtpAddView>();
    ASSERT_TRUE(screen);
    // Taken anew after the page was reopened. The earlier reference belongs to the setting of the
    // first visit and must not be used from here on.
    const OtpSetting& fresh = *vm->newOtpSetting.get();
    EXPECT_EQ(screen->modeSelector()->text(), "TOTP");
    EXPECT_EQ(screen->digitsSelector()->text(), "6");
    EXPECT_EQ(screen->algorithmSelector()->text(), "SHA-1");
    EXPECT_EQ(fresh.type, OtpType::totp);
    EXPECT_EQ(fresh.numDigits, 6);
    EXPECT_EQ(fresh.algorithm, HashAlgorithm::sha1);
    choose(screen->digitsSelector(), "10");
    // Shows that the reopened selectors are tied to the new setting and not to the one left
    // behind.
    EXPECT_EQ(fresh.numDigits, 10);
}

// Whatever the user chooses is shown whole: SHA-256 and SHA-512 never both read "SHA-…".
TEST_F(OtpForms, EachSelectorShowsEveryChoiceWhole)
{
    openOtp(NavPage::otpAdd);
    auto* screen = shown<OtpAddView>();
    ASSERT_TRUE(screen);
    for (RoundedComboBox* selector : {screen->modeSelector(), screen->digitsSelector(), screen->algorithmSelector()}) {
        EXPECT_GE(selector->width(), 110);
        for (const QString& entry : selector->items()) {
            // The entry already chosen is not clicked, but its text is still checked below, so the
            // initial choice is covered too.
            if (entry != selector->text())
                choose(selector, entry);
            // Compares the text as it is displayed with the full entry; a label shortened to an
            // ellipsis would differ here although the chosen value is right.
            EXPECT_EQ(selector->shownText().toStdString(), entry.toStdString());
        }
    }
}

// The triangle flips through every scale between down and up, level included, and is painted
// at each step: each selector keeps working through many quick and full open and close cycles.
TEST_F(OtpForms, EachSelectorSurvivesManyOpenAndCloseCycles)
{
    openOtp(NavPage::otpAdd);
    auto* screen = shown<OtpAddView>();
    ASSERT_TRUE(screen);
    for (RoundedComboBox* selector : {screen->modeSelector(), screen->digitsSelector(), screen->algorithmSelector()}) {
        SCOPED_TRACE(selector->accessibleName().toStdString());
        QWidget* triangle = selector->triangleButton();
        // Each call is one click, so the argument does not steer the list: it says which state the
        // click should lead to. Calls must alternate between true and false, starting from a
        // closed list.
        const auto flipAndPaint = [&](bool open) {
            QTest::mouseClick(triangle, Qt::LeftButton);
            ASSERT_EQ(selector->isExpanded(), open);
            // Each step of the flip is painted until it passes level.
            ASSERT_TRUE(spinUntil(
                [&] {
                    // Repaint draws at once, whereas a requested update could be merged with later
                    // ones and skip some scales of the flip.
                    triangle->repaint();
                    // The flip is positive when open and negative when closed, with zero as level.
                    // The wait ends once the sign has changed, so the scales around zero have been
                    // passed, not necessarily the end of the flip.
                    return open ? selector->triangleFlip() > 0 : selector->triangleFlip() < 0;
                },
                std::chrono::seconds(10)));
        };
        for (int cycle = 0; cycle < 100; ++cycle) {
            flipAndPaint(true);
            flipAndPaint(false);
        }
        // The count has to be even: a hundred single clicks are fifty openings and fifty closings,
        // so the list ends closed as it began, which the check after the loop expects.
        for (int cycle = 0; cycle < 100; ++cycle) { // turned back before the flip ends
            QTest::mouseClick(triangle, Qt::LeftButton);
            triangle->repaint();
        }
        EXPECT_FALSE(selector->isExpanded());
    }
}

TEST_F(OtpForms, AddNameIsCutTheSecretNeverAndSaveWaitsForBoth)
{
    openOtp(NavPage::otpAdd);
    auto* screen = shown<OtpAddView>();
    ASSERT_TRUE(screen);
    struct Row {
        QString name;
        QString secret;
        QString keptName;
        QString hint; // under the secret
        bool enabled;
    };
    const QString sixty(60, u'n');
    // Thirty of these are within the 50 characters but take 330 bytes, so here the byte limit does
    // the cutting: 23 take 253 bytes, and a 24th would make 264, over the 254 checked below. The
    // cut falls between whole characters, never inside the joined sequence.
    const QString emoji
        = QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"); // 11 UTF-8 bytes, one character
    // 64 bytes are 512 bits, and at 5 bits a character that takes 103 characters, the last one
    // partly used.
    const QString base32Of64Bytes(103, u'A'); // a 64-byte seed
    const QString tooLong(400, u'A'); // 250 bytes: more than a write frame carries
    // An empty secret disables Save without a hint, while a single blank is reported as not being
    // Base32 or Base64. A blank name is kept as a name, so in that row the secret alone holds Save
    // back.
    const Row rows[] = {
        {"", "", "", "", false},
        {"GitHub", "", "GitHub", "", false},
        {"", "JBFHX9CSUMMI2IFV", "", "", false},
        {" ", " ", " ", "The secret key is not Base32 or Base64", false},
        {"GitHub", "JBFHX9CSUMMI2IFV", "GitHub", "", true},
        {sixty, base32Of64Bytes, sixty.left(50), "", true},
        {emoji.repeated(30), "JBFHX9CSUMMI2IFV", emoji.repeated(23), "", true},
        {"GitHub", "JBSWY3DP!", "GitHub", "The secret key is not Base32 or Base64", false},
        {"GitHub", tooLong, "GitHub", "The secret key is too long for the Lumora", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.left(8).toStdString() + " / " + row.secret.left(8).toStdString());
        // Each paste has to replace the content, also with empty text: the third row expects an
        // empty name right after "GitHub".
        paste(screen->nameField()->lineEdit(), row.name);
        paste(screen->secretField()->lineEdit(), row.secret);
        EXPECT_EQ(vm->newOtpSetting.get()->name, row.keptName);
        EXPECT_LE(vm->newOtpSetting.get()->name.toUtf8().size(), 254);
        EXPECT_EQ(screen->nameField()->text(), row.keptName);
        // The model holds the secret as entered, even when it is invalid or too long; it is
        // refused by the hint and the disabled button, not by altering it.
        EXPECT_EQ(vm->newOtpSetting.get()->secretCodeBaseX, SecretBytes::fromText(row.secret.toStdString()))
            << "the secret is never cut";
        EXPECT_EQ(screen->secretHint()->text(), row.hint);
        EXPECT_EQ(screen->saveButton()->isEnabled(), row.enabled);
        EXPECT_EQ(screen->nameHint()->text(), "1 to 50 characters");
        press(Qt::Key_Return);
        EXPECT_EQ(log.count(Op::addOtpSlot), row.enabled ? 1u : 0u);
        // Cleared for each row, since three rows post an add and the count would otherwise climb
        // to 3.
        log.clear();
    }
    press(Qt::Key_Escape);
    EXPECT_EQ(vm->curPage(), NavPage::otpMain);
    // The last row left 400 characters in the secret, so an empty one here shows that Escape
    // dropped them.
    EXPECT_TRUE(vm->newOtpSetting.get()->secretCodeBaseX.empty()) << "a secret not saved is not kept";
}

// The form itself is complete and lets Return through; the refusal comes from the operation when
// it looks for a free slot. The page stays open and the list keeps its length.
TEST_F(OtpForms, AddWithEverySlotUsedReportsNoEmptySlot)
{
    showOtpList(slotItems(20));
    vm->setCurPage(NavPage::otpAdd);
    auto* screen = shown<OtpAddView>();
    ASSERT_TRUE(screen);
    typeInto(screen->nameField(), "Mail");
    typeInto(screen->secretField(), "JBFHX9CSUMMI2IFV");
    press(Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return vm->showMessageBox.get(); }, std::chrono::seconds(5)));
    EXPECT_EQ(vm->messageBoxInfo().message, "No empty slot available");
    EXPECT_EQ(vm->curPage(), NavPage::otpAdd);
    EXPECT_EQ(vm->otpList().size(), 20u);
}

// Every OTP form keeps its natural height at the top of the page box, as its FIDO twins do.
TEST_F(OtpForms, EveryFormStartsAtTheTopOfThePageBox)
{
    const auto topOf = [](QWidget* screen) {
        // Starts from the full height, so a screen with no visible child gives a large value and
        // fails instead of passing with 0.
        int top = screen->height();
        // Direct children only, because their geometry is relative to the screen; that of deeper
        // widgets is relative to their own parent and would not be comparable.
        for (QWidget* child : screen->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->isVisible())
                top = std::min(top, child->geometry().top());
        }
        return top;
    };
    openOtp(NavPage::authOtpPin);
    EXPECT_LE(topOf(shown<OtpPinView>()), 4) << "PIN unlock";
    openApplication(NavPage::changeOtpPin);
    EXPECT_LE(topOf(shown<OtpPinView>()), 4) << "PIN change";
    openOtp(NavPage::otpAdd);
    EXPECT_LE(topOf(shown<OtpAddView>()), 4) << "add";
    showOtpList(slotItems(1));
    // The rename page works on a selected slot, so one is chosen before the page opens.
    vm->selectedOtpItem = vm->otpList()[0];
    vm->setCurPage(NavPage::otpEdit);
    EXPECT_LE(topOf(shown<OtpEditView>()), 4) << "rename";
    openApplication(NavPage::factoryReset);
    userClick(*shown<ResetView>()->menu()->row(*vm->navLists.factoryResetNavItems.back()));
    auto* reset = dynamic_cast<OtpResetView*>(shown<ResetView>()->screen());
    ASSERT_TRUE(reset);
    EXPECT_LE(topOf(reset), 4) << "reset";
}

// --- OTP rename and delete -------------------------------------------------------------------

TEST_F(OtpForms, RenameShowsTheSelectedNameAndSavesOnlyANonEmptyName)
{
    showOtpList(slotItems(3));
    vm->selectedOtpItem = vm->otpList()[1];
    // The name being edited is a value of its own beside the selected item. The test sets both
    // before the page opens, as the field is expected to show this one.
    vm->otpName.set(vm->otpList()[1]->setting->name);
    vm->setCurPage(NavPage::otpEdit);
    auto* screen = shown<OtpEditView>();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->nameField()->text(), "Slot 2");
    EXPECT_EQ(screen->hint()->text(), "1 to 50 characters");
    // Looks up no particular name, so it depends on the heading being the label that the search
    // finds first.
    EXPECT_EQ(screen->findChild<QLabel*>()->text(), "Rename Slot");

    clear(screen->nameField()->lineEdit());
    EXPECT_TRUE(vm->otpName.get().isEmpty());
    EXPECT_FALSE(screen->saveButton()->isEnabled());
    press(Qt::Key_Return);
    EXPECT_EQ(log.count(Op::renameOtpSlot), 0u);
    typeInto(screen->nameField(), " ");
    // Unlike the PIN fields, the name field keeps blanks, and Save asks only for a name that is
    // not empty.
    EXPECT_TRUE(screen->saveButton()->isEnabled()) << "a blank is a name";
    // One character over the limit: the 51st is dropped both in the view model and in the field.
    paste(screen->nameField()->lineEdit(), QString(51, u'x'));
    EXPECT_EQ(vm->otpName.get(), QString(50, u'x'));
    EXPECT_EQ(screen->nameField()->text(), QString(50, u'x'));
    press(Qt::Key_Return);
    // Exactly one, so the Return pressed on the empty name has not been posted late either.
    EXPECT_EQ(log.count(Op::renameOtpSlot), 1u);

    // Cleared so that the count after Escape no longer includes the rename just posted.
    log.clear();
    press(Qt::Key_Escape);
    EXPECT_EQ(vm->curPage(), NavPage::otpMain);
    EXPECT_EQ(log.count(Op::renameOtpSlot), 0u);
}

TEST_F(OtpForms, DeleteTextFollowsSelectAllAndSaveTheTicks)
{
    showOtpList(slotItems(5));
    // The slot is selected but not ticked. Deletion goes by the ticks, so the button below stays
    // disabled.
    vm->selectedOtpItem = vm->otpList()[0];
    vm->setCurPage(NavPage::otpDelete);
    auto* screen = shown<OtpDeleteView>();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->message()->text(), "This will remove the OTP slot from the Lumora");
    EXPECT_FALSE(screen->confirmButton()->isEnabled()) << "a selected row is not a ticked one";
    press(Qt::Key_Return);
    EXPECT_EQ(log.count(Op::deleteOtpSlots), 0u);

    vm->otpList()[1]->isChecked = true;
    vm->otpList()[3]->isChecked = true;
    // The ticks were written straight into the items, which tells nobody. Setting the same list
    // again is what makes the screen count them anew.
    vm->setOtpList(vm->otpList());
    EXPECT_TRUE(screen->confirmButton()->isEnabled());
    EXPECT_EQ(screen->message()->text(), "This will remove the OTP slot from the Lumora") << "two of five";
    // Ticks all five slots, and the message changes to warn that none will remain.
    vm->setSelectAllOtpItems(true);
    EXPECT_EQ(screen->message()->text(), "This will remove ALL OTP slots from the Lumora");

    press(Qt::Key_Escape);
    EXPECT_EQ(vm->curPage(), NavPage::otpMain);
    EXPECT_EQ(log.count(Op::deleteOtpSlots), 0u);
    vm->setCurPage(NavPage::otpDelete);
    press(Qt::Key_Return);
    // Nothing was ticked again after the page was reopened, so the ticks outlast leaving it with
    // Escape and Return can post the deletion at once.
    EXPECT_EQ(log.count(Op::deleteOtpSlots), 1u);
}

} // namespace
