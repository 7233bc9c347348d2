// The PKI screens offscreen on the real view model, its state set directly.
#include "WindowFixture.h"
#include "support/GeneratedCertificates.h"
#include "support/ManualClock.h"

#include "Views/Controls/CheckBox.h"
#include "Views/Controls/CircularImageButton.h"
#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/EditBox.h"
#include "Views/Controls/ElidedLabel.h"
#include "Views/Controls/IconButton.h"
#include "Views/Controls/KeyedRowList.h"
#include "Views/Controls/ListPage.h"
#include "Views/Controls/PasswordEditBox.h"
#include "Views/Controls/RepeatButton.h"
#include "Views/Pages/CertificateDetailsView.h"
#include "Views/Pages/DeviceListView.h"
#include "Views/Pages/PkiCertListView.h"
#include "Views/Pages/PkiConfirmViews.h"
#include "Views/Pages/PkiMenuViews.h"
#include "Views/Pages/PkiPinViews.h"
#include "Views/Pages/PkiSettingsViews.h"
#include "Views/Pages/PkiTokenListView.h"
#include "Views/Pages/PkiView.h"
#include "Views/ScreenKit/DeleteConfirmView.h"
#include "Views/ScreenKit/NavItemListView.h"
#include "Views/ScreenKit/PkiScreenParts.h"
#include "Views/Window/PageColumn.h"
#include "Views/Window/SideColumn.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

using Op = ViewModelOperation;

// Builds a token from plain state, with no card behind it. The defaults give PIN limits of 6 to
// 16; passing 0 and 0 makes a blank token. It is shared because the list and the selection refer
// to the same item.
std::shared_ptr<PkiItem> makeToken(const QString& label, CK_ULONG minPin = 6, CK_ULONG maxPin = 16)
{
    PkiTokenState state;
    state.lbl = label;
    state.minPinLen = minPin;
    state.maxPinLen = maxPin;
    state.isValid = true;
    return std::make_shared<PkiItem>(state);
}

// Looks in the main entries first and then in the PKI entries, so a page found in both yields its
// main entry. The result is null for a page in neither list.
NavItemRef entryFor(const MainViewModel& vm, NavPage page)
{
    for (const NavItemRef& item : vm.navLists.mainNavItems) {
        if (item->page() == page)
            return item;
    }
    for (const NavItemRef& item : vm.navLists.pkiNavItems) {
        if (item->page() == page)
            return item;
    }
    return nullptr;
}

// Screens are tested in two ways: show() puts a single screen into a window of its own, while
// content() and shownWindow() use the application window. Both work on the same view model.
class PkiScreensTest : public WindowTest {
protected:
    PkiScreensTest() { vm->setIsFidoSelected(false); }

    // A screen in a window of its own, shown and active, so its shortcuts answer.
    template <class Screen, class... Args> Screen* show(Args&&... args)
    {
        // Assigning the new host destroys the previous one together with its screen, so a pointer
        // from an earlier show() must not be used after the next call.
        host = std::make_unique<QWidget>();
        host->resize(560, 480);
        auto* layout = new QVBoxLayout(host.get());
        auto* screen = new Screen(std::forward<Args>(args)...);
        // Adding the screen to the layout makes the host its parent and owner; the pointer handed
        // back is only for looking.
        layout->addWidget(screen);
        host->show();
        host->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        return screen;
    }
    // The context refers to the fixture's view model and settings. English is the default, which
    // the literal texts in the checks depend on.
    UiContext context(const char* locale = "en")
    {
        return UiContext{*vm, settings, QLocale(QString::fromLatin1(locale))};
    }
    // The main page and the PKI sub-page as the page-change chain leaves them, without its side effects.
    void place(NavPage main, std::optional<NavPage> sub)
    {
        // Both selections are written directly, main entry first, so no redirect or load of a page
        // change gets in the way. Without a sub-page the PKI entry is cleared, otherwise the one
        // from the previous call would remain.
        vm->storeSelectedMainNavItem(entryFor(*vm, main));
        vm->selectedPkiNavItem.set(sub ? entryFor(*vm, *sub) : nullptr);
    }
    // Keys go in at the cursor: typing "123" and then "4" gives "1234", and a prior selectAll()
    // makes the text replace the old one.
    void type(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }

    // A member of the derived fixture, so it is destroyed before the base class members, among
    // them the view model its screen refers to.
    std::unique_ptr<QWidget> host;
};

TEST_F(PkiScreensTest, RouterPicksOneScreenPerCondition)
{
    // One token with limits and one blank: the router treats them differently, as the part after
    // the table shows.
    vm->pkiList.set({makeToken("A"), makeToken("Blank", 0, 0)});
    vm->setSelectedPkiItem(vm->pkiList.get().front());
    // A null objectName marks a row where only the router's answer is checked and no widget is
    // expected.
    struct Row {
        NavPage main;
        std::optional<NavPage> sub;
        PkiScreen screen;
        const char* objectName;
    };
    // The screen depends on main page and sub-page together. Different pairs can share one: soPin
    // appears for two of them and userPin for three.
    const Row rows[] = {
        {NavPage::pkiInitialization, std::nullopt, PkiScreen::initializationMenu, "PkiInitializationView"},
        {NavPage::pkiInitialization, NavPage::authPkiSoPinInitToken, PkiScreen::soPin, "PkiSoPinView"},
        {NavPage::pkiManagement, NavPage::changePkiSoPin, PkiScreen::soPin, "PkiSoPinView"},
        {NavPage::pkiInitialization, NavPage::authPkiSoPinUnblockUserPin, PkiScreen::unblockUserPin,
            "PkiUnblockUserPinView"},
        {NavPage::authPkiUserPinCert, std::nullopt, PkiScreen::userPin, "PkiUserPinView"},
        {NavPage::pkiManagement, NavPage::changePkiUserPin, PkiScreen::userPin, "PkiUserPinView"},
        {NavPage::pkiManagement, NavPage::authPkiUserPinRename, PkiScreen::userPin, "PkiUserPinView"},
        {NavPage::pkiInitialization, NavPage::pkiSettings, PkiScreen::settingsMenu, "PkiSettingsView"},
        {NavPage::pkiInitialization, NavPage::pkiSettingsLabel, PkiScreen::settingsLabel, "PkiSettingsLabelView"},
        {NavPage::pkiInitialization, NavPage::pkiSettingsSoPin, PkiScreen::settingsSoPin, "PkiSettingsSoPinView"},
        {NavPage::pkiInitialization, NavPage::pkiSettingsUserPin, PkiScreen::settingsUserPin, "PkiSettingsUserPinView"},
        {NavPage::pkiManagement, std::nullopt, PkiScreen::managementMenu, "PkiManagementView"},
        {NavPage::pkiManagement, NavPage::pkiRename, PkiScreen::rename, "PkiRenameView"},
        {NavPage::authPkiUserPinCert, NavPage::pkiCertMain, PkiScreen::certList, "PkiCertListView"},
        {NavPage::authPkiUserPinCert, NavPage::authPkiCertPassword, PkiScreen::certPassword, "PkiCertPasswordView"},
        {NavPage::authPkiUserPinCert, NavPage::pkiCertDelete, PkiScreen::certDelete, "PkiCertDeleteView"},
        // Not a PKI page: nothing.
        {NavPage::home, std::nullopt, PkiScreen::none, nullptr},
    };
    // Starts on a PKI page so that the page column holds a PkiView, which the loop then expects to
    // find again.
    place(NavPage::pkiInitialization, std::nullopt);
    auto* view = dynamic_cast<PkiView*>(content().pageColumn()->page());
    ASSERT_TRUE(view);
    for (const Row& row : rows) {
        SCOPED_TRACE(rawValue(row.main).toStdString() + " / " + (row.sub ? rawValue(*row.sub).toStdString() : "-"));
        place(row.main, row.sub);
        // The decision is checked first and the widget after it, so a failure tells whether the
        // choice or its display is wrong.
        EXPECT_EQ(pkiScreenFor(*vm), row.screen);
        if (row.objectName) {
            // The PkiView must stay the same object from row to row; only the screen inside it
            // changes.
            ASSERT_EQ(content().pageColumn()->page(), view);
            ASSERT_TRUE(view->screen());
            EXPECT_EQ(view->screen()->objectName(), row.objectName);
        }
    }

    // A blank token on the initialisation entry needs no PIN screen: its menu stays, never an
    // empty page.
    vm->setSelectedPkiItem(vm->pkiList.get().back());
    // The same pair of pages gave the SO PIN screen in the table above; only the selected token is
    // different now.
    place(NavPage::pkiInitialization, NavPage::authPkiSoPinInitToken);
    EXPECT_EQ(pkiScreenFor(*vm), PkiScreen::initializationMenu);
    // Fetched again because the last table row went to home, where the column need not keep the
    // earlier view.
    view = dynamic_cast<PkiView*>(content().pageColumn()->page());
    ASSERT_TRUE(view);
    ASSERT_TRUE(view->screen());
    EXPECT_EQ(view->screen()->objectName(), "PkiInitializationView");

    // The certificate page's PIN entry marks the list for reading (a token with PINs: a blank
    // one has no such page).
    vm->setSelectedPkiItem(vm->pkiList.get().front());
    // Cleared by hand, so that a true value below can only come from entering the certificate
    // page.
    vm->needUpdatePkiCertList = false;
    place(NavPage::pkiManagement, std::nullopt);
    // Arrives from the management page, so this is a real change of page and not a repeat of the
    // present one.
    place(NavPage::authPkiUserPinCert, std::nullopt);
    EXPECT_TRUE(vm->needUpdatePkiCertList);
}

