// The properties the screens read that are computed from the stored ones.
#include "Operations/MainViewModel.h"

#include "Core/Localizer.h"
#include "Core/PkiTexts.h"
#include "Operations/PageTables.h"

#include <algorithm>

namespace {

const QString kDefaultTokenName = QStringLiteral("Lumora-PKI");

bool pageIs(const NavItemRef& item, NavPage page)
{
    // A null item is on no page, so callers pass a selection without testing it.
    return item && item->page() == page;
}

} // namespace

NavPage MainViewModel::mainPage() const
{
    // With nothing selected the application counts as being on the home page.
    const NavItemRef& main = m_selectedMainNavItem.get();
    return main ? main->page() : NavPage::home;
}

bool MainViewModel::showFidoDeviceList() const
{
    // This and showPkiTokenList exclude each other, and on the about page both are false.
    return isFidoSelected() && !pageIs(selectedMainNavItem(), NavPage::about);
}

bool MainViewModel::showPkiTokenList() const
{
    return !isFidoSelected() && !pageIs(selectedMainNavItem(), NavPage::about);
}

QStringList MainViewModel::supportedFeatures() const
{
    // Declared outside the choice below because key may refer to it until the function returns.
    const DeviceItem fresh;
    const DeviceItem& key = selectedDeviceItem() ? *selectedDeviceItem() : fresh;
    QStringList features;
    if (key.hasOtp)
        features << "OTP";
    if (key.hasPki)
        features << "PKI";
    // The protocols are one joined text, so this is a substring test: "FIDO_2_0, U2F_V2" yields
    // both FIDO2 and U2F.
    if (key.protocols.contains("FIDO_2"))
        features << "FIDO2";
    if (key.protocols.contains("U2F"))
        features << "U2F";
    const auto model = kyvDevices().find(key.model);
    if (model != kyvDevices().end()) {
        for (const QString& feature : model->second.additionalFeatures) {
            // A feature already found on the key itself is not listed twice.
            if (!features.contains(feature))
                features << feature;
        }
    }
    return features;
}

QString MainViewModel::fidoPinLengthText() const
{
    // Without a selected key the hint shows the minimum a new DeviceItem starts with.
    const uint64_t minimum = selectedDeviceItem() ? selectedDeviceItem()->minPinLength : DeviceItem().minPinLength;
    return toCharactersText(QString::number(minimum), QString::number(pinLengthMax), currentLocale.get());
}

QString MainViewModel::templateNameLengthText() const
{
    // The key limits the name in bytes of its UTF-8 form, and the hint says so.
    return toBytesOfUtf8Text("1", QString::number(maxTemplateFriendlyName.get()), currentLocale.get());
}

QString MainViewModel::otpNameLengthText() const
{
    return toCharactersText("1", "50", currentLocale.get());
}

std::pair<unsigned, unsigned> MainViewModel::pkiPinLimits() const
{
    const auto& token = selectedPkiItem();
    // A maximum of 0 means the token gives no usable limits, so the default pair is used whole;
    // the token's minimum is not mixed with the default maximum.
    if (!token || token->maxPinLen() == 0)
        return {unsigned(minDefaultTokenPinLen), unsigned(maxDefaultTokenPinLen)};
    return {unsigned(token->minPinLen()), unsigned(token->maxPinLen())};
}

QString MainViewModel::pkiPinLengthText() const
{
    const auto [minimum, maximum] = pkiPinLimits();
    return toBytesOfUtf8Text(QString::number(minimum), QString::number(maximum), currentLocale.get());
}

NavPage MainViewModel::pageForSelectedPkiToken(NavPage page) const
{
    const auto& token = selectedPkiItem();
    // A token whose maximum PIN length is 0 cannot serve a page that needs PINs. User mode goes
    // home, the other mode to initialization; the remaining cases keep the requested page.
    if (!token || token->maxPinLen() != 0 || !needsPkiTokenPins(page))
        return page;
    return isUserMode() ? NavPage::home : NavPage::pkiInitialization;
}

QString MainViewModel::otpSlotCountText() const
{
    // Empty while loading, so a half-filled list is not shown as a count. Afterwards 3 entries of
    // 50 slots read "3/50".
    if (loadingOtpList.get())
        return {};
    return QStringLiteral("%1/%2").arg(otpList().size()).arg(otpMaxSlots.load());
}

bool MainViewModel::isNoRpItemChecked() const
{
    const auto& list = rpList.get();
    // Also true for an empty list.
    return std::none_of(list.begin(), list.end(), [](const RpItem& item) { return item.isChecked; });
}

bool MainViewModel::isNewOtpSettingIncomplete() const
{
    const OtpSetting& setting = *newOtpSetting.get();
    // Either missing part is enough; the secret's form is not checked here.
    return setting.name.isEmpty() || setting.secretCodeBaseX.empty();
}

bool MainViewModel::showPkiInitializationMenu() const
{
    // The menu gives way as soon as one of its sub-pages is selected.
    return pageIs(selectedMainNavItem(), NavPage::pkiInitialization) && !selectedPkiNavItem.get();
}

bool MainViewModel::showPkiManagementMenu() const
{
    return pageIs(selectedMainNavItem(), NavPage::pkiManagement) && !selectedPkiNavItem.get();
}

bool MainViewModel::isPkiSoPinPage() const
{
    const NavItemRef& pki = selectedPkiNavItem.get();
    // On this page a token with a maximum PIN length of 0 has no SO PIN step, so the answer is
    // false. With no token selected the step is still assumed.
    if (pageIs(pki, NavPage::authPkiSoPinInitToken))
        return !selectedPkiItem() || selectedPkiItem()->maxPinLen() != 0;
    return pageIs(pki, NavPage::changePkiSoPin);
}

bool MainViewModel::isPkiUserPinPage() const
{
    const NavItemRef& pki = selectedPkiNavItem.get();
    // The certificate page is a main page and counts only while no sub-page covers it; the other
    // two are sub-pages and count under any main page.
    return (pageIs(selectedMainNavItem(), NavPage::authPkiUserPinCert) && !pki)
        || pageIs(pki, NavPage::changePkiUserPin) || pageIs(pki, NavPage::authPkiUserPinRename);
}

QString MainViewModel::pkiDefaultTokenName() const
{
    // The typed name is kept while the default is in use, and applies again once the switch is
    // off.
    return pkiUseDefaultTokenName.get() ? kDefaultTokenName : pkiIntDefaultTokenName.get();
}

SecretBytes MainViewModel::pkiDefaultSoPin() const
{
    // The caller gets its own copy to consume or wipe; the stored PIN stays as it is.
    return pkiUseDefaultSoPin.get() ? factoryPin.copy() : pkiIntDefaultSoPin.get().copy();
}

SecretBytes MainViewModel::pkiDefaultUserPin() const
{
    return pkiUseDefaultUserPin.get() ? factoryPin.copy() : pkiIntDefaultUserPin.get().copy();
}

bool MainViewModel::isPkiDefaultTokenNameValid() const
{
    // Tests the name that would really be used, so a blank typed name does no harm while the
    // default is switched on.
    return isUsableTokenName(pkiDefaultTokenName());
}

bool MainViewModel::isUsableTokenName(const QString& name)
{
    // A name of blanks reads back as no name at all, and the token would look blank.
    return !trimTokenPadding(name).isEmpty();
}
