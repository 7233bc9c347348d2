// The PKI default settings: the seven preference keys, the two default PINs in the secret store
// only, the read-back rules, the migration of a clear-text PIN and a refused store write.
#include "Platform/FakePcsc.h"
#include "ViewModelFixture.h"
#include "support/FreedMemoryWatch.h"
#include "support/SecretText.h"

#include <QSettings>

namespace {

class PkiSettingsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (model)
            model->shutdown();
    }

    void start()
    {
        MainViewModel::Collaborators collaborators = testCollaborators(hid, std::make_shared<FakePcsc>());
        collaborators.secretStore = store;
        model = std::make_unique<MainViewModel>(std::move(collaborators));
        // The posted messages arrive on later turns of the loop.
        QCoreApplication::processEvents();
    }

    // The preference file as text, for the check that no PIN reaches it.
    static QString preferencesFile()
    {
        QSettings settings;
        settings.sync();
        QFile file(settings.fileName());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    PrivatePreferences preferences;
    HidHelper hid;
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    std::unique_ptr<MainViewModel> model;
};

TEST_F(PkiSettingsTest, FirstStartWritesTheSevenKeysAndNoSecret)
{
    start();
    QSettings settings;
    const QStringList expected{"AppendSerialNumber", "DefaultTokenName", "IsUserMode", "MaxRetryCount",
        "UseDefaultSoPin", "UseDefaultTokenName", "UseDefaultUserPin"};
    QStringList keys = settings.allKeys();
    keys.sort();
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(settings.value("IsUserMode").toString(), "false");
    EXPECT_EQ(settings.value("AppendSerialNumber").toString(), "true");
    EXPECT_EQ(settings.value("MaxRetryCount").toString(), "8");
    EXPECT_EQ(settings.value("UseDefaultSoPin").toString(), "true");
    EXPECT_EQ(settings.value("DefaultTokenName").toString(), "");
    // Two empty PINs that were never stored need no keyring items, and no write at start.
    EXPECT_EQ(store->writes, 0);
}

TEST_F(PkiSettingsTest, StoredTextsReadBackByTheirRules)
{
    const struct {
        const char* count;
        const char* userMode;
        unsigned expectedCount;
        bool expectedUserMode;
    } cases[] = {
        {"abc", "TRUE", 8, false},
        {"+12", "true", 12, true},
        {"15", "false", 15, false},
        {"0", "yes", 8, false}, // outside 1 to 15: the default
        {"16", "true", 8, true},
        {"18446744073709551616", "true", 8, true},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.count);
        {
            QSettings settings;
            settings.setValue("MaxRetryCount", entry.count);
            settings.setValue("IsUserMode", entry.userMode);
        }
        start();
        EXPECT_EQ(model->pkiMaxRetryCount.get(), entry.expectedCount);
        EXPECT_EQ(model->isUserMode(), entry.expectedUserMode);
        model->shutdown();
        model.reset();
    }
}

TEST_F(PkiSettingsTest, AClearTextPinMovesIntoTheStoreAndStaysOutOfThePreferences)
{
    QSettings().setValue("DefaultSoPin", "13572468");
    start();
    EXPECT_FALSE(QSettings().contains("DefaultSoPin"));
    ASSERT_TRUE(store->items.count("DefaultSoPin"));
    EXPECT_EQ(store->items["DefaultSoPin"], text("13572468"));
    EXPECT_EQ(model->pkiIntDefaultSoPin.get(), text("13572468"));
    // A later save neither brings the key back nor writes the unchanged PIN again.
    const int writes = store->writes;
    model->setIsUserMode(true);
    EXPECT_FALSE(QSettings().contains("DefaultSoPin"));
    EXPECT_EQ(store->writes, writes);
    EXPECT_FALSE(preferencesFile().contains("13572468"));
}

TEST_F(PkiSettingsTest, UnchangedSecretsAreNotRewrittenAtStart)
{
    store->items["DefaultUserPin"] = text("24681357");
    start();
    EXPECT_EQ(store->writes, 0);
    EXPECT_EQ(model->settings.defaultUserPin, text("24681357"));
}

