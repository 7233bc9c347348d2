#pragma once

#include <QString>

// The view model's operations that other parts of the application run or post, by name: the
// page-change chain and the callbacks reach them through these.
enum class ViewModelOperation {
    onHidDeviceEvent,
    onCardEvent,
    onPkiReaderChange,
    enumeratePkiTokens,
    reloadPkiLibrary,
    startUsbMonitoring,
    refreshDeviceItems,
    loadRpList,
    loadFpList,
    enrollFingerprint,
    submitPin,
    deleteRpCredentials,
    renameFingerprint,
    deleteFingerprints,
    setWaitReinsertDevice,
    loadOtpList,
    refreshOtpPasswords,
    loadPkiCertificates,
    runPkiPinAction,
    onPkiPinActionDone,
    importPkiCertificate,
    renamePkiToken,
    deletePkiCertificates,
    closePkiSession,
    forgetPkiSoLogin,
    configurePinFields,
    updateAppNavItems,
    updatePkiNavVisibility,
    selectDevice,
    onFidoSelectedChanged,
    syncSelectAllFpItems,
    syncSelectAllOtpItems,
    syncSelectAllPkiCerts,
    updateFingerprintCountInfo,
    updateEnrollmentProgress,
    startOtpPasswordTimer,
    stopOtpPasswordTimer,
};

QString rawValue(ViewModelOperation operation);
