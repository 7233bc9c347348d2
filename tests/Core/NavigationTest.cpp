/*
 * Checks the navigation model in three layers: the raw text of each page, the behaviour of a
 * single entry, and the lists that buildNavLists() puts together. The lists hold references, and
 * some entries appear in more than one list, so changing the visibility through one list shows in
 * the other. The tests pick entries by index, which relies on the orders fixed here; inserting an
 * entry means adjusting those indexes.
 */
#include "Core/Assets.h"
#include "Core/NavLists.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

namespace {

using Page = NavItem::Pages;

// Reduces entries to their pages, because entries compare by identity and could not be matched
// against an expected list directly.
std::vector<Page> pagesOf(const NavItemList& items)
{
    std::vector<Page> pages;
    for (const NavItemRef& item : items)
        pages.push_back(item->page());
    return pages;
}

TEST(NavPagesTest, All41RawTextsRoundTrip)
{
    // A page added to the enumeration and its list has to be counted here too.
    ASSERT_EQ(allNavPages().size(), 41u);
    for (Page page : allNavPages()) {
        const QString text = rawValue(page);
        // Raw texts start with a capital letter, unlike the enumerators, which is why
        // "authLumoraPin" is refused further down.
        EXPECT_TRUE(text.front().isUpper()) << text.toStdString();
        EXPECT_EQ(navPageFromRawValue(text), page) << text.toStdString();
    }
    EXPECT_EQ(rawValue(Page::keySlotMain), QStringLiteral("KeySlotMain"));
    EXPECT_EQ(navPageFromRawValue(u"AuthLumoraPin"), Page::authLumoraPin);
    EXPECT_EQ(navPageFromRawValue(u"Home"), Page::home);
    // The match is exact: case is not ignored, a trailing space is not trimmed and an empty text
    // is no page.
    for (const char16_t* other : {u"home", u"HOME", u"Home ", u"", u"authLumoraPin"})
        EXPECT_EQ(navPageFromRawValue(other), std::nullopt);
}

TEST(NavItemTest, EntriesAreEqualOnlyByIdentity)
{
    // Both entries are built from the same arguments, so only their being separate objects can
    // make them unequal.
    NavItem a(Page::home, LocaleKey::home, QStringLiteral("house"), {});
    NavItem b(Page::home, LocaleKey::home, QStringLiteral("house"), {});
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == a);
}

TEST(NavItemTest, VisibilityChangesAreSignalledOnce)
{
    // Starts hidden, so the first setVisible(true) is a real change and the second is not.
    NavItem item(Page::otp, LocaleKey::otpTool, QStringLiteral("OTP"),
        {.iconFlipped = false, .isVisible = false, .usePng = true});
    EXPECT_FALSE(item.isVisible());
    QSignalSpy spy(&item, &NavItem::visibleChanged);
    item.setVisible(true);
    item.setVisible(true);
    // Asserted rather than expected, since the next line reads the first recorded signal. That
    // signal carries the new visibility.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(0).toBool());
}

TEST(NavListsTest, MainMenuOffersOnlyHomeAndAboutAtFirst)
{
    // All nine entries exist from the start and seven are hidden. Showing a feature later means
    // changing an entry's visibility, not inserting it, so the positions stay fixed.
    const NavLists lists = buildNavLists();
    EXPECT_EQ(pagesOf(lists.mainNavItems),
        (std::vector{Page::home, Page::application, Page::keySlot, Page::fingerprint, Page::otp,
            Page::pkiInitialization, Page::authPkiUserPinCert, Page::pkiManagement, Page::about}));
    std::vector<Page> visible;
    for (const NavItemRef& item : lists.mainNavItems) {
        if (item->isVisible())
            visible.push_back(item->page());
    }
    EXPECT_EQ(visible, (std::vector{Page::home, Page::about}));

    // Index 2 is the key slot entry and index 4 the OTP entry in the order checked above.
    const NavItem& keySlot = *lists.mainNavItems[2];
    EXPECT_EQ(keySlot.content(), LocaleKey::keySlot);
    EXPECT_EQ(keySlot.iconKind(), QStringLiteral("key.horizontal"));
    EXPECT_TRUE(keySlot.iconFlipped());
    const NavItem& otp = *lists.mainNavItems[4];
    EXPECT_EQ(otp.content(), LocaleKey::otpTool);
    EXPECT_TRUE(otp.usePng());
    EXPECT_EQ(lists.mainNavItems.front()->content(), LocaleKey::home);
}

