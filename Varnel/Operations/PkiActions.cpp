// The PKI PIN actions, token initialisation and rename: login, change and unblock with their
// messages, on the work queue. A session is never left logged in after an action: it is closed
// on every path once the action is over.
#include "Operations/MainViewModel.h"

#include "Core/Localizer.h"
#include "Core/Utf8Limit.h"
#include "Operations/ThreadRules.h"
#include "Platform/MainThread.h"

#include <QPointer>

#include <algorithm>
#include <array>
#include <cstdio>
#include <tuple>

using Op = ViewModelOperation;

namespace {

// Label base used in takePkiInputs while pkiUseDefaultTokenName is on; otherwise the text in
// pkiIntDefaultTokenName is taken.
constexpr char kDefaultLabel[] = "Lumora-PKI";
// A token label is a field of 32 bytes, not characters, so names are measured in UTF-8.
// Initialisation fills the field with blanks, and rename cuts to the same limit.
constexpr qsizetype kLabelBytes = 32;

// Decides the role loginPkiToken logs in with: CKU_USER for these pages, CKU_SO for every other
// one. A new page that asks for the user PIN must be added here, or its PIN is presented as the
// security officer's.
bool isUserPinPage(NavPage page)
{
    return page == NavPage::changePkiUserPin || page == NavPage::authPkiUserPinRename
        || page == NavPage::authPkiUserPinCert;
}

// closePkiSession hands this answer to logout. The pages named belong to rename and the
// certificate work, whose later steps log in through relogin and have no freshly typed PIN to
// offer. A page not named here gets false.
bool keepsLogin(NavPage page)
{
    switch (page) {
    case NavPage::authPkiUserPinRename:
    case NavPage::authPkiUserPinCert:
    case NavPage::pkiCertMain:
    case NavPage::pkiCertDelete:
    case NavPage::authPkiCertPassword:
        return true;
    default:
        return false;
    }
}

// A PIN buffer for the initialisation record: never a null pointer, even for no bytes.
CK_UTF8CHAR_PTR pinPointer(SecretBytes& pin, CK_UTF8CHAR& empty)
{
    return pin.empty() ? &empty : pin.data();
}

} // namespace

// Copies everything a token action needs out of the view model in one go on the main thread, so
// that the worker never reads a field the user may still be editing. Workers reach it through
// toMainSync; certificate import and deletion call it directly before they post. The PINs are
// separate copies, so clearing a field later does not change a running action.
MainViewModel::PkiInputs MainViewModel::takePkiInputs() const
{
    assertOnMainThread();
    PkiInputs inputs;
    inputs.action = pkiAuthenAction;
    inputs.page = m_curPage;
    if (const NavItemRef& sub = selectedPkiNavItem.get())
        inputs.pkiPage = sub->page();
    inputs.soPinAuthen = pkiSoPinAuthen;
    inputs.userPinAuthen = pkiUserPinAuthen;
    // The token may be null when nothing is selected. The slot is then left unset, so whoever uses
    // the slot must test the token first.
    inputs.token = selectedPkiItem();
    if (inputs.token)
        inputs.slot = inputs.token->slot();
    std::tie(inputs.minPinLen, inputs.maxPinLen) = pkiPinLimits();
    inputs.authPin = authPkiPin.get().copy();
    inputs.currentPin = currentPkiPin.get().copy();
    inputs.newPin = newPkiPin.get().copy();
    inputs.confirmPin = confirmPkiPin.get().copy();
    inputs.locale = currentLocale.get();
    inputs.tokenName = pkiTokenName.get();
    inputs.labelBase = pkiUseDefaultTokenName.get() ? QString::fromLatin1(kDefaultLabel) : pkiIntDefaultTokenName.get();
    inputs.appendSerialNumber = pkiAppendSerialNumber.get();
    inputs.maxRetryCount = pkiMaxRetryCount.get();
    inputs.defaultSoPin = pkiDefaultSoPin();
    inputs.defaultUserPin = pkiDefaultUserPin();
    return inputs;
}

