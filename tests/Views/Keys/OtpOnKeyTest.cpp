// The OTP pages and the reset pages on the simulated key (over USB and as a card), through the
// real view model and the window, driven with clicks and keys: OTP PIN, add (the code shown is
// the RFC 6238 code of the same window, computed here with OpenSSL), rename, delete, the last
// free slot, the OTP reset with a wrong and the right administrator key, and the FIDO reset
// through its confirmation box and the key's return.
#include "Keys/ScreensOnKey.h"
#include "support/ReferenceOtp.h"
#include "support/ScopedAnimations.h"

#include "Views/Controls/CheckBox.h"
#include "Views/Controls/EditBox.h"
#include "Views/Controls/KeyedRowList.h"
#include "Views/Controls/PasswordEditBox.h"
#include "Views/Controls/RoundedComboBox.h"
#include "Views/Keys/OtpAddView.h"
#include "Views/Keys/OtpDisplayView.h"
#include "Views/Keys/OtpItemView.h"
#include "Views/Keys/OtpListView.h"
#include "Views/Keys/OtpPinView.h"
#include "Views/Keys/OtpSlotEditViews.h"
#include "Views/Keys/ResetView.h"
#include "Views/Pages/ApplicationView.h"
#include "Views/Pages/MainMenuView.h"
#include "Views/ScreenKit/NavItemListView.h"
#include "Views/Sheets/PromptViews.h"

#include "Communication/Ctap2.h"

#include <QClipboard>
#include <QDir>
#include <QScreen>
#include <QTimeZone>

#include <openssl/evp.h>

namespace {

using namespace std::chrono_literals;

// Both seed and unlockOtp present this PIN, and the PIN change types it as the current one, so the
// simulated key must start with exactly this value.
const QString kOtpPin = QStringLiteral("47158293");
// RFC 6238's SHA-1 seed "12345678901234567890", as a user types it: Base32.
const QString kSeedBase32 = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
// The same seed as raw bytes, for the reference computation: 32 Base32 characters of 5 bits are
// 160 bits, or these 20 bytes. Change one constant and the other must follow, or every code
// comparison fails.
const std::string kSeed = "12345678901234567890";
// A fixed clock for the live codes: the window is known, and so is its code (18 s left in it).
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'765'000'032, Qt::UTC);

// The code of the test seed's SHA-1 slot at a time.
QString referenceCode(int64_t unixSeconds, unsigned digits)
{
    // The time step turns seconds into a counter by division: 1'765'000'032 / 30 gives 58'833'334,
    // 12 s into its window. SHA-1 is fixed here, so slots with another algorithm cannot be
    // compared through this helper.
    return QString::fromStdString(referenceTotp(EVP_sha1(), kSeed, unixSeconds, digits));
}

// Fixture for the tests that change OTP data on the key. Its helpers act through widgets, except
// seed, which writes through the model. Helpers that use ASSERT must return void, and such a
// failure leaves only the helper, so tests still check the view they expect afterwards.
class OtpOnKey : public ScreensOnKey {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so no PIN, slot or reset command of
        // these tests reaches an external key.
        if (external())
            GTEST_SKIP() << "changes and resets the key: only the simulated one";
    }

    // The key (with options) and the window, the live codes on a fixed clock.
    void openOnKey(std::vector<std::string> options = {})
    {
        // The transport parameter picks the simulated device: the plain name over USB, the "-nfc"
        // one as a card. The options go to openWindow as they are, for example a FIDO PIN to start
        // with.
        ASSERT_TRUE(openWindow(overUsb() ? "lumora" : "lumora-nfc", options));
        // The clock stands still, so a code cannot roll over between computing the expected value
        // and reading the row. It must be set before the OTP list is opened.
        model->otpClock = [] { return kNow; };
    }

    // The next message box the user saw (the driver answers it with OK).
    ShownBox nextBox()
    {
        // Boxes are taken oldest first and each call consumes one, so a test has to call this once
        // for each message it causes, in order. On a timeout the failure is recorded and an empty
        // box returned, since ASSERT cannot be used in a function with a result; the caller's text
        // comparison then fails too.
        if (!spinUntil([&] { return !screen->boxes.empty(); }, 20s)) {
            ADD_FAILURE() << "no message box";
            return {};
        }
        settle();
        // A copy, not a reference: the erase on the next line destroys the element in the queue.
        const ShownBox shownBox = screen->boxes.front();
        screen->boxes.erase(screen->boxes.begin());
        return shownBox;
    }

