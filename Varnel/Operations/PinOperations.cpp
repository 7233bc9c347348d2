// The FIDO PIN page: its modes and input checks, setting and changing the key's PIN and
// obtaining the pinUvAuthToken that the credential and fingerprint pages work with.
#include "Communication/AuthenToken.h"
#include "Communication/Ctap2.h"
#include "Core/Localizer.h"
#include "Operations/MainViewModel.h"
#include "Operations/ThreadRules.h"
#include "Platform/QtWipe.h"

#include <QTextBoundaryFinder>

#include <algorithm>

// The inputs and the key's state as they were when the PIN was submitted. They are copied on the
// main thread so that the queued work does not read fields the user may be editing or that leaving
// the page clears. The three flags choose the course that submitPin takes.
struct MainViewModel::PinSubmission {
    SecretBytes currentPin;
    SecretBytes newPin;
    SecretBytes confirmPin;
    SecretBytes authPin;
    bool forced = false;
    bool authenticate = false;
    bool pinPresent = false;
    uint64_t minPinLength = 4;
    QLocale locale;
};

namespace {

// The longest PIN a key takes, in bytes of UTF-8.
constexpr size_t kMaxPinBytes = 63;

// User-perceived characters of a UTF-8 text. The UTF-16 copy made for counting is wiped.
uint64_t characterCount(const SecretBytes& text)
{
    // Counts what a user sees as one character: an e followed by a combining accent takes 3 bytes
    // in UTF-8 and 2 units in UTF-16, but counts as 1.
    QString copy = QString::fromUtf8(reinterpret_cast<const char*>(text.data()), static_cast<qsizetype>(text.size()));
    uint64_t count = 0;
    {
        // The finder reads the text of the copy in place, so its scope ends before the copy is
        // wiped. For 1234 it stops at 1, 2, 3 and 4 and then returns -1, which gives 4; an empty
        // text gives 0.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, copy.constData(), copy.size());
        while (finder.toNextBoundary() != -1)
            ++count;
    }
    wipeText(copy);
    return count;
}

// From the key's minimum to maximum characters, and within what a key takes in bytes.
bool pinLengthFits(const SecretBytes& pin, uint64_t minimum, uint64_t maximum)
{
    // Characters and bytes are limited separately. With a minimum of 4, sixteen emoji of 4 bytes
    // each are long enough but take 64 bytes and are refused, while fifteen take 60 and meet the
    // byte limit.
    const uint64_t length = characterCount(pin);
    return length >= minimum && !(length > 0 && length > maximum) && pin.size() <= kMaxPinBytes;
}

} // namespace

// Chooses the input fields from the key's state and pinAuthen, which must be up to date. A key
// without a PIN gets the new and confirm fields. With a PIN, the change page adds the current one,
// and the authentication page shows only the authentication field, unless the key demands a
// change: then all four are shown. forcePinChangeAuthen is set first because the lines after it
// read it.
void MainViewModel::configurePinFields()
{
    assertOnMainThread();
    noteOperation(ViewModelOperation::configurePinFields);
    const DeviceItemRef key = deviceItemOrDefault();
    const bool present = key->pinPresent;
    const bool authen = pinAuthen;
    forcePinChangeAuthen.set(present && authen && key->forcePinChange);
    hasCurrentPin.set((present && !authen) || forcePinChangeAuthen.get());
    hasNewPin.set(authen && present ? forcePinChangeAuthen.get() : true);
    hasConfirmPin.set(hasNewPin.get());
    hasAuthPin.set(present && authen);
}

// Only tells whether the required fields are filled; length and equality are checked after
// submitting. In a forced change authPin is not required, because the new PIN takes its place.
void MainViewModel::updatePinInputDone()
{
    assertOnMainThread();
    const bool present = deviceItemOrDefault()->pinPresent;
    const bool filled = !newPin.get().empty() && !confirmPin.get().empty();
    if (forcePinChangeAuthen.get())
        pinInputDone.set(!currentPin.get().empty() && filled);
    else if (pinAuthen && present)
        pinInputDone.set(!authPin.get().empty());
    else
        pinInputDone.set((!currentPin.get().empty() || !present) && filled);
}

// Returns whether anything was removed: 12 34 becomes 1234, cut from 5 bytes to 4. Working byte by
// byte cannot split a character, since in UTF-8 the value of a space never occurs inside a longer
// one. Other kinds of white space stay.
bool MainViewModel::removeSpaces(SecretBytes& text)
{
    const auto spaces = std::count(text.bytes().begin(), text.bytes().end(), uint8_t{' '});
    if (spaces == 0)
        return false;
    // In place, so that no unwiped copy of the PIN is left behind.
    size_t kept = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ' ')
            text[kept++] = text[i];
    }
    text.truncate(kept);
    return true;
}