TEST_F(PkiScreensTest, TokenListShowsEveryTokenOnHomeAndOnlyTheSelectedOneElsewhere)
{
    // The token list sits in the side column, and what it shows depends on the main page.
    vm->storeSelectedMainNavItem(entryFor(*vm, NavPage::home));
    auto* list = dynamic_cast<PkiTokenListView*>(content().sideColumn()->content());
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->shownRows().isEmpty()); // the header only

    // Forty of a wide letter, far more than a row can show, so the name has to be cut; 0x2026 is
    // the ellipsis character.
    const QString longLabel(40, QLatin1Char('W'));
    vm->pkiList.set({makeToken(""), makeToken("<b>x</b>"), makeToken(longLabel)});
    ASSERT_EQ(list->shownRows().size(), 3);
    // An empty label is replaced by a readable name, while the other two labels are used as they
    // are.
    EXPECT_EQ(list->shownRows()[0]->deviceName(), "Blank Token");
    EXPECT_EQ(list->shownRows()[1]->shownName(), "<b>x</b>"); // drawn as it is, never as markup
    EXPECT_TRUE(list->shownRows()[2]->shownName().endsWith(QChar(0x2026)));

    // Selecting by a click runs the follow-up, also on the row already selected.
    const std::shared_ptr<PkiItem> second = vm->pkiList.get()[1];
    // Each change notice for pkiTokenName counts as one run of the follow-up, so two clicks must
    // give two.
    int nameWrites = 0;
    QObject::connect(vm.get(), &MainViewModel::changed,
        [&](Property property) { nameWrites += property == Property::pkiTokenName; });
    // The window has to be on screen before the row can be clicked like a user would.
    shownWindow();
    DeviceItemView* row = list->shownRows()[1];
    userClick(*row);
    EXPECT_EQ(vm->selectedPkiItem(), second);
    EXPECT_EQ(vm->pkiTokenName.get(), "<b>x</b>");
    // The second click on a row that is already selected must not be dropped as a repeat.
    userClick(*row);
    EXPECT_EQ(nameWrites, 2);
    EXPECT_TRUE(list->shownRows()[1]->isSelected());

    vm->storeSelectedMainNavItem(entryFor(*vm, NavPage::pkiManagement));
    // Away from home the list shrinks to the selected token, although the view model still holds
    // three.
    ASSERT_EQ(list->shownRows().size(), 1);
    EXPECT_EQ(list->shownRows()[0]->deviceName(), "<b>x</b>");
    // With nothing selected there is no row to show here, even though the tokens are still listed.
    vm->setSelectedPkiItem(nullptr);
    EXPECT_TRUE(list->shownRows().isEmpty());

    // A relabelled token shows its new label.
    vm->storeSelectedMainNavItem(entryFor(*vm, NavPage::home));
    // Only the item changes, not the list: no new pkiList is set, so the row has to follow the
    // token itself.
    second->setLbl("Renamed");
    EXPECT_EQ(list->shownRows()[1]->deviceName(), "Renamed");
}

// Both an empty label and the literal text "Blank Token" count as blank and are translated; any
// other label, such as "Card", is left alone.
TEST_F(PkiScreensTest, BlankTokenLabelFollowsTheLanguage)
{
    const QLocale chinese("zh_Hans");
    EXPECT_EQ(PkiTokenListView::rowLabel(*makeToken(""), chinese), localizedString(LocaleKey::blankToken, chinese));
    EXPECT_EQ(PkiTokenListView::rowLabel(*makeToken("Blank Token"), chinese),
        localizedString(LocaleKey::blankToken, chinese));
    // Guards the checks above: if the translation were missing and fell back to English, they
    // could pass without showing anything.
    EXPECT_NE(localizedString(LocaleKey::blankToken, chinese), "Blank Token");
    EXPECT_EQ(PkiTokenListView::rowLabel(*makeToken("Card"), chinese), "Card");
}

TEST_F(PkiScreensTest, MenusShowVisibleEntriesLiveAndMoveToTheirPages)
{
    // A pointer to a NavLists member, so that the table can name a list and each row applies it to
    // the view model's own lists.
    struct Row {
        NavItemList NavLists::*list;
        NavPage page;
    };
    const Row rows[] = {
        {&NavLists::pkiInitializationNavItems, NavPage::authPkiSoPinUnblockUserPin},
        {&NavLists::pkiInitializationNavItems, NavPage::pkiSettings},
        {&NavLists::pkiManagementNavItems, NavPage::authPkiUserPinRename},
        {&NavLists::pkiManagementNavItems, NavPage::changePkiSoPin},
        {&NavLists::pkiManagementNavItems, NavPage::changePkiUserPin},
        {&NavLists::pkiSettingsNavItems, NavPage::pkiSettingsLabel},
        {&NavLists::pkiSettingsNavItems, NavPage::pkiSettingsSoPin},
        {&NavLists::pkiSettingsNavItems, NavPage::pkiSettingsUserPin},
    };
    // A token with limits is listed and selected, since without one several entries are hidden and
    // their pages would not open.
    vm->pkiList.set({makeToken("A")});
    vm->setSelectedPkiItem(vm->pkiList.get().front());
    for (const Row& row : rows) {
        SCOPED_TRACE(rawValue(row.page).toStdString());
        const NavItemList& items = vm->navLists.*row.list;
        auto* menu = show<PkiMenuView>(context(), items, "menu");
        const NavItemRef entry = entryFor(*vm, row.page);
        // Null if the entry has no row in the menu, which the assertion then reports.
        auto* button = dynamic_cast<IconButton*>(menu->list()->row(*entry));
        ASSERT_TRUE(button);
        button->click();
        EXPECT_EQ(vm->curPage(), row.page);
    }

    // Visibility changes show at once: without tokens only "Default Settings" stays.
    const NavItemList& init = vm->navLists.pkiInitializationNavItems;
    auto* menu = show<PkiMenuView>(context(), init, "menu");
    // The same menu object is used for the counts before and after: three entries with a token,
    // one without.
    EXPECT_EQ(menu->list()->rowCount(), 3);
    vm->pkiList.set({});
    vm->setSelectedPkiItem(nullptr);
    ASSERT_EQ(menu->list()->rowCount(), 1);
    // init[2] is the third entry of the list, whatever is visible; the rows are found by entry and
    // not by position.
    EXPECT_EQ(dynamic_cast<IconButton*>(menu->list()->row(*init[2]))->shownText(), "Default Settings");
    // User mode hides "Change SO PIN".
    vm->setIsUserMode(true);
    auto* management = show<PkiMenuView>(context(), vm->navLists.pkiManagementNavItems, "menu");
    EXPECT_EQ(management->list()->rowCount(), 2);
    // A hidden entry has no row at all, so the lookup gives null.
    EXPECT_EQ(management->list()->row(*entryFor(*vm, NavPage::changePkiSoPin)), nullptr);
    vm->setIsUserMode(false);
    // The menu that was built in user mode gains its third row as soon as the mode is switched
    // back, without being made again.
    EXPECT_EQ(management->list()->rowCount(), 3);

    // The settings menu's Back and Escape go to the initialisation menu.
    vm->setCurPage(NavPage::pkiInitialization);
    vm->setCurPage(NavPage::pkiSettings);
    show<PkiSettingsView>(context());
    // The key goes to the host window and not to the screen, so this also shows that the shortcut
    // works wherever the focus is in that window.
    QTest::keyClick(host.get(), Qt::Key_Escape);
    EXPECT_EQ(vm->curPage(), NavPage::pkiInitialization);
}

