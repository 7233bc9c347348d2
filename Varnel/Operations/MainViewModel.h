#pragma once

#include "Communication/BioEnrollment.h"
#include "Communication/OtpFrames.h"
#include "Communication/PinProtocol.h"
#include "Core/CertificateInfo.h"
#include "Core/DebouncedTask.h"
#include "Core/Device.h"
#include "Core/DeviceItem.h"
#include "Core/DeviceModels.h"
#include "Core/FpItem.h"
#include "Core/LocaleKey.h"
#include "Core/NavLists.h"
#include "Core/OtpItem.h"
#include "Core/PkiAtr.h"
#include "Core/PkiClient.h"
#include "Core/PkiItem.h"
#include "Core/RpItem.h"
#include "Core/SimpleTimer.h"
#include "Operations/MainHop.h"
#include "Operations/MessageBoxInfo.h"
#include "Operations/PkiSettings.h"
#include "Operations/PostGate.h"
#include "Operations/Published.h"
#include "Operations/QueueOwned.h"
#include "Operations/ViewModelOperation.h"
#include "Operations/WorkQueue.h"
#include "Platform/IoReturn.h"
#include "Platform/PcscBackend.h"
#include "Platform/SecretBytes.h"
#include "Platform/SecretStore.h"
#include "Platform/SmartCard.h"

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

class AuthenToken;
class Ctap2;
class HidHelper;
class PcscHelper;
class PcscMonitor;
class SSecret;

enum class FingerprintEnrollmentResult { good, bad, processing };
enum class PkiAuthenActions { none, initToken, initBlankToken, unblockUserPin, login, changePin };

// The application's one view model: the state every screen reads and the entry to all work on
// keys, cards and tokens. Lives on the main thread. Published properties are written on the main
// thread only and announced through changed(); work on keys runs on `queue` and publishes its
// results by hops to the main thread.
class MainViewModel : public QObject, private PropertyOwner {
    Q_OBJECT

public:
    // What the view model is built on; the defaults are the application's.
    struct Collaborators {
        HidHelper* hidHelper = nullptr; // the process-wide transport when none
        std::function<std::shared_ptr<PkiClient>()> makePkiClient; // NoTokenPkiClient when none
        std::shared_ptr<PcscBackend> pcscBackend; // the system's smart-card service when none
        std::function<void(ViewModelOperation)> operationObserver; // a test hook; none in the application
        std::shared_ptr<SecretStore> secretStore; // the desktop keyring when none
    };

    MainViewModel();
    explicit MainViewModel(Collaborators collaborators);
    // Shuts down first when shutdown() was not called.
    ~MainViewModel() override;

    // Stops the USB thread, detaches the callbacks and runs the queued work to its end, keeping
    // the main event loop turning so that the work's hops to it are served. Main thread.
    void shutdown();

    // Collaborators.
    HidHelper* const hidHelper;
    std::unique_ptr<PcscHelper> pcscHelper;
    std::unique_ptr<PcscMonitor> pcscMonitor;
    std::unique_ptr<Ctap2> ctap2;
    std::shared_ptr<PkiClient> kyvPki;
    std::unique_ptr<AuthenToken> authenToken;
    std::unique_ptr<WorkQueue> queue;
    std::unique_ptr<DebouncedTask> enrollmentResultTask;
    std::unique_ptr<DebouncedTask> enumeratePkiListTask;
    std::unique_ptr<SimpleTimer> otpPasswordTimer;

    // Application, language and side.
    Published<QLocale> currentLocale{*this, Property::currentLocale, QLocale::system()};
    const QStringList languages{"EN", "CN", "JP", "ES"};
    const QString appVersion;
    bool isFidoSelected() const { return m_isFidoSelected.get(); }
    void setIsFidoSelected(bool selected);
    bool isUserMode() const { return m_isUserMode.get(); }
    void setIsUserMode(bool userMode);

    // Busy flag, prompts and message box.
    Published<bool> busy{*this, Property::busy, false};
    Published<LocaleKey> touchPromptText{*this, Property::touchPromptText, LocaleKey::touchYourLumora};
    Published<bool> waitUserTouch{*this, Property::waitUserTouch, false};
    Published<LocaleKey> reinsertString{*this, Property::reinsertString, LocaleKey::empty};
    Published<bool> reinsertNeeded{*this, Property::reinsertNeeded, false};
    const MessageBoxInfo& messageBoxInfo() const { return m_messageBoxInfo; }
    Published<bool> showMessageBox{*this, Property::showMessageBox, false};
    Published<bool> showResultIcon{*this, Property::showResultIcon, false};

    // Keys and selection.
    Published<std::vector<DeviceItemRef>> deviceList{*this, Property::deviceList};
    const DeviceItemRef& selectedDeviceItem() const { return m_selectedDeviceItem.get(); }
    void setSelectedDeviceItem(DeviceItemRef item);
    QueueOwned<DeviceItemRef> savedDeviceItem;
    QueueOwned<std::optional<Device>> currentDevicePath;

