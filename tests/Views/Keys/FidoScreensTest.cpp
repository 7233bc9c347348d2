// The FIDO screens in the window on the offscreen platform, with the view model's state set
// directly: the PIN forms, the credential list and its deletion, the fingerprint list, the
// enrolment screen, rename and deletion.
#include "ScreenHands.h"
#include "WindowFixture.h"
#include "support/ScopedAnimations.h"

#include "Views/Controls/CheckBox.h"
#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/EditBox.h"
#include "Views/Controls/ElidedLabel.h"
#include "Views/Controls/KeyedRowList.h"
#include "Views/Controls/ListPage.h"
#include "Views/Controls/PasswordEditBox.h"
#include "Views/Controls/RoundedProgressBar.h"
#include "Views/Keys/FpAddView.h"
#include "Views/Keys/FpEditView.h"
#include "Views/Keys/FpListView.h"
#include "Views/Keys/LumoraPinView.h"
#include "Views/Keys/RpListView.h"
#include "Views/Window/PageColumn.h"

#include <QLabel>
#include <QScrollArea>

namespace {

using namespace std::chrono_literals;

// Builds one row for the credential list. The hash and the type are the same for each credential
// made here, so tests tell rows apart by credentialId, which is also the key the list finds its
// rows by: two rows in one list need different ones.
RpItem credential(const QString& id, const QString& name, const QString& user, const QString& credentialId)
{
    RpItem item;
    item.id = id;
    item.name = name;
    item.idHash = QStringLiteral("A1B2C3");
    item.userName = user;
    item.credentialId = credentialId;
    item.credType = QStringLiteral("public-key");
    return item;
}

// Makes an item with a one-byte id. The pointer is shared, so a test that keeps it sees the ticks
// a click sets on the item and can compare it with the view model's selected item.
FpItemRef fingerprint(uint8_t id, const QString& name)
{
    return std::make_shared<FpItem>(Bytes{id}, name);
}

// Each helper puts the view model into a finished state and then hands back the screen now
// visible. The pointer is good for that visit to the page, so the tests ask for it again after
// navigating.
class FidoScreens : public WindowTest {
protected:
    // A member, not a local, so the setting holds from before the test body until the fixture
    // goes. The tests read sizes, colours and visibility straight after a change, with no wait for
    // a transition.
    const ScopedAnimations m_still{false};

    // The page as the menu opens it: the main page, then the sub-page.
    void openPage(NavPage main, std::optional<NavPage> sub = std::nullopt)
    {
        // The window is shown on the first call only, so a test may go through several pages with
        // this helper.
        if (!window->isVisible())
            shownWindow();
        // The main page comes first because it becomes the page before: leaving the PIN change
        // form with Esc is expected to end on the main page given here.
        vm->setCurPage(main);
        if (sub)
            vm->setCurPage(*sub);
        // Lets events queued by the page change run before the caller looks for the screen.
        QCoreApplication::processEvents();
    }

    // The shown screen of a type.
    template <class Screen> Screen* shown()
    {
        // The page column may hold a screen of this type that is hidden, so visibility decides and
        // not mere existence. The result is null when none is visible, which is why callers assert
        // it before use.
        for (Screen* screen : childrenOf<Screen>(content().pageColumn())) {
            if (screen->isVisible())
                return screen;
        }
        return nullptr;
    }

    // A key on a reader with the PIN state of the row.
    DeviceItemRef selectKey(bool pinPresent, bool forceChange = false, uint64_t minimum = 6)
    {
        DeviceItemRef key = makeKeyItem(QStringLiteral("Lumora"), QStringLiteral("Reader 0"));
        key->pinPresent = pinPresent;
        key->forcePinChange = forceChange;
        key->minPinLength = minimum;
        // Replaces the whole list, so the new key is the only one, and it is in the list by the
        // time it becomes the selected one. With the default minimum of 6 the PIN forms read "6 to
        // 63 characters".
        vm->deviceList.set({key});
        vm->setSelectedDeviceItem(key);
        return key;
    }

    // The credential list on screen with its rows, finished loading.
    RpListView* credentials(std::vector<RpItem> rows)
    {
        // The page is opened before the rows are set, so whatever opening it does to the list is
        // overwritten by the rows of the test.
        openPage(NavPage::keySlot, NavPage::keySlotMain);
        // As a finished load leaves them.
        vm->rpList.set(std::move(rows));
        // Without this the list would still count as loading, and an empty one would not show its
        // "No RP record" text. The unread mark is left alone here, so a test that sets it has to
        // clear it itself.
        vm->loadingRpList.set(false);
        vm->needUpdateRpList = false;
        return shown<RpListView>();
    }

