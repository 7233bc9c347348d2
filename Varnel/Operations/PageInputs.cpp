// The inputs of the PIN and name pages, cleared when a page is left.
#include "Operations/MainViewModel.h"

void MainViewModel::clearPinFields()
{
    currentPin.set({});
    newPin.set({});
    confirmPin.set({});
    authPin.set({});
}

void MainViewModel::clearOtpPinFields()
{
    setCurrentOtpPin({});
    setNewOtpPin({});
    setConfirmOtpPin({});
    setAuthOtpPin({});
}

void MainViewModel::clearPkiPinInputs()
{
    authPkiPin.set({});
    authPkiCertPassword.set({});
    currentPkiPin.set({});
    newPkiPin.set({});
    confirmPkiPin.set({});
}

void MainViewModel::refreshTemplateFriendlyName()
{
    toMainAsync(
        [this] { templateFriendlyName.set(selectedFpItem ? selectedFpItem->templateFriendlyName : QString()); });
}