    // Navigation.
    NavPage curPage() const { return m_curPage; }
    // Runs the page-change chain on every write, also of the page already shown. From another
    // thread the store and the chain run on the main thread and the caller waits for them.
    void setCurPage(NavPage page);
    std::optional<NavPage> lastPage;
    std::optional<NavPage> targetPage;
    Published<LocaleKey> navigationTitle{*this, Property::navigationTitle, LocaleKey::empty};
    NavLists navLists;
    const NavItemRef& selectedMainNavItem() const { return m_selectedMainNavItem.get(); }
    void setSelectedMainNavItem(NavItemRef item);
    // Stores the item and notifies, without the page step of setSelectedMainNavItem; an entry
    // whose page the selected token does not open (pageForSelectedPkiToken) is not stored.
    void storeSelectedMainNavItem(NavItemRef item);
    Published<NavItemRef> selectedAppNavItem{*this, Property::selectedAppNavItem};
    Published<NavItemRef> selectedFactoryResetItem{*this, Property::selectedFactoryResetItem};
    Published<NavItemRef> selectedKeySlotNavItem{*this, Property::selectedKeySlotNavItem};
    Published<NavItemRef> selectedFingerprintNavItem{*this, Property::selectedFingerprintNavItem};
    Published<NavItemRef> selectedOtpNavItem{*this, Property::selectedOtpNavItem};
    Published<NavItemRef> selectedPkiNavItem{*this, Property::selectedPkiNavItem};

    // FIDO PIN page.
    std::atomic<bool> pinAuthen = false;
    const uint64_t pinLengthMax = 63;
    std::atomic<Permission> permission = Permission::CredentialManagement;
    Published<SecretBytes> currentPin{*this, Property::currentPin};
    Published<SecretBytes> newPin{*this, Property::newPin};
    Published<SecretBytes> confirmPin{*this, Property::confirmPin};
    Published<SecretBytes> authPin{*this, Property::authPin};
    Published<bool> pinInputDone{*this, Property::pinInputDone, false};
    Published<bool> hasCurrentPin{*this, Property::hasCurrentPin, false};
    Published<bool> hasNewPin{*this, Property::hasNewPin, false};
    Published<bool> hasConfirmPin{*this, Property::hasConfirmPin, false};
    Published<bool> hasAuthPin{*this, Property::hasAuthPin, false};
    Published<bool> forcePinChangeAuthen{*this, Property::forcePinChangeAuthen, false};

    // Credentials.
    Published<std::vector<RpItem>> rpList{*this, Property::rpList};
    std::atomic<uint64_t> existingResidentCredentialsCount = 0;
    std::atomic<uint64_t> maxPossibleResidentCredentialsCount = 0;
    std::atomic<bool> needUpdateRpList = false;
    Published<bool> loadingRpList{*this, Property::loadingRpList, false};
    // The last read of the list did not complete: its rows, if any, are not all the key holds.
    Published<bool> rpListUnread{*this, Property::rpListUnread, false};
    Published<QString> credentialCountInfo{*this, Property::credentialCountInfo};
    std::atomic<bool> updateRpChecked = true;
    bool selectAllRpItems() const { return m_selectAllRpItems.get(); }
    void setSelectAllRpItems(bool selectAll);
    Published<bool> isSelectAllRpsEnabled{*this, Property::isSelectAllRpsEnabled, false};

    // Fingerprints.
    const std::vector<FpItemRef>& fpList() const { return m_fpList.get(); }
    void setFpList(std::vector<FpItemRef> list);
    FpItemRef selectedFpItem; // main thread
    Published<LocaleKey> fingerprintEnrollmentResultText{
        *this, Property::fingerprintEnrollmentResultText, LocaleKey::gotItKeepGoing};
    Published<FingerprintEnrollmentResult> fpResult{*this, Property::fpResult, FingerprintEnrollmentResult::processing};
    Published<bool> fingerprintEnrollmentStarted{*this, Property::fingerprintEnrollmentStarted, false};
    QueueOwned<EnrollResponse> enrollmentResponse;
    std::atomic<bool> needUpdateFpList = false;
    Published<bool> enrollmentAborted{*this, Property::enrollmentAborted, true};
    std::atomic<uint64_t> existingFingerprintsCount = 0;
    std::atomic<uint64_t> maxPossibleFingerprintsCount = 10;
    Published<uint64_t> maxTemplateFriendlyName{*this, Property::maxTemplateFriendlyName, 0};
    std::atomic<uint64_t> maxCaptureSamplesRequiredForEnroll = 0;
    std::atomic<uint64_t> remainingFpSamples = 1;
    bool loadingFpList() const { return m_loadingFpList.get(); }
    void setLoadingFpList(bool loading);
    Published<QString> fingerprintCountInfo{*this, Property::fingerprintCountInfo};
    Published<double> fingerprintEnrollmentProgress{*this, Property::fingerprintEnrollmentProgress, 0.0};
    std::atomic<bool> updateFpChecked = true;
    bool selectAllFpItems() const { return m_selectAllFpItems.get(); }
    void setSelectAllFpItems(bool selectAll);
    Published<QString> templateFriendlyName{*this, Property::templateFriendlyName};

    // OTP.
    std::atomic<bool> otpPinAuthen = false;
    const SecretBytes& authOtpAdminKey() const { return m_authOtpAdminKey.get(); }
    void setAuthOtpAdminKey(SecretBytes key);
    std::atomic<bool> otpAdminKeyInputDone = false;
    std::atomic<int> otpMaxSlots = 20;
    std::atomic<bool> needUpdateOtpList = false;
    const SecretBytes& currentOtpPin() const { return m_currentOtpPin.get(); }
    const SecretBytes& newOtpPin() const { return m_newOtpPin.get(); }
    const SecretBytes& confirmOtpPin() const { return m_confirmOtpPin.get(); }
    const SecretBytes& authOtpPin() const { return m_authOtpPin.get(); }
    void setCurrentOtpPin(SecretBytes pin);
    void setNewOtpPin(SecretBytes pin);
    void setConfirmOtpPin(SecretBytes pin);
    void setAuthOtpPin(SecretBytes pin);
    std::atomic<bool> otpPinInputDone = false;
    Published<bool> loadingOtpList{*this, Property::loadingOtpList, false};
    uint64_t otpCounter() const { return m_otpCounter.get(); }
    void setOtpCounter(uint64_t seconds);
    std::atomic<bool> updateOtpChecked = true;
    bool selectAllOtpItems() const { return m_selectAllOtpItems.get(); }
    void setSelectAllOtpItems(bool selectAll);
    const std::vector<OtpItemRef>& otpList() const { return m_otpList.get(); }
    void setOtpList(std::vector<OtpItemRef> list);
    OtpItemRef selectedOtpItem; // main thread
    Published<std::shared_ptr<OtpSetting>> newOtpSetting{
        *this, Property::newOtpSetting, std::make_shared<OtpSetting>()};
    Published<QString> otpName{*this, Property::otpName};
    const std::vector<uint8_t> validOtpNumDigits{6, 8, 10};