    // The fingerprint list on screen with its rows, finished loading, the key holding at most maximum.
    FpListView* fingerprints(std::vector<FpItemRef> rows, uint64_t maximum = 5)
    {
        openPage(NavPage::fingerprint, NavPage::fingerprintMain);
        vm->maxPossibleFingerprintsCount = maximum;
        // The size has to be taken before the next line moves the rows away. Together with the
        // maximum it gives the count text, such as "0/5", and decides whether Add is enabled.
        vm->existingFingerprintsCount = rows.size();
        vm->setFpList(std::move(rows));
        vm->setLoadingFpList(false);
        vm->needUpdateFpList = false;
        // The count text may still lag behind after this, so tests that read it wait for it.
        QCoreApplication::processEvents();
        return shown<FpListView>();
    }

    // Counts over the whole test, not since the last check. An expected 1 after an expected 0
    // therefore means exactly one new post.
    size_t posted(ViewModelOperation operation) { return log.count(operation); }
};

// Runs a table of page and key states through one loop. Each round sets the key, passes through
// the home page, opens the PIN page and compares fields, button, hints and the disabled state with
// the row.
TEST_F(FidoScreens, ThePinFormFollowsThePageAndTheKeysPinState)
{
    const auto enter = LocaleKey::enterThePinForYourLumora;
    const auto current = LocaleKey::currentPin;
    const auto fresh = LocaleKey::newPin;
    const auto confirm = LocaleKey::confirmPin;
    struct Row {
        const char* what;
        NavPage main;
        NavPage page;
        std::optional<bool> pinPresent; // none: no key selected
        bool forceChange;
        // The fields expected, top one first. The first entry also says which form it is, and it
        // is the one whose placeholder and echo mode are checked.
        std::vector<LocaleKey> fields;
        const char* button;
        const char* hint;
    };
    // The form depends on the key as much as on the page. The authentication page asks for one PIN
    // when the key has one, turns into the three-field change form when the key demands a change,
    // and into the two-field form when there is no PIN. Without a key the lower limit shown is 4
    // instead of the key's own 6.
    const Row rows[] = {
        {"change page, key without PIN", NavPage::application, NavPage::changeLumoraPin, false, false, {fresh, confirm},
            "Save", "6 to 63 characters"},
        {"change page, key with PIN", NavPage::application, NavPage::changeLumoraPin, true, false,
            {current, fresh, confirm}, "Save", "6 to 63 characters"},
        {"set page, no key", NavPage::application, NavPage::setLumoraPin, std::nullopt, false, {fresh, confirm}, "Save",
            "4 to 63 characters"},
        {"credentials, key with PIN", NavPage::keySlot, NavPage::authLumoraPin, true, false, {enter}, "Unlock",
            "6 to 63 characters"},
        {"credentials, key demanding a change", NavPage::keySlot, NavPage::authLumoraPin, true, true,
            {current, fresh, confirm}, "Save", "6 to 63 characters"},
        {"credentials, key without PIN", NavPage::keySlot, NavPage::authLumoraPin, false, false, {fresh, confirm},
            "Save", "6 to 63 characters"},
        {"fingerprints, key with PIN", NavPage::fingerprint, NavPage::authLumoraPin, true, false, {enter}, "Unlock",
            "6 to 63 characters"},
    };
    for (const Row& row : rows) {
        if (row.pinPresent) {
            selectKey(*row.pinPresent, row.forceChange);
        } else {
            vm->deviceList.set({});
            vm->setSelectedDeviceItem(nullptr);
        }
        // Several rows in succession use the same authentication page. Going home in between
        // leaves it, so each row gets a form opened for its own key state.
        openPage(NavPage::home);
        // Starts from the wrong value on purpose: the later check that the button is disabled
        // passes only if opening the form resets this.
        vm->pinInputDone.set(true); // as a page left with every field filled leaves it
        openPage(row.main, row.page);
        LumoraPinView* screen = shown<LumoraPinView>();
        ASSERT_TRUE(screen) << row.what;
        EXPECT_EQ(screen->showsAuthenticationForm(), row.fields.front() == enter) << row.what;
        // Goes through all four labels, not just the expected ones, so a field too many fails as
        // well as a missing one.
        for (LocaleKey label : {enter, current, fresh, confirm}) {
            const bool wanted = std::find(row.fields.begin(), row.fields.end(), label) != row.fields.end();
            EXPECT_EQ(screen->field(label) != nullptr, wanted) << row.what << ": " << rawValue(label).toStdString();
        }
        EXPECT_EQ(screen->confirmButton()->shownText(), row.button) << row.what;
        EXPECT_FALSE(screen->confirmButton()->isEnabled()) << row.what << ": empty fields";
        const QStringList texts = shownTexts(screen);
        // The hint appears once for each field, so the three-field form shows it three times, the
        // current PIN included.
        EXPECT_EQ(texts.count(row.hint), static_cast<int>(row.fields.size()))
            << row.what << ": " << texts.join('|').toStdString();
        EXPECT_EQ(screen->field(row.fields.front())->lineEdit()->placeholderText(), rawValue(row.fields.front()));
        EXPECT_EQ(screen->field(row.fields.front())->lineEdit()->echoMode(), QLineEdit::Password) << row.what;
    }
}

// The key demands a change, which gives the form with three fields to fill. The test goes from
// filtering of input to the rule for Save, then to Return, and last to the ways of leaving the
// page.
TEST_F(FidoScreens, PinFieldsDropSpacesAndReturnConfirmsOnlyWhileComplete)
{
    selectKey(true, true);
    openPage(NavPage::keySlot, NavPage::authLumoraPin);
    LumoraPinView* screen = shown<LumoraPinView>();
    ASSERT_TRUE(screen);
    IconButton* save = screen->confirmButton();

    typeInto(screen->field(LocaleKey::currentPin), QStringLiteral("1234 "));
    EXPECT_EQ(screen->field(LocaleKey::currentPin)->secret(), SecretBytes::fromText("1234"))
        << "a trailing space goes at once";
    EXPECT_EQ(vm->currentPin.get(), SecretBytes::fromText("1234"));
    // Pasting is tried apart from typing because the text arrives in one piece with the space in
    // the middle: "ab cd" has to become "abcd".
    pasteInto(screen->field(LocaleKey::newPin), QStringLiteral("ab cd"));
    EXPECT_EQ(vm->newPin.get(), SecretBytes::fromText("abcd")) << "spaces go, every other character stays";
    // Writes to the view model instead of the field, to show that the filter works there too and
    // that the cleaned value gets back to the field.
    vm->confirmPin.set(SecretBytes::fromText(" x y"));
    EXPECT_EQ(vm->confirmPin.get(), SecretBytes::fromText("xy")) << "whoever writes the field";
    EXPECT_EQ(screen->field(LocaleKey::confirmPin)->secret(), SecretBytes::fromText("xy"));
    // The new PIN is "abcd" and the confirmation "xy", and both are shorter than the key's minimum
    // of 6, yet Save is enabled. The button asks only that each field holds something; it checks
    // neither length nor equality.
    EXPECT_TRUE(save->isEnabled());
    retypeInto(screen->field(LocaleKey::confirmPin), QString());
    EXPECT_TRUE(vm->confirmPin.get().empty());
    EXPECT_FALSE(save->isEnabled());
    pressKey(*screen, Qt::Key_Return);
    EXPECT_EQ(posted(ViewModelOperation::submitPin), 0u) << "Return does nothing while Save is disabled";

    typeInto(screen->field(LocaleKey::confirmPin), QStringLiteral("abcd"));
    EXPECT_TRUE(save->isEnabled());
    // One Backspace for each character of "abcd". Only the fourth empties the field, so this
    // reaches the empty state by single edits, unlike the replacement above.
    QTest::keyClick(lineEditOf(screen->field(LocaleKey::confirmPin)), Qt::Key_Backspace);
    QTest::keyClick(lineEditOf(screen->field(LocaleKey::confirmPin)), Qt::Key_Backspace);
    QTest::keyClick(lineEditOf(screen->field(LocaleKey::confirmPin)), Qt::Key_Backspace);
    QTest::keyClick(lineEditOf(screen->field(LocaleKey::confirmPin)), Qt::Key_Backspace);
    EXPECT_FALSE(save->isEnabled()) << "an emptied field disables Save again";
    typeInto(screen->field(LocaleKey::confirmPin), QStringLiteral("abcd"));
    ASSERT_TRUE(save->isEnabled());
    pressKey(*screen, Qt::Key_Return);
    // Exactly one: the Return pressed earlier while Save was disabled was dropped and not kept for
    // later.
    EXPECT_EQ(posted(ViewModelOperation::submitPin), 1u);
    EXPECT_EQ(vm->curPage(), NavPage::authLumoraPin) << "the screen itself changes no page";
    // The operation's answer (no key answers here) comes in the message box; OK closes it.
    ASSERT_TRUE(spinUntil([&] { return sheet(Property::showMessageBox) != nullptr; }, 5s));
    pressKey(*sheet(Property::showMessageBox), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return sheet(Property::showMessageBox) == nullptr; }, 5s));
    window->activateWindow(); // the offscreen platform gives the focus back to no window
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // The busy overlay takes the keys until the operation's end has reached the window.
    ASSERT_TRUE(spinUntil([&] { return !vm->busy.get(); }, 5s));

    // Esc always cancels: to the page before, and home when there is none.
    pressKey(*screen, Qt::Key_Escape);
    // The section page was opened before the PIN page, yet Esc ends at home and not at the
    // section. The change form opened from the application page, below, does go back to its main
    // page.
    EXPECT_EQ(vm->curPage(), NavPage::home);
    EXPECT_TRUE(vm->currentPin.get().empty()) << "the fields are cleared when the page is left";
    openPage(NavPage::application, NavPage::changeLumoraPin);
    // The key goes to the page column and not to the form, so the shortcut has to work when the
    // form itself does not have the focus.
    pressKey(*content().pageColumn(), Qt::Key_Escape);
    EXPECT_EQ(vm->curPage(), NavPage::application);
    openPage(NavPage::application, NavPage::changeLumoraPin);
    // With no page to go back to, Cancel has to fall back to home, where the same form just
    // returned to the application page.
    vm->lastPage.reset();
    userClick(*shown<LumoraPinView>()->cancelButton());
    EXPECT_EQ(vm->curPage(), NavPage::home);
}