// Takes the snapshot on the main thread and leaves the rest to the queue, so it returns before the
// outcome is known. The work follows one of three courses: a forced change followed by a token
// request, an authentication, or a plain set or change without a token.
void MainViewModel::submitPin()
{
    assertOnMainThread();
    auto inputs = std::make_shared<PinSubmission>();
    const DeviceItemRef key = deviceItemOrDefault();
    inputs->currentPin = currentPin.get().copy();
    inputs->newPin = newPin.get().copy();
    inputs->confirmPin = confirmPin.get().copy();
    inputs->authPin = authPin.get().copy();
    inputs->forced = forcePinChangeAuthen.get();
    inputs->authenticate = pinAuthen;
    inputs->pinPresent = key->pinPresent;
    inputs->minPinLength = key->minPinLength;
    inputs->locale = currentLocale.get();
    post(ViewModelOperation::submitPin, [this, inputs] {
        setBusy(true);
        const auto text = [&](LocaleKey textKey) { return localizedString(textKey, inputs->locale); };
        // Only the key's refusal of the PIN is a wrong PIN; an exchange that failed is told as such.
        const auto tokenFailure = [&](IoReturn result) {
            if (result == kIOReturnOverrun)
                return text(LocaleKey::wrongPinPleaseReInsertTheLumoraToRetry);
            return text(
                result == kIOReturnNotPrivileged ? LocaleKey::wrongPin : LocaleKey::communicationWithTheLumoraFailed);
        };
        // The new PIN becomes the one the token is asked with.
        const auto adoptNewPin = [&] {
            inputs->authPin = inputs->newPin.copy();
            toMainAsync(
                [this, pin = std::make_shared<SecretBytes>(inputs->newPin.copy())] { authPin.set(std::move(*pin)); });
        };
        bool success = false;
        // Success needs both steps. If the PIN was changed but no token was obtained, the message
        // tells of the token failure and the page stays.
        if (inputs->forced) {
            auto [message, changed] = setOrChangePin(*inputs);
            if (changed) {
                adoptNewPin();
                const IoReturn token = obtainPinToken(inputs->authPin);
                success = token == kIOReturnSuccess;
                message = success ? text(LocaleKey::newPinIsSet) : tokenFailure(token);
            }
            postMessage(LocaleKey::pinSetChange, message, success);
            if (success)
                pinAuthen = false;
        } else if (inputs->authenticate) {
            const auto [message, valid] = validateAuthPin(*inputs);
            if (!valid) {
                postMessage(LocaleKey::pinAuthentication, message, false);
            } else {
                // For a key without a PIN, validateAuthPin has just set the new one and the
                // authentication field was not shown, so the token is requested with the new PIN.
                if (!inputs->pinPresent)
                    adoptNewPin();
                const IoReturn token = obtainPinToken(inputs->authPin);
                success = token == kIOReturnSuccess;
                if (success)
                    pinAuthen = false;
                else
                    postMessage(LocaleKey::pinAuthentication, tokenFailure(token), false);
            }
        } else {
            const auto [message, done] = setOrChangePin(*inputs);
            success = done;
            postMessage(LocaleKey::pinSetChange, message, success);
        }
        // Runs after success and failure alike, because the attempt may have changed the PIN state
        // that the device items carry.
        DeviceItemRef selected;
        toMainSync([&] { selected = selectedDeviceItem(); });
        refreshDeviceItems(selected);
        setBusy(false);
        if (success) {
            // The page changes last, once the token is there, because the page being entered may
            // post list loads that need it.
            toMainSync([this] {
                if (targetPage)
                    setCurPage(*targetPage);
            });
        }
    });
}

