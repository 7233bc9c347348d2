/*
 * Maps an operation to the text of its enumerator through one switch, with no table or state
 * behind it. The texts are typed by hand, so renaming an enumerator leaves its text as it was
 * until the literal is edited too.
 */
#include "Operations/ViewModelOperation.h"

// QStringLiteral lays the characters down at compile time, so a call allocates nothing and may
// come from any thread. For onCardEvent the result is the text "onCardEvent", letter for letter.
QString rawValue(ViewModelOperation operation)
{
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // at one without a case. The cases need not follow the order of the enum:
    // setWaitReinsertDevice comes last here but in the middle there.
    switch (operation) {
    case ViewModelOperation::onHidDeviceEvent:
        return QStringLiteral("onHidDeviceEvent");
    case ViewModelOperation::onCardEvent:
        return QStringLiteral("onCardEvent");
    case ViewModelOperation::onPkiReaderChange:
        return QStringLiteral("onPkiReaderChange");
    case ViewModelOperation::enumeratePkiTokens:
        return QStringLiteral("enumeratePkiTokens");
    case ViewModelOperation::reloadPkiLibrary:
        return QStringLiteral("reloadPkiLibrary");
    case ViewModelOperation::startUsbMonitoring:
        return QStringLiteral("startUsbMonitoring");
    case ViewModelOperation::refreshDeviceItems:
        return QStringLiteral("refreshDeviceItems");
    case ViewModelOperation::loadRpList:
        return QStringLiteral("loadRpList");
    case ViewModelOperation::loadFpList:
        return QStringLiteral("loadFpList");
    case ViewModelOperation::enrollFingerprint:
        return QStringLiteral("enrollFingerprint");
    case ViewModelOperation::loadOtpList:
        return QStringLiteral("loadOtpList");
    case ViewModelOperation::refreshOtpPasswords:
        return QStringLiteral("refreshOtpPasswords");
    case ViewModelOperation::loadPkiCertificates:
        return QStringLiteral("loadPkiCertificates");
    case ViewModelOperation::runPkiPinAction:
        return QStringLiteral("runPkiPinAction");
    case ViewModelOperation::onPkiPinActionDone:
        return QStringLiteral("onPkiPinActionDone");
    case ViewModelOperation::importPkiCertificate:
        return QStringLiteral("importPkiCertificate");
    case ViewModelOperation::configurePinFields:
        return QStringLiteral("configurePinFields");
    case ViewModelOperation::updateAppNavItems:
        return QStringLiteral("updateAppNavItems");
    case ViewModelOperation::updatePkiNavVisibility:
        return QStringLiteral("updatePkiNavVisibility");
    case ViewModelOperation::selectDevice:
        return QStringLiteral("selectDevice");
    case ViewModelOperation::onFidoSelectedChanged:
        return QStringLiteral("onFidoSelectedChanged");
    case ViewModelOperation::syncSelectAllFpItems:
        return QStringLiteral("syncSelectAllFpItems");
    case ViewModelOperation::syncSelectAllOtpItems:
        return QStringLiteral("syncSelectAllOtpItems");
    case ViewModelOperation::syncSelectAllPkiCerts:
        return QStringLiteral("syncSelectAllPkiCerts");
    case ViewModelOperation::updateFingerprintCountInfo:
        return QStringLiteral("updateFingerprintCountInfo");
    case ViewModelOperation::updateEnrollmentProgress:
        return QStringLiteral("updateEnrollmentProgress");
    case ViewModelOperation::startOtpPasswordTimer:
        return QStringLiteral("startOtpPasswordTimer");
    case ViewModelOperation::stopOtpPasswordTimer:
        return QStringLiteral("stopOtpPasswordTimer");
    case ViewModelOperation::cancelFingerprintEnrollment:
        return QStringLiteral("cancelFingerprintEnrollment");
    case ViewModelOperation::setWaitReinsertDevice:
        return QStringLiteral("setWaitReinsertDevice");
    }
    // Reached by an enumerator that has no case, such as submitPin or closePkiSession, and by a
    // value cast from outside the enum. The result is then a null QString, so a caller that prints
    // or compares names has to allow for an empty one.
    return {};
}
