// Pictures of the PKI side for a reviewer: the home page, the token and certificate lists, the
// certificate details and the SO PIN screen, in English and Chinese (build/.../screenshots/pki-*.png).
#include "WindowFixture.h"
#include "support/GeneratedCertificates.h"
#include "support/ScopedAnimations.h"

#include "Views/Pages/CertificateDetailsView.h"

#include <QDir>
#include <QScreen>

namespace {

std::shared_ptr<PkiItem> token(const QString& label, CK_ULONG maxPin = 16)
{
    PkiTokenState state;
    state.lbl = label;
    state.minPinLen = 6;
    state.maxPinLen = maxPin;
    state.isValid = true;
    return std::make_shared<PkiItem>(state);
}

void save(QWidget& widget, const QString& name)
{
    QDir().mkpath(QStringLiteral(VARNEL_SCREENSHOT_DIR));
    // On a real X server the picture is what the server shows; offscreen, what the widget draws.
    QPixmap picture = widget.grab();
    if (QScreen* screen = widget.screen(); screen && QGuiApplication::platformName() == "xcb")
        picture = screen->grabWindow(widget.winId());
    ASSERT_TRUE(picture.save(QStringLiteral(VARNEL_SCREENSHOT_DIR "/") + name));
}

class PkiScreenshots : public ::testing::TestWithParam<const char*> { };

TEST_P(PkiScreenshots, TokenAndCertificateListsDetailsAndSoPin)
{
    const QString language = QString::fromLatin1(GetParam());
    const QString suffix = language == "en" ? "en" : "zh";
    const ScopedAnimations animations(false); // each picture at rest
    PrivatePreferences preferences;
    QSettings().setValue("selectedLanguage", language);
    NoKeysHid hid;
    OperationLog log;
    auto vm = makeViewModel(hid, std::make_shared<FakePcsc>(), log);
    AppSettings settings;
    GeneratedCertificates certificates;
    {
        AppWindow window(*vm, settings);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        vm->setIsFidoSelected(false);
        vm->pkiList.set({token("Lumora PKI"), token(""), token("<b>x</b>")});
        vm->setSelectedPkiItem(vm->pkiList.get().front());
        ASSERT_TRUE(cameToRest(*vm));
        save(window, "pki-home-" + suffix + ".png");

        vm->setCurPage(NavPage::authPkiUserPinCert);
        vm->setCurPage(NavPage::pkiCertMain);
        vm->loadingPkiCertList.set(false);
        std::vector<CertificateInfoRef> list;
        list.push_back(std::make_shared<CertificateInfo>(Bytes{1},
            certificates.make("a", {"-newkey", "rsa:2048"},
                {"-subj", "/C=DE/O=Example Org/CN=Jane Roe", "-addext", "keyUsage=digitalSignature,keyEncipherment"})));
        list.push_back(std::make_shared<CertificateInfo>(Bytes{2},
            certificates.make("b", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"},
                {"-subj", "/CN=<b>x<\\/b>", "-days", "30"})));
        // A name far longer than its row: a 119-character e-mail address.
        list.push_back(std::make_shared<CertificateInfo>(Bytes{3},
            certificates.make("c", {"-newkey", "rsa:2048"},
                {"-subj", "/CN=Jane Roe/emailAddress=" + QString(107, 'm') + "@example.org"})));
        vm->setCertInfoList(list);
        list.front()->isCertificateSelected = true;
        vm->setCertInfoList(list);
        // The list page's own load runs first; the picture shows the page at rest.
        ASSERT_TRUE(cameToRest(*vm));
        ASSERT_TRUE(spinUntil([&] { return !vm->busy.get(); }, std::chrono::seconds(10)));
        save(window, "pki-certificates-" + suffix + ".png");

        vm->selectedPkiCertItem.set(list.front());
        vm->showCertDetails.set(true);
        SheetDialog* details = window.content()->sheets()->sheet(Property::showCertDetails);
        ASSERT_TRUE(details);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(details));
        ASSERT_TRUE(cameToRest(*vm));
        save(*details, "pki-details-" + suffix + ".png");
        vm->showCertDetails.set(false);

        vm->setCurPage(NavPage::pkiInitialization);
        vm->setCurPage(NavPage::authPkiSoPinInitToken);
        ASSERT_TRUE(cameToRest(*vm));
        save(window, "pki-so-pin-" + suffix + ".png");
    }
    vm->shutdown();
}

INSTANTIATE_TEST_SUITE_P(Languages, PkiScreenshots, ::testing::Values("en", "zh-Hans"));

} // namespace
