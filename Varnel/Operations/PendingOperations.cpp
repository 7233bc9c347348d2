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
