// Every text of the screens the window reaches without a key, and of every sheet, in every
// language, measured in the window against the room its widget has there.
#include "TextsThatDoNotFit.h"
#include "WindowFixture.h"
#include "support/GeneratedCertificates.h"

#include "Views/Pages/AboutPage.h"

#include "Core/Localizer.h"

#include <QAbstractButton>
#include <QTemporaryDir>

namespace {

// Runs the real window through its screens and its sheets in four languages and fails with a list
// of the texts that are cut. The first test moves the view model from page to page and measures
// the whole window after each stop; the second raises message boxes, prompts and the certificate
// details through the view model and measures each sheet by itself. Both set the language before
// showing the window, and both get their verdict from textsCutIn, where an empty string means that
// everything fits. The helpers supply a token to select and the table of messages to raise.
std::shared_ptr<PkiItem> token(const QString& label)
{
    PkiTokenState state;
    state.lbl = label;
    state.minPinLen = 6;
    state.maxPinLen = 16;
    state.isValid = true;
    return std::make_shared<PkiItem>(state);
}

// The parameter is the language identifier. Each test and language pair gets its own fixture, so
// pages, selections and raised flags do not carry over from one language to the next.
class TextFit : public WindowTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(TextFit, EveryTextOfTheWindowsScreensFitsItsWidget)
{
    settings.setIdentifier(QString::fromLatin1(GetParam()));
    shownWindow();
    // Uses EXPECT, so a cut text on one screen does not stop the run and the later screens are
    // still measured.
    const auto expectAllFit = [&](const char* where) {
        // Posted events, such as layout requests after a page change, are delivered first;
        // otherwise the sizes measured could be those from before the change.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // A failure prints one line per cut text: an unnamed label needing 130 px with room for
        // 118 reads QLabel "its text": 130 px in 118.
        EXPECT_EQ(textsCutIn(*window), "") << where;
    };
    expectAllFit("home");
    vm->setCurPage(NavPage::about);
    expectAllFit("about");
    // The user manual with no program to open a web page: its address shown under the link.
    {
        auto* about = childOf<AboutPage>(window.get());
        ASSERT_TRUE(about);
        // The directory has to exist until the click is over; searching it finds no program.
        const QTemporaryDir emptyPath;
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", emptyPath.path().toUtf8());
        // The click goes through the window system to the centre of the link, so the link must be
        // uncovered there.
        userClick(*about->link());
        // PATH belongs to the whole process, so it is put back before the assertion below, which
        // may leave the test early.
        qputenv("PATH", path);
        ASSERT_TRUE(about->manualAddress()->isVisible());
        expectAllFit("about, the manual not opened");
    }