TEST_F(PkiScreensTest, PinScreensFormMatrix)
{
    // What each page must show: the class that serves it, the field labels in order, the number of
    // red text lines and the caption of the confirm button.
    struct Row {
        NavPage main;
        NavPage page;
        const char* screen;
        QStringList fieldLabels;
        int redLines;
        LocaleKey confirm;
    };
    const Row rows[] = {
        {NavPage::pkiInitialization, NavPage::authPkiSoPinInitToken, "so", {"Enter the SO PIN"}, 2, LocaleKey::unlock},
        {NavPage::pkiManagement, NavPage::changePkiSoPin, "so", {"Current PIN", "New PIN", "Confirm PIN"}, 0,
            LocaleKey::save},
        {NavPage::pkiManagement, NavPage::authPkiUserPinRename, "user", {"Enter the user PIN"}, 1, LocaleKey::unlock},
        {NavPage::authPkiUserPinCert, NavPage::authPkiUserPinCert, "user", {"Enter the user PIN"}, 1,
            LocaleKey::unlock},
        {NavPage::pkiManagement, NavPage::changePkiUserPin, "user", {"Current PIN", "New PIN", "Confirm PIN"}, 0,
            LocaleKey::save},
        {NavPage::pkiInitialization, NavPage::authPkiSoPinUnblockUserPin, "unblock",
            {"Enter the SO PIN", "New PIN", "Confirm PIN"}, 0, LocaleKey::save},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(rawValue(row.page).toStdString());
        // The main page comes first so that the sub-page belongs to the right menu. For the
        // certificate login both are the same page.
        vm->setCurPage(row.main);
        vm->setCurPage(row.page);
        PkiPinScreen* screen = nullptr;
        // The page does not choose the class here, as the router is not involved; the table names
        // it.
        if (QByteArray(row.screen) == "so")
            screen = show<PkiSoPinView>(context());
        else if (QByteArray(row.screen) == "user")
            screen = show<PkiUserPinView>(context());
        else
            screen = show<PkiUnblockUserPinView>(context());
        QStringList labels;
        for (PinFieldGroup* group : screen->groups()) {
            labels << group->label()->text();
            EXPECT_EQ(group->field()->lineEdit()->echoMode(), QLineEdit::Password);
            // With no token to ask, the hint falls back to 4 to 20, the limits an initialisation
            // gives.
            EXPECT_EQ(group->hint()->text(), "4 to 20 bytes of UTF-8"); // no token selected
        }
        EXPECT_EQ(labels, row.fieldLabels);
        int red = 0;
        // Each comparison adds 0 or 1, so the sum is the number of labels drawn in the red of the
        // control style.
        for (QLabel* label : screen->findChildren<QLabel*>())
            red += label->palette().color(QPalette::WindowText) == ControlStyle::red();
        EXPECT_EQ(red, row.redLines);
        // The raw value of a LocaleKey serves as its English text, so this comparison holds only
        // for an English context.
        EXPECT_EQ(screen->confirmButton()->shownText(), rawValue(row.confirm));
        EXPECT_EQ(screen->cancelButton()->shownText(), "Cancel");
    }
}

TEST_F(PkiScreensTest, PinScreenHintShowsTheSelectedTokensLimits)
{
    // Three tokens with distinct limits, so that a hint left over from another selection cannot
    // pass by chance.
    vm->pkiList.set({makeToken("A", 6, 16), makeToken("B", 8, 12), makeToken("Blank", 0, 0)});
    vm->setSelectedPkiItem(vm->pkiList.get().front());
    vm->setCurPage(NavPage::pkiManagement);
    vm->setCurPage(NavPage::changePkiSoPin);
    // Built once and kept while the selection changes, because the hints have to be updated on the
    // open screen.
    auto* screen = show<PkiSoPinView>(context());
    for (PinFieldGroup* group : screen->groups())
        EXPECT_EQ(group->hint()->text(), "6 to 16 bytes of UTF-8");
    // The hint follows the selection; a blank token, or none, has no limits of its own to show.
    const struct {
        // A null token stands for no selection and must give the same hint as the blank one.
        std::shared_ptr<PkiItem> token;
        const char* hint;
    } selections[] = {
        {vm->pkiList.get()[1], "8 to 12 bytes of UTF-8"},
        {vm->pkiList.get()[2], "4 to 20 bytes of UTF-8"},
        {nullptr, "4 to 20 bytes of UTF-8"},
    };
    for (const auto& selection : selections) {
        // The screen lives in the fixture's own host, so it stays there for the check even if
        // selecting a blank token moves the current page.
        vm->setSelectedPkiItem(selection.token);
        for (PinFieldGroup* group : screen->groups())
            EXPECT_EQ(group->hint()->text(), selection.hint);
    }
    // A token with limits is selected again before the settings pages are visited; the loop above
    // ended with none.
    vm->setSelectedPkiItem(vm->pkiList.get()[1]);
    vm->setCurPage(NavPage::pkiInitialization);
    vm->setCurPage(NavPage::pkiSettings);
    vm->setCurPage(NavPage::pkiSettingsUserPin);
    auto* settingsPin = show<PkiSettingsPinView>(context(), PkiSettingsPinView::Role::userPin);
    EXPECT_EQ(settingsPin->hint()->text(), "8 to 12 bytes of UTF-8");
    // The settings page follows the selection in the same way: from B with 8 to 12 to A with 6 to
    // 16 without being rebuilt.
    vm->setSelectedPkiItem(vm->pkiList.get().front());
    EXPECT_EQ(settingsPin->hint()->text(), "6 to 16 bytes of UTF-8");
}

TEST_F(PkiScreensTest, PinPageOfATokenThatLeftCloses)
{
    const auto first = makeToken("A", 6, 16);
    const auto blank = makeToken("", 0, 0);
    vm->pkiList.set({first});
    vm->setSelectedPkiItem(first);
    vm->setCurPage(NavPage::pkiInitialization);
    // The initialisation page of a token that has PINs asks for the SO PIN, so a PIN page is open
    // when the token goes.
    vm->setCurPage(NavPage::authPkiSoPinInitToken);
    // The token leaves and a blank one takes its place: no SO PIN page is left without a token
    // or over a blank one.
    vm->pkiList.set({blank});
    // The page has to close as part of the selection, since the next line checks it without
    // waiting.
    vm->setSelectedPkiItem(blank);
    EXPECT_EQ(vm->curPage(), NavPage::pkiInitialization);
    EXPECT_EQ(pkiScreenFor(*vm), PkiScreen::initializationMenu);

    // Another token chosen while a PIN page is open keeps it (its limits follow the choice)...
    const auto second = makeToken("B", 8, 12);
    // All three are listed, so each selection below is of a token that is present.
    vm->pkiList.set({first, second, blank});
    vm->setSelectedPkiItem(first);
    vm->setCurPage(NavPage::authPkiSoPinUnblockUserPin);
    // From limits of 6 to 16 to limits of 8 to 12: both tokens have PINs, so the page still makes
    // sense.
    vm->setSelectedPkiItem(second);
    EXPECT_EQ(vm->curPage(), NavPage::authPkiSoPinUnblockUserPin);
    // ...unless it is blank, which has no PIN to ask for.
    vm->setSelectedPkiItem(blank);
    EXPECT_EQ(vm->curPage(), NavPage::pkiInitialization);

    // Unlock with no token at all: the action fails as such, never with limits of "0 to 0".
    vm->pkiList.set({});
    vm->setSelectedPkiItem(nullptr);
    vm->setCurPage(NavPage::authPkiSoPinInitToken);
    // The PIN is set straight in the view model, since no screen is shown in this test.
    vm->authPkiPin.set(SecretBytes::fromText("12345678"));
    vm->submitPkiPinAction();
    // The outcome is reported through a message box and may come later than the call, hence the
    // wait.
    ASSERT_TRUE(spinUntil([&] { return vm->showMessageBox.get(); }, std::chrono::seconds(10)));
    EXPECT_EQ(vm->messageBoxInfo().message, rawValue(LocaleKey::initializationFailed));
    vm->closeMessageBox(true);
}