    // Empties the field by keyboard, because QLineEdit::setText does not emit textEdited as a
    // user's key does. On an empty field the Backspace changes nothing.
    static void clearField(QLineEdit* edit)
    {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
    }

    // Takes a null button as a test failure, so callers can pass a dynamic_cast result directly.
    void click(QAbstractButton* button)
    {
        ASSERT_TRUE(button);
        // A user waits while the window is busy (its content is disabled then).
        ASSERT_TRUE(spinUntil([&] { return !model->busy.get(); }, 20s));
        // Qt drops mouse clicks on a disabled widget. Without this check the test would go on and
        // fail later, at a step that does not show the cause.
        ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
        userClick(*button);
        settle();
    }

    // A main menu row, clicked.
    void openSection(NavPage page)
    {
        // The row is found by its page, not by its text, so the menu's language does not matter.
        // The function returns right after the click and does not touch the rows again, as the
        // click may change what is shown.
        for (auto* row : childrenOf<MainMenuItemView>(window->content()->menu())) {
            if (row->item()->page() == page) {
                userClick(*row);
                settle();
                return;
            }
        }
        ADD_FAILURE() << "no menu row for " << rawValue(page).toStdString();
    }
    // A function of the application page, clicked.
    void openFunction(NavPage page)
    {
        // The function list belongs to the application page, so that page is opened first. A page
        // that is not among appNavItems clicks nothing and reports nothing here; callers notice it
        // when the view they expect is not shown.
        openSection(NavPage::application);
        auto* application = shown<ApplicationView>();
        ASSERT_TRUE(application && application->functionList());
        for (const NavItemRef& item : model->navLists.appNavItems) {
            if (item->page() == page)
                click(dynamic_cast<QAbstractButton*>(application->functionList()->row(*item)));
        }
    }

    // The OTP section through its menu row and its PIN.
    void unlockOtp()
    {
        // Needs a locked OTP section, where the menu row leads to the PIN page, and kOtpPin valid
        // on the key. It waits twice because the list view can appear while its slots are still
        // loading; reading rows before the second wait could find too few.
        openSection(NavPage::otp);
        auto* pin = shown<OtpPinView>();
        ASSERT_TRUE(pin);
        typeInto(pin->fields().front().box, kOtpPin);
        click(pin->confirmButton());
        ASSERT_TRUE(spinUntil([&] { return shown<OtpListView>() != nullptr; }, 10s));
        ASSERT_TRUE(spinUntil([&] { return !model->loadingOtpList.get(); }, 10s));
        settle();
    }
    // Null while another page is shown, which the waits use as their signal. Ask again after a
    // page change instead of keeping the pointer.
    OtpListView* list() { return shown<OtpListView>(); }
    // The name of a slot is the label of its tick box, so this reads what the user sees and not
    // the model's items. The list page must be shown.
    std::vector<QString> names()
    {
        std::vector<QString> shownNames;
        for (OtpItemView* row : list()->rows())
            shownNames.push_back(row->tickBox()->text());
        return shownNames;
    }

    // Writes slots 1, 2, ... behind the screens' back, as another program would.
    void seed(const std::vector<OtpSetting>& slotSettings)
    {
        // The PIN is verified first, in the same withSelectedKey call as the writes. The result is
        // carried through the loop, so a refused PIN writes no slot and a failed write stops the
        // rest; the single check after the loop reports either case.
        ASSERT_TRUE(runOnQueue(*model, [&] {
            model->withSelectedKey([&] {
                IoReturn result = model->sendOtpCommand(SecretBytes::fromText(kOtpPin.toStdString()), kOtpVerifyPin);
                // Slots count from 1 and the vector from 0: element 0 goes to slot 1, element 18
                // to slot 19.
                for (size_t i = 0; i < slotSettings.size() && result == kIOReturnSuccess; ++i)
                    result = model->writeOtpSlot(static_cast<uint8_t>(i + 1), slotSettings[i]);
                EXPECT_EQ(result, kIOReturnSuccess);
                return result;
            });
        }));
    }
    // Fills slots 1 to count with the shared seed and numbered names; type, digits and algorithm
    // keep OtpSetting's defaults. Call it before unlockOtp, so that the list loads with the slots
    // already there.
    void seed(int count)
    {
        std::vector<OtpSetting> slotSettings(static_cast<size_t>(count));
        for (int slot = 1; slot <= count; ++slot) {
            slotSettings[static_cast<size_t>(slot - 1)].secretCodeBaseX
                = SecretBytes::fromText(kSeedBase32.toStdString());
            slotSettings[static_cast<size_t>(slot - 1)].name = QStringLiteral("Seeded %1").arg(slot);
        }
        seed(slotSettings);
    }