TEST_F(PkiSettingsTest, ARefusedStoreWriteIsReportedAndTheValueKeptForThisRun)
{
    start();
    store->refuseWrites = true;
    model->setPkiUseDefaultSoPin(false);
    model->setPkiDefaultSoPin(text("11223344"));
    model->commitPkiSoPinSettings(true);
    ASSERT_TRUE(spinUntil([&] { return model->showMessageBox.get(); }, std::chrono::seconds(5)));
    EXPECT_EQ(model->messageBoxInfo().message, rawValue(LocaleKey::defaultPinNotSavedInKeyring));
    EXPECT_FALSE(model->messageBoxInfo().result);
    EXPECT_EQ(model->pkiDefaultSoPin(), text("11223344"));
    EXPECT_EQ(model->settings.defaultSoPin, text("11223344"));
    EXPECT_FALSE(QSettings().contains("DefaultSoPin"));
    EXPECT_FALSE(preferencesFile().contains("11223344"));

    // Once the store takes it again, the next save stores it.
    store->refuseWrites = false;
    model->commitPkiSoPinSettings(true);
    EXPECT_EQ(store->items["DefaultSoPin"], text("11223344"));
}

// Without a keyring a Save writes the one default PIN it is about, once, and the box that says it
// was not kept comes once; a save that is about no PIN writes none.
TEST_F(PkiSettingsTest, ASaveWritesOnlyItsOwnPinAndSaysAFailureOnce)
{
    store->unreachable = true;
    start();
    ASSERT_FALSE(model->showMessageBox.get());
    const auto save = [&](const std::function<void()>& commit) {
        const int writes = store->writes;
        const uint64_t boxes = model->messageBoxInfo().serial;
        commit();
        QCoreApplication::processEvents();
        model->closeMessageBox(true);
        return std::pair{store->writes - writes, int(model->messageBoxInfo().serial - boxes)};
    };
    using Counts = std::pair<int, int>; // (writes, boxes)
    EXPECT_EQ(save([&] { model->commitPkiUserPinSettings(true); }), (Counts{1, 1}));
    EXPECT_EQ(save([&] { model->commitPkiSoPinSettings(true); }), (Counts{1, 1}));
    EXPECT_EQ(save([&] { model->commitPkiLabelSettings(true); }), (Counts{0, 0}));
    EXPECT_EQ(save([&] { model->setIsUserMode(true); }), (Counts{0, 0}));
    // The next Save of a screen tries its PIN again.
    EXPECT_EQ(save([&] { model->commitPkiSoPinSettings(true); }), (Counts{1, 1}));
}

// The keyring is never waited for: its calls answer later, and the page is busy meanwhile.
TEST_F(PkiSettingsTest, KeyringCallsRunWhileThePageStaysBusy)
{
    store->items["DefaultSoPin"] = text("13572468");
    QSettings().setValue("UseDefaultSoPin", "false");
    store->holdAnswers = true;
    start();
    EXPECT_TRUE(model->busy.get());
    EXPECT_TRUE(model->pkiIntDefaultSoPin.get().empty());
    store->releaseAnswers();
    EXPECT_FALSE(model->busy.get());
    EXPECT_EQ(model->pkiDefaultSoPin(), text("13572468"));

    model->setIsFidoSelected(false);
    model->setCurPage(NavPage::pkiInitialization);
    model->setCurPage(NavPage::pkiSettings);
    model->setCurPage(NavPage::pkiSettingsSoPin);
    model->setPkiDefaultSoPin(text("24682468"));
    model->commitPkiSoPinSettings(true);
    EXPECT_TRUE(model->busy.get());
    EXPECT_EQ(model->curPage(), NavPage::pkiSettingsSoPin);
    store->releaseAnswers();
    EXPECT_FALSE(model->busy.get());
    EXPECT_EQ(model->curPage(), NavPage::pkiSettings);
    EXPECT_EQ(store->items["DefaultSoPin"], text("24682468"));
}

