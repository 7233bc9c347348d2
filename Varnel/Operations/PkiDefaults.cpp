// The PKI default settings screens: Save and Cancel, the restore buttons and the input filters.
#include "Operations/MainViewModel.h"

#include <QPointer>

// Moves values between the edit fields and the stored settings for the label, SO PIN and user PIN
// pages. Saving copies the fields into settings and writes them out, and the page is left once
// that is answered; cancelling copies settings back into the fields and leaves at once. The
// restore and switch methods change the fields only, so nothing they do lasts until a save.
void MainViewModel::commitPkiLabelSettings(bool save)
{
    if (save) {
        settings.useDefaultTokenName = pkiUseDefaultTokenName.get();
        settings.appendSerialNumber = pkiAppendSerialNumber.get();
        settings.defaultTokenName = pkiIntDefaultTokenName.get();
    } else {
        pkiUseDefaultTokenName.set(settings.useDefaultTokenName);
        pkiAppendSerialNumber.set(settings.appendSerialNumber);
        pkiIntDefaultTokenName.set(settings.defaultTokenName);
    }
    leavePkiSettings(save);
}

// The account names the default PIN that was edited; the label page passes none.
void MainViewModel::leavePkiSettings(bool saved, const char* defaultPinAccount)
{
    if (!saved) {
        openTargetPage();
        return;
    }
    // The page stays, busy, until the keyring answered.
    saveSettings(defaultPinAccount, [self = QPointer<MainViewModel>(this)] {
        if (self)
            self->openTargetPage();
    });
}

void MainViewModel::restorePkiLabelDefaults()
{
    pkiUseDefaultTokenName.set(true);
    pkiIntDefaultTokenName.set({});
    pkiAppendSerialNumber.set(true);
}

void MainViewModel::commitPkiSoPinSettings(bool save)
{
    if (save) {
        settings.useDefaultSoPin = pkiUseDefaultSoPin.get();
        settings.defaultSoPin = pkiDefaultSoPin();
    } else {
        pkiUseDefaultSoPin.set(settings.useDefaultSoPin);
        // SecretBytes is copied explicitly, so the settings keep their own PIN when the field is
        // edited again.
        pkiIntDefaultSoPin.set(settings.defaultSoPin.copy());
    }
    leavePkiSettings(save, PkiSettingKeys::defaultSoPin);
}

void MainViewModel::commitPkiUserPinSettings(bool save)
{
    if (save) {
        settings.useDefaultUserPin = pkiUseDefaultUserPin.get();
        settings.maxRetryCount = pkiMaxRetryCount.get();
        settings.defaultUserPin = pkiDefaultUserPin();
    } else {
        pkiUseDefaultUserPin.set(settings.useDefaultUserPin);
        pkiMaxRetryCount.set(settings.maxRetryCount);
        pkiIntDefaultUserPin.set(settings.defaultUserPin.copy());
    }
    leavePkiSettings(save, PkiSettingKeys::defaultUserPin);
}

void MainViewModel::restorePkiUserPinDefaults()
{
    pkiMaxRetryCount.set(maxDefaultTokenPinRetry);
    pkiUseDefaultUserPin.set(true);
    pkiIntDefaultUserPin.set({});
}

void MainViewModel::adjustPkiMaxRetryCount(int step)
{
    // Added in a signed 64-bit type, because an unsigned 0 with a step of -1 would wrap to a huge
    // number. A step beyond either limit leaves the value unchanged.
    const int64_t next = int64_t(pkiMaxRetryCount.get()) + step;
    if (next >= minPkiRetryCount && next <= maxPkiRetryCount)
        pkiMaxRetryCount.set(unsigned(next));
}

// Returns true only if the PIN was cut.
bool MainViewModel::limitDefaultPinLength(SecretBytes& pin)
{
    // The card counts bytes: cut after the 20th, never inside a character.
    if (pin.size() <= size_t(maxDefaultTokenPinLen))
        return false;
    size_t end = size_t(maxDefaultTokenPinLen);
    // Steps back while the first byte to be dropped continues a character. With 19 digits and "é",
    // 21 bytes in all, byte 20 is the second half of "é", so the cut moves to 19 and the whole
    // character goes. The size test above makes the first index valid.
    while (end > 0 && (pin[end] & 0xC0) == 0x80)
        --end;
    pin.truncate(end);
    return true;
}

// Spaces go first, so they do not use up the limit: 20 digits typed with two spaces keep all 20.
void MainViewModel::filterDefaultPin(SecretBytes& pin)
{
    // The rule of every PIN screen: a default PIN must be one the user can type there.
    removeSpaces(pin);
    limitDefaultPinLength(pin);
}

// Switching in either direction empties the custom value, so a name typed earlier does not come
// back. The two PIN switches below do the same.
void MainViewModel::setPkiUseDefaultTokenName(bool useDefault)
{
    pkiUseDefaultTokenName.set(useDefault);
    pkiIntDefaultTokenName.set({});
}

void MainViewModel::setPkiUseDefaultSoPin(bool useDefault)
{
    pkiUseDefaultSoPin.set(useDefault);
    pkiIntDefaultSoPin.set({});
}

void MainViewModel::setPkiUseDefaultUserPin(bool useDefault)
{
    pkiUseDefaultUserPin.set(useDefault);
    pkiIntDefaultUserPin.set({});
}