TEST(NavListsTest, SubNavigationListsInOrder)
{
    const NavLists lists = buildNavLists();
    EXPECT_EQ(pagesOf(lists.appNavItems),
        (std::vector{Page::factoryReset, Page::setLumoraPin, Page::changeLumoraPin, Page::changeOtpPin}));
    EXPECT_EQ(lists.appNavItems.front()->content(), LocaleKey::reset);
    EXPECT_EQ(pagesOf(lists.factoryResetNavItems), (std::vector{Page::lumoraReset, Page::otpReset}));
    EXPECT_EQ(
        pagesOf(lists.keySlotNavItems), (std::vector{Page::authLumoraPin, Page::keySlotMain, Page::keySlotDelete}));
    EXPECT_EQ(pagesOf(lists.fingerprintNavItems),
        (std::vector{Page::authLumoraPin, Page::fingerprintMain, Page::fingerprintAdd, Page::fingerprintEdit,
            Page::fingerprintDelete}));
    EXPECT_EQ(pagesOf(lists.otpNavItems),
        (std::vector{Page::authOtpPin, Page::otpMain, Page::otpAdd, Page::otpEdit, Page::otpDelete}));
    EXPECT_EQ(lists.otpNavItems[2]->content(), LocaleKey::addNewSlot);
    EXPECT_EQ(pagesOf(lists.pkiNavItems),
        (std::vector{Page::authPkiSoPinInitToken, Page::authPkiSoPinUnblockUserPin, Page::pkiSettings,
            Page::authPkiUserPinRename, Page::changePkiSoPin, Page::changePkiUserPin, Page::pkiSettingsLabel,
            Page::pkiSettingsSoPin, Page::pkiSettingsUserPin, Page::pkiCertMain, Page::pkiCertDelete,
            Page::authPkiUserPinCert, Page::authPkiCertPassword, Page::pkiRename}));
    // Unlike the main menu, the entries of these lists are visible from the start.
    for (const NavItemList* list : {&lists.appNavItems, &lists.factoryResetNavItems, &lists.keySlotNavItems,
             &lists.fingerprintNavItems, &lists.otpNavItems, &lists.pkiNavItems}) {
        for (const NavItemRef& item : *list)
            EXPECT_TRUE(item->isVisible()) << rawValue(item->page()).toStdString();
    }
}

TEST(NavListsTest, SharedEntriesAreOneObject)
{
    const NavLists lists = buildNavLists();
    // The lists are const, but the entries they refer to can still be changed. This entry was
    // hidden at first, so seeing it visible through the main list proves that both hold the same
    // object.
    lists.mainFidoNavItems[1]->setVisible(true);
    EXPECT_TRUE(lists.mainNavItems[2]->isVisible());
    EXPECT_EQ(lists.mainNavItems[2], lists.mainFidoNavItems[1]);
    EXPECT_EQ(lists.mainNavItems[6], lists.mainPkiNavItems[1]);

    // Works the other way round: the entry starts visible and is hidden through the management
    // list, which must also hide the rename entry at index 3 of the PKI list.
    lists.pkiManagementNavItems[0]->setVisible(false);
    EXPECT_FALSE(lists.pkiNavItems[3]->isVisible());

    // The main list's certificate-manager entry and the PKI list's are different entries.
    EXPECT_NE(lists.mainNavItems[6], lists.pkiNavItems[11]);
    // Both entries lead to authLumoraPin, yet each list has its own, so hiding one leaves the
    // other as it is.
    EXPECT_NE(lists.keySlotNavItems[0], lists.fingerprintNavItems[0]);
}

// Every icon an entry names is one the screens can draw: an image asset, or a symbol name.
TEST(NavListsTest, IconsAreKnownAssetsOrSymbols)
{
    const NavLists lists = buildNavLists();
    for (const NavItemList* list : {&lists.mainNavItems, &lists.appNavItems, &lists.factoryResetNavItems,
             &lists.keySlotNavItems, &lists.fingerprintNavItems, &lists.otpNavItems, &lists.pkiNavItems}) {
        for (const NavItemRef& item : *list) {
            const QString& icon = item->iconKind();
            // An empty icon name means that the entry has no icon, so there is nothing to look up.
            if (icon.isEmpty())
                continue;
            // With usePng the name must be an image asset, and a symbol of that name would not do.
            // Without it, either kind is accepted.
            if (item->usePng()) {
                EXPECT_TRUE(imageAssetNames().contains(icon)) << icon.toStdString();
            } else {
                EXPECT_TRUE(imageAssetNames().contains(icon) || symbolNames().contains(icon)) << icon.toStdString();
            }
        }
    }
}

} // namespace