// Saved default PINs that cannot be read are said missing once, and an initialisation that has
// no default PIN to give the token says so without reaching it.
TEST_F(PkiSettingsTest, AnUnreadableKeyringIsSaidOnceAndInitialisationSaysWhatItLacks)
{
    QSettings().setValue("UseDefaultSoPin", "false");
    store->unreachable = true;
    start();
    ASSERT_TRUE(spinUntil([&] { return model->showMessageBox.get(); }, std::chrono::seconds(5)));
    EXPECT_EQ(model->messageBoxInfo().message, rawValue(LocaleKey::defaultPinsNotReadFromKeyring));
    model->closeMessageBox(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(model->showMessageBox.get());
    EXPECT_TRUE(model->pkiDefaultSoPin().empty());

    model->setIsFidoSelected(false);
    model->setCurPage(NavPage::pkiInitialization);
    model->setCurPage(NavPage::authPkiSoPinInitToken);
    model->authPkiPin.set(text("87654321"));
    model->submitPkiPinAction();
    ASSERT_TRUE(spinUntil([&] { return model->showMessageBox.get(); }, std::chrono::seconds(5)));
    EXPECT_EQ(model->messageBoxInfo().message, rawValue(LocaleKey::initializationNeedsDefaultPins));
}

TEST_F(PkiSettingsTest, TheSoPinSaveStoresTheFactoryPinWhileTheDefaultIsUsed)
{
    start();
    model->commitPkiSoPinSettings(true);
    EXPECT_EQ(store->items["DefaultSoPin"], model->factoryPin);
}

TEST_F(PkiSettingsTest, ToggleEmptiesTheTypedPinAndCancelRestoresIt)
{
    store->items["DefaultUserPin"] = text("55667788");
    QSettings().setValue("UseDefaultUserPin", "false");
    start();
    EXPECT_EQ(model->pkiDefaultUserPin(), text("55667788"));
    model->setPkiUseDefaultUserPin(true);
    model->setPkiUseDefaultUserPin(false);
    EXPECT_TRUE(model->pkiIntDefaultUserPin.get().empty());
    model->commitPkiUserPinSettings(false);
    EXPECT_EQ(model->pkiIntDefaultUserPin.get(), text("55667788"));
    EXPECT_FALSE(model->pkiUseDefaultUserPin.get());
}

TEST_F(PkiSettingsTest, TheErrorLimitStaysWithinOneToFifteenAndPastedPinsAreCut)
{
    start();
    // A default PIN is one the PIN screens let the user type: no spaces.
    model->setPkiDefaultUserPin(text("user 1234"));
    EXPECT_EQ(model->pkiIntDefaultUserPin.get(), text("user1234"));
    for (int i = 0; i < 20; ++i)
        model->adjustPkiMaxRetryCount(+1);
    EXPECT_EQ(model->pkiMaxRetryCount.get(), 15u);
    for (int i = 0; i < 20; ++i)
        model->adjustPkiMaxRetryCount(-1);
    EXPECT_EQ(model->pkiMaxRetryCount.get(), 1u);

    SecretBytes pasted = text("1234567890123456789012345");
    EXPECT_TRUE(MainViewModel::limitDefaultPinLength(pasted));
    EXPECT_EQ(pasted, text("12345678901234567890"));
    // The card counts bytes: 22 two-byte characters keep 10, never half of one.
    SecretBytes wide = text("ääääääääääääääääääääää");
    EXPECT_TRUE(MainViewModel::limitDefaultPinLength(wide));
    EXPECT_EQ(utf8CharacterCount(wide), 10u);
    EXPECT_EQ(wide.size(), 20u);
    SecretBytes odd = text("1ääääääääääää"); // 25 bytes: the 20th is the first half of the tenth "ä"
    EXPECT_TRUE(MainViewModel::limitDefaultPinLength(odd));
    EXPECT_EQ(odd, text("1äääääääää")); // 19 bytes
}

} // namespace

namespace {

TEST_F(PkiSettingsTest, UserModeHidesTheAdministratorsEntries)
{
    start();
    model->setIsFidoSelected(false);
    const auto visible = [](const NavItemList& list, NavPage page) {
        for (const auto& item : list) {
            if (item->page() == page)
                return item->isVisible();
        }
        return false;
    };
    EXPECT_TRUE(visible(model->navLists.mainPkiNavItems, NavPage::pkiInitialization));
    EXPECT_TRUE(visible(model->navLists.pkiManagementNavItems, NavPage::changePkiSoPin));
    EXPECT_FALSE(visible(model->navLists.mainPkiNavItems, NavPage::pkiManagement)); // no token
    EXPECT_TRUE(visible(model->navLists.pkiInitializationNavItems, NavPage::pkiSettings));
    model->setIsUserMode(true);
    EXPECT_FALSE(visible(model->navLists.mainPkiNavItems, NavPage::pkiInitialization));
    EXPECT_FALSE(visible(model->navLists.pkiManagementNavItems, NavPage::changePkiSoPin));
}

} // namespace