// A token that turns out to have no limits (it was wiped behind the page's back) is checked, and
// told, by the limits an initialisation gives, counted in bytes as the token counts them.
TEST_F(PkiScreensTest, PinLimitsAreBytesAndNeverThoseOfATokenWithoutAny)
{
    // The test holds the item so that its state can be changed later while it remains the selected
    // one.
    const auto token = makeToken("A", 6, 16);
    vm->pkiList.set({token});
    vm->setSelectedPkiItem(token);
    vm->setCurPage(NavPage::pkiManagement);
    vm->setCurPage(NavPage::changePkiUserPin);
    EXPECT_EQ(show<PkiUserPinView>(context())->groups()[1]->hint()->text(), "6 to 16 bytes of UTF-8");
    // Submits a change of PIN without a screen and returns the message. The current PIN stays
    // fixed and the new one matches its repetition, so the length of the new PIN is the only thing
    // that varies.
    const auto submit = [&](const QString& newPin) {
        vm->currentPkiPin.set(SecretBytes::fromText("12345678"));
        vm->newPkiPin.set(SecretBytes::fromText(newPin.toStdString()));
        vm->confirmPkiPin.set(SecretBytes::fromText(newPin.toStdString()));
        // The serial from before the call tells the new box from the one of an earlier submit,
        // which would otherwise satisfy the wait at once.
        const uint64_t before = vm->messageBoxInfo().serial;
        vm->submitPkiPinAction();
        EXPECT_TRUE(spinUntil([&] { return vm->messageBoxInfo().serial != before; }, std::chrono::seconds(10)));
        vm->closeMessageBox(true);
        // The message can still be read after the box is closed.
        return vm->messageBoxInfo().message;
    };
    const QString wide(15, QChar(0xE9)); // 15 characters, 30 bytes
    // Counted in characters, 15 would fit within 6 to 16; the refusal shows that the 30 bytes are
    // what counts.
    EXPECT_EQ(submit(wide), "PIN length must be 6 to 16 bytes of UTF-8");

    // Only isValid is set, so the limits keep their initial values and the token now counts as one
    // without any.
    PkiTokenState wiped;
    wiped.isValid = true;
    // Changes the selected item in place, with no new list and no new selection to announce it.
    token->apply(wiped);
    EXPECT_EQ(show<PkiUserPinView>(context())->groups()[1]->hint()->text(), "4 to 20 bytes of UTF-8");
    // 30 bytes exceed 20 as well, so the same PIN is refused again, this time with the other
    // limits in the message.
    EXPECT_EQ(submit(wide), "PIN length must be 4 to 20 bytes of UTF-8");
}

TEST_F(PkiScreensTest, PinFieldsDropSpacesAndConfirmFollowsTheInputFlag)
{
    vm->setCurPage(NavPage::pkiInitialization);
    vm->setCurPage(NavPage::authPkiSoPinUnblockUserPin);
    auto* screen = show<PkiUnblockUserPinView>(context());
    const QList<PinFieldGroup*> groups = screen->groups();
    // Eight keys are pressed and six characters remain: the spaces are dropped while typing, and
    // the view model gets the same text as the field.
    type(groups[0]->field()->lineEdit(), "12 34 56");
    EXPECT_EQ(groups[0]->field()->lineEdit()->text(), "123456");
    EXPECT_EQ(vm->authPkiPin.get(), SecretBytes::fromText("123456"));
    // The third group has a property of its own in the view model; what is typed here does not
    // touch the first field's PIN.
    type(groups[2]->field()->lineEdit(), " 9 ");
    EXPECT_EQ(vm->confirmPkiPin.get(), SecretBytes::fromText("9"));

    // Return acts only while the confirm button is enabled; Escape always.
    IconButton* confirm = screen->confirmButton();
    // The flag is set by hand, apart from the typed text, to show that the button follows it
    // directly.
    vm->pkiPinInputDone.set(false);
    EXPECT_FALSE(confirm->isEnabled());
    // Emptied so that the counts below start from zero and cover only the keys pressed in this
    // test.
    log.clear();
    QTest::keyClick(host.get(), Qt::Key_Return);
    EXPECT_EQ(log.count(Op::runPkiPinAction), 0u);
    vm->pkiPinInputDone.set(true);
    EXPECT_TRUE(confirm->isEnabled());
    QTest::keyClick(host.get(), Qt::Key_Return);
    EXPECT_EQ(log.count(Op::runPkiPinAction), 1u);
    QTest::keyClick(host.get(), Qt::Key_Escape);
    EXPECT_EQ(vm->curPage(), NavPage::pkiInitialization);
    // Still one: Escape left the page without running the action again.
    EXPECT_EQ(log.count(Op::runPkiPinAction), 1u);
    // Leaving the page cleared the PINs, and the fields show it.
    EXPECT_TRUE(groups[0]->field()->lineEdit()->text().isEmpty());
}

TEST_F(PkiScreensTest, CancelGoesToThePageBeforeOrHome)
{
    // The page to come from, the PIN page itself and the place Cancel must lead to.
    struct Row {
        NavPage main;
        NavPage page;
        NavPage expected;
    };
    const Row rows[] = {
        {NavPage::pkiManagement, NavPage::authPkiUserPinRename, NavPage::pkiManagement},
        {NavPage::authPkiUserPinCert, NavPage::authPkiUserPinCert, NavPage::home},
        {NavPage::pkiManagement, NavPage::changePkiUserPin, NavPage::pkiManagement},
        {NavPage::pkiInitialization, NavPage::authPkiSoPinUnblockUserPin, NavPage::pkiInitialization},
        {NavPage::pkiInitialization, NavPage::authPkiSoPinInitToken, NavPage::pkiInitialization},
        {NavPage::pkiManagement, NavPage::changePkiSoPin, NavPage::pkiManagement},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(rawValue(row.page).toStdString());
        vm->setCurPage(row.main);
        vm->setCurPage(row.page);
        // The same screen class is used for every row, so the target can only come from the
        // current page and not from the kind of screen. The certificate login is a main page with
        // no menu before it, so it goes to home.
        auto* screen = show<PkiUserPinView>(context());
        screen->cancelButton()->click();
        EXPECT_EQ(vm->curPage(), row.expected);
    }
}

