// The page-change chain: runs on the main thread for every write of curPage and prepares the
// page being entered. It posts its list loads onto the queue and never waits for them.
#include "Operations/MainViewModel.h"

#include "Operations/PageTables.h"

#include <QPointer>

namespace {

// Returns the first entry for the page, so a later entry for the same page is never reached. A
// null result is how the handlers below learn that a page is not theirs. The items themselves must
// not be null.
NavItemRef firstEntry(const NavItemList& list, NavPage page)
{
    for (const auto& item : list) {
        if (item->page() == page)
            return item;
    }
    return nullptr;
}

} // namespace

// The order matters. The flags come first because configurePinFields, called by the handlers,
// reads pinAuthen. The old page's inputs are cleared before the new page is prepared, so that
// nothing set up for the new page is wiped again. The handlers are tried in turn and the first to
// return true ends the search, so a page listed in several sections goes to the earliest one that
// accepts it. The title comes last because it is built from the selections the handlers make.
void MainViewModel::onPageChanged(NavPage oldPage, NavPage newPage)
{
    assertOnMainThread();
    updateAuthenFlags(newPage);
    leavePage(oldPage);
    handleMainPage(newPage) || handleApplicationPage(newPage) || handleKeySlotPage(newPage)
        || handleFingerprintPage(newPage) || handleOtpPage(newPage) || handlePkiPage(newPage)
        || handleFactoryResetPage(newPage);
    navigationTitle.set(navigationTitleForSelection());
}

// Works out each flag afresh from the page, so entering a page also lowers the flag of the one
// before. A page raises at most one flag. The SO PIN flag for authPkiSoPinInitToken also depends
// on the token: with a maxPinLen of 8, or with no token selected, it is raised; with 0 it stays
// down and handlePkiPage asks for a confirmation instead.
void MainViewModel::updateAuthenFlags(NavPage page)
{
    const auto& token = selectedPkiItem();
    pinAuthen = page == NavPage::authLumoraPin;
    otpPinAuthen = page == NavPage::authOtpPin;
    pkiSoPinAuthen = page == NavPage::authPkiSoPinUnblockUserPin
        || (page == NavPage::authPkiSoPinInitToken && (!token || token->maxPinLen() != 0));
    pkiUserPinAuthen = page == NavPage::authPkiUserPinRename || page == NavPage::authPkiUserPinCert;
    pkiCertPasswordAuthen = page == NavPage::authPkiCertPassword;
}

// Clears what was typed on the page being left, as the table in PageTables.cpp lays down. A page
// without a row there keeps its inputs.
void MainViewModel::leavePage(NavPage page)
{
    switch (leaveActionFor(page)) {
    case LeaveAction::otpAdminKey:
        setAuthOtpAdminKey({});
        break;
    case LeaveAction::otpNewSecret:
        // A secret typed and not saved is not kept for the next visit.
        newOtpSetting.get()->secretCodeBaseX.clear();
        break;
    case LeaveAction::fidoPinFields:
        clearPinFields();
        break;
    case LeaveAction::otpPinFields:
        clearOtpPinFields();
        break;
    case LeaveAction::pkiPinInputs:
        clearPkiPinInputs();
        // An SO PIN is remembered no longer than its page is shown.
        if (page == NavPage::changePkiSoPin || page == NavPage::authPkiSoPinInitToken
            || page == NavPage::authPkiSoPinUnblockUserPin)
            post(ViewModelOperation::forgetPkiSoLogin, [this] { kyvPki->forgetSoLogin(); });
        break;
    case LeaveAction::none:
        break;
    }
}

namespace {

// Copies only the fields that the route holds, so the others keep their values from an earlier
// page. For example, authLumoraPin in the keySlot section sets targetPage to keySlotMain and
// lastPage to home; keySlotMain has no row, so both still stand once it is shown.
void applyRoute(PageSection section, NavPage page, MainViewModel& model)
{
    const PageRoute* route = findPageRoute(section, page);
    if (!route)
        return;
    if (route->targetPage)
        model.targetPage = route->targetPage;
    if (route->lastPage)
        model.lastPage = route->lastPage;
    if (route->pkiAuthenAction)
        model.pkiAuthenAction = *route->pkiAuthenAction;
}

} // namespace