// Queues the action and returns at once. The completion may run much later, from the message's OK
// button, so it goes through a QPointer and does nothing once the view model is gone.
void MainViewModel::submitPkiPinAction()
{
    assertOnMainThread();
    post(Op::runPkiPinAction, [this, self = QPointer<MainViewModel>(this)] {
        runPkiPinAction([self](bool ok) {
            if (self)
                self->onPkiPinActionDone(ok);
        });
    });
}

// Enables the submit button according to what the page asks for: three fields when unblocking, one
// for a plain authentication, three others for a PIN change. The unblock page is tested first
// because with an authentication flag set the second branch would accept it with the new PIN still
// empty. Lengths and equality are left to runPkiPinAction.
void MainViewModel::updatePkiPinInputDone()
{
    const NavItemRef& sub = selectedPkiNavItem.get();
    if (sub && sub->page() == NavPage::authPkiSoPinUnblockUserPin)
        pkiPinInputDone.set(unblockInputsComplete());
    else if (pkiSoPinAuthen || pkiUserPinAuthen)
        pkiPinInputDone.set(!authPkiPin.get().empty());
    else
        pkiPinInputDone.set(!currentPkiPin.get().empty() && !newPkiPin.get().empty() && !confirmPkiPin.get().empty());
}

bool MainViewModel::unblockInputsComplete() const
{
    return !authPkiPin.get().empty() && !newPkiPin.get().empty() && !confirmPkiPin.get().empty();
}

// The token counts a PIN's length in bytes of UTF-8, so that is what is checked.
bool MainViewModel::pkiPinLengthFits(const PkiInputs& inputs, const SecretBytes& pin)
{
    // Both limits are inclusive. With limits of 6 and 16, the five characters "é1234" take 6 bytes
    // and pass, while "12345" takes 5 and is refused.
    return pin.size() >= inputs.minPinLen && pin.size() <= inputs.maxPinLen;
}

QString MainViewModel::pkiPinLengthMessage(const PkiInputs& inputs)
{
    return pinLengthInBytesErrorText(
        QString::number(inputs.minPinLen), QString::number(inputs.maxPinLen), inputs.locale);
}

// The text is empty when the flag is true; otherwise it is ready to show, already in the locale
// taken with the inputs. checkNewPkiPin answers in the same form.
std::pair<QString, bool> MainViewModel::checkAuthPkiPinLength(const PkiInputs& inputs) const
{
    if (pkiPinLengthFits(inputs, inputs.authPin))
        return {QString(), true};
    return {pkiPinLengthMessage(inputs), false};
}

std::pair<QString, bool> MainViewModel::checkNewPkiPin(const PkiInputs& inputs) const
{
    // Lengths come before equality, so two PINs that are both too short and different are reported
    // as a length error.
    for (const SecretBytes* pin : {&inputs.newPin, &inputs.confirmPin}) {
        if (!pkiPinLengthFits(inputs, *pin))
            return {pkiPinLengthMessage(inputs), false};
    }
    if (inputs.newPin != inputs.confirmPin)
        return {localizedString(LocaleKey::pinsDoNotMatch, inputs.locale), false};
    return {QString(), true};
}

