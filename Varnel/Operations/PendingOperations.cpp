// Operations that the view model reaches by name and whose work other parts of the application
// bring. Until then each one only tells the operation observer that it was reached.
#include "Operations/MainViewModel.h"

using Op = ViewModelOperation;

void MainViewModel::updatePkiNavVisibility()
{
    noteOperation(Op::updatePkiNavVisibility);
}

void MainViewModel::syncSelectAllPkiCerts()
{
    noteOperation(Op::syncSelectAllPkiCerts);
}

void MainViewModel::importPkiCertificate()
{
    noteOperation(Op::importPkiCertificate);
}

void MainViewModel::onPkiPinActionDone(bool)
{
    noteOperation(Op::onPkiPinActionDone);
}

// On the queue; their posting was already observed.

void MainViewModel::loadPkiCertificates() { }

void MainViewModel::runPkiPinAction(std::function<void(bool)>) { }

// The PKI screens' operations: the screens reach them; their work comes with the PKI operations.

void MainViewModel::updatePkiPinInputDone() { }

void MainViewModel::updatePkiCertPasswordInputDone() { }

void MainViewModel::onPkiCertCheckChanged(const CertificateInfoRef&) { }

void MainViewModel::onCertFileImported(const std::optional<QUrl>&) { }

void MainViewModel::exportPkiCertificate(const CertificateInfoRef&) { }

void MainViewModel::adjustPkiMaxRetryCount(int) { }

void MainViewModel::restorePkiLabelDefaults() { }

void MainViewModel::restorePkiUserPinDefaults() { }

void MainViewModel::commitPkiLabelSettings(bool) { }

void MainViewModel::commitPkiSoPinSettings(bool) { }

void MainViewModel::commitPkiUserPinSettings(bool) { }

void MainViewModel::renamePkiToken() { }

void MainViewModel::deletePkiCertificates() { }