// Follows one list from loading through empty and unread to three rows, then works the ticks. Each
// step starts from the ticks the step before left, so the order of the clicks matters.
TEST_F(FidoScreens, CredentialListRowsTicksSelectAllAndDelete)
{
    openPage(NavPage::keySlot, NavPage::keySlotMain);
    RpListView* list = shown<RpListView>();
    ASSERT_TRUE(list);
    // Set while there are no rows, so the missing text can only be due to the loading state.
    vm->loadingRpList.set(true);
    EXPECT_FALSE(list->page()->rows()->isEmptyTextShown()) << "nothing while loading";

    list = credentials({});
    EXPECT_TRUE(list->page()->rows()->isEmptyTextShown());
    EXPECT_EQ(list->page()->rows()->emptyLabel()->text(), "No RP record");
    vm->rpListUnread.set(true);
    EXPECT_FALSE(list->page()->rows()->isEmptyTextShown()) << "a list the key did not answer is not empty";
    vm->rpListUnread.set(false);
    EXPECT_FALSE(list->selectAll()->isEnabled());
    EXPECT_FALSE(list->deleteButton()->isEnabled());

    list = credentials({credential("a.example", "Alpha", "ann", "C1"), credential("b.example", "b.example", "", "C2"),
        credential("c.example", "Gamma", "cy", "C3")});
    EXPECT_FALSE(list->page()->rows()->isEmptyTextShown());
    // Rows are keyed by credential id and keep the order of the model.
    ASSERT_EQ(list->page()->rows()->keys(), (QStringList{"C1", "C2", "C3"}));
    EXPECT_EQ(list->row("C1")->tick()->text(), "Alpha - ann");
    EXPECT_EQ(list->row("C2")->tick()->text(), "b.example") << "no user name: the name alone";
    EXPECT_EQ(list->row("C1")->detail(0)->text(), "rpId: a.example");
    EXPECT_EQ(list->row("C1")->detail(1)->text(), "rpIdHash: A1B2C3");
    EXPECT_EQ(list->row("C1")->detail(2)->text(), "credentialId: C1");
    EXPECT_EQ(list->row("C1")->height(), 70);

    // Select All ticks every row; unticking one turns it off and keeps the others.
    userClick(*list->selectAll());
    EXPECT_TRUE(vm->selectAllRpItems());
    for (const QString id : {"C1", "C2", "C3"})
        EXPECT_TRUE(list->row(id)->tick()->isChecked()) << id.toStdString();
    EXPECT_TRUE(list->deleteButton()->isEnabled());
    // Select All is derived from the rows: with C1 and C3 still ticked and C2 not, it goes off
    // without clearing the other two.
    userClick(*list->row("C2")->tick());
    EXPECT_FALSE(vm->selectAllRpItems());
    EXPECT_FALSE(list->selectAll()->isChecked());
    // The ticks live in the model's rows, not only in the check boxes. Index 0 is C1 and index 2
    // is C3.
    EXPECT_TRUE(vm->rpList.get()[0].isChecked && vm->rpList.get()[2].isChecked);
    userClick(*list->row("C2")->tick());
    EXPECT_TRUE(list->selectAll()->isChecked()) << "the last tick turns Select All on";

    // Delete follows the first tick and the last untick.
    userClick(*list->selectAll());
    // Select All was on before the click, so the click cleared the three rows and left nothing to
    // delete.
    EXPECT_FALSE(list->deleteButton()->isEnabled());
    userClick(*list->row("C3")->tick());
    EXPECT_TRUE(list->deleteButton()->isEnabled());
    userClick(*list->row("C1")->tick());
    userClick(*list->row("C2")->tick());
    // Select All was not clicked on the way here; C3, C1 and C2 were ticked in turn and the last
    // one completed the set.
    EXPECT_TRUE(vm->selectAllRpItems()) << "ticking every row one by one";
    userClick(*list->row("C1")->tick());
    userClick(*list->row("C2")->tick());
    userClick(*list->row("C3")->tick());
    EXPECT_FALSE(list->deleteButton()->isEnabled());

    // Rows leave one by one as a deletion removes them; the others keep their widgets and ticks.
    userClick(*list->row("C1")->tick());
    // Kept to be compared after the removals: the same pointer means that the row's widget was
    // kept and not built again.
    RpItemView* first = list->row("C1");
    // Two separate changes, so the list has to follow each one: C3 goes first, then C2, and C1
    // stays.
    vm->rpList.modify([](std::vector<RpItem>& rows) { rows.pop_back(); });
    vm->rpList.modify([](std::vector<RpItem>& rows) { rows.pop_back(); });
    EXPECT_EQ(list->page()->rows()->keys(), QStringList{"C1"});
    EXPECT_EQ(list->row("C1"), first);
    EXPECT_TRUE(first->tick()->isChecked());
}