// Handles the entries of the main menu. The main selection is set before the switch because the
// pages it redirects to are accepted by their handlers only while mainPage() names the right
// section. Clearing the PKI selection lets the title fall back to the main entry's own text.
bool MainViewModel::handleMainPage(NavPage page)
{
    const NavItemRef entry = firstEntry(navLists.mainNavItems, page);
    if (!entry)
        return false;
    setSelectedMainNavItem(entry);
    selectedPkiNavItem.set(nullptr);
    applyRoute(PageSection::main, page, *this);
    switch (page) {
    case NavPage::home:
        if (isFidoSelected()) {
            post(ViewModelOperation::refreshDeviceItems, [this] {
                // The key selected when the work runs; a fresh item, which matches no listed key, when none is.
                DeviceItemRef selected;
                // Waits for the main thread from the queue. This can finish only because the page
                // chain never waits for the queue; if it did, the two would block each other.
                toMainSync([&] { selected = selectedDeviceItem(); });
                refreshDeviceItems(selected ? selected : std::make_shared<DeviceItem>());
            });
        }
        break;
    case NavPage::application:
        selectedAppNavItem.set(nullptr);
        updateAppNavItems();
        break;
    // The key slot, fingerprint and OTP entries show no list of their own. Each empties what an
    // earlier visit left and goes on to its PIN page, whose handler then asks for a new read.
    case NavPage::keySlot:
        rpList.set({});
        setCurPage(NavPage::authLumoraPin);
        break;
    case NavPage::fingerprint:
        m_fpList.set({});
        syncSelectAllFpItems();
        setCurPage(NavPage::authLumoraPin);
        break;
    case NavPage::otp:
        m_otpList.set({});
        syncSelectAllOtpItems();
        setCurPage(NavPage::authOtpPin);
        break;
    case NavPage::authPkiUserPinCert:
        // The user PIN page of the certificate manager reads the certificates once logged in.
        needUpdatePkiCertList = true;
        break;
    default:
        break;
    }
    lastPage.reset();
    return true;
}

// The pages of the application menu share one way back and one way on, so both are set here and
// the route table has no rows for this section. Dropping the factory reset selection makes the
// title of the factoryReset page start from the plain reset text again.
bool MainViewModel::handleApplicationPage(NavPage page)
{
    const NavItemRef entry = firstEntry(navLists.appNavItems, page);
    if (!entry)
        return false;
    selectedAppNavItem.set(entry);
    selectedFactoryResetItem.set(nullptr);
    targetPage = NavPage::application;
    lastPage = NavPage::application;
    if (page == NavPage::setLumoraPin || page == NavPage::changeLumoraPin)
        configurePinFields();
    return true;
}

// The authLumoraPin page belongs to both the key slot and the fingerprint section. Finding an
// entry is therefore not enough, and the main page decides which of the two handlers takes it.
bool MainViewModel::handleKeySlotPage(NavPage page)
{
    const NavItemRef entry = firstEntry(navLists.keySlotNavItems, page);
    if (!entry || mainPage() != NavPage::keySlot)
        return false;
    selectedKeySlotNavItem.set(entry);
    applyRoute(PageSection::keySlot, page, *this);
    if (page == NavPage::authLumoraPin) {
        // Stored for obtainPinTokenOnDevice, which asks for the token with this permission when
        // the PIN is submitted.
        permission = Permission::CredentialManagement;
        setSelectAllRpItems(false);
        needUpdateRpList = true;
        configurePinFields();
    } else if (page == NavPage::keySlotMain && needUpdateRpList) {
        // The old list is emptied and the loading state shown before the work is posted, so that
        // no outdated entries are visible while it waits in the queue. Without a pending request
        // the list shown before is kept.
        loadingRpList.set(true);
        rpListUnread.set(false);
        rpList.set({});
        post(ViewModelOperation::loadRpList, [this] { loadRpList(); });
    }
    return true;
}