    // OTP slots, live codes, OTP PIN and OTP reset.
    // The clock of the live codes: the system's unless a test sets another before they start.
    std::function<QDateTime()> otpClock = [] { return QDateTime::currentDateTime(); };
    // On the queue. Bodies of sessions return their result code.
    IoReturn listOtpSlots();
    // The screens' submits, on the main thread: each takes its inputs now and posts the work.
    void addOtpSlot();
    void renameOtpSlot();
    void deleteOtpSlots();
    void submitOtpPin();
    void resetOtp();
    // The work on the queue. used: the listed slots; the slots whose read failed are added.
    void addOtpSlotToKey(std::vector<int> used, const std::shared_ptr<OtpSetting>& setting);
    void renameOtpSlotOnKey(int slot, const QString& name);
    void submitOtpPinToKey(bool authenticate, const SecretBytes& pin, const SecretBytes& current,
        const SecretBytes& confirm, const QLocale& locale);
    void resetOtpOnKey(const SecretBytes& adminKey);
    // Writes the setting into the slot, only after the key has answered that the slot is empty.
    IoReturn writeOtpSlot(uint8_t slot, const OtpSetting& setting);
    IoReturn renameOtpSlotOnDevice(uint8_t slot, const QString& name);
    // Deletes the slots from the last to the first; removes each deleted one from otpList.
    IoReturn deleteOtpSlotsOnDevice(const std::vector<int>& numbers);
    std::pair<bool, QString> validateOtpAuthPin(const SecretBytes& pin, const QLocale& locale) const;
    std::pair<bool, QString> validateNewOtpPin(
        const SecretBytes& pin, const SecretBytes& confirm, const QLocale& locale) const;
    // One PIN frame (kOtpVerifyPin or kOtpSetPin) with the PIN's UTF-8 bytes, 2 to 16 of them.
    IoReturn sendOtpCommand(const SecretBytes& pin, uint8_t command);
    IoReturn setOtpPinOnDevice(const SecretBytes& oldPin, const SecretBytes& pinToSet);
    // Main thread.
    void otpItemCheckedChanged(const OtpItemRef& item);
    // Cuts the text to its first 50 user-perceived characters, and further, at a character's
    // boundary, until its UTF-8 form fits the rename frame; false when it cut.
    static bool limitOtpName(QString& text);
    // What keeps newOtpSetting's secret from being written; none for an empty secret (the add
    // screen asks for one anyway).
    enum class OtpSecretProblem { none, notBase32OrBase64, tooLong };
    OtpSecretProblem newOtpSecretProblem() const;
    void otpTimerTick();
    // Keeps authOtpAdminKey to at most 32 upper-case hexadecimal digits.
    void filterOtpAdminKey();
    // From any thread: the message box with the English text of a LocaleKey.
    void postOtpMessage(LocaleKey title, LocaleKey message, bool result);
    // On the queue: a success's page change, when a target page is set.
    void openTargetPage();
    // Queue-owned: the key the list was read from, the slots whose read failed (never offered to
    // an add) and whether the next round of codes may calculate HOTP slots.
    QueueOwned<std::optional<Device>> otpListKey;
    QueueOwned<std::set<int>> unreadOtpSlots;
    QueueOwned<bool> otpHotpRoundDue{false};

