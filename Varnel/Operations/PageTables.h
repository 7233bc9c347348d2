#pragma once

#include "Core/NavPages.h"

#include <optional>

enum class PkiAuthenActions;

// The page groups whose handlers prepare a page.
enum class PageSection { main, application, keySlot, fingerprint, otp, pki, factoryReset };

// Where a page of a section returns to (lastPage) and continues after success (targetPage), and
// the PKI operation its PIN page runs; a field without a value is left as it is.
struct PageRoute {
    PageSection section;
    NavPage page;
    std::optional<NavPage> targetPage;
    std::optional<NavPage> lastPage;
    std::optional<PkiAuthenActions> pkiAuthenAction;
};

// The route of a page in a section; none when the section's handler sets none for it.
const PageRoute* findPageRoute(PageSection section, NavPage page);

// What leaving a page clears.
enum class LeaveAction { none, otpAdminKey, otpNewSecret, fidoPinFields, otpPinFields, pkiPinInputs };
LeaveAction leaveActionFor(NavPage page);

// The PKI pages that work with the token's PINs: its user PIN, its SO PIN or a login with them.
bool needsPkiTokenPins(NavPage page);
