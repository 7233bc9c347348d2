// The page-change chain, case by case: the pages written before, the page written, and what the
// chain leaves behind: page, selections, return and continuation pages, flags, title, and the
// operations it ran or posted.
#include "Platform/FakePcsc.h"
#include "ViewModelFixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>

namespace {

using enum NavPage;
using Op = ViewModelOperation;

// Compared as one value, so a case fixes all five flags at once. A designated initialiser leaves
// the rest false: {.pin = true} also demands that the other four are off, and {} demands that none
// is on.
struct Flags {
    bool pin = false;
    bool otpPin = false;
    bool pkiSoPin = false;
    bool pkiUserPin = false;
    bool pkiCertPassword = false;
    bool operator==(const Flags&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it in a failed EXPECT_EQ,
// so the message names the flag that differs, as in "pin=1 otpPin=0", in place of a dump of the
// bytes.
void PrintTo(const Flags& flags, std::ostream* out)
{
    *out << "pin=" << flags.pin << " otpPin=" << flags.otpPin << " pkiSoPin=" << flags.pkiSoPin
         << " pkiUserPin=" << flags.pkiUserPin << " pkiCertPassword=" << flags.pkiCertPassword;
}

// The rows below fill this aggregate mostly by position, so a field moved or inserted here shifts
// the values of each row. Several neighbours share a type, and a swap of those would still
// compile.
struct ChainCase {
    const char* name;
    // These writes run the whole chain too, and the pages, selections and flags they leave are the
    // starting state of the case. An empty list starts from a newly made model.
    std::vector<NavPage> before; // written first, not recorded
    // May differ from the page expected afterwards, because a write can lead on to another page:
    // writing keySlot ends on authLumoraPin.
    NavPage page; // the write under test
    // Expected after it.
    NavPage curPage;
    std::optional<NavPage> mainSelection;
    std::optional<NavPage> subSelection; // the selection of the main entry's page group
    // An empty optional is an expectation too: {} demands that the model holds no return page, not
    // that the value is ignored. The same goes for the other optionals here.
    std::optional<NavPage> lastPage;
    std::optional<NavPage> targetPage;
    LocaleKey title;
    Flags flags;
    // The exact sequence, in order and with repeats. An empty list demands that the write logs
    // nothing.
    std::vector<Op> operations;
    // Stays last and has a default, so that a row without special state can simply end after its
    // operations.
    std::function<void(MainViewModel&)> setup = nullptr; // after `before`, before the write
};

// Shows a row by its name alone; the nested vectors and the function object would say little in a
// test listing or a failure.
void PrintTo(const ChainCase& chainCase, std::ostream* out)
{
    *out << chainCase.name;
}

// A maximum PIN length of 0 makes the blank token of these tests, and 16 or 20 one with PINs. The
// minimum stays 4 and the state valid in both, so the maximum alone decides. Each call makes a new
// item, so two calls never give the same reference.
std::shared_ptr<PkiItem> token(CK_ULONG maxPinLen)
{
    PkiTokenState state;
    state.minPinLen = 4;
    state.maxPinLen = maxPinLen;
    state.isValid = true;
    return std::make_shared<PkiItem>(state);
}

// Sets the URL only and creates no file. The path is read as Latin-1, so keep it to plain ASCII.
void chooseFile(MainViewModel& model, const char* path)
{
    model.selectedCertFileURL.set(QUrl::fromLocalFile(QString::fromLatin1(path)));
}

// A PEM certificate under a name that says otherwise: the content decides.
void chooseCertificateNamedP12(MainViewModel& model)
{
    // Static because QTemporaryDir deletes its folder when it is destroyed. A local one would take
    // the certificate away on return, before the write under test gets to use the URL.
    static const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("certificate.p12"));
    // WriteOnly truncates an existing file, so a second call in the same run rewrites the
    // certificate instead of adding to it.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("-----BEGIN CERTIFICATE-----\n"
                   "MIIBdDCCARugAwIBAgIUfjkrhrvfPjhOTwsMwJDux/Zd/g0wCgYIKoZIzj0EAwIw\n"
                   "EDEOMAwGA1UEAwwFY2hhaW4wHhcNMjYxMjE3MjEyNjEzWhcNMzYxMjE0MjEyNjEz\n"
                   "WjAQMQ4wDAYDVQQDDAVjaGFpbjBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABBl/\n"
                   "APVsohc5MVX4nxvajYzRu4lipD3hZrUch0uiddvzZvkLY55T/F6x1oTHvAF1KhvM\n"
                   "m6qV1K8kfETfZPaHISWjUzBRMB0GA1UdDgQWBBQbEyvvmjwE1FtrCVkCUnhufIte\n"
                   "FTAfBgNVHSMEGDAWgBQbEyvvmjwE1FtrCVkCUnhufIteFTAPBgNVHRMBAf8EBTAD\n"
                   "AQH/MAoGCCqGSM49BAMCA0cAMEQCIHK12KdxcYvT+cBsiAAveZC+BftCfWvXri2G\n"
                   "wF+aANnmAiBupbmpWzOONAQyNRKFFmdFSYW7bg5chxQIMdbCJhn4fQ==\n"
                   "-----END CERTIFICATE-----\n");
    // Closing flushes what is still buffered, so the whole certificate is on disk before the model
    // learns the path.
    file.close();
    model.selectedCertFileURL.set(QUrl::fromLocalFile(path));
}

// To read a row, take KeySlotEntryRunsTwoChainsAndEndsOnThePinPage: nothing is written before,
// keySlot is written, and authLumoraPin is open afterwards. The main selection is keySlot and the
// one in its group authLumoraPin, there is no return page, and keySlotMain is the page to continue
// to. Only the pin flag is on, and configurePinFields is the one operation logged. Rows often come
// in pairs that differ in one point: KeySlotListUpToDateIsNotLoaded repeats
// KeySlotListLoadsWhenMarkedOutOfDate with needUpdateRpList cleared, and loadRpList drops out.
const ChainCase kCases[] = {
    {"HomeRereadsTheSelectedKey", {}, home, home, home, {}, {}, home, LocaleKey::home, {}, {Op::refreshDeviceItems}},
    {"KeySlotEntryRunsTwoChainsAndEndsOnThePinPage", {}, keySlot, authLumoraPin, keySlot, authLumoraPin, {},
        keySlotMain, LocaleKey::keySlot, {.pin = true}, {Op::configurePinFields}},
    {"KeySlotListLoadsWhenMarkedOutOfDate", {keySlot}, keySlotMain, keySlotMain, keySlot, keySlotMain, {}, keySlotMain,
        LocaleKey::keySlot, {}, {Op::loadRpList}},
    {"KeySlotListWrittenAgainLoadsAgain", {keySlot, keySlotMain}, keySlotMain, keySlotMain, keySlot, keySlotMain, {},
        keySlotMain, LocaleKey::keySlot, {}, {Op::loadRpList}},
    {"KeySlotListUpToDateIsNotLoaded", {keySlot}, keySlotMain, keySlotMain, keySlot, keySlotMain, {}, keySlotMain,
        LocaleKey::keySlot, {}, {}, [](MainViewModel& model) { model.needUpdateRpList = false; }},
    {"KeySlotDelete", {keySlot, keySlotMain}, keySlotDelete, keySlotDelete, keySlot, keySlotDelete, keySlotMain,
        keySlotMain, LocaleKey::delete_, {}, {}},
    {"FingerprintEntry", {}, fingerprint, authLumoraPin, fingerprint, authLumoraPin, {}, fingerprintMain,
        LocaleKey::fingerprint, {.pin = true}, {Op::syncSelectAllFpItems, Op::configurePinFields}},
    {"FingerprintListLoads", {fingerprint}, fingerprintMain, fingerprintMain, fingerprint, fingerprintMain, {},
        fingerprintMain, LocaleKey::fingerprint, {},
        {Op::updateFingerprintCountInfo, Op::syncSelectAllFpItems, Op::loadFpList}},
    {"FingerprintAddStartsTheEnrolment", {fingerprint, fingerprintMain}, fingerprintAdd, fingerprintAdd, fingerprint,
        fingerprintAdd, fingerprintMain, fingerprintMain, LocaleKey::add, {},
        {Op::updateEnrollmentProgress, Op::enrollFingerprint}},
    {"OtpEntry", {}, otp, authOtpPin, otp, authOtpPin, {}, otpMain, LocaleKey::otpTool, {.otpPin = true},
        {Op::syncSelectAllOtpItems, Op::stopOtpPasswordTimer, Op::configurePinFields}},
    {"OtpListLoadsAndStartsTheCodes", {otp}, otpMain, otpMain, otp, otpMain, {}, otpMain, LocaleKey::otpTool, {},
        {Op::syncSelectAllOtpItems, Op::loadOtpList, Op::startOtpPasswordTimer, Op::refreshOtpPasswords}},
    {"OtpAddStopsTheCodes", {otp, otpMain}, otpAdd, otpAdd, otp, otpAdd, otpMain, otpMain, LocaleKey::addNewSlot, {},
        {Op::stopOtpPasswordTimer}},
    {"OtpListAgainRestartsTheCodesWithoutReload", {otp, otpMain, otpAdd}, otpMain, otpMain, otp, otpMain, otpMain,
        otpMain, LocaleKey::otpTool, {}, {Op::startOtpPasswordTimer, Op::refreshOtpPasswords},
        [](MainViewModel& model) {
            // Marked as up to date by hand, so the write must restart the codes without
            // loadOtpList. OtpListLoadsAndStartsTheCodes, where the mark is not cleared, expects
            // the load as well.
            model.needUpdateOtpList = false;
            // The empty job serves only as a point to wait for: once it has run, the codes started
            // by the first otpMain visit are under way. This happens before the log is cleared, so
            // that the first round is not counted with the write under test.
            EXPECT_TRUE(runOnQueue(model, [] {})) << "the first visit's round has started";
        }},
    {"Application", {}, application, application, application, {}, {}, home, LocaleKey::application, {},
        {Op::updateAppNavItems}},
    {"ChangeLumoraPin", {application}, changeLumoraPin, changeLumoraPin, application, changeLumoraPin, application,
        application, LocaleKey::changeLumoraPin, {}, {Op::configurePinFields}},
    {"ChangeOtpPin", {application}, changeOtpPin, changeOtpPin, application, changeOtpPin, application, application,
        LocaleKey::changeOtpPin, {}, {}},
    {"ResetMenu", {application}, factoryReset, factoryReset, application, factoryReset, application, application,
        LocaleKey::reset, {}, {}},
    {"KeyReset", {application, factoryReset}, lumoraReset, lumoraReset, application, factoryReset, factoryReset, home,
        LocaleKey::lumoraReset, {}, {}},
    {"OtpReset", {application, factoryReset}, otpReset, otpReset, application, factoryReset, factoryReset, factoryReset,
        LocaleKey::otpReset, {}, {}},
    {"FidoPinPageUnderHomeIsUnclaimed", {}, authLumoraPin, authLumoraPin, home, {}, {}, home, LocaleKey::home,
        {.pin = true}, {}},
    {"FidoPinPageUnderOtpIsUnclaimed", {otp}, authLumoraPin, authLumoraPin, otp, authOtpPin, {}, otpMain,
        LocaleKey::otpTool, {.pin = true}, {}},
    {"CertificateManagerAsksForTheUserPin", {}, authPkiUserPinCert, authPkiUserPinCert, authPkiUserPinCert, {}, {},
        pkiCertMain, LocaleKey::certificateManager, {.pkiUserPin = true}, {}},
    {"CertificateListLoadsAfterLogin", {authPkiUserPinCert}, pkiCertMain, pkiCertMain, authPkiUserPinCert, pkiCertMain,
        {}, pkiCertMain, LocaleKey::certificate, {}, {Op::syncSelectAllPkiCerts, Op::loadPkiCertificates}},
    {"CertificateDelete", {authPkiUserPinCert, pkiCertMain}, pkiCertDelete, pkiCertDelete, authPkiUserPinCert,
        pkiCertDelete, pkiCertMain, pkiCertMain, LocaleKey::delete_, {}, {}},
    {"CertificateFileImportsAtOnce", {authPkiUserPinCert, pkiCertMain}, authPkiCertPassword, authPkiCertPassword,
        authPkiUserPinCert, authPkiCertPassword, pkiCertMain, pkiCertMain, LocaleKey::certificateManager,
        {.pkiCertPassword = true}, {Op::importPkiCertificate}, chooseCertificateNamedP12},
    {"OtherFileWaitsForItsPassword", {authPkiUserPinCert, pkiCertMain}, authPkiCertPassword, authPkiCertPassword,
        authPkiUserPinCert, authPkiCertPassword, pkiCertMain, pkiCertMain, LocaleKey::certificateManager,
        {.pkiCertPassword = true}, {}, [](MainViewModel& model) { chooseFile(model, "/home/user/FILE.CER"); }},
    {"InitialisationMenu", {}, pkiInitialization, pkiInitialization, pkiInitialization, {}, {}, home,
        LocaleKey::initialization, {}, {}},
    {"TokenInitialisationWithoutTokenAsksForTheSoPin", {pkiInitialization}, authPkiSoPinInitToken,
        authPkiSoPinInitToken, pkiInitialization, authPkiSoPinInitToken, pkiInitialization, pkiInitialization,
        LocaleKey::initialization, {.pkiSoPin = true}, {}},
    {"BlankTokenAsksBeforeItIsInitialised", {pkiInitialization}, authPkiSoPinInitToken, authPkiSoPinInitToken,
        pkiInitialization, authPkiSoPinInitToken, pkiInitialization, pkiInitialization, LocaleKey::initialization, {},
        {}, [](MainViewModel& model) { model.setSelectedPkiItem(token(0)); }},
    {"TokenWithPinAsksForTheSoPin", {pkiInitialization}, authPkiSoPinInitToken, authPkiSoPinInitToken,
        pkiInitialization, authPkiSoPinInitToken, pkiInitialization, pkiInitialization, LocaleKey::initialization,
        {.pkiSoPin = true}, {}, [](MainViewModel& model) { model.setSelectedPkiItem(token(16)); }},
    {"UnblockUserPin", {pkiInitialization}, authPkiSoPinUnblockUserPin, authPkiSoPinUnblockUserPin, pkiInitialization,
        authPkiSoPinUnblockUserPin, pkiInitialization, pkiInitialization, LocaleKey::unblockUserPin, {.pkiSoPin = true},
        {}},
    {"PkiDefaults", {pkiInitialization, pkiSettings}, pkiSettingsSoPin, pkiSettingsSoPin, pkiInitialization,
        pkiSettingsSoPin, pkiSettings, pkiSettings, LocaleKey::soPinSetup, {}, {}},
    {"ChangeSoPin", {pkiManagement}, changePkiSoPin, changePkiSoPin, pkiManagement, changePkiSoPin, pkiManagement,
        pkiManagement, LocaleKey::changeSoPin, {}, {}},
    {"RenameAsksForTheUserPin", {pkiManagement}, authPkiUserPinRename, authPkiUserPinRename, pkiManagement,
        authPkiUserPinRename, pkiManagement, pkiRename, LocaleKey::pkiRename, {.pkiUserPin = true}, {}},
    {"About", {}, about, about, about, {}, {}, home, LocaleKey::empty, {}, {}},
};

// Turns an empty reference into an empty optional, so that "nothing selected" can be compared with
// the {} of a row.
std::optional<NavPage> pageOf(const NavItemRef& item)
{
    // The explicit optional is needed: a bare NavPage and std::nullopt have no common type for the
    // conditional operator.
    return item ? std::optional(item->page()) : std::nullopt;
}

// Needs a selected main entry, because its page decides which group is read and the reference is
// used without a test.
std::optional<NavPage> subSelection(const MainViewModel& model)
{
    switch (model.selectedMainNavItem()->page()) {
    case application:
        return pageOf(model.selectedAppNavItem.get());
    case keySlot:
        return pageOf(model.selectedKeySlotNavItem.get());
    case fingerprint:
        return pageOf(model.selectedFingerprintNavItem.get());
    case otp:
        return pageOf(model.selectedOtpNavItem.get());
    // Home, about and the PKI entries all end here. A row such as About, which expects {},
    // therefore also checks that no PKI entry is left selected.
    default:
        return pageOf(model.selectedPkiNavItem.get());
    }
}

// GoogleTest builds a new fixture for each test, so no page, flag or log entry carries over from
// one row to the next.
class PageChain : public ::testing::TestWithParam<ChainCase> {
protected:
    // Members are built in this order and destroyed in reverse. The preferences, the HID helper
    // and the log thus exist before the model is made from them and outlive it, so keep the model
    // last.
    PrivatePreferences preferences;
    HidHelper hid;
    OperationLog log;
    std::unique_ptr<MainViewModel> model = makeViewModel(hid, std::make_shared<FakePcsc>(), log);
};

TEST_P(PageChain, PreparesThePage)
{
    const ChainCase& expected = GetParam();
    for (NavPage page : expected.before)
        model->setCurPage(page);
    // A row without setup holds an empty std::function, and calling that would throw
    // std::bad_function_call.
    if (expected.setup)
        expected.setup(*model);
    // Drops what the earlier pages and the setup logged. KeySlotListWrittenAgainLoadsAgain has
    // already opened the list once by now, yet it expects a single loadRpList.
    log.clear();

    model->setCurPage(expected.page);

    // These checks are EXPECT and not ASSERT, so one run of a failing row shows all the values
    // that differ.
    EXPECT_EQ(model->curPage(), expected.curPage);
    EXPECT_EQ(pageOf(model->selectedMainNavItem()), expected.mainSelection);
    EXPECT_EQ(subSelection(*model), expected.subSelection);
    EXPECT_EQ(model->lastPage, expected.lastPage);
    EXPECT_EQ(model->targetPage, expected.targetPage);
    EXPECT_EQ(model->navigationTitle.get(), expected.title);
    // Filled by position, so the order has to match the fields of Flags. All five are bool, and a
    // swapped pair would compile and compare the wrong flags.
    const Flags flags{model->pinAuthen, model->otpPinAuthen, model->pkiSoPinAuthen, model->pkiUserPinAuthen,
        model->pkiCertPasswordAuthen};
    EXPECT_EQ(flags, expected.flags);
    // ElementsAreArray compares order and number as well as content, so an additional, missing or
    // early operation fails the row.
    EXPECT_THAT(log.all(), testing::ElementsAreArray(expected.operations));
}

// The row name becomes the last part of the test name. GoogleTest accepts only letters, digits and
// underscores there and wants each name to be unique, so a new row needs a name of its own.
INSTANTIATE_TEST_SUITE_P(Pages, PageChain, testing::ValuesIn(kCases),
    [](const testing::TestParamInfo<ChainCase>& testInfo) { return std::string(testInfo.param.name); });

// Takes over the fixture for tests that have no row. They are TEST_F, so GetParam() must not be
// called in them: it has a value only inside a TEST_P.
class PageChainEffects : public PageChain { };

TEST_F(PageChainEffects, KeySlotAndFingerprintAskForTheirOwnPermission)
{
    model->setCurPage(keySlot);
    EXPECT_EQ(model->permission, Permission::CredentialManagement);
    model->setCurPage(fingerprint);
    EXPECT_EQ(model->permission, Permission::BioEnrollment);
    // Going back shows that the permission is set on each entry: BioEnrollment from the page
    // before must not stay.
    model->setCurPage(keySlot);
    EXPECT_EQ(model->permission, Permission::CredentialManagement);
}

// A token without PINs may hold another program's data: only OK on the warning initialises it.
TEST_F(PageChainEffects, BlankTokenIsInitialisedOnlyAfterTheWarning)
{
    // Both answers run on the same model, Cancel first, so the second round also shows that a
    // refused warning comes up again.
    for (const bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed ? "OK" : "Cancel");
        model->setCurPage(pkiInitialization);
        model->setSelectedPkiItem(token(0));
        // Clears what opening the menu and selecting the token logged, so that the check for an
        // empty log below speaks of the PIN page alone.
        log.clear();
        model->setCurPage(authPkiSoPinInitToken);
        // Fatal, because without an open box its text and its answer would mean nothing.
        ASSERT_TRUE(model->showMessageBox.get());
        EXPECT_EQ(model->messageBoxInfo().message, rawValue(LocaleKey::reinitializationWillEraseAllTheData));
        EXPECT_EQ(model->messageBoxInfo().cancel, LocaleKey::cancel);
        // Stricter than counting runPkiPinAction: while the question is open, no operation of any
        // kind may have been logged.
        EXPECT_TRUE(log.all().empty());
        model->closeMessageBox(confirmed);
        if (confirmed) {
            EXPECT_EQ(log.count(Op::runPkiPinAction), 1u);
            EXPECT_EQ(model->pkiAuthenAction, PkiAuthenActions::initBlankToken);
        } else {
            EXPECT_EQ(log.count(Op::runPkiPinAction), 0u);
            // Cancel leads back to the menu the PIN page was opened from, not to the PIN page.
            EXPECT_EQ(model->curPage(), pkiInitialization);
        }
    }
}