    // PKI state.
    const std::span<const PkiAtrStruct> pkiAtrTable = pkiAtrs();
    QueueOwned<std::map<std::string, Bytes>> pkiSavedAtrs;
    const SecretBytes factoryPin;
    const unsigned maxTokenNameLen = 32;
    std::atomic<bool> pkiSoPinAuthen = false;
    std::atomic<bool> pkiUserPinAuthen = false;
    std::atomic<bool> pkiCertPasswordAuthen = false;
    std::atomic<PkiAuthenActions> pkiAuthenAction = PkiAuthenActions::none;
    std::atomic<bool> needUpdatePkiCertList = false;
    Published<bool> loadingPkiCertList{*this, Property::loadingPkiCertList, false};
    std::atomic<bool> updatePkiCertChecked = true;
    bool selectAllPkiCertItems() const { return m_selectAllPkiCertItems.get(); }
    void setSelectAllPkiCertItems(bool selectAll);
    const std::vector<CertificateInfoRef>& certInfoList() const { return m_certInfoList.get(); }
    void setCertInfoList(std::vector<CertificateInfoRef> list);
    Published<CertificateInfoRef> selectedPkiCertItem{*this, Property::selectedPkiCertItem};
    Published<bool> showCertDetails{*this, Property::showCertDetails, false};
    Published<std::vector<std::shared_ptr<PkiItem>>> pkiList{*this, Property::pkiList};
    const std::shared_ptr<PkiItem>& selectedPkiItem() const { return m_selectedPkiItem.get(); }
    void setSelectedPkiItem(std::shared_ptr<PkiItem> item);
    std::shared_ptr<PkiItem> savedPkiItem; // main thread
    Published<bool> isCertFilePickerPresented{*this, Property::isCertFilePickerPresented, false};
    Published<std::optional<QUrl>> selectedCertFileURL{*this, Property::selectedCertFileURL};
    Published<QString> pkiTokenName{*this, Property::pkiTokenName};
    Published<SecretBytes> authPkiPin{*this, Property::authPkiPin};
    Published<SecretBytes> authPkiCertPassword{*this, Property::authPkiCertPassword};
    Published<SecretBytes> currentPkiPin{*this, Property::currentPkiPin};
    Published<SecretBytes> newPkiPin{*this, Property::newPkiPin};
    Published<SecretBytes> confirmPkiPin{*this, Property::confirmPkiPin};
    Published<bool> pkiPinInputDone{*this, Property::pkiPinInputDone, false};
    PkiSettings settings; // main thread
    Published<bool> pkiAppendSerialNumber{*this, Property::pkiAppendSerialNumber, true};
    Published<unsigned> pkiMaxRetryCount{*this, Property::pkiMaxRetryCount, 8};
    Published<bool> pkiUseDefaultTokenName{*this, Property::pkiUseDefaultTokenName, true};
    Published<bool> pkiUseDefaultSoPin{*this, Property::pkiUseDefaultSoPin, true};
    Published<bool> pkiUseDefaultUserPin{*this, Property::pkiUseDefaultUserPin, true};
    Published<QString> pkiIntDefaultTokenName{*this, Property::pkiIntDefaultTokenName};
    Published<SecretBytes> pkiIntDefaultSoPin{*this, Property::pkiIntDefaultSoPin};
    Published<SecretBytes> pkiIntDefaultUserPin{*this, Property::pkiIntDefaultUserPin};

    // The PKI side's own constants and settings (main thread unless marked).
    static constexpr unsigned maxDefaultTokenPinRetry = 8;
    static constexpr unsigned minPkiRetryCount = 1;
    static constexpr unsigned maxPkiRetryCount = 15; // the card keeps the count in four bits
    static constexpr int minDefaultTokenPinLen = 4;
    static constexpr int maxDefaultTokenPinLen = 20;
    // Where the default PINs are kept at rest.
    std::shared_ptr<SecretStore> secretStore;
    // The save panel of the export: (title, proposed path) -> the chosen path, none when cancelled.
    // The window sets it; without it an export is cancelled.
    std::function<std::optional<QString>(const QString& title, const QString& proposedPath)> saveFileChooser;
    // The file importer of the certificate list: (title, folder, name filter) -> the chosen file,
    // none when cancelled. The window sets it; without it Add opens nothing.
    std::function<std::optional<QString>(const QString& title, const QString& folder, const QString& filter)>
        openFileChooser;
    void loadSettings();
    void commitPkiLabelSettings(bool save);
    void restorePkiLabelDefaults();
    void commitPkiSoPinSettings(bool save);
    void commitPkiUserPinSettings(bool save);
    // After Save (the settings stored with the screen's default PIN, if any, then the target
    // page) or Cancel (the target page).
    void leavePkiSettings(bool saved, const char* defaultPinAccount = nullptr);
    void restorePkiUserPinDefaults();
    // Moves the error limit by the step within 1 to 15.
    void adjustPkiMaxRetryCount(int step);
    // Keeps a default PIN to 20 bytes, cut at a character boundary; true when it cut.
    static bool limitDefaultPinLength(SecretBytes& pin);
    // A typed default PIN: spaces dropped as on the PIN screens, then kept to 20 bytes.
    static void filterDefaultPin(SecretBytes& pin);
    // Store the flag and empty the matching typed text.
    void setPkiUseDefaultTokenName(bool useDefault);
    void setPkiUseDefaultSoPin(bool useDefault);
    void setPkiUseDefaultUserPin(bool useDefault);

    // PKI PIN, initialisation and rename actions. The screens call the submit functions on the
    // main thread: they copy the inputs there and post the work onto the queue.
    void submitPkiPinAction();
    void submitPkiRename();
    void updatePkiPinInputDone();
    bool unblockInputsComplete() const;
    // The label of a new token: cut to at most 32 bytes of UTF-8 at a character boundary, then
    // padded with blanks to 32 bytes.
    static QByteArray tokenInitLabel(const QString& label);
    // Main thread: the name typed on the rename screen, kept to 32 characters; true when it cut.
    static bool limitTokenNameLength(QString& name);
    void applyTokenNameToSelectedItem(const QString& name);

    // PKI certificates (main thread).
    void onPkiCertCheckChanged(const CertificateInfoRef& item);
    void onCertFileImported(const QUrl& file);
    // The file holds an X.509 certificate (DER or PEM), which is imported without a password.
    static bool isCertificateFile(const QUrl& file);
    void onCertFileImportFailed(const QString& error);
    void updatePkiCertPasswordInputDone();
    void setCertInfoList(const std::vector<CertInfo>& list);
    // Adds the certificates not listed yet.
    void appendCertInfos(const std::vector<CertInfo>& list);
    // How an import ended. askedForUserPin: the remembered PIN was gone, and the user was sent to
    // type it again (askForPkiUserPinAgain), which said what there was to say.
    enum class ImportOutcome { imported, failed, wrongPassword, askedForUserPin };
    void showImportResult(ImportOutcome outcome);
    // The delete screen's confirmation: the checked rows are taken now, the work is posted.
    void submitPkiCertDeletion();
    void removeListedCertificate(const Bytes& ckaId);
    void exportPkiCertificate(const CertificateInfoRef& item);
    // Writes the whole file or nothing; prints what happened.
    static bool writeCertificateFile(const Bytes& der, const QString& path);