// Runs one PIN action on the worker from start to message: snapshot the inputs, check them without
// touching the token, run the command, then turn the result and the library's last error into one
// text. The early exits do not call the completion, which loses nothing because onPkiPinActionDone
// ignores a failure anyway.
void MainViewModel::runPkiPinAction(std::function<void(bool)> completion)
{
    assertOffMainThread();
    PkiInputs inputs;
    toMainSync([&] { inputs = takePkiInputs(); });
    const bool authPage = inputs.soPinAuthen || inputs.userPinAuthen;
    const LocaleKey title = authPage ? LocaleKey::pinAuthentication : LocaleKey::pinSetChange;
    // Stays a failure unless a branch below runs a command, so an action the switch does not know
    // can never be reported as done.
    IoReturn result = kIOReturnInvalid;
    // Both kinds of initialisation write the default PINs to the token, so neither may start while
    // one of them is empty.
    const bool initialisation
        = inputs.action == PkiAuthenActions::initToken || inputs.action == PkiAuthenActions::initBlankToken;
    if (initialisation && (inputs.defaultSoPin.empty() || inputs.defaultUserPin.empty())) {
        // Nothing to give the token (the keyring could not be read, or nothing was typed).
        postMessage(title, rawValue(LocaleKey::initializationNeedsDefaultPins), false);
        return;
    }
    if (inputs.action == PkiAuthenActions::initBlankToken) {
        // A blank token has no current SO PIN, so there is nothing to length-check and a null
        // pointer is passed instead of the typed PIN.
        result = initPkiToken(inputs, nullptr);
    } else {
        // Without a token there are no limits to check against: the action reports the failure.
        std::pair<QString, bool> check{QString(), true};
        // An authentication page fills authPin only, except that unblocking also sets a new user
        // PIN and so needs both checks. The other pages carry a new PIN and its confirmation.
        if (inputs.token && authPage) {
            check = checkAuthPkiPinLength(inputs);
            if (check.second && inputs.action == PkiAuthenActions::unblockUserPin)
                check = checkNewPkiPin(inputs);
        } else if (inputs.token) {
            check = checkNewPkiPin(inputs);
        }
        // Refused here, before any login, so that a PIN of impossible length is never sent to the
        // card.
        if (!check.second) {
            postMessage(title, check.first, false);
            return;
        }
        switch (inputs.action) {
        case PkiAuthenActions::initToken:
            result = initPkiToken(inputs, &inputs.authPin);
            break;
        case PkiAuthenActions::unblockUserPin:
            result = unblockPkiUserPin(inputs);
            break;
        case PkiAuthenActions::login:
            result = loginPkiToken(inputs);
            break;
        case PkiAuthenActions::changePin:
            result = changePkiPin(inputs);
            break;
        default:
            break;
        }
    }
    // Read once, right after the command, and used for all the decisions below.
    const KyvPkiError error = kyvPki->lastError();
    // A locked PIN is told the same way for every action, ahead of the texts chosen per action.
    if (error == KyvPkiError::pinLocked) {
        postMessage(title, rawValue(LocaleKey::pinIsLocked), false);
        return;
    }
    // A length the token refused is not a wrong PIN: no try was spent.
    if (result != kIOReturnSuccess && error == KyvPkiError::pinLength) {
        postMessage(title, pkiPinLengthMessage(inputs), false);
        return;
    }
    const bool success = result == kIOReturnSuccess;
    // Only the card's refusal of the PIN is a wrong PIN; a card or communication error is told
    // as the failure of the action.
    const bool wrongPin = error == KyvPkiError::pinIncorrect;
    LocaleKey message = LocaleKey::originalPinIsWrong;
    switch (inputs.action) {
    case PkiAuthenActions::initToken:
    case PkiAuthenActions::initBlankToken:
        message = success ? LocaleKey::initializationSuccessful
            : wrongPin    ? LocaleKey::wrongPin
                          : LocaleKey::initializationFailed;
        break;
    case PkiAuthenActions::unblockUserPin:
        message = success ? LocaleKey::unblockUserPinSuccessful
            : wrongPin    ? LocaleKey::wrongPin
                          : LocaleKey::unblockUserPinFailed;
        break;
    case PkiAuthenActions::login:
        // A successful login shows no message. The completion therefore runs directly on this
        // worker thread, with the session still open and logged in; onPkiPinActionDone closes it.
        if (success) {
            completion(true);
            return;
        }
        postMessage(
            title, rawValue(wrongPin ? LocaleKey::wrongPin : LocaleKey::communicationWithTheLumoraFailed), false);
        return;
    default:
        message = success ? LocaleKey::newPinIsSet : wrongPin ? LocaleKey::originalPinIsWrong : LocaleKey::setPinFailed;
        break;
    }
    // Here the completion travels with the message instead of being called now, so the page
    // changes only after the user has answered it.
    postMessage(title, rawValue(message), success, std::nullopt, std::nullopt, std::move(completion));
}

