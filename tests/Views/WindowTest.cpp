// The window: its size and frame, its hooks, the language switch, the busy overlay and the title
// bar's actions.
#include "WidgetProbes.h"
#include "WindowFixture.h"

#include "Views/Controls/ComboParts.h"
#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/IconButton.h"
#include "Views/Controls/PlainComboBox.h"
#include "Views/Pages/HomeView.h"
#include "Views/Pages/LanguageSelector.h"
#include "Views/Sheets/PromptViews.h"
#include "Views/Window/BusyOverlay.h"
#include "Views/Window/PageColumn.h"
#include "Views/Window/SideColumn.h"

#include <QAbstractButton>
#include <QLabel>
#include <QRawFont>
#include <QSignalSpy>

namespace {

using Op = ViewModelOperation;
using namespace std::chrono_literals;

// Monitoring starts are counted before the first show, after it, and after a hide and a second
// show, so a start tied to every show event would be caught as a count of 2.
TEST_F(WindowTest, IsFixedFramelessAndStartsUsbMonitoringOnceWhenFirstShown)
{
    EXPECT_EQ(window->size(), QSize(1180, 640));
    // Equal minimum and maximum sizes leave no room for a resize, which is what fixes the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(log.count(Op::startUsbMonitoring), 0u) << "only once shown";

    shownWindow();
    EXPECT_EQ(log.count(Op::startUsbMonitoring), 1u);
    window->hide();
    window->show();
    EXPECT_EQ(log.count(Op::startUsbMonitoring), 1u);

    // The columns: menu 230, page column at least 600, side column 240 in what remains of 640.
    EXPECT_EQ(content().menu()->width(), 230);
    // Of the width of 1180, the outer columns take 230 and 240, which leaves 710 for the page
    // column and any gaps around it.
    EXPECT_GE(content().pageColumn()->width(), 600);
    EXPECT_EQ(content().sideColumn()->width(), 240);
    const QRect side = content().sideColumn()->geometry();
    EXPECT_LE(side.height(), 600);
    // QRect::bottom() is top + height - 1, so a column 600 high that starts at y = 40 ends at 639.
    EXPECT_LE(side.bottom(), 640);
    EXPECT_EQ(content().pageColumn()->findChild<QLabel*>("pageTitle")->height(), 60);
}

// The content and the open sheet are replaced while the window and its flags live on. The old
// objects are watched through QPointer, which turns null when its object is deleted, so a rebuilt
// view can be told from one that was only relabelled.
TEST_F(WindowTest, ALanguageChangeRebuildsTheContentOnceAndKeepsTheHooksAndTheSheets)
{
    shownWindow();
    vm->waitUserTouch.set(true);
    const QPointer<ContentView> before = window->content();
    const QPointer<SheetDialog> touchBefore = sheet(Property::waitUserTouch);
    ASSERT_TRUE(touchBefore);

    // The title bar's language choice.
    auto* combo = childOf<LanguageSelector>(content().titleBar())->comboBox();
    // The row is found by the selector's own code, "JP", which differs from the identifier "ja"
    // that is stored. A failed ASSERT_TRUE returns from this lambda only; the test itself goes on
    // to the checks below.
    const auto pick = [&](const QString& code) {
        if (!combo->isExpanded())
            QTest::mouseClick(combo, Qt::LeftButton, {}, combo->fieldRect().center());
        ASSERT_TRUE(combo->isExpanded());
        QTest::mouseClick(combo->list()->rowOf(code), Qt::LeftButton);
    };
    pick(QStringLiteral("JP"));
    settings.setIdentifier(QStringLiteral("ja")); // the same language again: nothing more
    // An object released with deleteLater() lives until its DeferredDelete event is delivered.
    // Sending those events here makes the null checks on the old content and sheet possible
    // without running an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(QSettings().value("selectedLanguage").toString(), "ja");

    // One build for the first content and one for the switch to Japanese; setting "ja" a second
    // time must not make it 3.
    EXPECT_EQ(window->contentBuilds(), 2);
    EXPECT_TRUE(before.isNull());
    EXPECT_EQ(vm->currentLocale.get().language(), QLocale::Japanese);
    EXPECT_EQ(log.count(Op::startUsbMonitoring), 1u);
    EXPECT_EQ(menuRow(NavPage::home)->accessibleName(), localizedString(LocaleKey::home, QLocale("ja")));
    // The open sheet is built anew in the new language; its flag stays.
    EXPECT_TRUE(touchBefore.isNull());
    // The sheet has to be looked up again, since the pointer taken before the switch is null by
    // now.
    ASSERT_TRUE(sheet(Property::waitUserTouch));
    EXPECT_TRUE(vm->waitUserTouch.get());
    EXPECT_EQ(sheet(Property::waitUserTouch)->findChild<QLabel*>("promptText")->text(),
        localizedString(LocaleKey::touchYourLumora, QLocale("ja")));
}

TEST_F(WindowTest, JapaneseAndChineseAreDrawnInOneFamilyOfTheirOwnAndLatinLanguagesInTheDesktops)
{
    shownWindow();
    // The title is fetched through content() on each call, because a language change replaces the
    // label and a kept pointer would dangle. fontInfo() tells the family that was matched, where
    // font() would only repeat the request.
    const auto familyOfTitle = [&] { return content().titleBar()->title()->fontInfo().family(); };
    const QString desktop = familyOfTitle();
    struct Row {
        const char* language;
        QString family;
    };
    // The Han forms differ: each language has the family made for it, Latin letters included.
    const Row rows[] = {{"ja", QStringLiteral("Noto Sans CJK JP")}, {"zh-Hans", QStringLiteral("Noto Sans CJK SC")},
        {"es", desktop}, {"en", desktop}};
    // All rows run on the same window, so their order matters: "es" after "zh-Hans" shows that the
    // Chinese family is given up again for the desktop's.
    for (const Row& row : rows) {
        settings.setIdentifier(QString::fromLatin1(row.language));
        EXPECT_EQ(familyOfTitle(), row.family) << row.language;
        EXPECT_EQ(QFontInfo(ControlStyle::font(16)).family(), row.family) << row.language;
        // The family itself has every letter of a page, without a fallback font.
        const QString sample = menuRow(NavPage::home)->accessibleName() + QStringLiteral("Varnel FIDO PKI 0123");
        // QRawFont stands for one physical font, so supportsCharacter() does not count glyphs that
        // text layout would borrow from another.
        const QRawFont font = QRawFont::fromFont(ControlStyle::font(16));
        for (const QChar letter : sample)
            EXPECT_TRUE(font.supportsCharacter(letter))
                << row.language << " lacks U+" << std::hex << int(letter.unicode());
    }
}

// This test does without the fixture, which already holds a window: the language must be stored
// before the settings and the first window are created.
TEST(WindowLanguage, AStoredLanguageGivesTheFirstWindowThatLanguage)
{
    PrivatePreferences preferences;
    QSettings().setValue("selectedLanguage", "es");
    HidHelper hid;
    OperationLog log;
    auto vm = makeViewModel(hid, std::make_shared<FakePcsc>(), log);
    AppSettings settings;
    {
        // The window refers to the view model and the settings, so the inner block destroys it
        // before shutdown() is called.
        AppWindow window(*vm, settings);
        window.show();
        EXPECT_EQ(vm->currentLocale.get().language(), QLocale::Spanish);
        auto* title = window.content()->titleBar()->title();
        EXPECT_EQ(title->text(), localizedString(LocaleKey::varnelConsole, QLocale("es")));
        // A count of 1 shows that the stored language was known before the content was built, not
        // applied by a rebuild.
        EXPECT_EQ(window.contentBuilds(), 1);
    }
    vm->shutdown();
}

// Each input is also tried while idle. Return is pressed before the overlay appears and the menu
// is clicked after it has gone, so the lack of any effect while busy can be put down to the
// overlay.
TEST_F(WindowTest, TheBusyOverlayTakesClicksAndShortcutsWhileSheetsStayUsable)
{
    shownWindow();
    // A confirming button on the page, as the screens have them.
    int pressed = 0;
    auto* page = content().pageColumn();
    auto* confirm = new IconButton(IconButton::Title::string("OK"), IconButton::Shortcut::defaultAction, {}, {}, page);
    QObject::connect(confirm, &QAbstractButton::clicked, [&] { ++pressed; });
    // Qt keeps a child hidden when it is added to a parent already on screen, until show() is
    // called.
    confirm->show();
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    ASSERT_EQ(pressed, 1) << "the shortcut works while idle";

    vm->busy.set(true);
    auto* overlay = content().busyOverlay();
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->geometry(), content().rect());
    // childAt() returns the topmost visible child and expects coordinates of the content, so the
    // point 20, 20 inside the About row is mapped there first.
    EXPECT_EQ(content().childAt(menuRow(NavPage::about)->mapTo(&content(), QPoint(20, 20))), overlay)
        << "the overlay lies on top";
    // Taken after busy was set, so the later comparison covers only the click and the key press.
    const int runs = chainRuns();
    userClick(*menuRow(NavPage::about));
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(vm->curPage(), NavPage::home);
    EXPECT_EQ(chainRuns(), runs);
    EXPECT_EQ(pressed, 1);