namespace {

TEST(PkiTokenLabel, CutToThirtyTwoBytesAtACharacterBoundaryThenPadded)
{
    const struct {
        const char* label;
        const char* written;
    } cases[] = {
        {"Lumora-PKI_0123456789ABCDEF", "Lumora-PKI_0123456789ABCDEF     "},
        {"Twenty characters!!!_0123456789ABCDEF", "Twenty characters!!!_0123456789A"},
        {"A label that is longer than thirty-two bytes", "A label that is longer than thir"},
        // 15 three-byte characters are 45 bytes: ten fit, and the blanks make up the rest.
        {"ラベルラベルラベルラベルラベル", "ラベルラベルラベルラ  "},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        const QByteArray written = MainViewModel::tokenInitLabel(QString::fromUtf8(entry.label));
        EXPECT_EQ(written.size(), 32);
        EXPECT_EQ(written, QByteArray(entry.written));
    }
}

class PkiCertificateList : public PkiSettingsTest {
protected:
    void SetUp() override
    {
        start();
        model->setCurPage(NavPage::authPkiUserPinCert);
        model->setCurPage(NavPage::pkiCertMain);
        std::vector<CertInfo> list;
        for (uint8_t id = 1; id <= 3; ++id)
            list.push_back({Bytes{id}, std::make_shared<const Certificate>(Bytes{0x30, 0x00, id})});
        model->setCertInfoList(list);
    }
    void check(size_t row, bool checked)
    {
        model->certInfoList()[row]->isCertificateSelected = checked;
        model->onPkiCertCheckChanged(model->certInfoList()[row]);
    }
    std::vector<bool> rows() const
    {
        std::vector<bool> checked;
        for (const auto& item : model->certInfoList())
            checked.push_back(item->isCertificateSelected);
        return checked;
    }
};

TEST_F(PkiCertificateList, SelectAllFollowsTheRowsWithoutChangingThem)
{
    ASSERT_EQ(model->certInfoList().size(), 3u);
    for (size_t row = 0; row < 3; ++row) {
        EXPECT_FALSE(model->selectAllPkiCertItems());
        check(row, true);
    }
    EXPECT_TRUE(model->selectAllPkiCertItems());
    check(1, false);
    EXPECT_FALSE(model->selectAllPkiCertItems());
    EXPECT_EQ(rows(), (std::vector<bool>{true, false, true}));
    model->setSelectAllPkiCertItems(true);
    EXPECT_EQ(rows(), (std::vector<bool>{true, true, true}));
    model->removeListedCertificate(Bytes{2});
    EXPECT_EQ(model->certInfoList().size(), 2u);
    EXPECT_TRUE(model->selectAllPkiCertItems());
}

TEST_F(PkiCertificateList, PasswordOfOneTo255CharactersIsComplete)
{
    for (const auto& [length, complete] : {std::pair{0, false}, {1, true}, {255, true}, {256, false}}) {
        model->authPkiCertPassword.set(SecretBytes::fromText(std::string(size_t(length), 'p')));
        model->updatePkiCertPasswordInputDone();
        EXPECT_EQ(model->pkiPinInputDone.get(), complete) << length;
    }
}

} // namespace

namespace {

// The factory PIN set in the preferences is read straight into the secret type: no copy is freed
// as it is. The file is read before the watch: what QSettings keeps of it is its own.
TEST_F(PkiSettingsTest, TheFactoryPinIsReadWithoutLeavingACopyInFreedMemory)
{
    if (!FreedMemoryWatch::available())
        GTEST_SKIP() << "no hook on freed memory without AddressSanitizer";
    const QString marker = QString::fromLatin1(kFreedMemoryMarker); // outlives the watch
    QSettings().setValue("factoryPin", marker);
    EXPECT_EQ(QSettings().value("factoryPin"), marker);
    FreedMemoryWatch watch;
    EXPECT_EQ(readFactoryPin(), text(kFreedMemoryMarker));
    EXPECT_EQ(watch.blocksHolding(), 0u) << "largest such block: " << watch.largestBlockHolding() << " bytes";
    EXPECT_TRUE(watch.spreadBlocks().empty());
}

// A PIN an earlier version left in clear text is read straight into the secret type as it moves
// into the store: no copy as bytes is freed as it is. QSettings keeps the value as UTF-16 text of
// its own, which it frees as it is when the key is removed, out of reach.
TEST_F(PkiSettingsTest, AClearTextPinMovedIntoTheStoreLeavesNoCopyOfOursInFreedMemory)
{
    if (!FreedMemoryWatch::available())
        GTEST_SKIP() << "no hook on freed memory without AddressSanitizer";
    const QString marker = QString::fromLatin1(kFreedMemoryMarker); // outlives the watch
    QSettings().setValue("DefaultSoPin", marker);
    EXPECT_EQ(QSettings().value("DefaultSoPin"), marker);
    FreedMemoryWatch watch;
    start();
    EXPECT_EQ(model->pkiIntDefaultSoPin.get(), text(kFreedMemoryMarker));
    model->shutdown();
    model.reset();
    for (const FreedMemoryWatch::Spread& spread : watch.spreadBlocks())
        EXPECT_NE(spread.spacing, 1u) << "a copy as bytes in a block of " << spread.blockSize << " bytes";
}

} // namespace