bool MainViewModel::handleFingerprintPage(NavPage page)
{
    const NavItemRef entry = firstEntry(navLists.fingerprintNavItems, page);
    if (!entry || mainPage() != NavPage::fingerprint)
        return false;
    selectedFingerprintNavItem.set(entry);
    applyRoute(PageSection::fingerprint, page, *this);
    if (page == NavPage::authLumoraPin) {
        permission = Permission::BioEnrollment;
        setSelectAllFpItems(false);
        needUpdateFpList = true;
        configurePinFields();
    } else if (page == NavPage::fingerprintMain) {
        // The name is refreshed after the selection is dropped, so that it becomes empty instead
        // of keeping that of the last fingerprint.
        selectedFpItem = nullptr;
        refreshTemplateFriendlyName();
        if (needUpdateFpList) {
            m_loadingFpList.set(true);
            updateFingerprintCountInfo();
            m_fpList.set({});
            syncSelectAllFpItems();
            post(ViewModelOperation::loadFpList, [this] { loadFpList(); });
        }
    } else if (page == NavPage::fingerprintAdd) {
        // Counting starts from the full number of samples, and the progress is brought up to date
        // before the enrolment begins.
        remainingFpSamples = maxCaptureSamplesRequiredForEnroll.load();
        updateEnrollmentProgress();
        // Before the work is posted, so that a Cancel pressed before it starts is not lost.
        enrollmentAborted.set(false);
        // Each enrolment has a cancel of its own: an earlier one still ending keeps its own.
        m_enrollmentCancelled = std::make_shared<std::atomic<bool>>(false);
        // The work holds its own reference to the cancel flag, so the flag stays alive even after
        // a later enrolment has replaced the member.
        post(ViewModelOperation::enrollFingerprint,
            [this, cancelled = m_enrollmentCancelled] { enrollFingerprint(*cancelled); });
    }
    return true;
}

bool MainViewModel::handleOtpPage(NavPage page)
{
    const NavItemRef entry = firstEntry(navLists.otpNavItems, page);
    if (!entry || mainPage() != NavPage::otp)
        return false;
    // Fresh before the add screen is built from it, so that it shows what a save writes.
    if (page == NavPage::otpAdd)
        newOtpSetting.set(std::make_shared<OtpSetting>());
    selectedOtpNavItem.set(entry);
    // Of the pages handled here, otpMain alone starts the password timer, and the others stop it.
    if (page != NavPage::otpMain)
        stopOtpPasswordTimer();
    applyRoute(PageSection::otp, page, *this);
    if (page == NavPage::authOtpPin) {
        setSelectAllOtpItems(false);
        needUpdateOtpList = true;
        configurePinFields();
    } else if (page == NavPage::otpMain) {
        selectedOtpItem = nullptr;
        otpName.set({});
        // One read per request, however often the page is visited before the queue reaches it.
        if (needUpdateOtpList.exchange(false)) {
            loadingOtpList.set(true);
            m_otpList.set({});
            syncSelectAllOtpItems();
            post(ViewModelOperation::loadOtpList, [this] { loadOtpList(); });
        }
        startOtpPasswordTimer();
    }
    return true;
}