    // The touch prompt is a window of its own: its Cancel works while busy.
    vm->waitUserTouch.set(true);
    ASSERT_TRUE(sheet(Property::waitUserTouch));
    auto* cancel = sheet(Property::waitUserTouch)->findChild<QAbstractButton*>("cancel");
    ASSERT_TRUE(cancel);
    // The spy shows that the click reached Cancel, whatever the button's handler then does.
    QSignalSpy clicked(cancel, &QAbstractButton::clicked);
    userClick(*cancel);
    EXPECT_EQ(clicked.count(), 1);

    vm->waitUserTouch.set(false);
    vm->busy.set(false);
    EXPECT_FALSE(overlay->isVisible());
    userClick(*menuRow(NavPage::about));
    EXPECT_EQ(vm->curPage(), NavPage::about) << "clicks reach the menu again";
}

TEST_F(WindowTest, TheTitleBarMovesTheWindowMinimisesItAndQuits)
{
    shownWindow();
    window->move(100, 100);
    auto* title = content().titleBar()->title();
    const QPoint from = title->rect().center();
    // Offscreen there is no window manager: the window follows the pointer itself.
    QTest::mousePress(title, Qt::LeftButton, {}, from);
    // In a move event the changed button is none, and the held left button is given separately;
    // that makes it a drag. The global position is worked out while the window is still at 100,
    // 100.
    QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(30, 20)),
        title->mapToGlobal(QPointF(from + QPoint(30, 20))), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(title, &move);
    QTest::mouseRelease(title, Qt::LeftButton, {}, from + QPoint(30, 20));
    // The pointer went 30 right and 20 down from where it was pressed: 100 + 30 = 130 and 100 + 20
    // = 120.
    EXPECT_EQ(window->pos(), QPoint(130, 120));
    EXPECT_EQ(vm->curPage(), NavPage::home) << "a drag does nothing else";

    window->minimizeWindows();
    EXPECT_TRUE(window->windowState().testFlag(Qt::WindowMinimized));

    // Quitting stops a running enrolment.
    vm->enrollmentAborted.set(false);
    // The flag was cleared just before, so finding it true afterwards shows that quitApp() set it.
    window->quitApp();
    EXPECT_TRUE(vm->enrollmentAborted.get());
    window->close();
}