// Returns the message to show and whether the PIN was set. Length comes first, then equality, and
// only then is the key asked, so a typing slip found here costs none of its PIN tries. With a
// minimum of 4, 123 gets the length text, and 1234 confirmed as 1235 gets the mismatch text.
std::pair<QString, bool> MainViewModel::setOrChangePin(const PinSubmission& inputs)
{
    assertOffMainThread();
    const uint64_t minimum = inputs.minPinLength;
    const QString lengthText
        = pinLengthErrorText(QString::number(minimum), QString::number(pinLengthMax), inputs.locale);
    if (!pinLengthFits(inputs.newPin, minimum, pinLengthMax)
        || !pinLengthFits(inputs.confirmPin, minimum, pinLengthMax))
        return {lengthText, false};
    if (inputs.newPin != inputs.confirmPin)
        return {localizedString(LocaleKey::pinsDoNotMatch, inputs.locale), false};
    const IoReturn result
        = inputs.pinPresent ? changePinOnDevice(inputs.currentPin, inputs.newPin) : setPinOnDevice(inputs.newPin);
    // The key's PIN policy refused it: for being the old PIN again, or else for its length (a
    // key may keep a higher minimum to itself). A first PIN has no old one to differ from.
    const bool sameAsOld = inputs.pinPresent && inputs.newPin == inputs.currentPin;
    if (result == kIOReturnPortExists && !sameAsOld)
        return {lengthText, false};
    LocaleKey message = LocaleKey::newPinIsSet;
    if (result == kIOReturnPortExists)
        message = LocaleKey::yourNewPinMustBeDifferentFromYourOldPin;
    else if (result != kIOReturnSuccess)
        message = inputs.pinPresent ? LocaleKey::originalPinIsWrong : LocaleKey::setPinFailed;
    return {localizedString(message, inputs.locale), result == kIOReturnSuccess};
}

// With a PIN on the key this checks the length only; whether the PIN is right shows when the token
// is requested. Without one it sets the new PIN, so a valid result then means that the key has
// been changed.
std::pair<QString, bool> MainViewModel::validateAuthPin(const PinSubmission& inputs)
{
    assertOffMainThread();
    if (!inputs.pinPresent)
        return setOrChangePin(inputs);
    if (!pinLengthFits(inputs.authPin, inputs.minPinLength, pinLengthMax)) {
        return {pinLengthErrorText(QString::number(inputs.minPinLength), QString::number(pinLengthMax), inputs.locale),
            false};
    }
    return {QString(), true};
}

// When withSelectedKey yields no value, the result becomes kIOReturnError, so callers have a
// single kind of result to check. The same holds for setPinOnDevice and obtainPinToken.
IoReturn MainViewModel::changePinOnDevice(const SecretBytes& current, const SecretBytes& fresh)
{
    return withSelectedKey([&] { return ctap2->changePin(current, fresh); }).value_or(kIOReturnError);
}

IoReturn MainViewModel::setPinOnDevice(const SecretBytes& fresh)
{
    return withSelectedKey([&] { return ctap2->setPin(fresh); }).value_or(kIOReturnError);
}

// The hold on the reader's power goes with the token: it is renewed after success and given up
// when the request fails.
IoReturn MainViewModel::obtainPinToken(const SecretBytes& pin)
{
    if (!authenToken)
        return kIOReturnError;
    const IoReturn result = withSelectedKey([&] { return obtainPinTokenOnDevice(pin); }).value_or(kIOReturnError);
    if (result == kIOReturnSuccess)
        keepReaderPowered();
    else
        m_readerPower.get().reset();
    return result;
}

// An earlier hold is released before a new one is made, so there is at most one. A key on HID, or
// no current device, needs none. For a card in a reader it matters because a key's PIN token does
// not survive a power-up.
void MainViewModel::keepReaderPowered()
{
    assertOffMainThread();
    m_readerPower.get().reset();
    const auto& device = currentDevicePath.get();
    if (!device || device->isHid())
        return;
    m_readerPower.get() = std::make_unique<SmartCard>(m_pcscBackend, device->readerName().toStdString());
    m_readerPower.get()->keepPowered([](bool) {});
}

// The permission is read when the work runs. The PIN page's handler stored it:
// CredentialManagement for the key slots, BioEnrollment for fingerprints.
IoReturn MainViewModel::obtainPinTokenOnDevice(const SecretBytes& pin)
{
    // Keys without permissions (the preview form) get the token without one; AuthenToken knows.
    return authenToken->getToken(pin, permission);
}

// Token, shared secret and power hold are given up together, so that none outlives the others.
// authenToken must exist when this is called.
void MainViewModel::dropPinToken()
{
    assertOffMainThread();
    authenToken->token.clear();
    authenToken->sharedSecret.reset();
    m_readerPower.get().reset();
}

bool MainViewModel::hasSharedSecret() const
{
    return authenToken && authenToken->sharedSecret;
}

// A shared secret alone is not enough, since it can be there while the token is still empty. The
// check through hasSharedSecret comes first because it also covers a null authenToken.
bool MainViewModel::hasUsableToken() const
{
    return hasSharedSecret() && !authenToken->token.empty();
}
