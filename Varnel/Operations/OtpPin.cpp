// The OTP PIN (verify, change) and the OTP reset with the administrator key.
#include "Communication/Ctap2.h"
#include "Core/Localizer.h"
#include "Operations/MainViewModel.h"
#include "Operations/ThreadRules.h"

#include <algorithm>
#include <memory>

namespace {

// Checks the OTP PINs and the administrator key that the user typed and sends them to the selected
// key. Each action begins on the main thread, which copies the secrets out of the input fields and
// posts the work. The posted half runs off the main thread, checks the input before anything is
// sent, reaches the key inside withSelectedKey and reports with a message. The target page opens
// only after the key has accepted the command.
constexpr size_t kOtpPinMin = 2;
constexpr size_t kOtpPinMax = 16;
constexpr size_t kAdminKeyDigits = 32;
constexpr size_t kAdminKeyBytes = 16;

// Counts UTF-8 characters, not bytes: a PIN of two two-byte characters has four bytes but a count
// of 2, the shortest allowed.
bool isOtpPinLength(const SecretBytes& pin)
{
    const size_t count = utf8CharacterCount(pin);
    return count >= kOtpPinMin && count <= kOtpPinMax;
}

QString otpPinLengthText(const QLocale& locale)
{
    return pinLengthErrorText(QString::number(kOtpPinMin), QString::number(kOtpPinMax), locale);
}

bool isHexDigit(uint8_t byte)
{
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'F') || (byte >= 'a' && byte <= 'f');
}

} // namespace

// otpPinAuthen selects which fields matter: one for signing in, three for a change. Only emptiness
// is tested here; length and equality are checked after submitting.
bool MainViewModel::otpPinInputComplete() const
{
    if (otpPinAuthen)
        return !authOtpPin().empty();
    return !currentOtpPin().empty() && !newOtpPin().empty() && !confirmOtpPin().empty();
}

std::pair<bool, QString> MainViewModel::validateOtpAuthPin(const SecretBytes& pin, const QLocale& locale) const
{
    if (!isOtpPinLength(pin))
        return {false, otpPinLengthText(locale)};
    return {true, {}};
}

// Length comes before equality, so two equal one-character PINs get the length text, not the
// mismatch text.
std::pair<bool, QString> MainViewModel::validateNewOtpPin(
    const SecretBytes& pin, const SecretBytes& confirm, const QLocale& locale) const
{
    if (!isOtpPinLength(pin) || !isOtpPinLength(confirm))
        return {false, otpPinLengthText(locale)};
    if (pin != confirm)
        return {false, rawValue(LocaleKey::pinsDoNotMatch)};
    return {true, {}};
}

IoReturn MainViewModel::sendOtpCommand(const SecretBytes& pin, uint8_t command)
{
    // This limit is in bytes, and a PIN outside it is refused before a frame is built.
    if (pin.size() < kOtpPinMin || pin.size() > kOtpPinMax)
        return kIOReturnError;
    return ctap2->otpExchange(buildSecretOtpFrame(command, pin).bytes());
}

// The old PIN must verify first; if that fails, its error is returned and the new PIN is never
// sent.
IoReturn MainViewModel::setOtpPinOnDevice(const SecretBytes& oldPin, const SecretBytes& pinToSet)
{
    if (!currentDevicePath.get())
        return kIOReturnNoDevice;
    const IoReturn verified = *withSelectedKey([&] { return sendOtpCommand(oldPin, kOtpVerifyPin); });
    if (verified != kIOReturnSuccess)
        return verified;
    return *withSelectedKey([&] { return sendOtpCommand(pinToSet, kOtpSetPin); });
}

void MainViewModel::submitOtpPin()
{
    assertOnMainThread();
    const bool authenticate = otpPinAuthen;
    // Shared, as the work is copied: the secrets themselves are never copied.
    const auto pin = std::make_shared<SecretBytes>((authenticate ? authOtpPin() : newOtpPin()).copy());
    const auto current = std::make_shared<SecretBytes>(currentOtpPin().copy());
    const auto confirm = std::make_shared<SecretBytes>(confirmOtpPin().copy());
    // The locale is read here, on the main thread, and travels with the work, so error texts use
    // the language in force at submission.
    post(ViewModelOperation::submitOtpPin, [this, authenticate, pin, current, confirm, locale = currentLocale.get()] {
        submitOtpPinToKey(authenticate, *pin, *current, *confirm, locale);
    });
}

