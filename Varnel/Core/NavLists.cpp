/*
 * Builds the window's navigation lists as vectors of shared entries. buildNavLists fills the
 * separate menus first, then has makeMainNavItems and makePkiNavItems join some of them into
 * longer lists. Joining copies the shared pointers, not the entries, so setVisible on an entry
 * reaches both lists that hold it. Every call to entry makes a new object with its own id, even
 * for a page that is already listed elsewhere.
 */
#include "Core/NavLists.h"

namespace {

using Page = NavItem::Pages;

// Without options an entry starts visible. The icon name is read as Latin-1, so keep it to those
// characters.
NavItemRef entry(Page page, LocaleKey content, const char* icon = "", NavItem::Options options = {})
{
    return std::make_shared<NavItem>(page, content, QString::fromLatin1(icon), options);
}

// Main-menu entries built with these options stay out of sight until some code calls
// setVisible(true) on them.
constexpr NavItem::Options kHidden{.iconFlipped = false, .isVisible = false, .usePng = false};
constexpr NavItem::Options kHiddenAsset{.iconFlipped = false, .isVisible = false, .usePng = true};

} // namespace

NavLists buildNavLists()
{
    NavLists lists;
    lists.mainFidoNavItems = {
        entry(Page::application, LocaleKey::application, "square.grid.2x2", kHidden),
        entry(Page::keySlot, LocaleKey::keySlot, "key.horizontal",
            {.iconFlipped = true, .isVisible = false, .usePng = false}),
        entry(Page::fingerprint, LocaleKey::fingerprint, "touchid", kHidden),
        entry(Page::otp, LocaleKey::otpTool, "OTP", kHiddenAsset),
    };
    lists.mainPkiNavItems = {
        entry(Page::pkiInitialization, LocaleKey::initialization, "Initialization", kHiddenAsset),
        entry(Page::authPkiUserPinCert, LocaleKey::certificateManager, "Document", kHiddenAsset),
        entry(Page::pkiManagement, LocaleKey::management, "Management", kHiddenAsset),
    };
    // Must follow the two assignments above: it copies what the lists hold at this moment, so run
    // earlier it would give only Home and About.
    lists.mainNavItems = makeMainNavItems(lists);
    lists.appNavItems = {
        entry(Page::factoryReset, LocaleKey::reset, "FactoryReset"),
        entry(Page::setLumoraPin, LocaleKey::setLumoraPin, "ChangePIN"),
        entry(Page::changeLumoraPin, LocaleKey::changeLumoraPin, "ChangePIN"),
        entry(Page::changeOtpPin, LocaleKey::changeOtpPin, "ChangePIN"),
    };
    lists.factoryResetNavItems = {
        entry(Page::lumoraReset, LocaleKey::lumoraReset, "FactoryReset"),
        entry(Page::otpReset, LocaleKey::otpReset, "FactoryReset"),
    };
    // The PIN page opens this list and the fingerprint list under different titles. These are two
    // entries with different ids, so hiding one leaves the other as it is.
    lists.keySlotNavItems = {
        entry(Page::authLumoraPin, LocaleKey::keySlot),
        entry(Page::keySlotMain, LocaleKey::keySlot),
        entry(Page::keySlotDelete, LocaleKey::delete_),
    };
    lists.fingerprintNavItems = {
        entry(Page::authLumoraPin, LocaleKey::fingerprint),
        entry(Page::fingerprintMain, LocaleKey::fingerprint),
        entry(Page::fingerprintAdd, LocaleKey::add),
        entry(Page::fingerprintEdit, LocaleKey::edit),
        entry(Page::fingerprintDelete, LocaleKey::delete_),
    };
    lists.otpNavItems = {
        entry(Page::authOtpPin, LocaleKey::otpTool),
        entry(Page::otpMain, LocaleKey::otpTool),
        entry(Page::otpAdd, LocaleKey::addNewSlot),
        entry(Page::otpEdit, LocaleKey::edit),
        entry(Page::otpDelete, LocaleKey::delete_),
    };
    lists.pkiInitializationNavItems = {
        entry(Page::authPkiSoPinInitToken, LocaleKey::initialization, "FactoryReset"),
        entry(Page::authPkiSoPinUnblockUserPin, LocaleKey::unblockUserPin, "Unlocked"),
        entry(Page::pkiSettings, LocaleKey::defaultSettings, "Initialization"),
    };
    lists.pkiManagementNavItems = {
        entry(Page::authPkiUserPinRename, LocaleKey::pkiRename, "FactoryReset"),
        entry(Page::changePkiSoPin, LocaleKey::changeSoPin, "ChangePIN"),
        entry(Page::changePkiUserPin, LocaleKey::changeUserPin, "ChangePIN"),
    };
    lists.pkiSettingsNavItems = {
        entry(Page::pkiSettingsLabel, LocaleKey::tokenLabelSetup, "Tag"),
        entry(Page::pkiSettingsSoPin, LocaleKey::soPinSetup, "SoPIN"),
        entry(Page::pkiSettingsUserPin, LocaleKey::userPinSetup, "UserPIN"),
    };
    // Needs the three PKI menus filled, for the same reason as mainNavItems above. Entries added
    // to a menu after this call would not appear here.
    lists.pkiNavItems = makePkiNavItems(lists);
    return lists;
}

NavItemList makeMainNavItems(const NavLists& lists)
{
    // Home and About are made here, so a second call would give new objects for them but share the
    // rest. With the lists above the result has 1 + 4 + 3 + 1 = 9 entries.
    NavItemList items{entry(Page::home, LocaleKey::home, "house")};
    items.insert(items.end(), lists.mainFidoNavItems.begin(), lists.mainFidoNavItems.end());
    items.insert(items.end(), lists.mainPkiNavItems.begin(), lists.mainPkiNavItems.end());
    items.push_back(entry(Page::about, LocaleKey::about, "exclamationmark.circle"));
    return items;
}

NavItemList makePkiNavItems(const NavLists& lists)
{
    NavItemList items;
    // Loops over pointers so that the menus themselves are not copied; only their shared pointers
    // are.
    for (const NavItemList* menu :
        {&lists.pkiInitializationNavItems, &lists.pkiManagementNavItems, &lists.pkiSettingsNavItems})
        items.insert(items.end(), menu->begin(), menu->end());
    // These five follow the nine menu entries, 14 in all. The authPkiUserPinCert entry is a new
    // object, not the one in mainPkiNavItems, so their visibility is independent. The first pair
    // names its type because the loop deduces the element type from it.
    for (auto [page, content] : {std::pair{Page::pkiCertMain, LocaleKey::certificate},
             {Page::pkiCertDelete, LocaleKey::delete_}, {Page::authPkiUserPinCert, LocaleKey::certificateManager},
             {Page::authPkiCertPassword, LocaleKey::certificateManager}, {Page::pkiRename, LocaleKey::pkiRename}})
        items.push_back(entry(page, content));
    return items;
}