// Ends a successful action: clears the pending action, closes the session, then moves on. It can
// arrive on either thread, directly from a login or from the OK button of a message.
void MainViewModel::onPkiPinActionDone(bool ok)
{
    noteOperation(Op::onPkiPinActionDone);
    if (!ok)
        return;
    const auto finish = [this] {
        pkiAuthenAction = PkiAuthenActions::none;
        NavPage page = NavPage::home;
        // The page must be read before openTargetPage changes it, because closePkiSession derives
        // from it whether the login is kept.
        toMainSync([&] { page = m_curPage; });
        closePkiSession(page);
        openTargetPage();
    };
    // The OK button runs on the main thread, which never takes the reader lock.
    if (MainThread::isCurrent())
        post(Op::closePkiSession, finish);
    else
        finish();
}

// Opens a session and logs in. On success the session stays open and logged in, and the caller
// must end it with closePkiSession; on failure it is already closed. No token gives
// kIOReturnNoDevice, while a failed open or a refused PIN gives kIOReturnInvalid, with the cause
// left in lastError.
IoReturn MainViewModel::loginPkiToken(const PkiInputs& inputs)
{
    if (!inputs.token)
        return kIOReturnNoDevice;
    setBusy(true);
    IoReturn result = kIOReturnInvalid;
    if (kyvPki->openSession(inputs.slot)) {
        // Authentication pages put the PIN into authPin, change pages into currentPin. Changing
        // the user PIN thus logs in with currentPin as CKU_USER.
        const SecretBytes& pin = inputs.soPinAuthen || inputs.userPinAuthen ? inputs.authPin : inputs.currentPin;
        if (kyvPki->login(inputs.slot, pin, isUserPinPage(inputs.page) ? CKU_USER : CKU_SO))
            result = kIOReturnSuccess;
        else
            kyvPki->closeSession();
    }
    setBusy(false);
    return result;
}

// Logs in with the login kyvPki remembers, not with a PIN from the inputs, for steps that follow
// an earlier authentication. As with loginPkiToken, true leaves an open session the caller must
// close, and false leaves none.
bool MainViewModel::reloginPkiToken(const PkiInputs& inputs)
{
    if (!inputs.token || !kyvPki->openSession(inputs.slot))
        return false;
    if (kyvPki->relogin())
        return true;
    kyvPki->closeSession();
    return false;
}

// To be called after reloginPkiToken has failed. False means the login is still remembered, so the
// failure has another cause and the caller reports it; true means the user has been sent to the
// PIN page and the caller must show no result or page of its own.
bool MainViewModel::askForPkiUserPinAgain()
{
    if (kyvPki->remembersLogin())
        return false;
    // The card refused the remembered PIN (another program changed it, say), or locked it: a
    // PIN the user typed is never said to be a file's password.
    const KyvPkiError error = kyvPki->lastError();
    if (error == KyvPkiError::pinIncorrect || error == KyvPkiError::pinLocked) {
        const LocaleKey message = error == KyvPkiError::pinLocked ? LocaleKey::pinIsLocked : LocaleKey::wrongPin;
        postMessage(LocaleKey::pinAuthentication, rawValue(message), false);
    }
    toMainSync([this] { setCurPage(NavPage::authPkiUserPinCert); });
    return true;
}

// Logs out before closing, since logout needs the session. It takes the reader lock and so belongs
// on the worker.
void MainViewModel::closePkiSession(NavPage page)
{
    const auto lock = lockReaders();
    kyvPki->logout(keepsLogin(page));
    kyvPki->closeSession();
}