TEST_F(PageChainEffects, PkiPinPagesChooseTheirAction)
{
    model->setCurPage(authPkiUserPinCert);
    EXPECT_EQ(model->pkiAuthenAction, PkiAuthenActions::login);
    // The login page marks the certificate list as out of date, which is why
    // CertificateListLoadsAfterLogin expects loadPkiCertificates on the next page.
    EXPECT_TRUE(model->needUpdatePkiCertList);
    model->setCurPage(pkiManagement);
    model->setCurPage(changePkiUserPin);
    EXPECT_EQ(model->pkiAuthenAction, PkiAuthenActions::changePin);
    model->setCurPage(pkiInitialization);
    model->setCurPage(authPkiSoPinUnblockUserPin);
    EXPECT_EQ(model->pkiAuthenAction, PkiAuthenActions::unblockUserPin);
    // The unblock page is still open here, and it needs PINs, so selecting a blank token already
    // moves the model to pkiInitialization. The initialisation page is then written from there,
    // and the same page that would ask a token with PINs for its SO PIN chooses initBlankToken.
    model->setSelectedPkiItem(token(0));
    model->setCurPage(authPkiSoPinInitToken);
    EXPECT_EQ(model->pkiAuthenAction, PkiAuthenActions::initBlankToken);
}

// A page that works with the token's PINs does not open on a blank token: the initialisation,
// where the user may start it, opens instead (home in user mode, which offers none); a token
// with PINs opens them.
TEST_F(PageChainEffects, PagesThatNeedPinsDoNotOpenOnABlankToken)
{
    const auto usable = token(20);
    const auto blank = token(0);
    model->pkiList.set({usable, blank});
    // authPkiSoPinInitToken is left out on purpose: it is the page that initialises a blank token,
    // so it has to open on one. A new page that works with a token's PINs belongs in this list.
    const NavPage needPins[] = {authPkiUserPinCert, pkiManagement, authPkiUserPinRename, pkiRename, changePkiSoPin,
        changePkiUserPin, authPkiSoPinUnblockUserPin, pkiCertMain, authPkiCertPassword, pkiCertDelete};
    for (const bool userMode : {false, true}) {
        model->setIsUserMode(userMode);
        for (const NavPage page : needPins) {
            SCOPED_TRACE(rawValue(page).toStdString() + (userMode ? " in user mode" : ""));
            // The round before ended with the blank token selected, so the usable one has to come
            // back first, or the page would not open at all.
            model->setSelectedPkiItem(usable);
            model->setCurPage(home);
            model->setCurPage(page);
            EXPECT_EQ(model->curPage(), page);
            // Chosen while the page is open, the blank token sends it on as well.
            model->setSelectedPkiItem(blank);
            // The first of two ways to the same result: here the selection changes under an open
            // page, below the page is written while the blank token is already selected.
            EXPECT_EQ(model->curPage(), userMode ? home : pkiInitialization);
            model->setCurPage(page);
            EXPECT_EQ(model->curPage(), userMode ? home : pkiInitialization);
            // Being sent on must not leave a PIN prompt armed: both flags have to be off on the
            // page that opened instead.
            EXPECT_FALSE(model->pkiUserPinAuthen || model->pkiSoPinAuthen);
        }
    }
}