void MainViewModel::submitOtpPinToKey(bool authenticate, const SecretBytes& pin, const SecretBytes& current,
    const SecretBytes& confirm, const QLocale& locale)
{
    assertOffMainThread();
    const LocaleKey title = authenticate ? LocaleKey::pinAuthentication : LocaleKey::pinSetChange;
    const auto [valid, problem]
        = authenticate ? validateOtpAuthPin(pin, locale) : validateNewOtpPin(pin, confirm, locale);
    // Input that fails validation ends here, without any exchange with the key.
    if (!valid) {
        postMessage(title, problem, false);
        return;
    }
    if (authenticate) {
        // An empty result from withSelectedKey counts as kIOReturnNoDevice, so it takes the
        // failure branch.
        const IoReturn result
            = withSelectedKey([&] { return sendOtpCommand(pin, kOtpVerifyPin); }).value_or(kIOReturnNoDevice);
        if (result == kIOReturnSuccess)
            openTargetPage();
        else
            postOtpMessage(title, LocaleKey::wrongPin, false);
        return;
    }
    if (setOtpPinOnDevice(current, pin) != kIOReturnSuccess) {
        postOtpMessage(title, LocaleKey::originalPinIsWrong, false);
        return;
    }
    postOtpMessage(title, LocaleKey::newPinIsSet, true);
    openTargetPage();
}

// Reduces the field to at most 32 hex digits in upper case. With "12G4" the 4 goes first, then the
// G, which leaves "12".
void MainViewModel::filterOtpAdminKey()
{
    assertOnMainThread();
    SecretBytes text = authOtpAdminKey().copy();
    const auto passes = [](const SecretBytes& key) {
        return key.empty()
            || (std::all_of(key.bytes().begin(), key.bytes().end(), isHexDigit) && key.size() <= kAdminKeyDigits);
    };
    // Characters go from the end until the text passes, as if each removal were typed.
    while (!passes(text)) {
        // An empty text passes, so there is at least one byte here and the subtraction cannot
        // wrap.
        size_t end = text.size() - 1;
        // Steps back over UTF-8 continuation bytes (10xxxxxx), so a multi-byte character is
        // removed whole.
        while (end > 0 && (text[end] & 0xC0) == 0x80)
            --end;
        text.truncate(end);
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] >= 'a' && text[i] <= 'f')
            text[i] = static_cast<uint8_t>(text[i] - 'a' + 'A');
    }
    // Written back only if something changed, so a field that already fits is left alone.
    if (text != authOtpAdminKey())
        setAuthOtpAdminKey(std::move(text));
}

void MainViewModel::resetOtp()
{
    assertOnMainThread();
    // Decoded before the field is cleared below; 32 digits give the 16 bytes that resetOtpOnKey
    // requires.
    const auto adminKey = std::make_shared<SecretBytes>(hexToBytes(authOtpAdminKey().text()));
    // The key is typed again for every reset.
    setAuthOtpAdminKey({});
    post(ViewModelOperation::resetOtp, [this, adminKey] { resetOtpOnKey(*adminKey); });
}

void MainViewModel::resetOtpOnKey(const SecretBytes& adminKey)
{
    assertOffMainThread();
    // Starts as a failure, so a key of the wrong length goes straight to the failure message
    // without being sent.
    IoReturn result = kIOReturnInvalid;
    // A partial key would go out under a header that claims sixteen bytes.
    if (adminKey.size() == kAdminKeyBytes)
        result = withSelectedKey([&] { return ctap2->resetOtp(adminKey); }).value_or(kIOReturnNoDevice);
    if (result != kIOReturnSuccess) {
        postOtpMessage(LocaleKey::otpReset, LocaleKey::otpResetIsFailed, false);
        return;
    }
    postOtpMessage(LocaleKey::otpReset, LocaleKey::otpResetIsSuccessful, true);
    openTargetPage();
}
