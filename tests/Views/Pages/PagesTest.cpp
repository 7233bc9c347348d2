/*
 * Checks how the manual's web address is built from a setting, how the about page opens it,
 * relabels itself and reports a failure, and how the language selector stores a pick. The page
 * tests share a fixture that builds a view model over a fake PC/SC layer and shuts it down
 * afterwards. A click on the manual link is either caught by an https handler or made to fail by
 * emptying the search path. The selector tests run in a small window that swaps its selector
 * whenever the language identifier changes. Settings are the state carried between steps, so a
 * value must be stored before the click or the construction that reads it.
 */
#include "Views/Controls/ComboParts.h"
#include "Views/Controls/PlainComboBox.h"
#include "Views/Pages/AboutPage.h"
#include "Views/Pages/LanguageSelector.h"
#include "Views/TextsThatDoNotFit.h"

#include "Core/AppSettings.h"
#include "Platform/FakePcsc.h"
#include "ViewModelFixture.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Catches the addresses the application asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    // Qt calls the handler by its name through the meta-object, so "open" must stay a slot that
    // takes a QUrl.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    // Qt keeps a plain pointer to the handler; without this, a later https address would be sent
    // to a destroyed object.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};

TEST(UserManualAddress, KeepsHttpsAndTakesOnlyAHostAndAPathFromTheSetting)
{
    struct Row {
        const char* base;
        const char* url; // empty: nothing opens
    };
    // A bare host gains https and the manual's path, surrounding blanks are dropped, and a
    // trailing slash is not doubled: "docs.lumora.example/en/" gives
    // ".../en/fido/UserManual.html". Another scheme, a user name, a query, a fragment, inner
    // blanks or a missing host gives no address.
    const Row rows[] = {
        {"www.lumora.example", "https://www.lumora.example/fido/UserManual.html"},
        {"docs.lumora.example/en/", "https://docs.lumora.example/en/fido/UserManual.html"},
        {"https://www.lumora.example", "https://www.lumora.example/fido/UserManual.html"},
        {"  www.lumora.example  ", "https://www.lumora.example/fido/UserManual.html"},
        {"file:///etc/passwd", ""},
        {"http://www.lumora.example", ""},
        {"javascript:alert(1)", ""},
        {"user@www.lumora.example", ""},
        {"www.lumora.example/?next=evil", ""},
        {"www.lumora.example#x", ""},
        {"www lumora example", ""},
        {"", ""},
        {"/fido", ""},
    };
    for (const Row& row : rows) {
        const std::optional<QUrl> url = userManualUrl(QString::fromLatin1(row.base));
        // A missing result becomes a null QString, which compares equal to the empty text of the
        // rejected rows.
        EXPECT_EQ(url ? url->toString() : QString(), QString::fromLatin1(row.url)) << row.base;
    }
}

class PagesTest : public ::testing::Test {
protected:
    void SetUp() override { model = makeViewModel(hid, std::make_shared<FakePcsc>(), log); }
    void TearDown() override { model->shutdown(); }

    // Members are destroyed in reverse order, so the model goes first, while the preferences, the
    // HID helper and the log still exist.
    PrivatePreferences preferences;
    HidHelper hid;
    OperationLog log;
    std::unique_ptr<MainViewModel> model;
};

TEST_F(PagesTest, TheAboutLinkOpensTheManualOrNothingWhenTheSettingIsNoAddress)
{
    UrlCatcher catcher;
    AboutPage page(*model);
    page.show();
    QTest::mouseClick(page.link(), Qt::LeftButton);
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened[0], QUrl(QStringLiteral("https://www.lumora.example/fido/UserManual.html")));

    // The page is not rebuilt after this change: the second click must see the new setting, find
    // no address in it and leave the count at 1.
    QSettings().setValue(QStringLiteral("userManualBaseAddress"), QStringLiteral("file:///etc"));
    QTest::mouseClick(page.link(), Qt::LeftButton);
    EXPECT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(page.link()->cursor().shape(), Qt::PointingHandCursor);
    // An override cursor is application-wide, so the hand must belong to the link alone and none
    // may be left pushed.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(PagesTest, TheAboutPageRelabelsOnALanguageChangeButNeverTheVersion)
{
    QWidget window;
    window.resize(600, 390);
    auto* page = new AboutPage(*model, &window);
    page->resize(window.size());
    window.show();
    // Saving an image does not create missing directories.
    QDir().mkpath(QStringLiteral(VARNEL_SCREENSHOT_DIR));
    window.grab().save(QStringLiteral(VARNEL_SCREENSHOT_DIR "/about-page.png"));
    const QString version = model->appVersion;
    EXPECT_EQ(page->titleLine()->text(), QStringLiteral("Varnel Console Version: ") + version);
    EXPECT_EQ(page->heading()->text(), QStringLiteral("Document Support"));
    EXPECT_EQ(page->link()->text(), QStringLiteral("User Manual"));

    const QLocale spanish(QStringLiteral("es"));
    model->currentLocale.set(spanish);
    // A window's locale passes down to its child widgets, so the model and the widget tree both
    // speak Spanish before the texts are read.
    window.setLocale(spanish);
    // Only the text before the colon may change; the version must come through untouched.
    EXPECT_TRUE(page->titleLine()->text().endsWith(QStringLiteral(": ") + version));
    EXPECT_NE(page->titleLine()->text(), QStringLiteral("Varnel Console Version: ") + version);
    EXPECT_NE(page->heading()->text(), QStringLiteral("Document Support"));
    EXPECT_NE(page->link()->text(), QStringLiteral("User Manual"));
}