    // The window as the screen shows it (build/.../screenshots/NAME-<platform>.png), not blank.
    void photograph(const QString& name)
    {
        // Delivers waiting layout and paint events first, so that the picture shows the current
        // state.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // On xcb the picture is cut out of the screen at the window's position, so it shows what
        // is really displayed there. Other platforms have the window render itself into a pixmap.
        const bool wholeScreen = QGuiApplication::platformName() == QLatin1String("xcb");
        const QPixmap picture = wholeScreen
            ? window->screen()->grabWindow(0, window->x(), window->y(), window->width(), window->height())
            : window->grab();
        // QPixmap::save does not create directories, so a missing one would make it return false.
        QDir().mkpath(QStringLiteral(VARNEL_SCREENSHOT_DIR));
        const QString file
            = QStringLiteral(VARNEL_SCREENSHOT_DIR "/%1-%2.png").arg(name, QGuiApplication::platformName());
        ASSERT_TRUE(picture.save(file));
        // Samples every second pixel of every second line, a quarter of the image, and counts
        // distinct colours. A window painted in one colour gives 1, far below the limit, while
        // text edges and icons add many shades.
        QSet<QRgb> colours;
        const QImage image = picture.toImage();
        for (int y = 0; y < image.height(); y += 2) {
            for (int x = 0; x < image.width(); x += 2)
                colours.insert(image.pixel(x, y));
        }
        EXPECT_GT(colours.size(), 50) << "not blank";
    }

    // The drop-down has to be opened before its row can be clicked. An entry that is not in the
    // list gives a null row and fails here, so entries must match the shown text exactly.
    void choose(RoundedComboBox* selector, const QString& entry)
    {
        click(selector->triangleButton());
        QWidget* row = selector->list()->rowOf(entry);
        ASSERT_TRUE(row);
        QTest::mouseClick(row, Qt::LeftButton);
    }
};

// The two refusals have different causes: "1" is shorter than the 2 characters required, while
// "11223344" has a valid length of 8 and is refused as the wrong PIN.
TEST_P(OtpOnKey, PinUnlocksTheListAfterAShortAndAWrongPinAndChangesOnTheApplicationPage)
{
    openOnKey();
    openSection(NavPage::otp);
    auto* pin = shown<OtpPinView>();
    ASSERT_TRUE(pin);
    // This pointer is used for all three attempts, so the test relies on the PIN view staying in
    // place after a refusal.
    PasswordEditBox* box = pin->fields().front().box;
    typeInto(box, "1");
    click(pin->confirmButton());
    EXPECT_EQ(nextBox().message, "PIN length must be 2 to 16 characters");
    clearField(box->lineEdit());
    typeInto(box, "11223344");
    click(pin->confirmButton());
    EXPECT_EQ(nextBox().message, "Wrong PIN");
    EXPECT_EQ(model->curPage(), NavPage::authOtpPin);
    clearField(box->lineEdit());
    typeInto(box, kOtpPin);
    click(pin->confirmButton());
    ASSERT_TRUE(spinUntil([&] { return list() != nullptr; }, 10s));
    EXPECT_EQ(model->curPage(), NavPage::otpMain);
    EXPECT_FALSE(model->showMessageBox.get()) << "a right PIN opens the list without a message";

    // The change: current, new and confirmation.
    openFunction(NavPage::changeOtpPin);
    auto* change = shown<OtpPinView>();
    ASSERT_TRUE(change);
    ASSERT_EQ(change->fields().size(), 3u);
    // In field order: the current PIN, the new one, and the new one repeated. The two last must be
    // equal for the change to succeed.
    const QString inputs[] = {kOtpPin, "24681357", "24681357"};
    for (size_t i = 0; i < 3; ++i)
        typeInto(change->fields()[i].box, inputs[i]);
    click(change->confirmButton());
    const ShownBox seen = nextBox();
    EXPECT_EQ(seen.message, "New PIN is set");
    EXPECT_TRUE(seen.result);
    EXPECT_EQ(model->curPage(), NavPage::application);
}