IoReturn MainViewModel::changePkiPin(const PkiInputs& inputs)
{
    // The login picks the role from the page, so the same call changes the SO PIN or the user PIN.
    return runAfterPkiLogin(inputs, [&] { return kyvPki->setPin(inputs.currentPin, inputs.newPin); });
}

IoReturn MainViewModel::unblockPkiUserPin(const PkiInputs& inputs)
{
    // The SO PIN is used twice: once by the login, and again as an argument of the unblock
    // command.
    return runAfterPkiLogin(inputs, [&] { return kyvPki->unblockUserPin(inputs.authPin, inputs.newPin); });
}

// Login, one command, logout, in that order. A failed login returns its own code and needs no
// cleanup, because loginPkiToken has closed the session by then.
IoReturn MainViewModel::runAfterPkiLogin(const PkiInputs& inputs, const std::function<bool()>& command)
{
    const IoReturn login = loginPkiToken(inputs);
    if (login != kIOReturnSuccess)
        return login;
    // loginPkiToken cleared the busy state when it returned, so it is set again for the command.
    setBusy(true);
    const bool done = command();
    // No authenticated session outlives the command, whatever its outcome.
    closePkiSession(inputs.page);
    setBusy(false);
    return done ? kIOReturnSuccess : kIOReturnInvalid;
}

// Gives exactly 32 bytes, cut or padded with blanks, as PKCS #11 expects of a token label.
// "Lumora-PKI" has 10 bytes and gets 22 blanks.
QByteArray MainViewModel::tokenInitLabel(const QString& label)
{
    QByteArray bytes = utf8Prefix(label, kLabelBytes).toUtf8();
    bytes.append(kLabelBytes - bytes.size(), ' ');
    return bytes;
}

// Returns true only if the name was cut. The result is a prefix, so comparing sizes is enough: 33
// ASCII letters become 32 and give true, while 32 are left as they are.
bool MainViewModel::limitTokenNameLength(QString& name)
{
    const QString fitting = utf8Prefix(name, kLabelBytes);
    if (fitting.size() == name.size())
        return false;
    name = fitting;
    return true;
}

// Initialises the token with the default PINs and a label. currentSoPin is null for a blank token.
// Success means that lastError is none after the call, and the list entry is then refreshed before
// the busy state ends.
IoReturn MainViewModel::initPkiToken(const PkiInputs& inputs, const SecretBytes* currentSoPin)
{
    if (!inputs.token)
        return kIOReturnNoDevice;
    // The card keeps each limit in four bits; anything else would block the PIN at birth.
    if (inputs.maxRetryCount < minPkiRetryCount || inputs.maxRetryCount > maxPkiRetryCount) {
        std::printf("Refused the error limit %u\n", inputs.maxRetryCount);
        return kIOReturnInvalid;
    }
    // The block below limits the reader lock to building the label and initialising. It is
    // released before afterPkiTokenInit, which waits for the main thread and reads the token
    // again.
    setBusy(true);
    {
        const auto lock = lockReaders();
        const QString label = inputs.appendSerialNumber ? kyvPki->labelWithSerialNumber(inputs.slot, inputs.labelBase)
                                                        : inputs.labelBase;
        // One byte longer than the label and zero-filled, so a terminating zero follows the 32
        // bytes.
        std::array<CK_UTF8CHAR, kLabelBytes + 1> labelBuffer{};
        const QByteArray labelBytes = tokenInitLabel(label);
        std::copy(labelBytes.begin(), labelBytes.end(), labelBuffer.begin());
        // The record holds plain writable pointers, hence private copies instead of the const
        // inputs. These copies and the placeholder bytes below must stay alive until initToken
        // returns.
        SecretBytes userPin = inputs.defaultUserPin.copy();
        SecretBytes soPin = inputs.defaultSoPin.copy();
        SecretBytes current = currentSoPin ? currentSoPin->copy() : SecretBytes();
        CK_UTF8CHAR emptyUser = 0;
        CK_UTF8CHAR emptySo = 0;
        CK_UTF8CHAR emptyCurrent = 0;
        CK_KYV_TOKEN_INFO record{};
        record.pLabel = labelBuffer.data();
        record.pUserPin = pinPointer(userPin, emptyUser);
        record.ulUserPinLen = userPin.size();
        record.ulUserPinCounter = inputs.maxRetryCount;
        record.ulReserved1 = 20;
        record.ulReserved2 = 4;
        record.pSoPin = pinPointer(soPin, emptySo);
        record.ulSoPinLen = soPin.size();
        record.ulSoPinCounter = inputs.maxRetryCount;
        record.ulReserved3 = 20;
        record.ulReserved4 = 4;
        record.ulReserved5 = 0;
        record.ulClearCardEnable = 1;
        record.ulDirectoryRecords = 0;
        // Null says there is no current SO PIN at all, which differs from an empty one, for which
        // pinPointer gives a valid address and the length is 0.
        record.pCurrentSoPin = currentSoPin ? pinPointer(current, emptyCurrent) : nullptr;
        record.ulCurrentSoPinLen = current.size();
        kyvPki->initToken(inputs.slot, record);
    }
    if (kyvPki->lastError() != KyvPkiError::none) {
        setBusy(false);
        return kIOReturnError;
    }
    afterPkiTokenInit(inputs.token);
    setBusy(false);
    return kIOReturnSuccess;
}

