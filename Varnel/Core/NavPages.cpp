/*
 * Translates pages to and from their stored text and lists them all, from one table. The table is
 * indexed by the page's number, so its order must be that of the enum; a compile-time check guards
 * this. The functions below only pass the table to the templates of RawValueTable.h.
 */
#include "Core/NavPages.h"

#include "Core/RawValueTable.h"

namespace {

// Since pages are stored as these texts, changing one makes values stored earlier unreadable.
constexpr RawValueEntry<NavPage> kEntries[] = {
    {NavPage::home, "Home"},
    {NavPage::application, "Application"},
    {NavPage::keySlot, "KeySlot"},
    {NavPage::fingerprint, "Fingerprint"},
    {NavPage::otp, "Otp"},
    {NavPage::pki, "Pki"},
    {NavPage::about, "About"},
    {NavPage::factoryReset, "FactoryReset"},
    {NavPage::lumoraReset, "LumoraReset"},
    {NavPage::otpReset, "OtpReset"},
    {NavPage::setLumoraPin, "SetLumoraPin"},
    {NavPage::changeLumoraPin, "ChangeLumoraPin"},
    {NavPage::changeOtpPin, "ChangeOtpPin"},
    {NavPage::changePkiSoPin, "ChangePkiSoPin"},
    {NavPage::changePkiUserPin, "ChangePkiUserPin"},
    {NavPage::authLumoraPin, "AuthLumoraPin"},
    {NavPage::authOtpPin, "AuthOtpPin"},
    {NavPage::authPkiSoPinInitToken, "AuthPkiSoPinInitToken"},
    {NavPage::authPkiSoPinUnblockUserPin, "AuthPkiSoPinUnblockUserPin"},
    {NavPage::pkiSettings, "PkiSettings"},
    {NavPage::authPkiUserPinRename, "AuthPkiUserPinRename"},
    {NavPage::authPkiUserPinCert, "AuthPkiUserPinCert"},
    {NavPage::keySlotMain, "KeySlotMain"},
    {NavPage::keySlotDelete, "KeySlotDelete"},
    {NavPage::fingerprintMain, "FingerprintMain"},
    {NavPage::fingerprintAdd, "FingerprintAdd"},
    {NavPage::fingerprintEdit, "FingerprintEdit"},
    {NavPage::fingerprintDelete, "FingerprintDelete"},
    {NavPage::otpMain, "OtpMain"},
    {NavPage::otpAdd, "OtpAdd"},
    {NavPage::otpEdit, "OtpEdit"},
    {NavPage::otpDelete, "OtpDelete"},
    {NavPage::pkiInitialization, "PkiInitialization"},
    {NavPage::pkiCertMain, "PkiCertMain"},
    {NavPage::pkiManagement, "PkiManagement"},
    {NavPage::pkiRename, "PkiRename"},
    {NavPage::pkiCertDelete, "PkiCertDelete"},
    {NavPage::pkiSettingsLabel, "PkiSettingsLabel"},
    {NavPage::pkiSettingsSoPin, "PkiSettingsSoPin"},
    {NavPage::pkiSettingsUserPin, "PkiSettingsUserPin"},
    {NavPage::authPkiCertPassword, "AuthPkiCertPassword"},
};

// The last page has number 40, so the table must have 41 entries. A page appended to the enum must
// also be named here as the last one, or the check passes without an entry for it.
static_assert(
    followsDeclarationOrder(kEntries, NavPage::authPkiCertPassword), "one entry per page, in declaration order");

constexpr auto kAllPages = casesOf(kEntries);

} // namespace

QString rawValue(NavPage page)
{
    // Reads the entry at the page's number without a search, so page must be a declared case.
    return textOf(kEntries, page);
}

std::optional<NavPage> navPageFromRawValue(QStringView text)
{
    // Compares case-sensitively, entry by entry: "Home" gives home, "home" gives none.
    return caseWithText(kEntries, text);
}

std::span<const NavPage> allNavPages()
{
    // The span points at a constant with static lifetime, so callers may keep it.
    return kAllPages;
}
