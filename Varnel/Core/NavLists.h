#pragma once

#include "Core/NavItem.h"

#include <vector>

using NavItemList = std::vector<NavItemRef>;

// The twelve navigation lists of the window, built once. mainNavItems holds the very entries of
// mainFidoNavItems and mainPkiNavItems, and pkiNavItems those of the three PKI menus, so a
// visibility change shows in both lists.
struct NavLists {
    NavItemList mainFidoNavItems;
    NavItemList mainPkiNavItems;
    NavItemList mainNavItems;
    NavItemList appNavItems;
    NavItemList factoryResetNavItems;
    NavItemList keySlotNavItems;
    NavItemList fingerprintNavItems;
    NavItemList otpNavItems;
    NavItemList pkiInitializationNavItems;
    NavItemList pkiManagementNavItems;
    NavItemList pkiSettingsNavItems;
    NavItemList pkiNavItems;
};

// Builds every list with new entries; only Home and About of the main menu start visible.
NavLists buildNavLists();

// Home, the FIDO and the PKI main entries (the same objects), then About.
NavItemList makeMainNavItems(const NavLists& lists);

// The three PKI menus' entries (the same objects), then the PKI pages without a menu entry.
NavItemList makePkiNavItems(const NavLists& lists);