bool MainViewModel::handlePkiPage(NavPage page)
{
    const NavItemRef entry = firstEntry(navLists.pkiNavItems, page);
    if (!entry)
        return false;
    selectedPkiNavItem.set(entry);
    applyRoute(PageSection::pki, page, *this);
    const auto& token = selectedPkiItem();
    // The route has just set initToken, and for a token whose maxPinLen is 0 this branch replaces
    // it with initBlankToken. It must therefore stay behind applyRoute.
    if (page == NavPage::authPkiSoPinInitToken && token && token->maxPinLen() == 0) {
        // A token without PINs needs no SO PIN, but it may hold another program's data: it is
        // initialised only once the user confirmed, and Cancel goes back to the menu.
        // The warning is about this card: OK initialises it only while it is still the one selected.
        pkiAuthenAction = PkiAuthenActions::initBlankToken;
        // The answer can come long after the page was entered, so it holds neither the view model
        // nor the token alive and checks both. OK with another token selected is treated like
        // Cancel: the user goes back to lastPage, which the route set to pkiInitialization.
        const auto answered
            = [self = QPointer<MainViewModel>(this), warned = std::weak_ptr<PkiItem>(token)](bool confirmed) {
                  if (!self)
                      return;
                  self->m_blankWarningSerial = 0;
                  const auto still = warned.lock();
                  if (confirmed && still && self->selectedPkiItem() == still)
                      self->submitPkiPinAction();
                  else
                      self->setCurPage(self->lastPage.value_or(NavPage::home));
              };
        const QString warning = rawValue(LocaleKey::reinitializationWillEraseAllTheData);
        showMessage(LocaleKey::initialization, warning, false, std::nullopt, LocaleKey::cancel, answered, false);
        // Read straight after showMessage, so that the serial belongs to this warning. The answer
        // sets it back to 0, which means that no warning is open.
        m_blankWarningSerial = m_messageBoxInfo.serial;
        m_blankWarningToken = token;
    } else if (page == NavPage::pkiCertMain && needUpdatePkiCertList) {
        loadingPkiCertList.set(true);
        m_certInfoList.set({});
        syncSelectAllPkiCerts();
        post(ViewModelOperation::loadPkiCertificates, [this] { loadPkiCertificates(); });
    } else if (page == NavPage::authPkiCertPassword) {
        // With a file that isCertificateFile accepts, the import is started on entry, without
        // waiting for input on this page.
        const auto& file = selectedCertFileURL.get();
        if (file && isCertificateFile(*file))
            importPkiCertificate();
    }
    return true;
}

bool MainViewModel::handleFactoryResetPage(NavPage page)
{
    const NavItemRef entry = firstEntry(navLists.factoryResetNavItems, page);
    if (!entry)
        return false;
    selectedFactoryResetItem.set(entry);
    applyRoute(PageSection::factoryReset, page, *this);
    return true;
}

// Builds the title from the selected entries, not from the page, so it must run after the
// handlers. A section whose own entry is not yet selected shows its general text: the OTP section,
// for instance, gives otpTool until one of its pages has been entered.
LocaleKey MainViewModel::navigationTitleForSelection() const
{
    const NavItemRef& main = selectedMainNavItem();
    if (!main)
        return LocaleKey::empty;
    const auto contentOr = [](const NavItemRef& item, LocaleKey fallback) { return item ? item->content() : fallback; };
    switch (main->page()) {
    case NavPage::home:
        return isFidoSelected() ? LocaleKey::home : LocaleKey::selectedToken;
    case NavPage::application:
        return applicationPageTitle();
    case NavPage::keySlot:
        return contentOr(selectedKeySlotNavItem.get(), LocaleKey::keySlot);
    case NavPage::fingerprint:
        return contentOr(selectedFingerprintNavItem.get(), LocaleKey::fingerprint);
    case NavPage::otp:
        return contentOr(selectedOtpNavItem.get(), LocaleKey::otpTool);
    case NavPage::authPkiUserPinCert:
    case NavPage::pkiInitialization:
    case NavPage::pkiManagement:
        return contentOr(selectedPkiNavItem.get(), main->content());
    default:
        return LocaleKey::empty;
    }
}

// Only the pages named here have a title of their own; others, such as setLumoraPin, show the
// general application text. On factoryReset the chosen kind of reset, if there is one, gives the
// title.
LocaleKey MainViewModel::applicationPageTitle() const
{
    const NavItemRef& app = selectedAppNavItem.get();
    if (!app)
        return LocaleKey::application;
    switch (app->page()) {
    case NavPage::changeOtpPin:
        return LocaleKey::changeOtpPin;
    case NavPage::changeLumoraPin:
        return LocaleKey::changeLumoraPin;
    case NavPage::factoryReset: {
        const NavItemRef& reset = selectedFactoryResetItem.get();
        return reset ? reset->content() : LocaleKey::reset;
    }
    default:
        return LocaleKey::application;
    }
}
