// Every text of the screens the window reaches without a key, in every language, measured in the
// window against the room its widget has there.
#include "TextsThatDoNotFit.h"
#include "WindowFixture.h"

namespace {

std::shared_ptr<PkiItem> token(const QString& label)
{
    PkiTokenState state;
    state.lbl = label;
    state.minPinLen = 6;
    state.maxPinLen = 16;
    state.isValid = true;
    return std::make_shared<PkiItem>(state);
}

class TextFit : public WindowTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(TextFit, EveryTextOfTheWindowsScreensFitsItsWidget)
{
    settings.setIdentifier(QString::fromLatin1(GetParam()));
    shownWindow();
    const auto expectAllFit = [&](const char* where) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(textsThatDoNotFit(*window), QStringList()) << where;
    };
    expectAllFit("home");
    vm->setCurPage(NavPage::about);
    expectAllFit("about");

    vm->setIsFidoSelected(false);
    vm->pkiList.set({token(QStringLiteral("Lumora PKI"))});
    vm->setSelectedPkiItem(vm->pkiList.get().front());
    vm->setCurPage(NavPage::home);
    expectAllFit("token list");
    // Each PKI screen, reached through the pages before it.
    const std::vector<std::vector<NavPage>> routes = {
        {NavPage::pkiInitialization},
        {NavPage::pkiInitialization, NavPage::authPkiSoPinInitToken},
        {NavPage::pkiInitialization, NavPage::authPkiSoPinUnblockUserPin},
        {NavPage::pkiInitialization, NavPage::pkiSettings},
        {NavPage::pkiInitialization, NavPage::pkiSettings, NavPage::pkiSettingsLabel},
        {NavPage::pkiInitialization, NavPage::pkiSettings, NavPage::pkiSettingsSoPin},
        {NavPage::pkiInitialization, NavPage::pkiSettings, NavPage::pkiSettingsUserPin},
        {NavPage::pkiManagement},
        {NavPage::pkiManagement, NavPage::changePkiSoPin},
        {NavPage::pkiManagement, NavPage::changePkiUserPin},
        {NavPage::pkiManagement, NavPage::pkiRename},
        {NavPage::authPkiUserPinCert},
        {NavPage::authPkiUserPinCert, NavPage::authPkiCertPassword},
    };
    for (const auto& route : routes) {
        for (NavPage page : route)
            vm->setCurPage(page);
        ASSERT_TRUE(spinUntil([&] { return !vm->busy.get(); }, std::chrono::seconds(10)));
        expectAllFit(qPrintable(rawValue(route.back())));
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, TextFit, ::testing::Values("en", "zh-Hans", "ja", "es"));

} // namespace