// Reads the token again after initialisation and updates its list entry. Serial number and slot
// are fetched on the main thread, the slow read happens here on the worker, and the result goes
// back to the main thread.
void MainViewModel::afterPkiTokenInit(const std::shared_ptr<PkiItem>& token)
{
    assertOffMainThread();
    QString serial;
    CK_SLOT_ID slot = 0;
    toMainSync([&] {
        serial = token->serialNumber();
        slot = token->slot();
    });
    PkiTokenState state = readListedToken({slot, serial});
    toMainAsync([this, token, state = std::move(state)] {
        if (state.isValid)
            token->apply(state);
        // The selection may have moved to another token meanwhile, so the name field follows
        // whatever is selected now, even if the read failed.
        const auto& selected = selectedPkiItem();
        pkiTokenName.set(selected ? selected->displayLabel() : QString());
    });
}

// Checks and shortens the name on the main thread, and writes it back so the field shows what will
// be saved. An unusable name is dropped without a message.
void MainViewModel::submitPkiRename()
{
    assertOnMainThread();
    QString name = pkiTokenName.get();
    if (!isUsableTokenName(name))
        return;
    limitTokenNameLength(name);
    pkiTokenName.set(name);
    // The name saved is the one submitted, whatever reaches the field before the queue does.
    post(Op::renamePkiToken, [this, name] {
        PkiInputs inputs;
        toMainSync([&] { inputs = takePkiInputs(); });
        // The snapshot is taken when the queue gets here and may hold a newer text, so the
        // submitted name replaces it.
        inputs.tokenName = name;
        renamePkiToken(inputs);
    });
}

// Logs in again with the remembered login, writes the label and closes the session whether or not
// the write worked. The list entry changes only after success; the message and the page change
// follow in either case.
void MainViewModel::renamePkiToken(const PkiInputs& inputs)
{
    assertOffMainThread();
    setBusy(true);
    bool success = false;
    if (reloginPkiToken(inputs)) {
        success = kyvPki->setTokenLabel(utf8Prefix(inputs.tokenName, kLabelBytes));
        closePkiSession(inputs.page);
        if (success) {
            toMainAsync([this, name = inputs.tokenName] { applyTokenNameToSelectedItem(name); });
        }
    }
    setBusy(false);
    postMessage(
        LocaleKey::pkiRename, rawValue(success ? LocaleKey::renamePkiSuccessful : LocaleKey::renamePkiFailed), success);
    openTargetPage();
}

void MainViewModel::applyTokenNameToSelectedItem(const QString& name)
{
    if (const auto& token = selectedPkiItem())
        token->setLbl(name);
}