// One slot goes through its whole life, so each part starts from the state the one before left:
// the rename needs the added slot, and the deletion needs the list reloaded after the rename.
TEST_P(OtpOnKey, AddedSlotShowsTheRfcCodeThenIsRenamedAndDeleted)
{
    openOnKey();
    unlockOtp();
    EXPECT_EQ(list()->listArea()->isEmptyTextShown(), true);
    EXPECT_EQ(list()->countText()->text(), "0/20");

    click(list()->addButton());
    auto* add = shown<OtpAddView>();
    ASSERT_TRUE(add);
    typeInto(add->nameField(), "RFC 6238");
    typeInto(add->secretField(), kSeedBase32);
    choose(add->digitsSelector(), "8");
    click(add->saveButton());
    const ShownBox added = nextBox();
    EXPECT_EQ(added.message, "New OTP setting is added");
    EXPECT_TRUE(added.result);
    ASSERT_TRUE(list());
    EXPECT_TRUE(model->newOtpSetting.get()->secretCodeBaseX.empty()) << "the secret is not kept";
    ASSERT_EQ(names(), std::vector<QString>{"RFC 6238"});
    EXPECT_EQ(list()->countText()->text(), "1/20");

    // The code of the clock's window, as a server computes it.
    model->stopOtpPasswordTimer();
    model->startOtpPasswordTimer();
    OtpItemView* row = list()->rows().front();
    // Eight digits, as chosen on the add screen. The expected code is computed once, which works
    // only because the model's clock stands still.
    const QString expected = referenceCode(kNow.toSecsSinceEpoch(), 8);
    ASSERT_TRUE(spinUntil([&] { return row->display()->shownCharacters().join(QString()) == expected; }, 10s))
        << row->display()->shownCharacters().join(QString()).toStdString() << " != " << expected.toStdString();
    EXPECT_EQ(row->settingLines(), (QStringList{"Mode: TOTP", "Digits: 8", "Algorithm: SHA-1"}));

    // Rename: select the row, Edit, a new name.
    userClick(*row, QPoint(row->width() / 2, row->height() - 6));
    // The click near the row's lower edge selects the row without ticking it. Edit is enabled by
    // the selection, Delete by the ticks, so the two parts of this test prepare their row
    // differently.
    click(list()->editButton());
    auto* edit = shown<OtpEditView>();
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->nameField()->text(), "RFC 6238");
    // The new name ends in a character outside ASCII, so the comparison below also shows that such
    // a name survives saving and reloading.
    pasteOver(edit->nameField()->lineEdit(), QString::fromUtf8("Mail \xE2\x9C\x89"));
    click(edit->saveButton());
    // Unlike adding, a rename is not followed by a message box here, so the end is seen from the
    // page: the list is back and no longer loading. list() comes first because it is null while
    // the edit screen is still open.
    ASSERT_TRUE(spinUntil([&] { return list() && !model->loadingOtpList.get(); }, 10s));
    settle();
    EXPECT_EQ(names(), std::vector<QString>{QString::fromUtf8("Mail \xE2\x9C\x89")});

    // Delete: tick it, Delete, Save.
    userClick(*list()->rows().front()->tickBox());
    click(list()->deleteButton());
    auto* remove = shown<OtpDeleteView>();
    ASSERT_TRUE(remove);
    click(remove->confirmButton());
    ASSERT_TRUE(spinUntil([&] { return list() && !model->loadingOtpList.get(); }, 10s));
    settle();
    EXPECT_TRUE(list()->rows().empty());
    EXPECT_TRUE(list()->listArea()->isEmptyTextShown());
    EXPECT_EQ(list()->countText()->text(), "0/20");
}