// The limit counts UTF-8 bytes, but the cut has to fall between whole characters as a reader sees
// them, so a result can be shorter than 32 bytes.
TEST_F(PkiScreensTest, RenameKeepsThirtyTwoBytesOfUtf8OnACharacterBoundary)
{
    // The letter takes one byte and the combining accent two. After 30 letters the total is 33, so
    // both parts go; after 29 it is exactly 32 and both stay.
    const QString e_acute = QStringLiteral("e\u0301"); // three bytes, one character
    // Held as two QChars in a QString, so a cut by QChar could split it. Eight of them make
    // exactly 32 bytes and the ninth is dropped whole.
    const QString emoji = QStringLiteral("\U0001F600"); // four bytes
    struct Row {
        QString typed;
        QString kept;
    };
    const Row rows[] = {
        {QString(32, 'a'), QString(32, 'a')},
        {QString(33, 'a'), QString(32, 'a')},
        {QString(40, 'b'), QString(32, 'b')},
        {QString(17, QChar(0x00E9)), QString(16, QChar(0x00E9))}, // two bytes each
        {emoji.repeated(8), emoji.repeated(8)},
        {emoji.repeated(9), emoji.repeated(8)},
        {QString(30, 'a') + e_acute, QString(30, 'a')}, // the accent never left without its letter
        {QString(29, 'a') + e_acute, QString(29, 'a') + e_acute},
    };
    vm->setCurPage(NavPage::pkiManagement);
    vm->setCurPage(NavPage::pkiRename);
    auto* screen = show<PkiRenameView>(context());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed.toStdString());
        QLineEdit* edit = screen->field()->lineEdit();
        // Selected first so that each pasted text replaces the one from the previous row.
        edit->selectAll();
        QApplication::clipboard()->setText(row.typed);
        // Pasting brings the whole text in at once, so the limit must shorten it and cannot just
        // refuse single keys.
        edit->paste();
        EXPECT_EQ(vm->pkiTokenName.get(), row.kept);
        EXPECT_EQ(edit->text(), row.kept);
    }
    EXPECT_EQ(screen->hint()->text(), "1 to 32 bytes of UTF-8");

    // Save: disabled while empty or only blanks (read back, no name is left), Return posts the
    // rename, Escape returns.
    IconButton* save = screen->confirmButton();
    // No text, plain spaces, and spaces around a tab: all three are names without a visible
    // character.
    for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral(" \t ")}) {
        vm->pkiTokenName.set(blank);
        EXPECT_FALSE(save->isEnabled());
        log.clear();
        QTest::keyClick(host.get(), Qt::Key_Return);
        // Also called directly, past the button and its shortcut, so the rule must hold in the
        // view model itself.
        vm->submitPkiRename();
        EXPECT_EQ(log.count(Op::renamePkiToken), 0u);
    }
    // A name that looks like markup is an ordinary name: it appears in the field unchanged and can
    // be saved.
    vm->pkiTokenName.set("<b>x</b>");
    EXPECT_EQ(screen->field()->text(), "<b>x</b>");
    QTest::keyClick(host.get(), Qt::Key_Return);
    EXPECT_EQ(log.count(Op::renamePkiToken), 1u);
    QTest::keyClick(host.get(), Qt::Key_Escape);
    EXPECT_EQ(vm->curPage(), NavPage::pkiManagement);
}

// The hint is built from the locale in the context, numbers included, and not from that of the
// system.
TEST_F(PkiScreensTest, RenameHintFollowsTheLanguage)
{
    const QLocale chinese("zh_Hans");
    auto* screen = show<PkiRenameView>(context("zh_Hans"));
    EXPECT_EQ(screen->hint()->text(), "1 至 32 个字节（UTF-8）");
}

// Unlike the PIN fields, this one keeps every space, including the one at the end, because a space
// can be part of a file's password.
TEST_F(PkiScreensTest, CertificatePasswordKeepsSpaces)
{
    vm->setCurPage(NavPage::authPkiUserPinCert);
    vm->setCurPage(NavPage::authPkiCertPassword);
    auto* screen = show<PkiCertPasswordView>(context());
    EXPECT_EQ(screen->field()->lineEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(
        screen->field()->lineEdit()->placeholderText(), "Please enter the password used to protect the certificate");
    type(screen->field()->lineEdit(), "pass word ");
    EXPECT_EQ(vm->authPkiCertPassword.get(), SecretBytes::fromText("pass word "));
    EXPECT_EQ(screen->field()->lineEdit()->text(), "pass word ");

    IconButton* save = screen->confirmButton();
    vm->pkiPinInputDone.set(false);
    EXPECT_FALSE(save->isEnabled());
    vm->pkiPinInputDone.set(true);
    EXPECT_TRUE(save->isEnabled());
    // Leaving goes back to the certificate list and not to the login, and the password is wiped on
    // the way.
    QTest::keyClick(host.get(), Qt::Key_Escape);
    EXPECT_EQ(vm->curPage(), NavPage::pkiCertMain);
    EXPECT_TRUE(vm->authPkiCertPassword.get().empty());
}

TEST_F(PkiScreensTest, DeleteMessageFollowsSelectAll)
{
    auto* screen = makePkiCertDeleteView(context());
    // The screen comes without a parent, so the fixture's host takes ownership of it directly. It
    // is its own window here and needs no layout around it.
    host = std::unique_ptr<QWidget>(screen);
    screen->show();
    screen->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen));
    EXPECT_EQ(screen->message()->text(), "This will remove your Certificate from the Lumora");
    // The message changes on the open screen, so it has to listen to the select-all state and not
    // read it just once.
    vm->setSelectAllPkiCertItems(true);
    EXPECT_EQ(screen->message()->text(), "This will remove ALL Certificates from the Lumora");
    EXPECT_TRUE(screen->confirmButton()->isEnabled());
    QTest::keyClick(host.get(), Qt::Key_Escape);
    EXPECT_EQ(vm->curPage(), NavPage::home);
}

// Adds real certificates, made on demand, to the screen tests.
class PkiCertificateScreensTest : public PkiScreensTest {
protected:
    CertificateInfoRef certificate(const QString& name, const QStringList& options)
    {
        // The first bytes are a stand-alone identifier for the entry, the second the DER of a new
        // RSA 2048 certificate. The name is also the base of the file names, so each test uses a
        // different one per certificate.
        return std::make_shared<CertificateInfo>(Bytes{1}, certificates.make(name, {"-newkey", "rsa:2048"}, options));
    }
    GeneratedCertificates certificates;
};

TEST_F(PkiCertificateScreensTest, CertificateListToolsRowsAndEmptyMessage)
{
    vm->setCurPage(NavPage::authPkiUserPinCert);
    vm->setCurPage(NavPage::pkiCertMain);
    // Loading is switched on before the list is emptied, so that an empty list can be seen in both
    // states: silent while loading, with its message afterwards.
    vm->loadingPkiCertList.set(true);
    vm->setCertInfoList(std::vector<CertificateInfoRef>{});
    auto* list = show<PkiCertListView>(context());
    KeyedRowList* rows = list->page()->rows();
    EXPECT_FALSE(rows->isEmptyTextShown()); // still loading
    vm->loadingPkiCertList.set(false);
    EXPECT_TRUE(rows->isEmptyTextShown());
    EXPECT_EQ(rows->emptyLabel()->text(), "No certificate record");
    // With no rows there is nothing to select or delete, but adding has to remain possible.
    EXPECT_FALSE(list->selectAllBox()->isEnabled());
    EXPECT_FALSE(list->deleteButton()->isEnabled());
    EXPECT_TRUE(list->addButton()->isEnabled());

    // The slash in the name is escaped so that it belongs to the CN value instead of starting the
    // next name part.
    const CertificateInfoRef signer = certificate(
        "a", {"-subj", "/CN=<b>x<\\/b>/O=Org/C=DE", "-addext", "keyUsage=digitalSignature,keyEncipherment"});
    // Two bytes that do not make up a certificate. The entry must still get a row, so that it can
    // be ticked like the others.
    const auto unparsable = std::make_shared<CertificateInfo>(Bytes{2}, Bytes{0x30, 0x00});
    vm->setCertInfoList(std::vector<CertificateInfoRef>{signer, unparsable});
    EXPECT_FALSE(rows->isEmptyTextShown());
    ASSERT_EQ(list->rows().size(), 2);
    PkiCertItemView* first = list->rows()[0];
    // The title is the common name followed by the full subject in brackets. The subject was given
    // as CN, O, C and is shown as C, O, CN; the line below has the same parts with a space after
    // each comma.
    EXPECT_EQ(first->checkBox()->text(), "<b>x</b> [C=DE,O=Org,CN=<b>x</b>]");
    EXPECT_EQ(first->lines()[0]->text(), "C=DE, O=Org, CN=<b>x</b>");
    EXPECT_EQ(first->lines()[1]->text(), "Key encipherment, Digital signature"); // the order keyUsageText gives
    EXPECT_TRUE(first->lines()[2]->text().startsWith("Valid from "));
    EXPECT_EQ(first->height(), PkiCertItemView::kHeight);
    PkiCertItemView* broken = list->rows()[1];
    // The same pattern with nothing to fill in: an empty name, the space and an empty pair of
    // brackets.
    EXPECT_EQ(broken->checkBox()->text(), " []");
    EXPECT_EQ(broken->lines()[0]->text(), "");
    // A dash stands for a key usage that is not known, while the missing subject is left empty.
    EXPECT_EQ(broken->lines()[1]->text(), "-");
    // A long subject line ends in an ellipsis.
    first->lines()[0]->resize(60, first->lines()[0]->height());
    EXPECT_TRUE(first->lines()[0]->shownText().endsWith(QChar(0x2026)));

    // A tick enables Delete; clearing it disables it again; Select All ticks every row.
    first->checkBox()->click();
    // The tick is stored in the certificate object, which the row and the view model share.
    EXPECT_TRUE(signer->isCertificateSelected);
    EXPECT_TRUE(list->deleteButton()->isEnabled());
    first->checkBox()->click();
    EXPECT_FALSE(list->deleteButton()->isEnabled());
    // Only the unticked state comes before this, so both ticks below must come from Select All.
    list->selectAllBox()->click();
    EXPECT_TRUE(vm->selectAllPkiCertItems());
    EXPECT_TRUE(first->checkBox()->isChecked());
    EXPECT_TRUE(broken->checkBox()->isChecked());
    EXPECT_TRUE(list->deleteButton()->isEnabled());
    // This only opens the confirmation page; nothing has been deleted yet.
    list->deleteButton()->click();
    EXPECT_EQ(vm->curPage(), NavPage::pkiCertDelete);

    // The info button opens the details of its row.
    first->infoButton()->click();
    // The very same object as in the list is expected, not an equal copy.
    EXPECT_EQ(vm->selectedPkiCertItem.get(), signer);
    EXPECT_TRUE(vm->showCertDetails.get());
}