// An id of 200 characters cannot fit on the line. The test checks that the text is cut with an
// ellipsis, that the cut text fits the width of the label, and that its font is the small
// monospaced one.
TEST_F(FidoScreens, LongCredentialDetailsStayOnOneLineWithAnEllipsis)
{
    const QString longId = QString(200, 'F');
    RpListView* list = credentials({credential(QString(90, 'x') + ".example", "Long", "", longId)});
    ASSERT_TRUE(list);
    // Detail 2 is the credentialId line, the one that holds the long text.
    ElidedLabel* line = list->row(longId)->detail(2);
    EXPECT_TRUE(line->shownText().endsWith(QChar(0x2026))) << line->shownText().toStdString();
    EXPECT_LE(line->fontMetrics().horizontalAdvance(line->shownText()), line->width());
    EXPECT_EQ(line->font().pixelSize(), 11);
    // Every character shown (the ellipsis aside) takes the same room: the face really is monospaced,
    // whether or not the font configuration calls it fixed pitch.
    EXPECT_TRUE(ControlStyle::drawsMonospaced(line->font(), line->shownText().chopped(1)));
}

// First opens the deletion page with different ticks and leaves it with Esc, which has to post
// nothing and keep the ticks. Then confirms once with Return and checks the order of page change
// and post.
TEST_F(FidoScreens, CredentialDeletionTextsEscapeAndReturn)
{
    RpListView* list = credentials({credential("a.example", "A", "", "C1"), credential("b.example", "B", "", "C2"),
        credential("c.example", "C", "", "C3")});
    ASSERT_TRUE(list);
    struct Row {
        std::vector<QString> ticked;
        bool selectAll;
        const char* text;
    };
    // The text depends on Select All and not on how many rows are ticked: C1 and C3 together still
    // get the wording for a single key.
    const Row rows[] = {
        {{"C1", "C2", "C3"}, true, "This will remove ALL keys from the Lumora"},
        {{"C2"}, false, "This will remove the key from the Lumora"},
        {{"C1", "C3"}, false, "This will remove the key from the Lumora"},
    };
    for (const Row& row : rows) {
        list = credentials(vm->rpList.get());
        if (row.selectAll) {
            userClick(*list->selectAll());
        } else {
            for (const QString& id : row.ticked)
                userClick(*list->row(id)->tick());
        }
        userClick(*list->deleteButton());
        ASSERT_EQ(vm->curPage(), NavPage::keySlotDelete);
        RpDeleteView* confirm = shown<RpDeleteView>();
        ASSERT_TRUE(confirm);
        EXPECT_EQ(confirm->message()->text(), row.text);
        EXPECT_EQ(confirm->message()->font().pixelSize(), 22);
        pressKey(*confirm, Qt::Key_Escape);
        EXPECT_EQ(vm->curPage(), NavPage::keySlotMain);
        EXPECT_EQ(posted(ViewModelOperation::deleteRpCredentials), 0u);
        list = shown<RpListView>();
        // Compares the model and the check box for each row, so a tick lost on either side shows
        // up. For C1 and C3 ticked, C2 has to be unticked in both.
        for (const RpItem& item : vm->rpList.get()) {
            const bool ticked = std::find(row.ticked.begin(), row.ticked.end(), item.credentialId) != row.ticked.end();
            EXPECT_EQ(item.isChecked, ticked) << "the marks stay";
            EXPECT_EQ(list->row(item.credentialId)->tick()->isChecked(), ticked);
        }
        // Untick for the next row of the table.
        if (!row.selectAll)
            userClick(*list->selectAll());
        // After Select All one click clears the ticks. After a partial choice Select All is off,
        // so the extra click above first ticks everything and this one then clears it.
        userClick(*list->selectAll());
    }

    // Return: the list opens before the deletion is posted.
    userClick(*shown<RpListView>()->row("C2")->tick());
    userClick(*shown<RpListView>()->deleteButton());
    // Declared before the observer, so it is destroyed after it. The connection ends with the
    // observer and cannot write to a vector that is gone.
    std::vector<size_t> postedAtPageChange;
    QObject observer;
    // Connected only once the deletion page is open, so the page change caused by Return is the
    // only one recorded. Each title change stores how many deletions had been posted by then.
    QObject::connect(vm.get(), &MainViewModel::changed, &observer, [&](Property property) {
        if (property == Property::navigationTitle)
            postedAtPageChange.push_back(posted(ViewModelOperation::deleteRpCredentials));
    });
    pressKey(*content().pageColumn(), Qt::Key_Return);
    EXPECT_EQ(vm->curPage(), NavPage::keySlotMain);
    // One entry with the value 0: the page changed once, and nothing had been posted at that
    // moment.
    EXPECT_EQ(postedAtPageChange, std::vector<size_t>{0u});
    EXPECT_EQ(posted(ViewModelOperation::deleteRpCredentials), 1u);
}