// The add screen opened again after a visit shows the fresh setting, and saves what it shows;
// the new HOTP slot shows its first code on the list at once.
TEST_P(OtpOnKey, AddSavesWhatItShowsAndANewHotpSlotShowsItsCode)
{
    openOnKey();
    unlockOtp();
    click(list()->addButton());
    auto* add = shown<OtpAddView>();
    ASSERT_TRUE(add);
    // These choices are abandoned by Cancel. They differ from the defaults, so a setting left over
    // from this visit would show in the checks after reopening.
    choose(add->digitsSelector(), "10");
    choose(add->algorithmSelector(), "SHA-512");
    click(add->cancelButton());
    ASSERT_TRUE(list());
    click(list()->addButton());
    add = shown<OtpAddView>();
    ASSERT_TRUE(add);
    EXPECT_EQ(add->modeSelector()->text(), "TOTP");
    EXPECT_EQ(add->digitsSelector()->text(), "6");
    EXPECT_EQ(add->algorithmSelector()->text(), "SHA-1");
    typeInto(add->nameField(), "Counter");
    typeInto(add->secretField(), kSeedBase32);
    // Only the mode is changed this time. The row must then read 6 digits and SHA-1, which proves
    // that the saved setting is the one shown and not the cancelled 10 and SHA-512.
    choose(add->modeSelector(), "HOTP");
    click(add->saveButton());
    EXPECT_EQ(nextBox().message, "New OTP setting is added");
    ASSERT_TRUE(spinUntil([&] { return list() && !model->loadingOtpList.get(); }, 10s));
    settle();
    ASSERT_EQ(list()->rows().size(), 1u);
    OtpItemView* row = list()->rows().front();
    EXPECT_EQ(row->settingLines(), (QStringList{"Mode: HOTP", "Digits: 6", "Algorithm: SHA-1"}));
    // A TOTP code is an HOTP code whose counter is the time step, so time 0 gives 0 / 30 = 0, the
    // counter a new HOTP slot starts with.
    const QString first = referenceCode(0, 6); // counter 0
    ASSERT_TRUE(spinUntil([&] { return row->display()->shownCharacters().join(QString()) == first; }, 10s))
        << row->display()->shownCharacters().join(QString()).toStdString() << " != " << first.toStdString();
}

// Tests both sides of the limit: with 19 slots Add is still enabled, with 20 it is not. Seeding 19
// slots directly avoids going through the add screen 19 times.
TEST_P(OtpOnKey, TheTwentiethSlotIsTheLastOne)
{
    openOnKey();
    seed(19);
    unlockOtp();
    ASSERT_EQ(list()->rows().size(), 19u);
    EXPECT_TRUE(list()->addButton()->isEnabled());
    click(list()->addButton());
    auto* add = shown<OtpAddView>();
    ASSERT_TRUE(add);
    typeInto(add->nameField(), "Twenty");
    typeInto(add->secretField(), kSeedBase32);
    click(add->saveButton());
    EXPECT_EQ(nextBox().message, "New OTP setting is added");
    ASSERT_TRUE(list());
    EXPECT_EQ(list()->rows().size(), 20u);
    EXPECT_EQ(list()->countText()->text(), "20/20");
    EXPECT_FALSE(list()->addButton()->isEnabled());
    EXPECT_EQ(model->otpList().back()->slot, 20);
}