// In the window, a certificate named with a 119-character e-mail address beside a short one: each
// row stays as wide as the list's view, the long title ends in an ellipsis, and every row keeps its
// info and export buttons in sight.
TEST_F(PkiCertificateScreensTest, ALongCertificateNameEndsInAnEllipsisAndEveryRowKeepsItsButtons)
{
    // Uses the application window, as the width of a row depends on the columns around it.
    shownWindow();
    vm->pkiList.set({makeToken("Lumora PKI")});
    vm->setSelectedPkiItem(vm->pkiList.get().front());
    vm->setCurPage(NavPage::authPkiUserPinCert);
    vm->setCurPage(NavPage::pkiCertMain);
    // The page starts a load of its own when it opens. It has to finish first, or its result could
    // replace the list set below.
    ASSERT_TRUE(cameToRest(*vm)); // the page's own load first
    // 107 letters and the 12 characters of "@example.org" make 119.
    const QString address = QString(107, 'm') + "@example.org";
    ASSERT_EQ(address.size(), 119);
    const CertificateInfoRef mailed = certificate("m", {"-subj", "/CN=Jane Roe/emailAddress=" + address});
    const CertificateInfoRef plain = certificate("p", {"-subj", "/CN=John Doe/O=Org"});
    vm->setCertInfoList(std::vector<CertificateInfoRef>{mailed, plain});
    ASSERT_TRUE(cameToRest(*vm));

    auto* list = childOf<PkiCertListView>(window.get());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->rows().size(), 2);
    // The viewport is the part that can be seen; a row could be wider than this and still have a
    // valid layout inside the scroll area.
    const QWidget* view = list->page()->rows()->scrollArea()->viewport();
    // Everything is converted to window coordinates, so that the view and the buttons deep inside
    // the rows can be compared.
    const QRect seen(view->mapTo(window.get(), QPoint(0, 0)), view->size());
    const auto inView = [&](const QWidget* widget) {
        return seen.contains(QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size()));
    };
    for (const PkiCertItemView* row : list->rows()) {
        const std::string title = row->checkBox()->text().toStdString();
        EXPECT_LE(row->width(), view->width()) << title;
        EXPECT_TRUE(inView(row->infoButton())) << title;
        EXPECT_TRUE(inView(row->exportButton())) << title;
        // The title has to end before the info button starts. Being in view alone would not rule
        // out that it runs beneath the button.
        EXPECT_LE(row->checkBox()->geometry().right(), row->infoButton()->geometry().left()) << title;
    }
    const CheckBox* longTitle = list->rows()[0]->checkBox();
    EXPECT_TRUE(longTitle->shownText().endsWith(QChar(0x2026))) << longTitle->shownText().toStdString();
    // The cut is at the end: the name and the start of the bracket remain readable.
    EXPECT_TRUE(longTitle->shownText().startsWith("Jane Roe [")) << longTitle->shownText().toStdString();
    const CheckBox* shortTitle = list->rows()[1]->checkBox();
    // The short title is shown whole, so the ellipsis above comes from the length and not from the
    // layout of every row.
    EXPECT_EQ(shortTitle->shownText(), shortTitle->text());
}

TEST_F(PkiCertificateScreensTest, AddOffersPkcs12AndCertificateFilesAndNeverBlocks)
{
    QString offered;
    // Takes the place of the dialog: it records the filter, checks that the picker flag is set
    // during the call, and returns no path, which stands for a cancelled dialog.
    vm->openFileChooser = [&](const QString&, const QString&, const QString& filter) -> std::optional<QString> {
        offered = filter;
        EXPECT_TRUE(vm->isCertFilePickerPresented.get());
        return std::nullopt;
    };
    auto* list = show<PkiCertListView>(context());
    list->addButton()->click();
    EXPECT_EQ(offered, "PKCS #12, X.509 (*.p12 *.pfx *.cer *.crt *.der *.pem)");
    // The flag must be cleared after a cancel too, not only after a file has been chosen.
    EXPECT_FALSE(vm->isCertFilePickerPresented.get());
    EXPECT_EQ(vm->curPage(), NavPage::home); // cancelled: nothing happens
}