// The main menu writes the page and then stores its entry: on a blank token the entry of a page
// that needs PINs is not stored over the initialisation the chain opened (home in user mode), so
// the page, the menu selection and the title stay in step. A selected token that turns blank
// sends its open page on as well.
TEST_F(PageChainEffects, MainMenuEntriesOfABlankTokenOpenItsInitialisation)
{
    model->setIsFidoSelected(false);
    const auto blank = token(0);
    model->pkiList.set({blank});
    model->setSelectedPkiItem(blank);
    // Returns an empty reference if the main list has no entry for the page, and the store below
    // is then tried with that. Both returns must have the same type, as the lambda's return type
    // is deduced from them.
    const auto mainEntry = [&](NavPage page) {
        for (const NavItemRef& item : model->navLists.mainNavItems) {
            if (item->page() == page)
                return item;
        }
        return NavItemRef();
    };
    for (const bool userMode : {false, true}) {
        model->setIsUserMode(userMode);
        const NavPage landing = userMode ? home : pkiInitialization;
        for (const NavPage page : {authPkiUserPinCert, pkiManagement}) {
            // The starting pages cover the landing page of each mode, home in user mode and
            // pkiInitialization otherwise, and about, which is neither. So the result is checked
            // both where the page has to change and where it is already the right one.
            for (const NavPage from : {home, pkiInitialization, about}) {
                SCOPED_TRACE(rawValue(page).toStdString() + " from " + rawValue(from).toStdString()
                    + (userMode ? " in user mode" : ""));
                model->setCurPage(from);
                if (model->curPage() != page)
                    model->setCurPage(page);
                // By now the chain has already gone to the landing page. Storing the entry as it
                // is would put the selection back on the refused page, and the menu would no
                // longer match what is open.
                model->storeSelectedMainNavItem(mainEntry(page));
                EXPECT_EQ(model->curPage(), landing);
                EXPECT_EQ(pageOf(model->selectedMainNavItem()), landing);
                EXPECT_EQ(model->selectedPkiNavItem.get(), nullptr);
                // In user mode the landing page is home, but here it is titled selectedToken,
                // unlike the home rows of the table, which expect LocaleKey::home.
                EXPECT_EQ(
                    model->navigationTitle.get(), userMode ? LocaleKey::selectedToken : LocaleKey::initialization);
                EXPECT_FALSE(model->pkiUserPinAuthen || model->pkiSoPinAuthen);
            }
        }
    }

    // The selected token read again as blank (the same entry of the list).
    model->setIsUserMode(false);
    const auto usable = token(20);
    model->pkiList.set({usable});
    model->setSelectedPkiItem(usable);
    model->setCurPage(pkiManagement);
    // Fatal, because if the page had never opened, the final checks could pass without a page
    // having been sent on.
    ASSERT_EQ(model->curPage(), pkiManagement);
    // Everything but isValid keeps its default, and the expected move to pkiInitialization shows
    // that such a state counts as blank.
    PkiTokenState erased;
    erased.isValid = true;
    // Changes the item in place, so the selection that follows passes the very same reference. The
    // model must react to the changed state and cannot rely on the reference being a different
    // one.
    usable->apply(erased);
    model->setSelectedPkiItem(usable);
    EXPECT_EQ(model->curPage(), pkiInitialization);
    EXPECT_EQ(pageOf(model->selectedMainNavItem()), pkiInitialization);
    EXPECT_EQ(model->navigationTitle.get(), LocaleKey::initialization);
}

