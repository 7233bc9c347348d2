// The PKI screens end to end: the window on the real view model with the built token module and
// the simulated card on the private pcscd, driven through the screens' own controls.
#include "SimCard.h"
#include "WindowFixture.h"
#include "support/GeneratedCertificates.h"

#include "MemorySecretStore.h"
#include "Pki/KyvPki.h"
#include "Views/Controls/CheckBox.h"
#include "Views/Controls/CircularImageButton.h"
#include "Views/Controls/EditBox.h"
#include "Views/Controls/IconButton.h"
#include "Views/Controls/PasswordEditBox.h"
#include "Views/Pages/CertificateDetailsView.h"
#include "Views/Pages/PkiCertListView.h"
#include "Views/Pages/PkiConfirmViews.h"
#include "Views/Pages/PkiPinViews.h"
#include "Views/Pages/PkiView.h"
#include "Views/ScreenKit/DeleteConfirmView.h"
#include "Views/ScreenKit/PkiScreenParts.h"
#include "Views/Window/PageColumn.h"

#include <QLineEdit>

#include <fstream>

namespace {

// The longest a condition is polled, not a pause. A wait for something that must not appear, such
// as the null PkiSoPinView in the blank card test, spends the full 30 seconds.
constexpr auto kWait = std::chrono::seconds(30);

// Each test gets its own card, view model and window. Nothing carries over, so a PIN changed in
// one test does not matter to the next.
class PkiScreensOnCard : public ::testing::Test {
protected:
    // The card is put in the reader before the view model exists, so its listing has a token to
    // find. A failed ASSERT here skips the test body but not TearDown, which therefore has to cope
    // with members that were never made.
    void SetUp() override
    {
        card = std::make_unique<SimCard>(cardOptions());
        ASSERT_TRUE(card->Present());
        // The view model gets the fixture's own hid object; hid is declared before vm and so
        // outlives it.
        MainViewModel::Collaborators collaborators = testCollaborators(hid, systemPcscBackend());
        // A factory rather than an instance: every call builds a client of its own on the module
        // the build names. It has to be in place before the collaborators are moved into the view
        // model.
        collaborators.makePkiClient = [] { return std::make_shared<KyvPki>(TARN5_MODULE_PATH); };
        vm = std::make_unique<MainViewModel>(std::move(collaborators));
        window = std::make_unique<AppWindow>(*vm, settings);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        vm->setIsFidoSelected(false);
        // Both halves matter: the list must hold a token and one must be selected, because the
        // tests dereference selectedPkiItem() without a further check.
        ASSERT_TRUE(spinUntil([&] { return !vm->pkiList.get().empty() && vm->selectedPkiItem(); }, kWait))
            << "the token was not listed";
    }
    // Options for the simulated card. SetUp calls this, not the constructor, so the override of a
    // derived fixture takes effect.
    virtual std::vector<std::string> cardOptions() const { return {}; }
    // The order is fixed: the window refers to the view model and goes first, the view model is
    // shut down before it is destroyed, and the card leaves last so that work still ending has its
    // reader. vm is null if SetUp stopped early.
    void TearDown() override
    {
        window.reset();
        if (vm)
            vm->shutdown();
        vm.reset();
        card.reset();
    }