    // Computed properties.
    bool showFidoDeviceList() const;
    bool showPkiTokenList() const;
    QStringList supportedFeatures() const;
    QString fidoPinLengthText() const;
    QString templateNameLengthText() const;
    QString otpNameLengthText() const;
    // The PIN length limits of the selected token, in bytes of UTF-8 as the token counts them;
    // a token without any (blank), or none, has those an initialisation gives it.
    std::pair<unsigned, unsigned> pkiPinLimits() const;
    QString pkiPinLengthText() const;
    // The page shown when the page is asked for: one that needs the token's PINs does not open
    // on a blank token, whose way on is its initialisation (home in user mode).
    NavPage pageForSelectedPkiToken(NavPage page) const;
    QString otpSlotCountText() const;
    bool isNoRpItemChecked() const;
    bool isNewOtpSettingIncomplete() const;
    bool showPkiInitializationMenu() const;
    bool showPkiManagementMenu() const;
    bool isPkiSoPinPage() const;
    bool isPkiUserPinPage() const;
    QString pkiDefaultTokenName() const;
    void setPkiDefaultTokenName(QString name);
    SecretBytes pkiDefaultSoPin() const;
    void setPkiDefaultSoPin(SecretBytes pin);
    SecretBytes pkiDefaultUserPin() const;
    void setPkiDefaultUserPin(SecretBytes pin);
    bool isPkiDefaultTokenNameValid() const;
    // Not empty once blanks at its ends are trimmed.
    static bool isUsableTokenName(const QString& name);

    // Busy flag, message box and touch prompt.
    // Main thread: stores at once; any other thread waits until the main thread has stored it.
    void setBusy(bool busy);
    // Main thread only; operations post it (postMessage).
    void showMessage(LocaleKey title, QString message, bool result, std::optional<LocaleKey> ok = std::nullopt,
        std::optional<LocaleKey> cancel = std::nullopt, std::function<void(bool)> callback = nullptr,
        std::optional<bool> icon = std::nullopt);
    // From any thread: shows the message on a later turn of the main event loop, in posting order.
    void postMessage(LocaleKey title, QString message, bool result, std::optional<LocaleKey> ok = std::nullopt,
        std::optional<LocaleKey> cancel = std::nullopt, std::function<void(bool)> callback = nullptr,
        std::optional<bool> icon = std::nullopt);
    // The box's buttons: stores the choice, hides the box and calls the callback with the result.
    void closeMessageBox(bool confirmed);
    // The buttons of a box that keeps its own copy of the request: the answer and the callback are
    // the shown request's. When a later message arrived meanwhile, that one is announced again
    // (showMessageBox stays true) so that it is shown next.
    void answerMessageBox(MessageBoxInfo shown, bool confirmed);
    // From any thread; posts the write.
    void setWaitUserTouch(bool waiting);
    void updateTouchPrompt(bool twoTouches);

    // The launch action, run on the queue: starts the USB thread.
    void startUsbMonitoring();

    // Page-change chain and its parts (main thread).
    void onPageChanged(NavPage oldPage, NavPage newPage);
    LocaleKey navigationTitleForSelection() const;
    LocaleKey applicationPageTitle() const;

    // Operations of the PKI client and the page flow that this part runs itself.
    // Who chose the selected token: the user (a click, even on the row already selected) or a
    // reload of the token list.
    enum class SelectionCause { user, listReload };
    void onSelectedPkiItemChanged(SelectionCause cause = SelectionCause::user);
    static bool isPkiPinPage(NavPage page);
    // Closes the blank-token warning, as cancelled, once its card left or is no longer selected.
    void withdrawStaleBlankWarning();
    void refreshTemplateFriendlyName();
    void clearPinFields();
    void clearOtpPinFields();
    void clearPkiPinInputs();
    void applySettings();
    // Stores the preferences and, with an account, starts the write of that default PIN when the
    // store does not hold its value; then runs once the write answered (at once without one).
    void saveSettings(const char* defaultPinAccount = nullptr, std::function<void()> then = {});