// Leaving a PIN or key page clears its inputs.
TEST_F(PageChainEffects, LeavingAPageClearsItsInputs)
{
    const auto filled = [] { return SecretBytes::fromText("1234"); };
    // One page to leave: the path opens it, fill puts text in its inputs, and cleared tells
    // whether all of those inputs are empty again. Keep fill and cleared on the same inputs when
    // adding a row.
    struct Row {
        std::vector<NavPage> path; // the last page is the one left
        NavPage next;
        std::function<void(MainViewModel&)> fill;
        std::function<bool(const MainViewModel&)> cleared;
    };
    // The first row needs only keySlot in its path, because that write already ends on
    // authLumoraPin, where authPin is entered. The admin key row checks otpAdminKeyInputDone too,
    // as an emptied key must not still count as complete.
    const Row rows[] = {
        {{keySlot}, keySlotMain, [&](MainViewModel& m) { m.authPin.set(filled()); },
            [](const MainViewModel& m) { return m.authPin.get().empty(); }},
        {{application, changeLumoraPin}, application,
            [&](MainViewModel& m) {
                m.currentPin.set(filled());
                m.newPin.set(filled());
                m.confirmPin.set(filled());
            },
            [](const MainViewModel& m) {
                return m.currentPin.get().empty() && m.newPin.get().empty() && m.confirmPin.get().empty();
            }},
        {{otp}, otpMain, [&](MainViewModel& m) { m.setAuthOtpPin(filled()); },
            [](const MainViewModel& m) { return m.authOtpPin().empty(); }},
        {{application, factoryReset, otpReset}, factoryReset,
            [](MainViewModel& m) { m.setAuthOtpAdminKey(SecretBytes::fromText(std::string(32, 'A'))); },
            [](const MainViewModel& m) { return m.authOtpAdminKey().empty() && !m.otpAdminKeyInputDone; }},
        {{pkiManagement, changePkiSoPin}, pkiManagement,
            [&](MainViewModel& m) {
                m.currentPkiPin.set(filled());
                m.newPkiPin.set(filled());
            },
            [](const MainViewModel& m) { return m.currentPkiPin.get().empty() && m.newPkiPin.get().empty(); }},
    };
    // The rows share one model, so each path starts from the page the row before ended on.
    for (const Row& row : rows) {
        for (NavPage page : row.path)
            model->setCurPage(page);
        row.fill(*model);
        // Guards against a row that proves nothing: if fill had no effect, the inputs would be
        // empty from the start and the check after leaving would pass anyway.
        ASSERT_FALSE(row.cleared(*model));
        model->setCurPage(row.next);
        EXPECT_TRUE(row.cleared(*model)) << rawValue(row.path.back()).toStdString() << " left";
    }
}

} // namespace