// The same fixture under a suite name of its own, so a test filter can pick or leave out the
// two-screen test.
class TwoScales : public WindowTest { };

TEST_F(TwoScales, TheTitleBarsLogoIsDrawnAgainForTheScaleOfTheScreenItMovesTo)
{
    QScreen* plain = screenOfRatio(1);
    QScreen* sharp = screenOfRatio(2);
    // Listed only in the run on two screens (window_two_scales).
    ASSERT_TRUE(plain && sharp) << "needs screens at scale 1 and 2 (two-scales.json)";
    // The window is placed before it is shown, so the logo's first pixmap is already drawn for
    // scale 1.
    window->move(plain->geometry().topLeft());
    shownWindow();
    const QLabel* logo = content().titleBar()->logo();
    EXPECT_EQ(logo->pixmap().devicePixelRatio(), 1);
    const QSize logical = logo->pixmap().deviceIndependentSize().toSize();

    window->move(sharp->geometry().topLeft());
    // The change of screen may arrive with later events, so the test spins for up to five seconds
    // before it looks at the logo.
    ASSERT_TRUE(spinUntil([&] { return window->screen() == sharp; }, 5s));
    EXPECT_EQ(logo->pixmap().devicePixelRatio(), 2);
    // Twice the pixels at the same logical size: a logo of 40 by 40 would become 80 by 80 at ratio
    // 2. A pixmap merely stretched on screen would keep its old pixel size.
    EXPECT_EQ(logo->pixmap().size(), logical * 2);
    EXPECT_EQ(logo->pixmap().deviceIndependentSize().toSize(), logical);
}