    // Work reached through the view model whose bodies other parts of the application provide.
    void configurePinFields();
    void updateAppNavItems();
    void updatePkiNavVisibility();
    void selectDevice(const DeviceItemRef& item);
    void onFidoSelectedChanged();
    void syncSelectAllFpItems();
    void syncSelectAllOtpItems();
    void syncSelectAllPkiCerts();
    void updateFingerprintCountInfo();
    void updateEnrollmentProgress();
    void startOtpPasswordTimer();
    void stopOtpPasswordTimer();
    void importPkiCertificate();
    bool otpPinInputComplete() const;
    // On the queue.
    void onHidDeviceEvent(const HidDeviceRef& device, uint64_t location, bool inserted);
    void onCardEvent(const std::string& reader, bool present);
    void onPkiReaderChange();
    // The action the debounced task runs: posts the token enumeration onto the queue.
    void scheduleEnumeratePkiTokens();
    // Reads every slot's token into pkiList, keeping the selection by serial number.
    void enumeratePkiTokens();
    void reloadPkiLibrary();
    void refreshDeviceItems(const DeviceItemRef& item);
    void loadRpList();
    void loadFpList();
    // Queue: cancelled is this enrolment's own cancel.
    void enrollFingerprint(const std::atomic<bool>& cancelled);
    void loadOtpList();
    void refreshOtpPasswords();
    void loadPkiCertificates();
    void runPkiPinAction(std::function<void(bool)> completion);
    void onPkiPinActionDone(bool ok);
    // What a PKI operation works with, copied on the main thread.
    struct PkiInputs {
        PkiAuthenActions action = PkiAuthenActions::none;
        NavPage page = NavPage::home;
        std::optional<NavPage> pkiPage;
        bool soPinAuthen = false;
        bool userPinAuthen = false;
        std::shared_ptr<PkiItem> token;
        CK_SLOT_ID slot = 0;
        unsigned minPinLen = 0;
        unsigned maxPinLen = 0;
        SecretBytes authPin;
        SecretBytes currentPin;
        SecretBytes newPin;
        SecretBytes confirmPin;
        QLocale locale;
        QString tokenName;
        QString labelBase;
        bool appendSerialNumber = true;
        unsigned maxRetryCount = 8;
        SecretBytes defaultSoPin;
        SecretBytes defaultUserPin;
    };
    PkiInputs takePkiInputs() const;
    // Queue.
    IoReturn loginPkiToken(const PkiInputs& inputs);
    bool reloginPkiToken(const PkiInputs& inputs);
    // After a failed relogin: when the remembered PIN went with it, sends the user to the
    // certificate manager's PIN page, telling why when the card refused the PIN; true then.
    bool askForPkiUserPinAgain();
    // Logs out, keeping the remembered login on the pages that keep it, and closes the session.
    void closePkiSession(NavPage page);
    IoReturn changePkiPin(const PkiInputs& inputs);
    IoReturn unblockPkiUserPin(const PkiInputs& inputs);
    // Logs in as the page asks, runs the command and closes the session whatever came of it.
    IoReturn runAfterPkiLogin(const PkiInputs& inputs, const std::function<bool()>& command);
    IoReturn initPkiToken(const PkiInputs& inputs, const SecretBytes* currentSoPin);
    void afterPkiTokenInit(const std::shared_ptr<PkiItem>& token);
    void renamePkiToken(const PkiInputs& inputs);
    static bool pkiPinLengthFits(const PkiInputs& inputs, const SecretBytes& pin);
    static QString pkiPinLengthMessage(const PkiInputs& inputs);
    std::pair<QString, bool> checkAuthPkiPinLength(const PkiInputs& inputs) const;
    std::pair<QString, bool> checkNewPkiPin(const PkiInputs& inputs) const;
    void importCertificateFile(const QUrl& file, const PkiInputs& inputs, const SecretBytes& password,
        std::vector<QString> listedThumbprints, std::function<void(ImportOutcome)> completion);
    // Removes the sets without keys whose certificate is listed already; true when it removed one.
    static bool dropCertificatesOnToken(std::vector<KeyDerBytes>& sets, const std::vector<QString>& listedThumbprints);
    void deletePkiCertificates(const PkiInputs& inputs, const std::vector<Bytes>& ckaIds);
    // Queue: the token in a listed slot, its serial number taken from the slot list when the
    // token's record has none (a blank token).
    PkiTokenState readListedToken(const PSlot& slot);
    // Main thread.
    void publishPkiList(std::vector<std::shared_ptr<PkiItem>> items, bool goHome, std::shared_ptr<PkiItem> selection);
    // Reads the reader's ATR (present) or takes the remembered one (absent) and matches it.
    bool matchPkiAtr(const std::string& reader, bool present);

    // Command sessions, on the queue. A body runs with exactly one transport lent to ctap2 and
    // returns its result code; after any outcome ctap2 has no transport.
    using SessionBody = std::function<IoReturn()>;
    // How long a card session may take to open.
    static constexpr std::chrono::milliseconds kNfcConnectWait{2000};
    // The reader's card session under the reader lock: kIOReturnError when the body did not run
    // (unknown reader, no card session within kNfcConnectWait, FIDO applet not selected).
    IoReturn withNfcSession(const std::string& reader, const SessionBody& body);
    IoReturn runNfcSession(const std::string& reader, const SessionBody& body);
    // The USB key: the HID transport keeps the device after the body.
    IoReturn withHidSession(const HidDeviceRef& device, const SessionBody& body);
    IoReturn withSession(const Device& device, const SessionBody& body);
    // The selected key's session; nothing when no key is selected.
    std::optional<IoReturn> withSelectedKey(const SessionBody& body);
    // The selected key, or a fresh item (minimum PIN length 4, reader device with no name).
    DeviceItemRef deviceItemOrDefault() const;

    // Identification and the device list.
    // Reads the key behind the transport lent to ctap2; the failed item (unknown model, no
    // AAGUID) and the failing result when INIT or getInfo fails, else the serial query's result.
    std::pair<DeviceItemRef, IoReturn> readDeviceInfo(const Device& device);
    static DeviceType detectModel(const QString& aaguid, const QString& firmwareThd89);
    IoReturn identifyAndAddDevice(const Device& device);
    // Main thread.
    void addDeviceItem(const DeviceItemRef& item);
    void removeDeviceItem(const Device& device);
    // On the queue: hops to the main thread and waits.
    void removeDevice(const Device& device);
    void winkDevice();
    // On the queue: Ctap2 takes the key's settings.
    void applyDeviceToCtap2(const DeviceItem& item);
    void updateFidoNavItems();

