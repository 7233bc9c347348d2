// The menu, the device list, the home page and the application and key-slot pages.
#include "WindowFixture.h"

#include "Views/Controls/ControlStyle.h"
#include "Views/Pages/ApplicationView.h"
#include "Views/Pages/DeviceListView.h"
#include "Views/Pages/HomeView.h"
#include "Views/ScreenKit/NavItemListView.h"
#include "Views/Window/PageColumn.h"
#include "Views/Window/SideColumn.h"

#include "Core/Languages.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>

namespace {

using Op = ViewModelOperation;

// Returns the first entry for the page, or null when the menu has none; callers that dereference
// the result rely on the page being listed.
NavItemRef mainItem(MainViewModel& vm, NavPage page)
{
    for (const NavItemRef& item : vm.navLists.mainNavItems) {
        if (item->page() == page)
            return item;
    }
    return nullptr;
}

TEST_F(WindowTest, MenuRowsChangeThePageOnceAndOnlyForAnotherPage)
{
    shownWindow();
    for (const NavItemRef& item : vm->navLists.mainFidoNavItems)
        item->setVisible(true);
    // Reference: how often the chain runs when the key-slot page is opened (it moves on to the
    // PIN entry by itself).
    int runs = chainRuns();
    vm->setCurPage(NavPage::keySlot);
    // The count is measured rather than written down, because opening the key slot moves on by
    // itself and runs the chain again. The click below must cost exactly as much.
    const int keySlotRuns = chainRuns() - runs;
    const NavPage keySlotLandsOn = vm->curPage();
    // Back to the start, page and selected entry alike, so that the click is a real change of
    // page.
    vm->setCurPage(NavPage::home);
    vm->storeSelectedMainNavItem(mainItem(*vm, NavPage::home));

    runs = chainRuns();
    userClick(*menuRow(NavPage::keySlot));
    EXPECT_EQ(chainRuns() - runs, keySlotRuns);
    EXPECT_EQ(vm->curPage(), keySlotLandsOn);
    // The page may have moved on to the PIN entry, but the selected menu entry remains the key
    // slot.
    EXPECT_EQ(vm->selectedMainNavItem(), mainItem(*vm, NavPage::keySlot));

    // The selected row again: no chain run, the same entry stored.
    runs = chainRuns();
    int stores = 0;
    // Declared after the counter, so it is destroyed first and ends the connection before the
    // captured counter goes.
    QObject counting;
    QObject::connect(vm.get(), &MainViewModel::changed, &counting,
        [&](Property property) { stores += property == Property::selectedMainNavItem; });
    vm->setCurPage(NavPage::about);
    runs = chainRuns();
    vm->storeSelectedMainNavItem(mainItem(*vm, NavPage::about));
    // Storing the entry just above was counted too; only the click's own store may remain.
    stores = 0;
    userClick(*menuRow(NavPage::about));
    EXPECT_EQ(chainRuns(), runs);
    // Storing the same entry still announces the property once, although the chain does not run.
    EXPECT_EQ(stores, 1);
    EXPECT_TRUE(menuRow(NavPage::about)->isSelected());
    EXPECT_FALSE(menuRow(NavPage::keySlot)->isSelected());
}

TEST_F(WindowTest, TheMenuListsVisibleEntriesAndDrawsTheSelectedRow)
{
    shownWindow();
    auto* list = content().menu()->list();
    EXPECT_EQ(list->rowCount(), 2) << "Home and About at start";
    const NavItemRef about = mainItem(*vm, NavPage::about);
    // The widget's address is kept to prove that showing another entry moves this row instead of
    // recreating it.
    QWidget* aboutRow = list->row(*about);
    mainItem(*vm, NavPage::application)->setVisible(true);
    EXPECT_EQ(list->rowCount(), 3);
    EXPECT_EQ(list->row(*about), aboutRow) << "rows keep their identity";
    // Rows are 50 high and Application sits between Home and About, so About starts at 2 x 50 =
    // 100; with Application hidden it moves back to 50.
    EXPECT_EQ(aboutRow->y(), 100);
    mainItem(*vm, NavPage::application)->setVisible(false);
    EXPECT_EQ(aboutRow->y(), 50) << "hidden entries take no space";
    EXPECT_EQ(aboutRow->x(), NavItemListView::kRowInset + NavItemListView::kLeadingShift);

    // Selected: the selection colour, flat on the left, round on the right.
    vm->storeSelectedMainNavItem(mainItem(*vm, NavPage::home));
    auto* home = menuRow(NavPage::home);
    EXPECT_EQ(home->size(), QSize(226, 50));
    const QImage selected = home->grab().toImage();
    const QColor fill = ControlStyle::colour(ColourAsset::selectedBackground);
    // A grabbed image is measured in device pixels, so the logical position is scaled: at a ratio
    // of 2, (225, 0) is read at (450, 0). Without this the corner checks would land elsewhere on a
    // dense screen.
    const auto pixel = [&](int x, int y) {
        return selected.pixelColor(x * selected.devicePixelRatio(), y * selected.devicePixelRatio());
    };
    EXPECT_EQ(pixel(0, 0), fill) << "top-left corner square";
    EXPECT_EQ(pixel(0, 49), fill) << "bottom-left corner square";
    EXPECT_NE(pixel(225, 0), fill) << "top-right corner round";
    EXPECT_EQ(pixel(200, 25), fill);
    const QImage plain = menuRow(NavPage::about)->grab().toImage();
    EXPECT_EQ(plain.pixelColor(1, 1), ControlStyle::colour(ColourAsset::backgroundColor));

    // An entry whose picture is missing: the title starts at the row's leading side.
    auto missing = std::make_shared<NavItem>(
        NavPage::otp, LocaleKey::otpTool, "NoSuchPicture", NavItem::Options{false, true, true});
    UiContext context{*vm, settings, QLocale("en")};
    MainMenuItemView row(context, missing);
    EXPECT_EQ(row.titleX(), MainMenuItemView::kInset + 2);
}

TEST_F(WindowTest, EveryMenuTitleFitsItsRowInEveryLanguage)
{
    // Each entry's title, drawn in the row's font on one line or two, is whole (no ellipsis) and
    // no line is wider than what the row leaves it, nor the lines higher than the row.
    for (const QString& code : languages()) {
        const UiContext context{*vm, settings, QLocale(languageIdentifier(code))};
        // Hidden entries are measured as well, since they can appear later. Each row is built on
        // its own, without the window.
        for (const NavItemRef& item : vm->navLists.mainNavItems) {
            MainMenuItemView row(context, item);
            const QString title = context.text(item->content());
            SCOPED_TRACE(code.toStdString() + ": " + title.toStdString());
            // What remains between the title's start and the inset on the right side.
            const int room = row.width() - MainMenuItemView::kInset - row.titleX();
            const QFontMetrics metrics(row.font());
            // Joining the lines with blanks must restore the title, so wrapping may neither drop a
            // word nor add an ellipsis; simplified() evens out line breaks and double blanks in
            // the translation.
            EXPECT_EQ(row.titleLines().join(u' '), title.simplified());
            for (const QString& line : row.titleLines())
                EXPECT_LE(metrics.horizontalAdvance(line), room);
            EXPECT_LE(metrics.lineSpacing() * row.titleLines().size(), row.height());
            // Keeps a title from being made to fit by shrinking its font without limit.
            EXPECT_GE(row.font().pixelSize(), 14) << "still a menu-sized text";
        }
    }
}

TEST_F(WindowTest, NavItemListCutsOffRowsItCannotShow)
{
    NavItemListView list(
        [](const NavItemRef&) {
            auto* row = new QWidget;
            row->setFixedSize(100, 50);
            return row;
        },
        nullptr);
    // Rows of 50 in a height of 120 leave room for two and part of a third; the rest must be cut
    // off, not scrolled to or squeezed.
    list.resize(120, 120);
    list.setItems(vm->navLists.mainNavItems);
    // All the entries handed over count, including those outside the visible area.
    EXPECT_EQ(list.rowCount(), static_cast<int>(vm->navLists.mainNavItems.size()));
    EXPECT_EQ(list.findChildren<QAbstractScrollArea*>().size(), 0);
    EXPECT_EQ(list.minimumSizeHint(), QSize(0, 0)) << "never grows its parent";
    list.setItems({});
    EXPECT_EQ(list.rowCount(), 0);
}

class DeviceListTest : public WindowTest {
protected:
    // Null when the side column holds something else, so tests assert it before they use the rows.
    DeviceListView* deviceList() { return dynamic_cast<DeviceListView*>(content().sideColumn()->content()); }
    // Gives the names in row order, a star marking the selected row: "Lumora*" is the working key.
    // The full device name is used, not the shortened text that is drawn.
    QStringList shownNames()
    {
        QStringList names;
        for (auto* row : deviceList()->shownRows())
            names << row->deviceName() + (row->isSelected() ? "*" : "");
        return names;
    }
};

TEST_F(DeviceListTest, ListsEveryKeyOnHomeAndTheWorkingKeyElsewhereAndWinksOnClick)
{
    shownWindow();
    vm->storeSelectedMainNavItem(mainItem(*vm, NavPage::home));
    ASSERT_TRUE(deviceList());
    EXPECT_TRUE(shownNames().isEmpty());

    const auto first = makeKeyItem("Lumora", "Reader A");
    // Same name as the first key but another reader, so a selection matched by name would mark
    // both rows.
    const auto second = makeKeyItem("Lumora", "Reader B");
    const auto third = makeKeyItem("Lumora+ II with a name far too long for the pill", "Reader C");
    vm->deviceList.set({first, second, third});
    vm->setSelectedDeviceItem(second);
    EXPECT_EQ(shownNames(), (QStringList{"Lumora", "Lumora*", third->deviceName}));

    // Another page: the working key alone.
    vm->storeSelectedMainNavItem(mainItem(*vm, NavPage::about));
    vm->storeSelectedMainNavItem(mainItem(*vm, NavPage::application));
    // The list still holds three keys; only the side column narrows to the working one.
    EXPECT_EQ(shownNames(), QStringList{"Lumora*"});
    vm->storeSelectedMainNavItem(mainItem(*vm, NavPage::home));

    // A click makes the key the working key and winks it; the working key winks again.
    const size_t winks = log.count(Op::selectDevice);
    // This click changes the working key and the next one does not, yet each must log one
    // selectDevice, hence the two more expected below.
    userClick(*deviceList()->row(first->id));
    EXPECT_EQ(vm->selectedDeviceItem(), first);
    EXPECT_EQ(shownNames(), (QStringList{"Lumora*", "Lumora", third->deviceName}));
    userClick(*deviceList()->row(first->id));
    EXPECT_EQ(log.count(Op::selectDevice), winks + 2);

    // The pill follows the device, not the name or the item.
    auto sameReader = makeKeyItem("Lumora", "Reader B");
    // A new item object with the second key's reader: the row made for the second item must take
    // the star, since the two stand for the same device.
    vm->setSelectedDeviceItem(sameReader);
    EXPECT_EQ(shownNames(), (QStringList{"Lumora", "Lumora*", third->deviceName}));

    auto* longRow = deviceList()->row(third->id);
    // The name is shortened with an ellipsis (U+2026) to fit its width, while the row keeps its
    // fixed size.
    EXPECT_TRUE(longRow->shownName().endsWith(QChar(0x2026)));
    EXPECT_LE(longRow->fontMetrics().horizontalAdvance(longRow->shownName()), DeviceItemView::kNameWidth);
    EXPECT_EQ(longRow->size(), QSize(240, 36));
}

class HomeTest : public WindowTest {
protected:
    HomeView* home() { return dynamic_cast<HomeView*>(content().pageColumn()->page()); }
    // Collects the labels at any depth. A missing layer gives an empty list, so a check for a text
    // then fails instead of crashing.
    QStringList texts(QWidget* layer)
    {
        QStringList all;
        if (layer) {
            for (auto* label : layer->findChildren<QLabel*>())
                all << label->text();
        }
        return all;
    }
};

TEST(HomeTexts, PinStateFollowsThePinAndCredentialManagement)
{
    struct Row {
        bool pinPresent;
        uint64_t retries;
        bool credMgmt;
        const char* expected;
    };
    // The retries appear only with a PIN: the second row has 3, but its text leaves them out.
    // Credential management is added in either case.
    const Row rows[] = {
        {false, 8, false, "PIN is not set"},
        {false, 3, true, "PIN is not set, support credential management"},
        {true, 8, false, "PIN is set, 8 retries left"},
        {true, 1000, true, "PIN is set, 1000 retries left, support credential management"},
    };
    for (const Row& row : rows) {
        DeviceItem item;
        item.pinPresent = row.pinPresent;
        item.retries = row.retries;
        item.hasCredMgmt = row.credMgmt;
        EXPECT_EQ(pinStateText(item, QLocale("en")), row.expected);
    }
    DeviceItem japanese;
    japanese.pinPresent = true;
    // Four digits are the shortest number in which a grouping separator would show, as in "1,234".
    japanese.retries = 1234;
    EXPECT_TRUE(pinStateText(japanese, QLocale("ja")).contains("1234")) << "the number is not grouped";
    EXPECT_TRUE(pinStateText(japanese, QLocale("ja")).startsWith(localizedString(LocaleKey::pinIsSet, QLocale("ja"))));

    // An unknown model falls back to the plain Lumora picture.
    const std::pair<DeviceType, const char*> pictures[] = {{DeviceType::unknown, "Lumora"},
        {DeviceType::lumora, "Lumora"}, {DeviceType::lumoraNFC, "LumoraNFC"}, {DeviceType::lumoraPlus, "LumoraPlus"},
        {DeviceType::lumoraPlus2, "LumoraPlus2"}, {DeviceType::lumoraPlusBio, "LumoraPlusBio"}};
    for (const auto& [model, picture] : pictures)
        EXPECT_EQ(modelPictureName(model), picture);
}

TEST_F(HomeTest, ShowsTheWorkingKeyThePromptAndTheToken)
{
    shownWindow();
    vm->storeSelectedMainNavItem(mainItem(*vm, NavPage::home));
    ASSERT_TRUE(home());
    EXPECT_EQ(home()->keyDescription(), nullptr);
    EXPECT_TRUE(texts(home()->noKeyPrompt()).contains("Insert your Lumora"));

    // A key selected while the list is empty: both layers.
    auto key = makeKeyItem("Lumora", "Reader A");
    key->serialNumber = "KYV001";
    key->firmware = "66560";
    key->firmwareThd89 = "1.00.00.16";
    key->aaguid = "7d3e1a90-4c2b-4e8f-9a61-0b5c2d8e4f17";
    key->pinPresent = true;
    key->retries = 7;
    // The description follows the selected key and the prompt follows the device list, so a key
    // selected while the list is still empty shows both.
    vm->setSelectedDeviceItem(key);
    ASSERT_TRUE(home()->keyDescription());
    EXPECT_TRUE(home()->noKeyPrompt());
    const QStringList shown = texts(home()->keyDescription());
    for (const char* line : {"Lumora", "Serial number: KYV001", "Firmware version: 66560",
             "Version release: 1.00.00.16", "AAGUID: 7d3e1a90-4c2b-4e8f-9a61-0b5c2d8e4f17",
             "Status: PIN is set, 7 retries left", "Supported functions"})
        EXPECT_TRUE(shown.contains(line)) << line << " in " << shown.join(" | ").toStdString();
    // A picture has no text to compare, so the model is recognised by its accessible name.
    EXPECT_EQ(home()->keyDescription()->findChild<QLabel*>("modelPicture")->accessibleName(), "Lumora");

    // Keys listed, none selected: an empty FIDO side.
    vm->deviceList.set({key});
    EXPECT_EQ(home()->noKeyPrompt(), nullptr);
    // The list still holds the key, so the prompt stays away and both layers are absent.
    vm->setSelectedDeviceItem(nullptr);
    EXPECT_EQ(home()->keyDescription(), nullptr);

    // The view model's language relabels the rows, never the values.
    vm->setSelectedDeviceItem(key);
    vm->currentLocale.set(QLocale("es"));
    const QString serial = localizedString(LocaleKey::serialNumber, QLocale("es")) + ": KYV001";
    EXPECT_TRUE(texts(home()->keyDescription()).contains(serial));

    // The PKI side: the token, or nothing.
    vm->setIsFidoSelected(false);
    vm->storeSelectedMainNavItem(mainItem(*vm, NavPage::home));
    EXPECT_EQ(home()->keyDescription(), nullptr);
    EXPECT_EQ(home()->tokenDescription(), nullptr);
    // Only the serial number and the firmware are filled in; with everything else at its defaults
    // the token is presented as blank.
    PkiTokenState blank;
    blank.serialNumber = "T-1";
    blank.firmware = "2.0";
    vm->pkiList.set({std::make_shared<PkiItem>(blank)});
    vm->setSelectedPkiItem(vm->pkiList.get().front());
    ASSERT_TRUE(home()->tokenDescription());
    EXPECT_TRUE(texts(home()->tokenDescription()).contains(localizedString(LocaleKey::blankToken, QLocale("en"))));

    // The title and its two lines stay together, one under the other, the group at the top of the page, right under
    // the page's title ("Selected Token") as the key's name is on the FIDO side.
    QWidget* description = home()->tokenDescription();
    // Layouts are applied through posted events; read earlier, the positions below could be stale.
    QCoreApplication::processEvents(); // the layout of the shown page
    QList<QLabel*> lines = description->findChildren<QLabel*>();
    ASSERT_EQ(lines.size(), 3);
    // findChildren follows the object tree, not the screen, so the lines are sorted from top to
    // bottom before neighbours are compared.
    std::sort(lines.begin(), lines.end(), [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
    EXPECT_EQ(lines.front()->objectName(), "tokenTitle");
    // Each line is as high as its text (its size hint), the next one right below it.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]->height(), lines[i]->sizeHint().height()) << i;
        if (i > 0) {
            // QRect::bottom() is the last row inside the rectangle, hence the extra 1: a label at
            // 0 with height 20 has bottom 19, and a next label at 20 gives a gap of 0. A negative
            // gap would mean an overlap.
            const int gap = lines[i]->y() - lines[i - 1]->geometry().bottom() - 1;
            EXPECT_GE(gap, 0) << i;
            EXPECT_LE(gap, ControlStyle::kDefaultSpacing) << i;
        }
    }
    // The label and the page have different parents, so both positions are mapped to the window
    // before they are compared.
    EXPECT_EQ(lines.front()->mapTo(window.get(), QPoint(0, 0)).y(), home()->mapTo(window.get(), QPoint(0, 0)).y());
    QLabel* pageTitle = content().pageColumn()->title();
    EXPECT_EQ(pageTitle->text(), "Selected Token");
    // The mapped point is the first row below the page title, so 0 means that the two touch.
    const int belowPageTitle = lines.front()->mapTo(window.get(), QPoint(0, 0)).y()
        - pageTitle->mapTo(window.get(), QPoint(0, pageTitle->height())).y();
    EXPECT_GE(belowPageTitle, 0);
    EXPECT_LE(belowPageTitle, ControlStyle::kDefaultSpacing);
}

TEST_F(WindowTest, TheApplicationPageListsVisibleFunctionsAndOpensTheirScreens)
{
    shownWindow();
    vm->storeSelectedMainNavItem(mainItem(*vm, NavPage::application));
    auto* page = dynamic_cast<ApplicationView*>(content().pageColumn()->page());
    ASSERT_TRUE(page);
    const NavItemList& functions = vm->navLists.appNavItems;
    ASSERT_TRUE(page->functionList());
    EXPECT_EQ(page->functionList()->rowCount(), static_cast<int>(visibleItems(functions).size()));
    functions[1]->setVisible(false);
    // The list is fetched again after each change instead of keeping a pointer that a rebuild
    // could leave dangling.
    ASSERT_TRUE(page->functionList());
    EXPECT_EQ(page->functionList()->rowCount(), static_cast<int>(visibleItems(functions).size()));
    QWidget* lastRow = page->functionList()->row(*functions.back());
    ASSERT_TRUE(lastRow);
    // The last row starts below all the other visible ones: with four visible rows of equal
    // height, at three row heights. A gap left by the hidden function would push it further down.
    EXPECT_EQ(lastRow->y(),
        page->functionList()->row(*functions[0])->height() * (static_cast<int>(visibleItems(functions).size()) - 1))
        << "rows close up";
    // Every function needs a row, or there would be nothing to click for its screen.
    for (const NavItemRef& function : functions)
        function->setVisible(true);

    const std::pair<NavPage, const char*> screens[]
        = {{NavPage::factoryReset, "ResetView"}, {NavPage::setLumoraPin, "LumoraPinView"},
            {NavPage::changeLumoraPin, "LumoraPinView"}, {NavPage::changeOtpPin, "OtpPinView"}};
    for (const auto& [target, screen] : screens) {
        // Each round starts from the function list again, because the previous click left the page
        // on a function's screen.
        vm->setCurPage(NavPage::application);
        vm->storeSelectedMainNavItem(mainItem(*vm, NavPage::application));
        page = dynamic_cast<ApplicationView*>(content().pageColumn()->page());
        ASSERT_TRUE(page && page->functionList()) << screen;
        // Dereferenced at once, so every target in the table must be one of the application
        // functions.
        const NavItemRef item
            = *std::find_if(functions.begin(), functions.end(), [&](auto& f) { return f->page() == target; });
        item->setVisible(true); // whatever the page's own update made of it without a key
        // Work started by opening the page may still be running; the click waits until the view
        // model is idle.
        ASSERT_TRUE(spinUntil([&] { return !vm->busy.get(); }, std::chrono::seconds(5)));
        userClick(*page->functionList()->row(*item));
        EXPECT_EQ(vm->curPage(), target);
        ASSERT_TRUE(page->screen()) << screen;
        // The object name tells which screen was built; setting and changing the PIN share one.
        EXPECT_EQ(page->screen()->objectName(), screen);
    }
    // A function page outside the table: nothing at all.
    vm->selectedAppNavItem.set(
        std::make_shared<NavItem>(NavPage::otpAdd, LocaleKey::add, QString(), NavItem::Options{}));
    EXPECT_EQ(page->screen(), nullptr);

    // The key-slot page: nothing until a sub-page is chosen; the PIN screen is the same one.
    vm->selectedKeySlotNavItem.set(nullptr);
    vm->storeSelectedMainNavItem(mainItem(*vm, NavPage::keySlot));
    auto* keySlot = dynamic_cast<KeySlotView*>(content().pageColumn()->page());
    ASSERT_TRUE(keySlot);
    EXPECT_EQ(keySlot->screen(), nullptr);
    const std::pair<NavPage, const char*> keySlotScreens[] = {{NavPage::authLumoraPin, "LumoraPinView"},
        {NavPage::keySlotMain, "RpListView"}, {NavPage::keySlotDelete, "RpDeleteView"}};
    for (const auto& [subPage, screen] : keySlotScreens) {
        // The entry is made on the spot and is in no menu list, so the screen must be chosen by
        // the entry's page alone.
        vm->selectedKeySlotNavItem.set(
            std::make_shared<NavItem>(subPage, LocaleKey::keySlot, QString(), NavItem::Options{}));
        ASSERT_TRUE(keySlot->screen());
        EXPECT_EQ(keySlot->screen()->objectName(), screen);
    }
}

} // namespace