TEST_F(PkiCertificateScreensTest, DetailsSheetShowsPlainSelectableWrappedValues)
{
    // The serial number has 80 hex digits, more than fit on one line of 64, so it must break into
    // 64 and 16.
    const CertificateInfoRef info = certificate("d",
        {"-subj", "/CN=<b>x<\\/b>/O=Org/C=DE", "-set_serial", "0x" + QString(80, 'A'), "-addext",
            "keyUsage=digitalSignature,keyEncipherment"});
    // The counterpart: 32 digits that need no break, and no key usage extension.
    const CertificateInfoRef noUsage = certificate("n", {"-subj", "/CN=n", "-set_serial", "0x" + QString(32, 'B')});
    bool closed = false;
    auto* details = show<CertificateDetailsView>(context("de"), info, [&] { closed = true; });

    const QString serial = details->row(LocaleKey::serialNumber)->value()->text();
    EXPECT_EQ(serial.split('\n').size(), 2);
    EXPECT_EQ(serial.split('\n')[0].size(), 64);
    EXPECT_EQ(serial.split('\n')[1].size(), 16);
    QLabel* issuer = details->row(LocaleKey::issuer)->value();
    // The issuer equals the subject given above, so the certificate is self-signed. The parts
    // stand on separate lines, last to first.
    EXPECT_EQ(issuer->text(), "C=DE\nO=Org\nCN=<b>x</b>");
    // Plain text is set explicitly, so the tags in the name are shown as characters and not
    // interpreted.
    EXPECT_EQ(issuer->textFormat(), Qt::PlainText);
    EXPECT_TRUE(issuer->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    QLabel* thumbprint = details->row(LocaleKey::thumbprint)->value();
    // 40 hex digits for 20 bytes, short enough to stay on a single line.
    EXPECT_EQ(thumbprint->text().size(), 40);
    EXPECT_TRUE(ControlStyle::drawsMonospaced(thumbprint->font(), thumbprint->text()));
    const QStringList key = details->row(LocaleKey::publicKey)->value()->text().split('\n');
    // A 2048-bit modulus alone is 512 hex digits, or 8 lines of 64, so more than four lines is a
    // modest demand.
    EXPECT_GT(key.size(), 4);
    // Every line except the last has to be full; the last one holds whatever remains.
    for (qsizetype i = 0; i + 1 < key.size(); ++i)
        EXPECT_EQ(key[i].size(), 64);
    EXPECT_EQ(key.front(), key.front().toUpper());
    const QLocale german("de");
    // Each usage is translated by itself and gets its own line. The locale is the one passed to
    // show(), not the default.
    EXPECT_EQ(details->row(LocaleKey::keyUsage)->value()->text(),
        localizedText("Key encipherment", german) + "\n" + localizedText("Digital signature", german));
    EXPECT_EQ(details->row(LocaleKey::validFrom)->value()->text(), info->validFromText(german));
    EXPECT_EQ(details->publicKeyLine()->text(), "RSA (2048 bits)");
    details->okButton()->click();
    EXPECT_TRUE(closed);

    // Replaces the sheet from before, so details is not valid from here on. The close action is
    // null because this sheet is only read.
    auto* other = show<CertificateDetailsView>(context(), noUsage, nullptr);
    EXPECT_EQ(other->row(LocaleKey::serialNumber)->value()->text().size(), 32);
    EXPECT_EQ(other->row(LocaleKey::keyUsage)->value()->text(), "-");
    EXPECT_EQ(other->row(LocaleKey::subject)->value()->text(), "CN=n");

    // A long value without spaces wraps within the sheet, whole.
    const QString address = QString(107, 'm') + "@example.org"; // 119 characters
    const CertificateInfoRef mail = certificate("m", {"-subj", "/CN=m/emailAddress=" + address});
    auto* mailed = show<CertificateDetailsView>(context(), mail, nullptr);
    QLabel* subject = mailed->row(LocaleKey::subject)->value();
    // Lets the pending layout work run, as the text is wrapped to the width the label really gets.
    QCoreApplication::processEvents();
    // With the breaks taken out the address must be found in one piece, so wrapping adds line
    // breaks but no other characters and drops none.
    EXPECT_TRUE(QString(subject->text()).remove('\n').contains(address)) << subject->text().toStdString();
    // One break already separates the two name parts; a second one can only come from wrapping the
    // address.
    EXPECT_GT(subject->text().count('\n'), 1);
    const QFontMetrics metrics(subject->font());
    // Each line is measured in the label's own font against the space inside its margins, so the
    // check does not depend on a fixed number of characters.
    for (const QString& line : subject->text().split('\n'))
        EXPECT_LE(metrics.horizontalAdvance(line), subject->contentsRect().width()) << line.toStdString();
    // The label's right edge, converted to the sheet's coordinates, must not lie beyond the sheet.
    EXPECT_LE(subject->mapTo(mailed, QPoint(subject->width(), 0)).x(), mailed->width());
}

TEST_F(PkiScreensTest, HexWrapping)
{
    // The limits of the rule: exactly 64 digits get no break, 65 leave one digit on the second
    // line, and 128 give two lines with no break at the end. The last value is longer than 64 but
    // is not hex throughout, so it is left whole.
    const struct {
        QString value;
        QString wrapped;
    } rows[] = {
        {"", ""},
        {QString(64, 'a'), QString(64, 'a')},
        {QString(65, 'F'), QString(64, 'F') + "\nF"},
        {QString(128, '0'), QString(64, '0') + "\n" + QString(64, '0')},
        {"CN=" + QString(70, 'A'), "CN=" + QString(70, 'A')},
    };
    for (const auto& row : rows)
        EXPECT_EQ(wrapHex(row.value), row.wrapped) << row.value.toStdString();
}

TEST_F(PkiScreensTest, DetailsSheetOpensOverTheWindowAndClosesWithOk)
{
    shownWindow();
    GeneratedCertificates certificates;
    vm->selectedPkiCertItem.set(std::make_shared<CertificateInfo>(
        Bytes{1}, certificates.make("s", {"-newkey", "rsa:2048"}, {"-subj", "/CN=s"})));
    // The certificate was chosen before this, because the sheet opens on the flag and shows the
    // selected item.
    vm->showCertDetails.set(true);
    SheetDialog* dialog = sheet(Property::showCertDetails);
    ASSERT_TRUE(dialog);
    auto* details = childOf<CertificateDetailsView>(dialog);
    ASSERT_TRUE(details);
    EXPECT_GE(dialog->width(), 640);
    details->okButton()->click();
    EXPECT_FALSE(vm->showCertDetails.get());
    // Both ends are checked: OK clears the flag in the view model, and the sheet then goes from
    // the window.
    EXPECT_EQ(sheet(Property::showCertDetails), nullptr);
}

TEST_F(PkiScreensTest, SettingsLabelScreen)
{
    vm->setCurPage(NavPage::pkiInitialization);
    vm->setCurPage(NavPage::pkiSettings);
    vm->setCurPage(NavPage::pkiSettingsLabel);
    // Set before the screen is made, so its first state is the one with the default in use: the
    // fixed name is shown and locked, and can be saved.
    vm->pkiUseDefaultTokenName.set(true);
    auto* screen = show<PkiSettingsLabelView>(context());
    EXPECT_EQ(screen->field()->text(), "Lumora-PKI");
    EXPECT_FALSE(screen->field()->isEnabled());
    EXPECT_TRUE(screen->saveButton()->isEnabled());
    EXPECT_EQ(screen->hint()->text(), "1 to 32 bytes of UTF-8");

    screen->useDefaultBox()->click();
    EXPECT_FALSE(vm->pkiUseDefaultTokenName.get());
    EXPECT_TRUE(screen->field()->isEnabled());
    // Giving up the default empties the field instead of leaving the default name there to edit,
    // so Save is off until something is typed.
    EXPECT_TRUE(screen->field()->text().isEmpty());
    EXPECT_FALSE(screen->saveButton()->isEnabled());
    QLineEdit* edit = screen->field()->lineEdit();
    // 40 one-byte letters are shortened to the 32 the hint allows, in the view model as well.
    QApplication::clipboard()->setText(QString(40, 'L'));
    edit->setFocus();
    edit->paste();
    EXPECT_EQ(vm->pkiIntDefaultTokenName.get(), QString(32, 'L'));
    EXPECT_TRUE(screen->saveButton()->isEnabled());
    edit->selectAll();
    // Four spaces replace the selected name; a label of nothing but blanks cannot be saved.
    type(edit, "    ");
    EXPECT_FALSE(screen->saveButton()->isEnabled());
}

TEST_F(PkiScreensTest, SettingsPinScreens)
{
    // Both roles run through the same steps, as one class serves them and only the properties
    // behind it differ.
    for (const auto role : {PkiSettingsPinView::Role::soPin, PkiSettingsPinView::Role::userPin}) {
        const bool so = role == PkiSettingsPinView::Role::soPin;
        SCOPED_TRACE(so ? "SO PIN" : "user PIN");
        // References to the properties of the role under test, so that the rest of the loop need
        // not ask which one it is.
        Published<bool>& useDefault = so ? vm->pkiUseDefaultSoPin : vm->pkiUseDefaultUserPin;
        Published<SecretBytes>& typed = so ? vm->pkiIntDefaultSoPin : vm->pkiIntDefaultUserPin;
        useDefault.set(true);
        auto* screen = show<PkiSettingsPinView>(context(), role);
        EXPECT_FALSE(screen->field()->isEnabled());
        EXPECT_EQ(screen->field()->lineEdit()->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(screen->saveButton()->isEnabled()); // the factory PIN
        // The minus button belongs to the error limit, which only the user PIN page offers; for
        // the SO PIN it is null.
        EXPECT_EQ(screen->minusButton() != nullptr, !so);

        screen->useDefaultBox()->click();
        EXPECT_FALSE(useDefault.get());
        EXPECT_TRUE(screen->field()->isEnabled());
        EXPECT_FALSE(screen->saveButton()->isEnabled());
        QLineEdit* edit = screen->field()->lineEdit();
        // Three characters are one short of the minimum of 4; the single key typed next makes
        // "1234" and enables Save.
        type(edit, "123");
        EXPECT_FALSE(screen->saveButton()->isEnabled());
        type(edit, "4");
        EXPECT_TRUE(screen->saveButton()->isEnabled());
        edit->selectAll();
        // 25 digits are cut to 20, the upper limit of an initialisation.
        QApplication::clipboard()->setText(QString(25, '7'));
        edit->paste();
        EXPECT_EQ(typed.get(), SecretBytes::fromText(std::string(20, '7')));
        // The same rule as the PIN screens: a space can never be typed there, so it is not kept here.
        edit->selectAll();
        type(edit, "user 1234");
        EXPECT_EQ(typed.get(), SecretBytes::fromText("user1234"));
        // The card counts bytes: 11 two-byte characters are cut to 10.
        edit->selectAll();
        // 11 characters of two bytes would be 22 bytes; ten make exactly 20, so the last one is
        // dropped whole.
        QApplication::clipboard()->setText(QString(11, QChar(0xE9)));
        edit->paste();
        EXPECT_EQ(typed.get(), SecretBytes::fromText(QString(10, QChar(0xE9)).toStdString()));
        // Checked here for the SO PIN only; the error limit test presses the button on the user
        // PIN page.
        if (so) {
            // Restore Default is the screen's own: the factory PIN, nothing typed.
            screen->restoreButton()->click();
            EXPECT_TRUE(useDefault.get());
            EXPECT_TRUE(typed.get().empty());
        }
    }
}

TEST_F(PkiScreensTest, ErrorLimitStepsWithinOneToFifteenAndRepeatsWhileHeld)
{
    vm->setCurPage(NavPage::pkiInitialization);
    vm->setCurPage(NavPage::pkiSettings);
    vm->setCurPage(NavPage::pkiSettingsUserPin);
    // One below the upper end, so that a single step reaches it and the next ones run against it.
    vm->pkiMaxRetryCount.set(14);
    // Replaces waiting with time that the test moves itself, so the repeat steps can be counted
    // exactly.
    ManualClock clock;
    // Locals are destroyed in reverse order, so this guard runs before the clock goes and takes
    // the screen with its buttons down first.
    const auto closedBeforeTheClockGoes = qScopeGuard([this] { host.reset(); });
    auto* screen = show<PkiSettingsPinView>(context(), PkiSettingsPinView::Role::userPin);
    EXPECT_EQ(screen->retryCountLabel()->text(), "14");
    // The steps follow on from each other: 14 to 15, three more clicks that change nothing, back
    // to 14, then 20 clicks that stop at 1.
    const struct {
        RepeatButton* button;
        int clicks;
        const char* shown;
    } steps[] = {
        {screen->plusButton(), 1, "15"},
        {screen->plusButton(), 3, "15"},
        {screen->minusButton(), 1, "14"},
        {screen->minusButton(), 20, "1"},
    };
    for (const auto& step : steps) {
        for (int i = 0; i < step.clicks; ++i)
            QTest::mouseClick(step.button, Qt::LeftButton);
        EXPECT_EQ(screen->retryCountLabel()->text(), step.shown);
    }
    // Held for a second: one step at once, then at 500 ms and every 100 ms to 1000 ms.
    QTest::mousePress(screen->plusButton(), Qt::LeftButton);
    // The count starts at 1. The press adds one, and the steps at 500, 600, 700, 800, 900 and 1000
    // ms add six more, which gives 8.
    clock.advance(std::chrono::milliseconds(1000));
    QTest::mouseRelease(screen->plusButton(), Qt::LeftButton);
    EXPECT_EQ(vm->pkiMaxRetryCount.get(), 8u);

    // Restore Default, then Cancel: the stored values come back and the menu shows.
    const unsigned stored = vm->settings.maxRetryCount;
    screen->restoreButton()->click();
    // Restore Default applies to the PIN; the error limit keeps its unsaved 8 until Cancel.
    EXPECT_EQ(vm->pkiMaxRetryCount.get(), 8u);
    EXPECT_TRUE(vm->pkiUseDefaultUserPin.get());
    screen->cancelButton()->click();
    EXPECT_EQ(vm->pkiMaxRetryCount.get(), stored);
    EXPECT_EQ(vm->curPage(), NavPage::pkiSettings);
}

TEST_F(PkiScreensTest, SettingsSavedFromTheScreensAreStoredAndReadBack)
{
    vm->setCurPage(NavPage::pkiInitialization);
    vm->setCurPage(NavPage::pkiSettings);
    vm->setCurPage(NavPage::pkiSettingsSoPin);
    auto* so = show<PkiSettingsPinView>(context(), PkiSettingsPinView::Role::soPin);
    // Unticks the default, which opens the field for a PIN of one's own.
    so->useDefaultBox()->click();
    type(so->field()->lineEdit(), "55556666");
    so->saveButton()->click();
    EXPECT_EQ(vm->curPage(), NavPage::pkiSettings);
    // The flag goes to the preferences, while the PIN goes to the secret store, as the next checks
    // show.
    EXPECT_EQ(QSettings().value(PkiSettingKeys::useDefaultSoPin).toString(), "false");
    EXPECT_FALSE(QSettings().contains(PkiSettingKeys::defaultSoPin)) << "the PIN is never in the preferences";
    // The fixture's view model works with the in-memory store, so its items can be looked at
    // directly; the cast fails if another kind is in use.
    const auto* store = dynamic_cast<MemorySecretStore*>(vm->secretStore.get());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->items.count(PkiSettingKeys::defaultSoPin));
    EXPECT_EQ(store->items.at(PkiSettingKeys::defaultSoPin), SecretBytes::fromText("55556666"));

    // A later change left by Cancel comes back from the stored settings.
    vm->setCurPage(NavPage::pkiSettingsSoPin);
    // The pointer is set again because show() has destroyed the screen it referred to.
    so = show<PkiSettingsPinView>(context(), PkiSettingsPinView::Role::soPin);
    so->restoreButton()->click();
    // The change is in the view model at once but has not been saved, which is what Cancel must
    // undo.
    EXPECT_TRUE(vm->pkiUseDefaultSoPin.get());
    so->cancelButton()->click();
    EXPECT_FALSE(vm->pkiUseDefaultSoPin.get());
    // The stored PIN survives too, although Restore Default had put the factory PIN in its place.
    EXPECT_EQ(vm->pkiDefaultSoPin(), SecretBytes::fromText("55556666"));

    vm->setCurPage(NavPage::pkiSettingsLabel);
    auto* label = show<PkiSettingsLabelView>(context());
    label->useDefaultBox()->click();
    type(label->field()->lineEdit(), "Team Token");
    // The box was ticked before, so this click turns it off and "false" is what must be stored.
    label->appendSerialBox()->click();
    label->saveButton()->click();
    EXPECT_EQ(QSettings().value(PkiSettingKeys::defaultTokenName).toString(), "Team Token");
    EXPECT_EQ(QSettings().value(PkiSettingKeys::appendSerialNumber).toString(), "false");
}

TEST_F(PkiScreensTest, ConfirmButtonsFollowTheViewModelsInputRules)
{
    // The unblock page needs all three PINs.
    vm->setCurPage(NavPage::pkiInitialization);
    vm->setCurPage(NavPage::authPkiSoPinUnblockUserPin);
    auto* unblock = show<PkiUnblockUserPinView>(context());
    const QList<PinFieldGroup*> groups = unblock->groups();
    type(groups[0]->field()->lineEdit(), "87654321");
    type(groups[1]->field()->lineEdit(), "11112222");
    // Two of three fields are filled and the third is empty, so the PINs cannot be submitted yet.
    EXPECT_FALSE(unblock->confirmButton()->isEnabled());
    type(groups[2]->field()->lineEdit(), "11112222");
    EXPECT_TRUE(unblock->confirmButton()->isEnabled());

    // A stale flag does not enable Unlock over an empty login field.
    vm->setCurPage(NavPage::authPkiUserPinCert);
    auto* login = show<PkiUserPinView>(context());
    EXPECT_FALSE(login->confirmButton()->isEnabled());
    // One character is enough for a login; the length limits do not hold this button back.
    type(login->groups()[0]->field()->lineEdit(), "1");
    EXPECT_TRUE(login->confirmButton()->isEnabled());

    // The certificate password: 1 to 255 characters, spaces kept.
    vm->setCurPage(NavPage::pkiCertMain);
    vm->setCurPage(NavPage::authPkiCertPassword);
    auto* password = show<PkiCertPasswordView>(context());
    QLineEdit* edit = password->field()->lineEdit();
    EXPECT_FALSE(password->confirmButton()->isEnabled());
    // A single space is a valid password here, so it must not be treated as empty.
    type(edit, " ");
    EXPECT_TRUE(password->confirmButton()->isEnabled());
    edit->selectAll();
    QApplication::clipboard()->setText(QString(255, 'p'));
    edit->paste();
    EXPECT_TRUE(password->confirmButton()->isEnabled());
    // Adds a 256th character. The field does not cut it off as the label fields do; the button is
    // disabled instead.
    type(edit, "q");
    EXPECT_FALSE(password->confirmButton()->isEnabled());
}

} // namespace