    // FIDO operations: the PIN page, the key reset, credentials, fingerprints and their enrolment.
    // Main thread unless marked "queue".
    // -- PIN page.
    // Recomputes pinInputDone from the inputs the page's mode needs; the screen calls it after each change.
    void updatePinInputDone();
    // The page's submit: copies the inputs and the key's PIN state now and posts the work.
    void submitPin();
    // The input filter of every PIN and password field: removes every space. True when the text changed.
    static bool removeSpaces(SecretBytes& text);
    // What the submit works with, copied on the main thread.
    struct PinSubmission;
    // Queue. The length and match checks, then the set or change on the key: (message, success).
    std::pair<QString, bool> setOrChangePin(const PinSubmission& inputs);
    std::pair<QString, bool> validateAuthPin(const PinSubmission& inputs);
    IoReturn changePinOnDevice(const SecretBytes& current, const SecretBytes& fresh);
    IoReturn setPinOnDevice(const SecretBytes& fresh);
    IoReturn obtainPinToken(const SecretBytes& pin);
    IoReturn obtainPinTokenOnDevice(const SecretBytes& pin);
    // Queue: forgets the token and its shared secret.
    void dropPinToken();

    // -- Key reset.
    void confirmFidoReset();
    // The confirmation's answer for the key that was selected when it was asked.
    void onResetConfirmed(bool confirmed, const DeviceItemRef& key);
    // The key a reset waits for: where it must come back and what it must show when it does.
    struct ResetTarget {
        Device device;
        QString serialNumber;
        QString aaguid;
    };
    // Any thread: posts the arming of the wait for the key, or its end (none), onto the queue;
    // the prompt follows on the main thread.
    void setWaitReinsertDevice(std::optional<ResetTarget> target);
    // Queue, for every arrival: true when the pending reset took the event.
    bool resetOnReinsert(const Device& device);
    // The touch and re-insert prompts' Cancel: asks the key to end the exchange that waits for the
    // user (CTAPHID CANCEL, or the NFC cancel flag); never waits.
    void cancelKeyWait();
    // The re-insert prompt's Cancel.
    void cancelReinsert();

    // -- Credentials.
    // The deletion screen's confirmation: the checked rows are taken now, the work is posted.
    void deleteRpCredentials();
    void rpItemCheckedChanged(const RpItem& item);
    void syncSelectAllRpItems();
    // The count text "existing/maximum"; empty when the key's counts could not be read.
    void setCredentialCountInfo(std::optional<std::pair<uint64_t, uint64_t>> existingAndMaximum);
    // Queue. Lists the credentials and reads the counts; a failure of either is the result, and
    // one of the list raises rpListUnread.
    IoReturn enumerateRpCredentials(const SecretBytes& token, const SSecret& secret);
    // The key's counts, posted to the count text; the existing count, or none when unread.
    std::pair<IoReturn, uint64_t> readCredsMetadata(const SecretBytes& token, const SSecret& secret);
    IoReturn deleteRpCredentialsOnDevice(const std::vector<RpItem>& checked);

    // -- Fingerprints.
    // The rename screen's Save and the delete screen's confirmation: inputs taken now, work posted.
    void renameFingerprint();
    void deleteFingerprints();
    // Cuts the name so that its UTF-8 form fits maxTemplateFriendlyName bytes (0: no known limit)
    // at a character boundary; false when it was cut.
    bool limitTemplateFriendlyName(QString& name) const;
    void fpItemCheckedChanged(const FpItemRef& item);
    void updateSelectAllFpItems();
    void appendFpItems(const std::vector<TemplateInfo>& templates);
    void setFingerprintCountInfo();
    // Queue.
    IoReturn enumerateFingerprints(const SecretBytes& token, const SSecret& secret);
    IoReturn readFingerprintSensorInfo();
    IoReturn setFriendlyNameOnDevice(const Bytes& templateId, const QString& name);
    IoReturn removeFingerprintsOnDevice(const std::vector<Bytes>& checked);

    // -- Enrolment.
    // Ends a running enrolment from the main thread without waiting for the queue.
    void cancelFingerprintEnrollment();
    void setEnrollmentProgress();
    // Queue.
    IoReturn enrollBegin();
    IoReturn enrollCaptureNext();
    void showEnrollmentFailure();
    // The share of samples taken, kept within 0..1 whatever the key reports.
    static double enrollmentProgress(uint64_t required, uint64_t remaining);

    // Submits work to the queue without waiting; the operation observer, when set, hears of it first.
    void post(ViewModelOperation operation, std::function<void()> work);

    // Hops to the main thread: queued, or waiting for it (at once when already there). Work
    // still queued when the view model goes is dropped.
    void toMainAsync(std::function<void()> work);
    void toMainSync(const std::function<void()>& work);

signals:
    // A published property was written.
    void changed(Property property);

private:
    void announce(Property property) override;
    void noteOperation(ViewModelOperation operation);
    // post() once past the gate.
    void enqueue(ViewModelOperation operation, std::function<void()> work);
    void applySelectAll(
        bool selectAll, NavPage listPage, const std::atomic<bool>& guard, const std::function<void(bool)>& applyToRows);
    void updateOtpPinInputDone();
    // A round of codes, unless one is already waiting on the queue.
    void postOtpRound();
    std::atomic<bool> m_otpRoundQueued = false;
    void storeOtpPin(Published<SecretBytes>& field, SecretBytes pin);
    void installCallbacks();
    // The default PINs: what the store is known to hold, so that unchanged values are not
    // written again; (account, value) pairs.
    std::map<QString, SecretBytes> m_storedSecrets; // main thread
    // Starts storing a default PIN; done (optional) hears whether the store took it.
    void saveDefaultPin(const QString& account, const SecretBytes& value, std::function<void(bool)> done = {});
    void applyStoredPin(const QString& account, SecretStore::ReadResult result);
    // The page is busy while any keyring call runs.
    void keyringCallStarted();
    void keyringCallEnded();
    int m_keyringCalls = 0; // main thread
    int m_keyringReadsPending = 0; // main thread
    bool m_keyringUnreadable = false; // main thread