TEST_F(WindowTest, ThePageBoxShowsTheScreenOfTheSelectedMainEntry)
{
    shownWindow();
    struct Row {
        NavPage page;
        const char* screen; // none: the page box stays empty
    };
    const Row rows[] = {
        {NavPage::home, nullptr},
        {NavPage::fingerprint, "FingerprintView"},
        {NavPage::otp, "OtpView"},
        {NavPage::authPkiUserPinCert, "PkiView"},
        {NavPage::pkiManagement, "PkiView"},
        {NavPage::keySlot, "KeySlotView"},
        {NavPage::application, "ApplicationView"},
        {NavPage::otpAdd, nullptr},
    };
    for (const Row& row : rows) {
        // Every item gets the same label key and an empty string, so only its page can decide
        // which screen appears.
        vm->storeSelectedMainNavItem(
            std::make_shared<NavItem>(row.page, LocaleKey::home, QString(), NavItem::Options{}));
        QWidget* shown = content().pageColumn()->page();
        // Home has no screen name in the table either, but it is checked by type here, before the
        // branch that expects an empty page box.
        if (row.page == NavPage::home)
            EXPECT_TRUE(dynamic_cast<HomeView*>(shown)) << rawValue(row.page).toStdString();
        else if (row.screen)
            EXPECT_TRUE(shown && shown->objectName() == row.screen) << rawValue(row.page).toStdString();
        else
            EXPECT_EQ(shown, nullptr) << rawValue(row.page).toStdString();
    }
    // The title stays whatever the page box shows.
    vm->navigationTitle.set(LocaleKey::about);
    // The last row, otpAdd, has left the page box empty, and the title must still follow
    // navigationTitle.
    EXPECT_EQ(content().pageColumn()->title()->text(), "About");

    // About: no side column on either side.
    vm->storeSelectedMainNavItem(vm->navLists.mainNavItems.back());
    EXPECT_EQ(content().sideColumn()->content(), nullptr);
    vm->setIsFidoSelected(false);
    EXPECT_EQ(content().sideColumn()->content(), nullptr);
    // With FIDO still deselected, leaving About fills the side column again, so its emptiness came
    // from About and not from the switch of sides.
    vm->storeSelectedMainNavItem(vm->navLists.mainNavItems.front());
    ASSERT_TRUE(content().sideColumn()->content());
    EXPECT_EQ(content().sideColumn()->content()->objectName(), "PkiTokenListView");
}

} // namespace
