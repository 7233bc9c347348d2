/*
 * Answers from fixed data where a page leads, what leaving it clears and whether it works with the
 * PKI token's PINs. When the page changes, the page chain first looks up the leave action of the
 * old page and then the route of the new one. Both lookups scan their table from the top, and a
 * page without a row is valid: it gets a null route or LeaveAction::none. The tables are constant,
 * so lookups share no changing state.
 */
#include "Operations/PageTables.h"

#include "Operations/MainViewModel.h"

#include <algorithm>
#include <array>

namespace {

using enum NavPage;
using S = PageSection;
using A = PkiAuthenActions;

// The columns are section, page, targetPage, lastPage and PKI action, and {} means that the value
// is left alone. Section and page together form the key: authLumoraPin has one row for keySlot and
// one for fingerprint. Keep each pair unique, since a second row for it would never be found.
const PageRoute kRoutes[] = {
    {S::main, home, home, {}, {}},
    {S::main, authPkiUserPinCert, pkiCertMain, {}, A::login},
    {S::keySlot, authLumoraPin, keySlotMain, home, {}},
    {S::keySlot, keySlotDelete, keySlotMain, keySlotMain, {}},
    {S::fingerprint, authLumoraPin, fingerprintMain, home, {}},
    {S::fingerprint, fingerprintAdd, fingerprintMain, fingerprintMain, {}},
    {S::fingerprint, fingerprintEdit, fingerprintMain, fingerprintMain, {}},
    {S::fingerprint, fingerprintDelete, fingerprintMain, fingerprintMain, {}},
    {S::otp, authOtpPin, otpMain, home, {}},
    {S::otp, otpAdd, otpMain, otpMain, {}},
    {S::otp, otpEdit, otpMain, otpMain, {}},
    {S::otp, otpDelete, otpMain, otpMain, {}},
    {S::pki, changePkiSoPin, pkiManagement, pkiManagement, A::changePin},
    {S::pki, changePkiUserPin, pkiManagement, pkiManagement, A::changePin},
    {S::pki, authPkiSoPinInitToken, pkiInitialization, pkiInitialization, A::initToken},
    {S::pki, authPkiSoPinUnblockUserPin, pkiInitialization, pkiInitialization, A::unblockUserPin},
    {S::pki, pkiSettings, pkiInitialization, pkiInitialization, {}},
    {S::pki, authPkiUserPinRename, pkiRename, pkiManagement, A::login},
    {S::pki, pkiRename, pkiManagement, pkiManagement, {}},
    {S::pki, pkiCertDelete, pkiCertMain, pkiCertMain, {}},
    {S::pki, pkiSettingsLabel, pkiSettings, pkiSettings, {}},
    {S::pki, pkiSettingsSoPin, pkiSettings, pkiSettings, {}},
    {S::pki, pkiSettingsUserPin, pkiSettings, pkiSettings, {}},
    {S::pki, authPkiCertPassword, pkiCertMain, pkiCertMain, {}},
    {S::factoryReset, otpReset, factoryReset, factoryReset, {}},
    {S::factoryReset, lumoraReset, home, factoryReset, {}},
};

struct LeaveRow {
    NavPage page;
    LeaveAction action;
};

// Keyed by the page alone, so a page shared by two sections clears the same inputs in both. A new
// page with PIN inputs needs a row here, or its inputs outlive the visit.
const LeaveRow kLeaveActions[] = {
    {otpReset, LeaveAction::otpAdminKey},
    {otpAdd, LeaveAction::otpNewSecret},
    {setLumoraPin, LeaveAction::fidoPinFields},
    {changeLumoraPin, LeaveAction::fidoPinFields},
    {authLumoraPin, LeaveAction::fidoPinFields},
    {changeOtpPin, LeaveAction::otpPinFields},
    {authOtpPin, LeaveAction::otpPinFields},
    {changePkiSoPin, LeaveAction::pkiPinInputs},
    {changePkiUserPin, LeaveAction::pkiPinInputs},
    {authPkiSoPinInitToken, LeaveAction::pkiPinInputs},
    {authPkiSoPinUnblockUserPin, LeaveAction::pkiPinInputs},
    {authPkiUserPinRename, LeaveAction::pkiPinInputs},
    {authPkiUserPinCert, LeaveAction::pkiPinInputs},
    {authPkiCertPassword, LeaveAction::pkiPinInputs},
};

} // namespace

// Pages that are not listed answer false, among them authPkiSoPinInitToken and the pkiSettings
// pages. A new page that works with the PINs must be added by hand.
bool needsPkiTokenPins(NavPage page)
{
    switch (page) {
    case authPkiUserPinCert:
    case pkiCertMain:
    case authPkiCertPassword:
    case pkiCertDelete:
    case pkiManagement:
    case authPkiUserPinRename:
    case pkiRename:
    case changePkiSoPin:
    case changePkiUserPin:
    case authPkiSoPinUnblockUserPin:
        return true;
    default:
        return false;
    }
}

// The result points into the constant table, so it stays valid and must not be freed. Callers have
// to check for null.
const PageRoute* findPageRoute(PageSection section, NavPage page)
{
    const auto* route = std::find_if(std::begin(kRoutes), std::end(kRoutes),
        [&](const PageRoute& row) { return row.section == section && row.page == page; });
    return route == std::end(kRoutes) ? nullptr : route;
}

LeaveAction leaveActionFor(NavPage page)
{
    const auto* row = std::find_if(
        std::begin(kLeaveActions), std::end(kLeaveActions), [&](const LeaveRow& r) { return r.page == page; });
    return row == std::end(kLeaveActions) ? LeaveAction::none : row->action;
}