// The list with four slots of different kinds, photographed in English and in Japanese
// (build/.../screenshots/otp-list-<language>-<platform>.png), and the add screen in Spanish.
TEST_P(OtpOnKey, ScreenshotOfFourSlotsInEnglishAndJapanese)
{
    // Lives until the end of the test, so it covers the Spanish picture as well.
    const ScopedAnimations still(false); // each picture at rest
    openOnKey();
    const auto slotOf = [](const char* name, OtpType type, uint8_t digits, HashAlgorithm algorithm) {
        OtpSetting setting;
        setting.name = QString::fromUtf8(name);
        setting.type = type;
        setting.numDigits = digits;
        setting.algorithm = algorithm;
        setting.secretCodeBaseX = SecretBytes::fromText(kSeedBase32.toStdString());
        return setting;
    };
    // Between them the four slots cover both modes, all three algorithms, the lengths 6, 8 and 10,
    // and names in and outside ASCII.
    std::vector<OtpSetting> seeded;
    seeded.push_back(slotOf("GitHub", OtpType::totp, 6, HashAlgorithm::sha1));
    seeded.push_back(slotOf("Mail \xE2\x9C\x89", OtpType::totp, 8, HashAlgorithm::sha256));
    seeded.push_back(slotOf("VPN", OtpType::hotp, 6, HashAlgorithm::sha1));
    seeded.push_back(slotOf("\xE9\x8A\x80\xE8\xA1\x8C", OtpType::totp, 10, HashAlgorithm::sha512));
    seed(seeded);
    unlockOtp();
    for (const char* language : {"en", "ja"}) {
        settings.setIdentifier(QString::fromLatin1(language));
        ASSERT_TRUE(spinUntil([&] { return list() && list()->rows().size() == 4; }, 10s)) << language;
        for (OtpItemView* row : list()->rows()) {
            // Rows can be there before their codes. Without this wait a picture could show empty
            // code boxes.
            ASSERT_TRUE(spinUntil([&] { return !row->item()->password.isEmpty(); }, 10s)) << language;
        }
        userClick(*list()->rows()[1], QPoint(list()->rows()[1]->width() / 2, list()->rows()[1]->height() - 6));
        userClick(*list()->rows()[2]->tickBox());
        settle();
        photograph(QStringLiteral("otp-list-%1").arg(QString::fromLatin1(language)));
    }
    // The loop ends with Japanese, so this reads the labels in that language.
    EXPECT_EQ(
        list()->rows().front()->settingLines().front(), QString::fromUtf8("\xE3\x83\xA2\xE3\x83\xBC\xE3\x83\x89: TOTP"))
        << "the labels follow the language, the values stay";

    // The add screen with SHA-256 chosen, in Spanish.
    settings.setIdentifier(QStringLiteral("es"));
    ASSERT_TRUE(spinUntil([&] { return list() != nullptr; }, 10s));
    click(list()->addButton());
    auto* add = shown<OtpAddView>();
    ASSERT_TRUE(add);
    choose(add->algorithmSelector(), "SHA-256");
    settle();
    photograph(QStringLiteral("otp-add-es"));
}

// Derives from OtpOnKey for its helpers. Tests belong to the suite they name, so the OTP tests do
// not run again under this class, and it needs its own instantiation below.
class ResetOnKey : public OtpOnKey {
protected:
    // Returns null when the reset page did not open, so callers check the result before using it.
    ResetView* openResetMenu()
    {
        openFunction(NavPage::factoryReset);
        return shown<ResetView>();
    }
};

// Two slots are seeded so that the empty list at the end proves something: without them it would
// be empty with or without a reset.
TEST_P(ResetOnKey, OtpResetRefusesAWrongAdministratorKeyAndTakesTheRightOne)
{
    openOnKey();
    seed(2);
    ResetView* reset = openResetMenu();
    ASSERT_TRUE(reset);
    ASSERT_EQ(reset->menu()->rowCount(), 2) << "the key has the OTP application";
    // The OTP reset is the last entry of the reset menu and the FIDO reset the first; both tests
    // depend on that order.
    click(dynamic_cast<QAbstractButton*>(reset->menu()->row(*model->navLists.factoryResetNavItems.back())));
    auto* resetScreen = dynamic_cast<OtpResetView*>(reset->screen());
    ASSERT_TRUE(resetScreen);

    // Has the right length, 32 hex digits for 16 bytes, so it is refused for its value and not its
    // form. It is the right key with its bytes in reverse order.
    typeInto(resetScreen->keyField(), "ffeeddccbbaa99887766554433221100");
    click(resetScreen->resetButton());
    const ShownBox refused = nextBox();
    EXPECT_EQ(refused.message, "OTP reset is failed");
    EXPECT_FALSE(refused.result);
    EXPECT_EQ(model->curPage(), NavPage::otpReset) << "the screen stays";

    // The screen is looked up again after the message box instead of trusting the earlier pointer.
    resetScreen = dynamic_cast<OtpResetView*>(shown<ResetView>()->screen());
    ASSERT_TRUE(resetScreen);
    clearField(resetScreen->keyField()->lineEdit());
    typeInto(resetScreen->keyField(), "00112233445566778899aabbccddeeff");
    click(resetScreen->resetButton());
    const ShownBox done = nextBox();
    EXPECT_EQ(done.message, "OTP reset is successful");
    EXPECT_TRUE(done.result);
    EXPECT_EQ(model->curPage(), NavPage::factoryReset);
    EXPECT_TRUE(shown<ResetView>()->menu()) << "back on the menu";

    // The slots are gone.
    unlockOtp();
    // unlockOtp typed kOtpPin to get here, so the test also requires that this PIN opens the
    // section after the reset.
    EXPECT_TRUE(list()->rows().empty());
}