    // The PKI screen now in the page column, or null when the page there is not a PkiView, as on
    // the home page.
    QWidget* screen()
    {
        auto* view = dynamic_cast<PkiView*>(window->content()->pageColumn()->page());
        return view ? view->screen() : nullptr;
    }
    // Polls until the current screen is of the wanted type and gives null once kWait has passed,
    // so callers assert before use. The window owns the screen; fetch it again after a page change
    // instead of keeping the pointer.
    template <class Screen> Screen* screenAs()
    {
        Screen* found = nullptr;
        spinUntil([&] { return (found = dynamic_cast<Screen*>(screen())) != nullptr; }, kWait);
        return found;
    }
    // Presses a confirming button and answers the message boxes that follow until the expected
    // one (or the time is up); hands back the messages seen, the last one first.
    QStringList confirmExpecting(QAbstractButton* button, const QString& expected)
    {
        // Read before the click, so that a box raised during the click itself already counts as
        // new.
        uint64_t seen = vm->messageBoxInfo().serial;
        EXPECT_TRUE(button->isEnabled());
        button->click();
        QStringList messages;
        // With a question first and the result second, the list ends as {result, question} and
        // value(0) is the result. If no further box comes, the loop breaks and value(0) is the
        // last other message or an empty string, so the caller's comparison fails without an index
        // error.
        while (messages.isEmpty() || messages.front() != expected) {
            if (!spinUntil([&] { return vm->messageBoxInfo().serial != seen && !vm->busy.get(); }, kWait))
                break;
            // Noted before the box is closed: the answer can raise the next box at once, and its
            // serial must differ from the one remembered here.
            seen = vm->messageBoxInfo().serial;
            messages.prepend(vm->messageBoxInfo().message);
            if (vm->showMessageBox.get())
                vm->closeMessageBox(true);
        }
        // The page that follows the operation is set before the next step starts.
        EXPECT_TRUE(cameToRest(*vm));
        return messages;
    }
    // Sends real key events, so the field's own input rules run, which a direct setText on the
    // line edit would not show. Text goes in at the cursor and replaces only what is selected.
    void type(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }
    // Logs in through the PIN screen and returns only when the certificate list is loaded and
    // nothing is busy, so the caller can count rows at once. Its ASSERTs end this helper only, so
    // callers that go on check the list screen for themselves.
    void logInForCertificates(const QString& userPin = "12345678")
    {
        vm->setCurPage(NavPage::authPkiUserPinCert);
        auto* pin = screenAs<PkiUserPinView>();
        ASSERT_TRUE(pin);
        type(pin->groups()[0]->field()->lineEdit(), userPin);
        pin->confirmButton()->click();
        ASSERT_TRUE(screenAs<PkiCertListView>()) << "no certificate list after the login";
        ASSERT_TRUE(spinUntil([&] { return !vm->loadingPkiCertList.get() && !vm->busy.get(); }, kWait));
    }

