// The PKI default settings screens: Save and Cancel, the restore buttons and the input filters.
#include "Operations/MainViewModel.h"

void MainViewModel::commitPkiLabelSettings(bool save)
{
    if (save) {
        settings.useDefaultTokenName = pkiUseDefaultTokenName.get();
        settings.appendSerialNumber = pkiAppendSerialNumber.get();
        settings.defaultTokenName = pkiIntDefaultTokenName.get();
        saveSettings();
    } else {
        pkiUseDefaultTokenName.set(settings.useDefaultTokenName);
        pkiAppendSerialNumber.set(settings.appendSerialNumber);
        pkiIntDefaultTokenName.set(settings.defaultTokenName);
    }
    if (targetPage)
        setCurPage(*targetPage);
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
        saveSettings();
    } else {
        pkiUseDefaultSoPin.set(settings.useDefaultSoPin);
        pkiIntDefaultSoPin.set(settings.defaultSoPin.copy());
    }
    if (targetPage)
        setCurPage(*targetPage);
}

void MainViewModel::commitPkiUserPinSettings(bool save)
{
    if (save) {
        settings.useDefaultUserPin = pkiUseDefaultUserPin.get();
        settings.maxRetryCount = pkiMaxRetryCount.get();
        settings.defaultUserPin = pkiDefaultUserPin();
        saveSettings();
    } else {
        pkiUseDefaultUserPin.set(settings.useDefaultUserPin);
        pkiMaxRetryCount.set(settings.maxRetryCount);
        pkiIntDefaultUserPin.set(settings.defaultUserPin.copy());
    }
    if (targetPage)
        setCurPage(*targetPage);
}

void MainViewModel::restorePkiUserPinDefaults()
{
    pkiMaxRetryCount.set(maxDefaultTokenPinRetry);
    pkiUseDefaultUserPin.set(true);
    pkiIntDefaultUserPin.set({});
}

void MainViewModel::adjustPkiMaxRetryCount(int step)
{
    const int64_t next = int64_t(pkiMaxRetryCount.get()) + step;
    if (next >= minPkiRetryCount && next <= maxPkiRetryCount)
        pkiMaxRetryCount.set(unsigned(next));
}

bool MainViewModel::limitDefaultPinLength(SecretBytes& pin)
{
    if (utf8CharacterCount(pin) <= size_t(maxDefaultTokenPinLen))
        return false;
    // Cut after the 20th character, never inside one.
    size_t characters = 0;
    size_t end = 0;
    for (; end < pin.size(); ++end) {
        if ((pin[end] & 0xC0) != 0x80 && characters++ == size_t(maxDefaultTokenPinLen))
            break;
    }
    pin.truncate(end);
    return true;
}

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