TEST_F(PagesTest, AManualThatCannotBeOpenedIsSaidSoWithItsAddressToCopy)
{
    // No program to open a web page with: nothing on the search path.
    QTemporaryDir emptyPath;
    const QByteArray path = qgetenv("PATH");
    // No https handler is installed in this test, so the click goes on to the desktop's own
    // opener, which finds no program in the empty directory.
    qputenv("PATH", emptyPath.path().toUtf8());
    QWidget window;
    window.resize(600, 390);
    auto* page = new AboutPage(*model, &window);
    page->resize(window.size());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(page->manualAddress()->isVisible());
    QTest::mouseClick(page->link(), Qt::LeftButton);
    // The environment belongs to the whole process, so the search path is put back before the
    // results are checked.
    qputenv("PATH", path);
    EXPECT_TRUE(page->manualAddress()->isVisible());
    const QString address = userManualUrl(userManualBaseAddress())->toString();
    EXPECT_TRUE(page->manualAddress()->text().contains(address)) << page->manualAddress()->text().toStdString();
    EXPECT_TRUE(page->manualAddress()->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Both lines, the message and the address, have the label's room.
    EXPECT_EQ(textsCutIn(window), "");
    QDir().mkpath(QStringLiteral(VARNEL_SCREENSHOT_DIR));
    window.grab().save(QStringLiteral(VARNEL_SCREENSHOT_DIR "/about-manual-not-opened.png"));
}

// The window content the way the application rebuilds it: a fresh selector per language.
struct TitleBarStandIn {
    explicit TitleBarStandIn(AppSettings& appSettings)
        : settings(appSettings)
    {
        rebuild();
        // The window is the connection's context, so the lambda cannot run once the window is
        // gone.
        QObject::connect(&settings, &AppSettings::identifierChanged, &window, [this] {
            ++rebuilds;
            selector->deleteLater(); // the pick that led here is still on its way out of it
            rebuild();
        });
        window.resize(200, 100);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // Makes the new selector only; the caller disposes of the old one, and both are children of
    // the window until the deferred deletion runs.
    void rebuild()
    {
        selector = new LanguageSelector(settings, &window);
        selector->show();
    }
    // Takes the code shown in the list, such as "JP", not the stored identifier "ja". Deferred
    // deletions are sent explicitly at the end because processEvents alone does not promise to run
    // them, and the replaced selector would linger under the window.
    void pick(const QString& code)
    {
        PlainComboBox* combo = selector->comboBox();
        if (!combo->isExpanded()) // a pick of the shown code leaves the list open
            QTest::mouseClick(combo, Qt::LeftButton, {}, combo->fieldRect().center());
        ASSERT_TRUE(combo->isExpanded());
        QTest::mouseClick(combo->list()->rowOf(code), Qt::LeftButton);
        // The replaced selector goes, as the next turn of the event loop would have it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    QString shown() const { return selector->comboBox()->text(); }

    AppSettings& settings;
    QWidget window;
    LanguageSelector* selector = nullptr;
    int rebuilds = 0;
};

// Reads through a fresh QSettings; an invalid value means that no language was ever stored, which
// differs from a stored "en".
QVariant stored()
{
    return QSettings().value(QStringLiteral("selectedLanguage"));
}

TEST_F(PagesTest, TheLanguageSelectorOpensOnTheStoredLanguage)
{
    struct Row {
        const char* stored; // none: first start
        const char* shown;
    };
    for (const Row& row : {Row{nullptr, "EN"}, Row{"zh-Hans", "CN"}, Row{"ja", "JP"}, Row{"fr", "EN"}}) {
        // Removes what the previous row stored, so that the null row really is a first start.
        QSettings().clear();
        if (row.stored)
            QSettings().setValue(QStringLiteral("selectedLanguage"), QString::fromLatin1(row.stored));
        AppSettings settings;
        TitleBarStandIn bar(settings);
        EXPECT_EQ(bar.shown(), QString::fromLatin1(row.shown)) << row.shown;
        // Opening must not write: the unsupported "fr" shows EN yet stays "fr" in the store, and a
        // first start leaves nothing stored.
        EXPECT_EQ(stored(), row.stored ? QVariant(QString::fromLatin1(row.stored)) : QVariant()) << row.shown;
        EXPECT_EQ(bar.rebuilds, 0);
    }
}

TEST_F(PagesTest, PickingALanguageStoresItRebuildsOnceAndSurvivesARestart)
{
    {
        AppSettings settings;
        TitleBarStandIn bar(settings);
        bar.pick(QStringLiteral("EN")); // the code shown: nothing happens
        EXPECT_FALSE(stored().isValid());
        EXPECT_EQ(bar.rebuilds, 0);

        bar.pick(QStringLiteral("JP"));
        EXPECT_EQ(settings.identifier(), QStringLiteral("ja"));
        EXPECT_EQ(stored().toString(), QStringLiteral("ja"));
        EXPECT_EQ(bar.rebuilds, 1);
        EXPECT_EQ(bar.shown(), QStringLiteral("JP"));

        bar.pick(QStringLiteral("EN"));
        EXPECT_EQ(stored().toString(), QStringLiteral("en"));
        EXPECT_EQ(bar.rebuilds, 2);
        // Leaves "ja" as the last stored value. The scope then ends, so the settings object below
        // can know it only from the store.
        bar.pick(QStringLiteral("JP"));
    }
    AppSettings restarted;
    TitleBarStandIn bar(restarted);
    EXPECT_EQ(bar.shown(), QStringLiteral("JP"));
}

} // namespace

#include "PagesTest.moc"