// Covers the count text and Add at the limit, then keeps selection and ticks apart: a selected row
// enables Edit, ticked rows enable Delete, and neither changes the other.
TEST_F(FidoScreens, FingerprintListCountsAddEditDeleteAndSelection)
{
    openPage(NavPage::fingerprint, NavPage::fingerprintMain);
    FpListView* list = shown<FpListView>();
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->page()->rows()->isEmptyTextShown()) << "nothing while loading";
    // Waited for because the count text does not change in the same step as the page. With nothing
    // loaded it has to be empty.
    ASSERT_TRUE(spinUntil([&] { return vm->fingerprintCountInfo.get().isEmpty(); }, 2s));

    list = fingerprints({});
    ASSERT_TRUE(spinUntil([&] { return list->countText()->text() == "0/5"; }, 2s))
        << list->countText()->text().toStdString();
    EXPECT_TRUE(list->page()->rows()->isEmptyTextShown());
    EXPECT_EQ(list->page()->rows()->emptyLabel()->text(), "No fingerprint record");
    EXPECT_FALSE(list->selectAll()->isEnabled());
    EXPECT_FALSE(list->editButton()->isEnabled());
    EXPECT_FALSE(list->deleteButton()->isEnabled());
    EXPECT_TRUE(list->addButton()->isEnabled());

    // Add: disabled with as many as the key holds.
    std::vector<FpItemRef> five;
    for (uint8_t id = 1; id <= 5; ++id)
        five.push_back(fingerprint(id, QStringLiteral("指紋 %1").arg(id)));
    list = fingerprints(five);
    EXPECT_FALSE(list->addButton()->isEnabled());
    // Four items with a maximum of 5 leave room for one more. They are the same objects as in the
    // vector, so later checks can read the ticks through it.
    list = fingerprints({five.begin(), five.end() - 1});
    EXPECT_TRUE(list->addButton()->isEnabled());
    EXPECT_EQ(list->row(*five[0])->name()->text(), "指紋 1") << "names as the key reports them";
    // Names that look like markup are shown as typed: each of their characters takes its room.
    for (const QString& name : {QStringLiteral("a<b>c"), QStringLiteral("<i>Left</i> index")}) {
        const FpItemRef marked = fingerprint(9, name);
        list = fingerprints({marked});
        QLabel* label = list->row(*marked)->name();
        // Taken as markup, the name would lose its tags and be narrower: "<i>Left</i> index" would
        // be measured as "Left index". A label at least as wide as the raw text shows it
        // literally.
        EXPECT_GE(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(name)) << name.toStdString();
    }
    list = fingerprints({five.begin(), five.end() - 1});
    EXPECT_EQ(list->row(*five[0])->height(), 50);

    // A click on a row selects it without ticking it; one border at a time; the empty area clears it.
    KeyedRowList* rows = list->page()->rows();
    userClick(*list->row(*five[1])->name());
    EXPECT_EQ(vm->selectedFpItem, five[1]);
    EXPECT_TRUE(rows->drawsSelection(FpListView::keyOf(*five[1])));
    EXPECT_TRUE(list->editButton()->isEnabled());
    EXPECT_FALSE(five[1]->isChecked);
    EXPECT_FALSE(list->deleteButton()->isEnabled());
    // The name of the selected item reaches the view model later than the selection itself, so it
    // is waited for.
    ASSERT_TRUE(spinUntil([&] { return vm->templateFriendlyName.get() == "指紋 2"; }, 2s));
    userClick(*list->row(*five[3])->name());
    EXPECT_FALSE(rows->drawsSelection(FpListView::keyOf(*five[1])));
    EXPECT_TRUE(rows->drawsSelection(FpListView::keyOf(*five[3])));
    // Four rows of 50 pixels fill the viewport down to 200. The click at 240 is 40 pixels below
    // the last row, in the empty area.
    userClick(*rows->scrollArea()->viewport(), QPoint(100, 4 * 50 + 40));
    EXPECT_EQ(vm->selectedFpItem, nullptr);
    EXPECT_FALSE(rows->drawsSelection(FpListView::keyOf(*five[3])));
    EXPECT_FALSE(list->editButton()->isEnabled());
    ASSERT_TRUE(spinUntil([&] { return vm->templateFriendlyName.get().isEmpty(); }, 2s));

    // A tick does not select; Delete follows the ticks; Select All as the credential list.
    userClick(*list->row(*five[0])->tick());
    EXPECT_TRUE(five[0]->isChecked);
    EXPECT_EQ(vm->selectedFpItem, nullptr);
    EXPECT_TRUE(list->deleteButton()->isEnabled());
    userClick(*list->row(*five[0])->tick());
    EXPECT_FALSE(list->deleteButton()->isEnabled());
    userClick(*list->selectAll());
    // Only four of the five items are in the list at this point; the fifth has no row to ask for.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(list->row(*five[i])->tick()->isChecked()) << i;
    userClick(*list->row(*five[2])->tick());
    EXPECT_FALSE(list->selectAll()->isChecked());
    EXPECT_TRUE(five[0]->isChecked && five[1]->isChecked && five[3]->isChecked);
    userClick(*list->row(*five[2])->tick());
    EXPECT_TRUE(list->selectAll()->isChecked());

    // The buttons open their pages.
    const std::pair<IconButton*, NavPage> buttons[]
        = {{list->addButton(), NavPage::fingerprintAdd}, {list->deleteButton(), NavPage::fingerprintDelete}};
    // Both buttons are enabled on each round: four of five places are taken, and the ticks stay on
    // the shared items when the list is set again.
    for (const auto& [button, page] : buttons) {
        list = fingerprints(vm->fpList());
        // The stored pointers serve only to tell which button is meant. The one to click is taken
        // from the list now shown, since another page was open in between.
        IconButton* shownButton = button == buttons[0].first ? list->addButton() : list->deleteButton();
        userClick(*shownButton);
        EXPECT_EQ(vm->curPage(), page);
    }
}