    vm->setIsFidoSelected(false);
    // The label is not passed to textsCutIn as a user text, so even this name may not end in an
    // ellipsis.
    vm->pkiList.set({token(QStringLiteral("Lumora PKI"))});
    // Selects the very item the list holds, not a second one with the same label.
    vm->setSelectedPkiItem(vm->pkiList.get().front());
    vm->setCurPage(NavPage::home);
    expectAllFit("token list");
    // Each PKI screen, reached through the pages before it.
    const std::vector<std::vector<NavPage>> routes = {
        {NavPage::pkiInitialization},
        {NavPage::pkiInitialization, NavPage::authPkiSoPinInitToken},
        {NavPage::pkiInitialization, NavPage::authPkiSoPinUnblockUserPin},
        {NavPage::pkiInitialization, NavPage::pkiSettings},
        {NavPage::pkiInitialization, NavPage::pkiSettings, NavPage::pkiSettingsLabel},
        {NavPage::pkiInitialization, NavPage::pkiSettings, NavPage::pkiSettingsSoPin},
        {NavPage::pkiInitialization, NavPage::pkiSettings, NavPage::pkiSettingsUserPin},
        {NavPage::pkiManagement},
        {NavPage::pkiManagement, NavPage::changePkiSoPin},
        {NavPage::pkiManagement, NavPage::changePkiUserPin},
        {NavPage::pkiManagement, NavPage::pkiRename},
        {NavPage::authPkiUserPinCert},
        {NavPage::authPkiUserPinCert, NavPage::authPkiCertPassword},
    };
    for (const auto& route : routes) {
        // Only the last page of a route is measured. The pages passed on the way have shorter
        // routes of their own: pkiSettings is measured by the fourth route and merely crossed by
        // the fifth.
        for (NavPage page : route)
            vm->setCurPage(page);
        // A page still busy after ten seconds ends the test for this language, leaving the
        // remaining routes unmeasured.
        ASSERT_TRUE(spinUntil([&] { return !vm->busy.get(); }, std::chrono::seconds(10)));
        expectAllFit(qPrintable(rawValue(route.back())));
    }
}

// One message box as an operation raises it.
struct RaisedBox {
    LocaleKey title;
    QString message; // a LocaleKey's English text, or a text composed in the box's language
    // The table fills these fields by position, so their order matters. A row ending in "true"
    // sets only the result, while "false, true, false" gives a box with a cancel button and no
    // icon.
    bool result = false;
    bool withCancel = false;
    bool icon = true;
};

// Every message the application raises in a box, with the title and the face it is raised with.
std::vector<RaisedBox> raisedBoxes(const QLocale& locale)
{
    const auto key = [](LocaleKey message) { return rawValue(message); };
    // The PIN length message with the widest limits a key, the OTP application or a token gives.
    const QString pinLength = pinLengthErrorText(QStringLiteral("4"), QStringLiteral("63"), locale);
    // The table is kept by hand: a message that has no row here is not measured.
    return {
        {LocaleKey::pinSetChange, key(LocaleKey::newPinIsSet), true},
        {LocaleKey::pinSetChange, key(LocaleKey::pinsDoNotMatch)},
        {LocaleKey::pinSetChange, pinLength},
        {LocaleKey::pinAuthentication, pinLengthInBytesErrorText(QStringLiteral("4"), QStringLiteral("20"), locale)},
        {LocaleKey::pinSetChange, key(LocaleKey::yourNewPinMustBeDifferentFromYourOldPin)},
        {LocaleKey::pinSetChange, key(LocaleKey::originalPinIsWrong)},
        {LocaleKey::pinSetChange, key(LocaleKey::setPinFailed)},
        {LocaleKey::pinAuthentication, key(LocaleKey::wrongPin)},
        {LocaleKey::pinAuthentication, key(LocaleKey::wrongPinPleaseReInsertTheLumoraToRetry)},
        {LocaleKey::pinAuthentication, key(LocaleKey::communicationWithTheLumoraFailed)},
        {LocaleKey::pinAuthentication, key(LocaleKey::pinIsLocked)},
        {LocaleKey::delete_, key(LocaleKey::credentialDeletionFailed)},
        {LocaleKey::renameFingerprint, key(LocaleKey::renameFingerprintFailed)},
        {LocaleKey::delete_, key(LocaleKey::fingerprintDeletionFailed)},
        {LocaleKey::fingerprint, key(LocaleKey::theFingerprintAlreadyExists)},
        {LocaleKey::fingerprint, key(LocaleKey::fingerprintEnrollmentFailure)},
        {LocaleKey::factoryReset, key(LocaleKey::allDataAndCredentialsOnThisKeyWillBeCleared), false, true, false},
        {LocaleKey::factoryReset, key(LocaleKey::resetDeviceIsFailed)},
        {LocaleKey::factoryReset, key(LocaleKey::resetDeviceIsSuccessful), true},
        {LocaleKey::otpReset, key(LocaleKey::otpResetIsFailed)},
        {LocaleKey::otpReset, key(LocaleKey::otpResetIsSuccessful), true},
        {LocaleKey::addNewSlot, key(LocaleKey::noEmptySlotAvailable)},
        {LocaleKey::addNewSlot, key(LocaleKey::failedToAddNewOtpSetting)},
        {LocaleKey::addNewSlot, key(LocaleKey::newOtpSettingIsAdded), true},
        {LocaleKey::renameSlot, key(LocaleKey::renameSlotFailed)},
        {LocaleKey::delete_, key(LocaleKey::otpSlotDeletionFailed)},
        {LocaleKey::initialization, key(LocaleKey::reinitializationWillEraseAllTheData), false, true, false},
        {LocaleKey::initialization, key(LocaleKey::initializationNeedsDefaultPins)},
        {LocaleKey::initialization, key(LocaleKey::initializationSuccessful), true},
        {LocaleKey::initialization, key(LocaleKey::initializationFailed)},
        {LocaleKey::pinSetChange, key(LocaleKey::unblockUserPinSuccessful), true},
        {LocaleKey::pinSetChange, key(LocaleKey::unblockUserPinFailed)},
        {LocaleKey::pkiRename, key(LocaleKey::renamePkiSuccessful), true},
        {LocaleKey::pkiRename, key(LocaleKey::renamePkiFailed)},
        {LocaleKey::addCertificate, key(LocaleKey::certificateImportSuccessful), true},
        {LocaleKey::addCertificate, key(LocaleKey::passwordIsWrong)},
        {LocaleKey::addCertificate, key(LocaleKey::failedToImportCertificate)},
        {LocaleKey::exportCertificate, key(LocaleKey::failedToExportCertificate)},
        {LocaleKey::defaultSettings, key(LocaleKey::defaultPinsNotReadFromKeyring)},
        {LocaleKey::defaultSettings, key(LocaleKey::defaultPinNotSavedInKeyring)},
    };
}

// Each message box, each prompt and the certificate details, shown over the window: their texts
// whole, wrapped within the sheet.
TEST_P(TextFit, EveryTextOfTheSheetsFitsItsSheet)
{
    settings.setIdentifier(QString::fromLatin1(GetParam()));
    shownWindow();
    for (const RaisedBox& raised : raisedBoxes(vm->currentLocale.get())) {
        // Wrapping the cancel key in an optional gives both branches of the conditional a common
        // type.
        vm->showMessage(raised.title, raised.message, raised.result, std::nullopt,
            raised.withCancel ? std::optional(LocaleKey::cancel) : std::nullopt, nullptr, raised.icon);
        const SheetDialog* box = sheet(Property::showMessageBox);
        ASSERT_TRUE(box) << raised.message.toStdString();
        // With the box as root, room is counted up to the box's own edges, whatever the window
        // around it does.
        EXPECT_EQ(textsCutIn(*box), "") << raised.message.toStdString();
        vm->closeMessageBox(false);
        // The box must be gone before the next message, or the next lookup could find and measure
        // the old one.
        ASSERT_EQ(sheet(Property::showMessageBox), nullptr);
    }

    // The rows refer to the view model's own values, so setting them through a row drives the
    // window. Two rows share each flag and differ in their text.
    const struct {
        Published<bool>& raised;
        Published<LocaleKey>& text;
        LocaleKey shown;
    } prompts[] = {
        {vm->waitUserTouch, vm->touchPromptText, LocaleKey::touchYourLumora},
        {vm->waitUserTouch, vm->touchPromptText, LocaleKey::touchYourLumoraTwiceWithin10Seconds},
        {vm->reinsertNeeded, vm->reinsertString, LocaleKey::pleaseReInsertTheLumora},
        {vm->reinsertNeeded, vm->reinsertString, LocaleKey::tapYourLumoraTwiceOnYourReader},
    };
    for (const auto& prompt : prompts) {
        // The text is set before the flag, so that the sheet comes up with this row's text and not
        // the previous one's.
        prompt.text.set(prompt.shown);
        prompt.raised.set(true);
        const SheetDialog* shown = sheet(prompt.raised.id());
        ASSERT_TRUE(shown);
        EXPECT_EQ(textsCutIn(*shown), "") << rawValue(prompt.shown).toStdString();
        // Lowered again because the next row may raise the same flag.
        prompt.raised.set(false);
    }

    // A certificate with long names: its subject and issuer lines wrap in the sheet.
    GeneratedCertificates certificates;
    // The slashes separate the parts of the subject. The host name has no spaces to wrap at,
    // unlike the other two parts.
    const QString name = QStringLiteral("/CN=signin.accounts.international-banking-services.example.com"
                                        "/O=International Banking Services Holding/OU=Identity and Access Management");
    vm->selectedPkiCertItem.set(std::make_shared<CertificateInfo>(
        Bytes{1}, certificates.make("long", {"-newkey", "rsa:2048"}, {"-subj", name})));
    // Raised only once the certificate is selected, since the sheet shows the selected one.
    vm->showCertDetails.set(true);
    const SheetDialog* details = sheet(Property::showCertDetails);
    ASSERT_TRUE(details);
    EXPECT_EQ(textsCutIn(*details), "") << "certificate details";
}

// Two tests in four languages make eight runs. A further language is measured only when its
// identifier is added here.
INSTANTIATE_TEST_SUITE_P(Languages, TextFit, ::testing::Values("en", "zh-Hans", "ja", "es"));

} // namespace