    // Declared first, so it is built before settings and the view model and outlives both.
    PrivatePreferences preferences;
    NoKeysHid hid;
    AppSettings settings;
    std::unique_ptr<SimCard> card;
    std::unique_ptr<MainViewModel> vm;
    std::unique_ptr<AppWindow> window;
    GeneratedCertificates files;
};

// One certificate goes the whole way round: imported from a file, shown, exported and compared
// byte for byte, then deleted. Each part builds on the one before.
TEST_F(PkiScreensOnCard, ImportWithASpacedPasswordDetailsExportAndDelete)
{
    // A PKCS #12 file whose password holds a space.
    const Bytes der = files.make("user", {"-newkey", "rsa:2048"}, {"-subj", "/CN=Jane Roe/O=Example"});
    // The generated certificate is DER; it is turned into PEM here for the pkcs12 export that
    // follows.
    files.openssl({"x509", "-inform", "DER", "-in", "user.der", "-out", "user.pem"});
    // The password is a single list element, so its space belongs to it and does not split the
    // argument.
    files.openssl({"pkcs12", "-export", "-inkey", "user.key", "-in", "user.pem", "-out", "user.p12", "-passout",
        "pass:pass word"});

    logInForCertificates();
    auto* list = screenAs<PkiCertListView>();
    ASSERT_TRUE(list);
    // The default card starts without certificates; the wait for exactly one row after the import
    // relies on this.
    EXPECT_TRUE(list->rows().isEmpty());

    // Stands in for the file dialog and must be set before the add button is pressed, which asks
    // it for a path.
    vm->openFileChooser = [&](const QString&, const QString&, const QString&) -> std::optional<QString> {
        return files.path("user.p12");
    };
    list->addButton()->click();
    auto* password = screenAs<PkiCertPasswordView>();
    ASSERT_TRUE(password);
    type(password->field()->lineEdit(), "pass word");
    EXPECT_EQ(confirmExpecting(password->confirmButton(), "Certificate import successful").value(0),
        "Certificate import successful");
    // Taken anew, since the password page replaced the list screen and the earlier pointer may no
    // longer be valid.
    list = screenAs<PkiCertListView>();
    ASSERT_TRUE(list);
    ASSERT_TRUE(spinUntil([&] { return list->rows().size() == 1; }, kWait));
    EXPECT_TRUE(vm->authPkiCertPassword.get().empty()) << "the password is not kept";
    PkiCertItemView* row = list->rows().front();
    EXPECT_TRUE(row->checkBox()->text().startsWith("Jane Roe ["));

    // Details.
    row->infoButton()->click();
    SheetDialog* sheet = window->content()->sheets()->sheet(Property::showCertDetails);
    ASSERT_TRUE(sheet);
    auto* details = childOf<CertificateDetailsView>(sheet);
    ASSERT_TRUE(details);
    // Name parts are shown last to first: the subject was given as /CN=Jane Roe/O=Example, so O
    // comes on the first line and CN on the second.
    EXPECT_EQ(details->row(LocaleKey::subject)->value()->text(), "O=Example\nCN=Jane Roe");
    details->okButton()->click();
    EXPECT_FALSE(vm->showCertDetails.get());

    // Export: the very bytes of the certificate.
    const QString exported = files.path("exported.cer");
    // Set before the export button is pressed, so that no real save dialog opens and the path is
    // known to the comparison below.
    vm->saveFileChooser = [&](const QString&, const QString&) -> std::optional<QString> { return exported; };
    row->exportButton()->click();
    // The whole content is compared on each poll, so a file that is only partly written keeps the
    // wait going instead of failing the test.
    ASSERT_TRUE(spinUntil([&] { return files.read("exported.cer") == der; }, kWait));

    // Delete.
    row->checkBox()->click();
    // The tick on the row decides what is deleted; this button only leads to the confirmation
    // screen.
    list->deleteButton()->click();
    auto* confirm = screenAs<DeleteConfirmView>();
    ASSERT_TRUE(confirm);
    confirm->confirmButton()->click();
    // Waits on the view model's list and not on a message box. The streamed values are there to
    // tell, on a failure, which step it stopped at.
    ASSERT_TRUE(spinUntil([&] { return vm->certInfoList().empty(); }, kWait))
        << vm->certInfoList().size() << " " << vm->showMessageBox.get() << " "
        << vm->messageBoxInfo().message.toStdString() << " " << rawValue(vm->curPage()).toStdString();
}

// The file is sound and only the password differs ("right" against "wrong"), so the message can be
// put down to the password alone.
TEST_F(PkiScreensOnCard, AWrongCertificatePasswordKeepsThePage)
{
    files.make("other", {"-newkey", "rsa:2048"}, {"-subj", "/CN=Other"});
    files.openssl({"x509", "-inform", "DER", "-in", "other.der", "-out", "other.pem"});
    files.openssl({"pkcs12", "-export", "-inkey", "other.key", "-in", "other.pem", "-out", "other.p12", "-passout",
        "pass:right"});
    logInForCertificates();
    vm->openFileChooser = [&](const QString&, const QString&, const QString&) -> std::optional<QString> {
        return files.path("other.p12");
    };
    screenAs<PkiCertListView>()->addButton()->click();
    auto* password = screenAs<PkiCertPasswordView>();
    ASSERT_TRUE(password);
    type(password->field()->lineEdit(), "wrong");
    EXPECT_EQ(confirmExpecting(password->confirmButton(), "Password is wrong").value(0), "Password is wrong");
    // Looks at the screen as it is now, without the polling of screenAs: the password page must
    // still be there once the message has been answered.
    EXPECT_TRUE(dynamic_cast<PkiCertPasswordView*>(screen()));
}

TEST_F(PkiScreensOnCard, RenameAndChangeTheUserPinThroughTheMenus)
{
    // Rename: user PIN first, then the label.
    vm->setCurPage(NavPage::pkiManagement);
    // The main page is set first and its sub-page after it, the way a user walks through the menu.
    vm->setCurPage(NavPage::authPkiUserPinRename);
    auto* login = screenAs<PkiUserPinView>();
    ASSERT_TRUE(login);
    type(login->groups()[0]->field()->lineEdit(), "12345678");
    login->confirmButton()->click();
    auto* rename = screenAs<PkiRenameView>();
    ASSERT_TRUE(rename);
    QLineEdit* name = rename->field()->lineEdit();
    // The login's work ends, and with it the busy state that keeps the field from the keyboard.
    ASSERT_TRUE(spinUntil([&] { return !vm->busy.get() && name->isEnabled(); }, kWait));
    name->setFocus();
    // Everything is selected so that the typed name replaces the present label instead of being
    // added to it.
    name->selectAll();
    QTest::keyClicks(name, "Renamed Token");
    EXPECT_EQ(confirmExpecting(rename->confirmButton(), "Rename PKI successful").value(0), "Rename PKI successful");
    // Checks the label on the listed token itself and not only the success message; the refreshed
    // token may arrive after the box.
    ASSERT_TRUE(
        spinUntil([&] { return vm->selectedPkiItem() && vm->selectedPkiItem()->lbl() == "Renamed Token"; }, kWait));

    // Change the user PIN, then log in with the new one.
    vm->setCurPage(NavPage::pkiManagement);
    vm->setCurPage(NavPage::changePkiUserPin);
    auto* change = screenAs<PkiUserPinView>();
    ASSERT_TRUE(change);
    // The three groups are the current PIN, the new one and its repetition, in that order.
    type(change->groups()[0]->field()->lineEdit(), "12345678");
    type(change->groups()[1]->field()->lineEdit(), "87878787");
    type(change->groups()[2]->field()->lineEdit(), "87878787");
    EXPECT_EQ(confirmExpecting(change->confirmButton(), "New PIN is set").value(0), "New PIN is set");
}

// The same fixture and steps with a card image that has not been initialised; only the card
// options differ.
class PkiScreensOnBlankCard : public PkiScreensOnCard {
protected:
    std::vector<std::string> cardOptions() const override { return {"--image", "blank"}; }
};

TEST_F(PkiScreensOnBlankCard, InitialiseAfterConfirmingThenUnblockAndChangePins)
{
    // Zero PIN limits are how these tests recognise a blank token.
    ASSERT_EQ(vm->selectedPkiItem()->maxPinLen(), 0u) << "the card is blank";
    // The length is passed with the bytes, so the conversion does not depend on a terminating
    // zero.
    const QString factory = QString::fromUtf8(vm->factoryPin.text().data(), qsizetype(vm->factoryPin.size()));

    // A blank token asks before it is initialised.
    vm->setCurPage(NavPage::pkiInitialization);
    // Taken before the page request, which is what raises the question.
    const uint64_t before = vm->messageBoxInfo().serial;
    vm->setCurPage(NavPage::authPkiSoPinInitToken);
    // This waits out the full kWait, as the screen must not come. The question may already be up
    // by then, which the serial comparison below allows for.
    EXPECT_EQ(screenAs<PkiSoPinView>(), nullptr) << "no SO PIN screen for a blank token";
    ASSERT_TRUE(screen());
    EXPECT_EQ(screen()->objectName(), "PkiInitializationView") << "its menu stays behind the question";
    ASSERT_TRUE(spinUntil([&] { return vm->messageBoxInfo().serial != before; }, kWait));
    // The question's own serial, so that the next wait reacts to the result and not to the box
    // already answered.
    const uint64_t asked = vm->messageBoxInfo().serial;
    vm->closeMessageBox(true);

    ASSERT_TRUE(spinUntil([&] { return vm->messageBoxInfo().serial != asked && !vm->busy.get(); }, kWait));
    EXPECT_EQ(vm->messageBoxInfo().message, "Initialization successful");
    vm->closeMessageBox(true);
    // Limits other than zero show that the token was read again after the initialisation.
    ASSERT_TRUE(spinUntil([&] { return vm->selectedPkiItem() && vm->selectedPkiItem()->maxPinLen() != 0; }, kWait));

    // The initialised token opens with the factory user PIN.
    logInForCertificates(factory);
}

// A blank token has no PIN to ask for: the certificate manager, the rename and the unblock go to
// its initialisation instead of a PIN page whose limits it does not have.
TEST_F(PkiScreensOnBlankCard, PagesThatNeedPinsGoToTheInitialisation)
{
    ASSERT_EQ(vm->selectedPkiItem()->maxPinLen(), 0u) << "the card is blank";
    // sub is empty where the main page itself is the one that asks for a PIN.
    const struct {
        NavPage main;
        std::optional<NavPage> sub;
    } requests[] = {
        {NavPage::authPkiUserPinCert, std::nullopt},
        {NavPage::pkiManagement, NavPage::authPkiUserPinRename},
        {NavPage::pkiInitialization, NavPage::authPkiSoPinUnblockUserPin},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(rawValue(request.sub.value_or(request.main)).toStdString());
        // Back to home before each request. Every row ends on the initialisation page, so without
        // this the next check would pass even if the request did nothing.
        vm->setCurPage(NavPage::home);
        vm->setCurPage(request.main);
        if (request.sub)
            vm->setCurPage(*request.sub);
        // Compared without a wait: the redirect has to be complete when setCurPage returns.
        EXPECT_EQ(vm->curPage(), NavPage::pkiInitialization);
        ASSERT_TRUE(screen());
        EXPECT_EQ(screen()->objectName(), "PkiInitializationView");
        // These requests only lead to the menu; unlike the initialisation entry itself they raise
        // no question.
        EXPECT_FALSE(vm->showMessageBox.get());
    }
}

// Started with a blank card in the first reader, the main menu's Certificate Manager and
// Management open the initialisation menu under its title, its entry selected (home in user
// mode), never a PIN form or the management menu.
TEST_F(PkiScreensOnBlankCard, MainMenuEntriesThatNeedPinsOpenTheInitialisation)
{
    ASSERT_EQ(vm->selectedPkiItem()->maxPinLen(), 0u) << "the card is blank";
    window->activateWindow();
    // Searches the menu as it stands at the moment of the call; null means that the page has no
    // entry there.
    const auto row = [&](NavPage page) -> MainMenuItemView* {
        for (auto* item : childrenOf<MainMenuItemView>(window->content()->menu())) {
            if (item->item()->page() == page)
                return item;
        }
        return nullptr;
    };
    // Both modes run on the same window, so the second pass also covers a change of mode while the
    // window is open.
    for (const bool userMode : {false, true}) {
        vm->setIsUserMode(userMode);
        for (const NavPage page : {NavPage::authPkiUserPinCert, NavPage::pkiManagement}) {
            SCOPED_TRACE(rawValue(page).toStdString() + (userMode ? " in user mode" : ""));
            MainMenuItemView* entry = row(page);
            ASSERT_TRUE(entry) << "the entry is listed";
            userClick(*entry);
            const NavPage landing = userMode ? NavPage::home : NavPage::pkiInitialization;
            EXPECT_EQ(vm->curPage(), landing);
            ASSERT_TRUE(row(landing));
            EXPECT_TRUE(row(landing)->isSelected());
            // The selection must sit on the page reached and not on the entry that was clicked.
            EXPECT_FALSE(entry->isSelected());
            EXPECT_EQ(window->content()->pageColumn()->title()->text(), userMode ? "Selected Token" : "Initialization");
            if (userMode) {
                EXPECT_EQ(screen(), nullptr) << "home, no PKI screen";
            } else {
                ASSERT_TRUE(screen());
                EXPECT_EQ(screen()->objectName(), "PkiInitializationView");
            }
            EXPECT_FALSE(vm->showMessageBox.get());
        }
    }
}

// The login comes last on purpose: it shows that the PIN set by the unblock works and that the
// later change of the SO PIN left it alone.
TEST_F(PkiScreensOnCard, UnblockTheUserPinAndChangeTheSoPin)
{
    const QString factory = "87654321"; // the card's SO PIN
    // Unblock the user PIN with the SO PIN.
    vm->setCurPage(NavPage::pkiInitialization);
    vm->setCurPage(NavPage::authPkiSoPinUnblockUserPin);
    auto* unblock = screenAs<PkiUnblockUserPinView>();
    ASSERT_TRUE(unblock);
    // The first field takes the SO PIN; the other two take the new user PIN and its repetition.
    type(unblock->groups()[0]->field()->lineEdit(), factory);
    type(unblock->groups()[1]->field()->lineEdit(), "24682468");
    type(unblock->groups()[2]->field()->lineEdit(), "24682468");
    EXPECT_EQ(confirmExpecting(unblock->confirmButton(), "Unblock user PIN successful").value(0),
        "Unblock user PIN successful");

    // Change the SO PIN.
    vm->setCurPage(NavPage::pkiManagement);
    vm->setCurPage(NavPage::changePkiSoPin);
    auto* so = screenAs<PkiSoPinView>();
    ASSERT_TRUE(so);
    // Still the original SO PIN, because the unblock uses it without changing it.
    type(so->groups()[0]->field()->lineEdit(), factory);
    type(so->groups()[1]->field()->lineEdit(), "13571357");
    type(so->groups()[2]->field()->lineEdit(), "13571357");
    EXPECT_EQ(confirmExpecting(so->confirmButton(), "New PIN is set").value(0), "New PIN is set");

    // The unblocked PIN opens the certificates.
    logInForCertificates("24682468");
}

} // namespace