// Plays an enrolment by setting the view model's fields, so the screen is checked for how it
// follows them, without a finger or a key.
TEST_F(FidoScreens, EnrolmentScreenShowsPromptProgressVerdictAndCancel)
{
    openPage(NavPage::fingerprint, NavPage::fingerprintMain);
    vm->setCurPage(NavPage::fingerprintAdd);
    FpAddView* screen = shown<FpAddView>();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->prompt()->isVisible());
    EXPECT_EQ(screen->prompt()->text(), "Press your finger to begin");
    EXPECT_FALSE(screen->startedBlock()->isVisible()) << "no bar before the first sample";
    EXPECT_EQ(screen->iconColour(), ControlStyle::primary());

    vm->fingerprintEnrollmentStarted.set(true);
    vm->fingerprintEnrollmentProgress.set(0.25);
    vm->fingerprintEnrollmentResultText.set(LocaleKey::almostThereAdjustSlightly);
    // The icon's colour follows the last sample's result, red for bad and green for good, in place
    // of the primary colour it has before the start.
    vm->fpResult.set(FingerprintEnrollmentResult::bad);
    EXPECT_FALSE(screen->prompt()->isVisible());
    EXPECT_TRUE(screen->startedBlock()->isVisible());
    RoundedProgressBar* bar = screen->progressBar();
    // A quarter of the width inside the line, and the fill reaches half a line under it.
    EXPECT_NEAR(bar->fillRect().width(), RoundedProgressBar::filledWidth(0.25, 500, 3) + 1.5, 0.5);
    EXPECT_NEAR(bar->barRect().width(), 500, 0.5);
    EXPECT_EQ(screen->feedback()->text(), "Almost there! Adjust slightly");
    EXPECT_EQ(screen->iconColour(), ControlStyle::red());
    vm->fpResult.set(FingerprintEnrollmentResult::good);
    EXPECT_EQ(screen->iconColour(), ControlStyle::green());

    // While the enrolment counts as aborted, Cancel and Esc do nothing.
    vm->enrollmentAborted.set(true);
    EXPECT_FALSE(screen->cancelButton()->isEnabled());
    pressKey(*screen, Qt::Key_Escape);
    userClick(*screen->cancelButton());
    EXPECT_EQ(vm->curPage(), NavPage::fingerprintAdd);

    vm->enrollmentAborted.set(false);
    pressKey(*screen, Qt::Key_Escape);
    EXPECT_EQ(vm->curPage(), NavPage::fingerprintMain);
    // Cancelling sets the flag itself, the same one that blocked Cancel and Esc above, so a second
    // press cannot cancel again.
    EXPECT_TRUE(vm->enrollmentAborted.get());
}

