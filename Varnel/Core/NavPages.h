#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <span>

// Every page the window can show, in declaration order. A page's raw value is its case name
// with the first letter in upper case ("Home", "KeySlotMain"); pages are stored as that text.
enum class NavPage {
    home,
    application,
    keySlot,
    fingerprint,
    otp,
    pki,
    about,
    factoryReset,
    lumoraReset,
    otpReset,
    setLumoraPin,
    changeLumoraPin,
    changeOtpPin,
    changePkiSoPin,
    changePkiUserPin,
    authLumoraPin,
    authOtpPin,
    authPkiSoPinInitToken,
    authPkiSoPinUnblockUserPin,
    pkiSettings,
    authPkiUserPinRename,
    authPkiUserPinCert,
    keySlotMain,
    keySlotDelete,
    fingerprintMain,
    fingerprintAdd,
    fingerprintEdit,
    fingerprintDelete,
    otpMain,
    otpAdd,
    otpEdit,
    otpDelete,
    pkiInitialization,
    pkiCertMain,
    pkiManagement,
    pkiRename,
    pkiCertDelete,
    pkiSettingsLabel,
    pkiSettingsSoPin,
    pkiSettingsUserPin,
    authPkiCertPassword,
};

QString rawValue(NavPage page);

// The page whose raw value is exactly this text; none for any other text.
std::optional<NavPage> navPageFromRawValue(QStringView text);

// Every page in declaration order.
std::span<const NavPage> allNavPages();