    void updateAuthenFlags(NavPage page);
    void leavePage(NavPage page);
    bool handleMainPage(NavPage page);
    bool handleApplicationPage(NavPage page);
    bool handleKeySlotPage(NavPage page);
    bool handleFingerprintPage(NavPage page);
    bool handleOtpPage(NavPage page);
    bool handlePkiPage(NavPage page);
    bool handleFactoryResetPage(NavPage page);
    NavPage mainPage() const;

    Published<bool> m_isFidoSelected{*this, Property::isFidoSelected, true};
    Published<bool> m_isUserMode{*this, Property::isUserMode, false};
    MessageBoxInfo m_messageBoxInfo;
    uint64_t m_messageSerial = 0; // main thread
    // The blank-token warning on screen (its message serial, 0 when none) and the card it is about.
    uint64_t m_blankWarningSerial = 0; // main thread
    std::weak_ptr<PkiItem> m_blankWarningToken; // main thread
    Published<DeviceItemRef> m_selectedDeviceItem{*this, Property::selectedDeviceItem};
    NavPage m_curPage = NavPage::home;
    Published<NavItemRef> m_selectedMainNavItem{*this, Property::selectedMainNavItem};
    Published<bool> m_selectAllRpItems{*this, Property::selectAllRpItems, false};
    Published<std::vector<FpItemRef>> m_fpList{*this, Property::fpList};
    Published<bool> m_loadingFpList{*this, Property::loadingFpList, false};
    Published<bool> m_selectAllFpItems{*this, Property::selectAllFpItems, false};
    Published<SecretBytes> m_authOtpAdminKey{*this, Property::authOtpAdminKey};
    Published<SecretBytes> m_currentOtpPin{*this, Property::currentOtpPin};
    Published<SecretBytes> m_newOtpPin{*this, Property::newOtpPin};
    Published<SecretBytes> m_confirmOtpPin{*this, Property::confirmOtpPin};
    Published<SecretBytes> m_authOtpPin{*this, Property::authOtpPin};
    Published<uint64_t> m_otpCounter{*this, Property::otpCounter, 0};
    Published<bool> m_selectAllOtpItems{*this, Property::selectAllOtpItems, false};
    Published<std::vector<OtpItemRef>> m_otpList{*this, Property::otpList};
    Published<bool> m_selectAllPkiCertItems{*this, Property::selectAllPkiCertItems, false};
    Published<std::vector<CertificateInfoRef>> m_certInfoList{*this, Property::certInfoList};
    Published<std::shared_ptr<PkiItem>> m_selectedPkiItem{*this, Property::selectedPkiItem};

    // FIDO operations' own state.
    // Queue: one sample step of the enrolment.
    IoReturn enrollmentStep(const Bytes& request);
    // Queue: the token from the PIN page is there (with its shared secret), or only the secret.
    bool hasUsableToken() const;
    bool hasSharedSecret() const;
    // Queue: the touch that a deletion asks for first, with the single-touch prompt text; 0 when given.
    IoReturn testUserPresence();
    // Queue: the touch ended because the user pressed the prompt's Cancel, not by the key's refusal.
    bool cancelledByUser(IoReturn result) const;
    // Queue: the outcome of a reset on the arriving key.
    IoReturn resetArrivedKey(const Device& device, const ResetTarget& target);
    // Queue: the arriving key is the one the user confirmed.
    bool isResetTarget(const ResetTarget& target);
    // Queue: the reset's wait and the prompt that shows it.
    void applyWaitReinsertDevice(const std::optional<ResetTarget>& target);
    QueueOwned<std::optional<ResetTarget>> m_resetTarget;
    QueueOwned<uint64_t> m_resetTaps{0};
    // While a PIN token is held for a key on a reader, a connection of our own keeps the card
    // powered: pcscd powers an idle card down, and the key forgets its token with its power.
    void keepReaderPowered();
    QueueOwned<std::unique_ptr<SmartCard>> m_readerPower;
    const std::shared_ptr<PcscBackend> m_pcscBackend;
    // The exchange running on the queue, for the cancels that come from the main thread.
    std::atomic<bool> m_hidExchange = false;
    std::atomic<bool> m_nfcExchange = false;
    std::atomic<uint32_t> m_exchangeCid = 0;
    std::atomic<bool> m_keyWaitCancelled = false; // set by cancelKeyWait, cleared by each touch test
    // The running enrolment's cancel, set with enrollmentAborted; each enrolment gets a new one.
    std::shared_ptr<std::atomic<bool>> m_enrollmentCancelled = std::make_shared<std::atomic<bool>>(true); // main thread
    uint64_t m_feedbackGeneration = 0; // main thread

    MainHop m_mainHop;
    std::shared_ptr<PostGate> m_gate = std::make_shared<PostGate>();
    std::mutex m_usbMutex;
    std::jthread m_usbThread; // under m_usbMutex: the queue starts it, shutdown stops it
    bool m_usbClosed = false; // under m_usbMutex: shutdown has begun, no USB thread starts
    const std::function<void(ViewModelOperation)> m_operationObserver;
    bool m_shutDown = false; // main thread
    // Set when shutting down: work queued but not started is dropped, so quitting never waits
    // for a backlog of key operations that nobody will see the end of.
    std::shared_ptr<std::atomic<bool>> m_dropQueued = std::make_shared<std::atomic<bool>>(false);
};