TEST_P(ResetOnKey, FidoResetRunsAfterTheConfirmationAndTheKeysReturn)
{
    openOnKey({"--pin", "1234"});
    // The last check expects no PIN, which would mean nothing if the key had started without one.
    ASSERT_TRUE(key()->pinPresent);
    ResetView* reset = openResetMenu();
    ASSERT_TRUE(reset);
    click(dynamic_cast<QAbstractButton*>(reset->menu()->row(*model->navLists.factoryResetNavItems.front())));
    auto* resetScreen = dynamic_cast<LumoraResetView*>(reset->screen());
    ASSERT_TRUE(resetScreen);
    click(resetScreen->resetButton());
    EXPECT_EQ(model->curPage(), NavPage::home) << "the page changes at once";

    // The confirmation box (answered OK): the prompt asks for the key's return.
    const ShownBox asked = nextBox();
    EXPECT_EQ(asked.message, "All data and credentials on this key will be cleared");
    EXPECT_TRUE(asked.withCancel);
    // Answering the box does not finish the reset: the prompt has to appear before the key is
    // taken away and returned, as the success message is expected only after that.
    ASSERT_TRUE(
        spinUntil([&] { return window->content()->sheets()->sheet(Property::reinsertNeeded) != nullptr; }, 10s));
    auto* prompt = childOf<ReinsertView>(window->content()->sheets()->sheet(Property::reinsertNeeded));
    ASSERT_TRUE(prompt);
    EXPECT_EQ(
        prompt->label()->text(), overUsb() ? "Please re-insert the Lumora" : "Tap your Lumora twice on your reader");

    // Plugged in again, or tapped twice on the reader.
    if (overUsb()) {
        ASSERT_TRUE(control("replug"));
    } else {
        for (int tap = 0; tap < 2; ++tap) {
            // Read before the unplug, so that both halves of the tap are counted: from 5, the wait
            // below ends at 7 or more. Without that wait the second tap could start before the
            // view model has handled the first.
            const size_t before = log.count(ViewModelOperation::onCardEvent);
            ASSERT_TRUE(control("unplug"));
            ASSERT_TRUE(waitForCard(false));
            ASSERT_TRUE(control("plug"));
            ASSERT_TRUE(waitForCard(true));
            ASSERT_TRUE(spinUntil([&] { return log.count(ViewModelOperation::onCardEvent) >= before + 2; }, 10s));
            settle();
        }
    }
    const ShownBox done = nextBox();
    EXPECT_EQ(done.message, "Reset device is successful");
    EXPECT_TRUE(done.result);
    EXPECT_TRUE(spinUntil([&] { return window->content()->sheets()->sheet(Property::reinsertNeeded) == nullptr; }, 5s));
    // The key was away during the reset, so the list is awaited until it holds one device again;
    // front() on an empty list would be undefined.
    ASSERT_TRUE(spinUntil([&] { return model->deviceList.get().size() == 1; }, 10s));
    EXPECT_FALSE(model->deviceList.get().front()->pinPresent) << "the key has no PIN after the reset";
}

// Runs each of the five OtpOnKey tests twice, over USB and as a card, ten runs in all.
// Parameterised tests do not run without an instantiation; transportCase supplies the names of the
// cases.
INSTANTIATE_TEST_SUITE_P(
    Transports, OtpOnKey, ::testing::Values(keytest::Transport::usb, keytest::Transport::card), transportCase);
// The same two transports for the two reset tests, four runs.
INSTANTIATE_TEST_SUITE_P(
    Transports, ResetOnKey, ::testing::Values(keytest::Transport::usb, keytest::Transport::card), transportCase);

} // namespace
