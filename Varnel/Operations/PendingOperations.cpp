// Operations that the view model reaches by name and whose work other parts of the application
// bring. Until then each one only tells the operation observer that it was reached.
#include "Operations/MainViewModel.h"

using Op = ViewModelOperation;

void MainViewModel::configurePinFields()
{
    noteOperation(Op::configurePinFields);
}

void MainViewModel::updatePkiNavVisibility()
{
    noteOperation(Op::updatePkiNavVisibility);
}

void MainViewModel::syncSelectAllFpItems()
{
    noteOperation(Op::syncSelectAllFpItems);
}

void MainViewModel::syncSelectAllOtpItems()
{
    noteOperation(Op::syncSelectAllOtpItems);
}

void MainViewModel::syncSelectAllPkiCerts()
{
    noteOperation(Op::syncSelectAllPkiCerts);
}

void MainViewModel::updateFingerprintCountInfo()
{
    noteOperation(Op::updateFingerprintCountInfo);
}

void MainViewModel::updateEnrollmentProgress()
{
    noteOperation(Op::updateEnrollmentProgress);
}

void MainViewModel::startOtpPasswordTimer()
{
    noteOperation(Op::startOtpPasswordTimer);
}

void MainViewModel::stopOtpPasswordTimer()
{
    noteOperation(Op::stopOtpPasswordTimer);
}

void MainViewModel::importPkiCertificate()
{
    noteOperation(Op::importPkiCertificate);
}

void MainViewModel::onPkiPinActionDone(bool)
{
    noteOperation(Op::onPkiPinActionDone);
}

void MainViewModel::cancelFingerprintEnrollment()
{
    noteOperation(Op::cancelFingerprintEnrollment);
}

void MainViewModel::setWaitReinsertDevice(std::optional<Device>)
{
    noteOperation(Op::setWaitReinsertDevice);
}

bool MainViewModel::otpPinInputComplete() const
{
    return false;
}

// On the queue; their posting was already observed.

void MainViewModel::loadRpList() { }

void MainViewModel::loadFpList() { }

void MainViewModel::enrollFingerprint() { }

void MainViewModel::loadOtpList() { }

void MainViewModel::refreshOtpPasswords() { }

void MainViewModel::loadPkiCertificates() { }

void MainViewModel::runPkiPinAction(std::function<void(bool)>) { }