// The limit on a name is counted in bytes, not characters, and the field is cut while the user
// types. The second half checks the deletion page as the credential test does.
TEST_F(FidoScreens, RenameKeepsToTheKeysLimitAndDeletionOpensTheListFirst)
{
    const std::vector<FpItemRef> two{fingerprint(1, "Thumb"), fingerprint(2, "Index")};
    FpListView* list = fingerprints(two);
    ASSERT_TRUE(list);
    vm->maxTemplateFriendlyName.set(15);
    userClick(*list->row(*two[1])->name());
    // The edit page shows this name, and it arrives after the click, so it has to be there before
    // Edit is pressed.
    ASSERT_TRUE(spinUntil([&] { return vm->templateFriendlyName.get() == "Index"; }, 2s));
    userClick(*list->editButton());
    FpEditView* edit = shown<FpEditView>();
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->field()->text(), "Index");
    EXPECT_EQ(edit->hint()->text(), "1 to 15 bytes of UTF-8") << "what the key counts";
    EXPECT_TRUE(shownTexts(edit).contains("Rename Fingerprint"));
    // "Index" has 5 bytes and the typed text would bring it to 21. The first 10 typed bytes fit,
    // which gives "Index finger an" with 15.
    typeInto(edit->field(), QStringLiteral(" finger and more"));
    EXPECT_EQ(vm->templateFriendlyName.get(), "Index finger an") << "the 16th byte is cut";
    EXPECT_EQ(edit->field()->text(), "Index finger an");
    // Six characters of three bytes make 18, over the limit of 15. The cut falls between
    // characters, so the sixth goes as a whole.
    pasteOver(edit->field()->lineEdit(), QStringLiteral("指紋指紋指紋"));
    EXPECT_EQ(vm->templateFriendlyName.get(), QStringLiteral("指紋指紋指")) << "five of three bytes each";
    // A name has at least one byte: an emptied field cannot be saved, by button or Return.
    EXPECT_TRUE(edit->confirmButton()->isEnabled());
    retypeInto(edit->field(), QString());
    EXPECT_TRUE(vm->templateFriendlyName.get().isEmpty());
    EXPECT_FALSE(edit->confirmButton()->isEnabled());
    // Return and the button are tried one after the other, and the count checked next covers both.
    pressKey(*content().pageColumn(), Qt::Key_Return);
    userClick(*edit->confirmButton());
    EXPECT_EQ(posted(ViewModelOperation::renameFingerprint), 0u);
    typeInto(edit->field(), QStringLiteral(" "));
    EXPECT_TRUE(edit->confirmButton()->isEnabled()) << "a blank is a name";
    pressKey(*edit, Qt::Key_Escape);
    EXPECT_EQ(vm->curPage(), NavPage::fingerprintMain);
    EXPECT_EQ(posted(ViewModelOperation::renameFingerprint), 0u);

    list = shown<FpListView>();
    userClick(*list->row(*two[0])->name());
    userClick(*list->editButton());
    // A limit of 0 means that none is known. The hint goes empty, but the name can still be saved,
    // as the Return below shows.
    vm->maxTemplateFriendlyName.set(0);
    EXPECT_EQ(shown<FpEditView>()->hint()->text(), "") << "no limit known: no hint";
    pressKey(*content().pageColumn(), Qt::Key_Return);
    EXPECT_EQ(posted(ViewModelOperation::renameFingerprint), 1u);
    // An empty job sent through the same queue: once it has run, the rename posted before it has
    // had its turn and does not reach into the next part.
    EXPECT_TRUE(runOnQueue(*vm, [] {}));
    vm->setCurPage(NavPage::fingerprintMain);

    struct Row {
        bool selectAll;
        const char* text;
    };
    for (const Row& row : {Row{true, "This will remove ALL fingerprint from the Lumora"},
             Row{false, "This will remove your fingerprint from the Lumora"}}) {
        list = fingerprints(vm->fpList());
        // In the second round the ticks of the first are still on the items, so clicking the
        // second item's box unticks it. One of two stays ticked, which gives the singular text.
        if (row.selectAll)
            userClick(*list->selectAll());
        else
            userClick(*list->row(*two[1])->tick());
        userClick(*list->deleteButton());
        FpDeleteView* confirm = shown<FpDeleteView>();
        ASSERT_TRUE(confirm);
        EXPECT_EQ(confirm->message()->text(), row.text);
        pressKey(*confirm, Qt::Key_Escape);
        EXPECT_EQ(vm->curPage(), NavPage::fingerprintMain);
        EXPECT_EQ(posted(ViewModelOperation::deleteFingerprints), 0u);
    }
    // No new tick is needed: Esc kept the one left from the last round, so Delete is still
    // enabled.
    userClick(*shown<FpListView>()->deleteButton());
    pressKey(*content().pageColumn(), Qt::Key_Return);
    EXPECT_EQ(vm->curPage(), NavPage::fingerprintMain) << "the list at once";
    // The total for the whole test, so the two visits left with Esc added nothing and Return
    // posted once.
    EXPECT_EQ(posted(ViewModelOperation::deleteFingerprints), 1u);
}

} // namespace
