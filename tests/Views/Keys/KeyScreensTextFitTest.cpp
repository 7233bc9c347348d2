// Every text of the FIDO and OTP screens in every language, in the window on the simulated key,
// each screen reached as a user reaches it and measured against the room its widgets have there.
// Where a screen shows what the user named (a relying party and user, a fingerprint, an OTP slot)
// the names are long ones, which may end in an ellipsis but never be cut without one.
#include "Communication/ResidentCredentials.h"
#include "ScreensOnKey.h"
#include "TextsThatDoNotFit.h"
#include "support/ScopedAnimations.h"

#include "Views/Controls/CheckBox.h"
#include "Views/Controls/EditBox.h"
#include "Views/Controls/KeyedRowList.h"
#include "Views/Controls/ListPage.h"
#include "Views/Controls/PasswordEditBox.h"
#include "Views/Controls/RoundedComboBox.h"
#include "Views/Keys/FpAddView.h"
#include "Views/Keys/FpEditView.h"
#include "Views/Keys/FpListView.h"
#include "Views/Keys/OtpAddView.h"
#include "Views/Keys/OtpItemView.h"
#include "Views/Keys/OtpListView.h"
#include "Views/Keys/OtpPinView.h"
#include "Views/Keys/OtpSlotEditViews.h"
#include "Views/Keys/RpListView.h"

#include "Communication/Ctap2.h"

namespace {

// How long a step may take on a loaded machine: every wait ends as soon as its state is reached.
constexpr std::chrono::seconds kPatience{30};

const std::string kPin = "2580";
const QString kOtpPin = QStringLiteral("47158293");
const QString kSeedBase32 = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
// Long but real: a bank's sign-in host and a long e-mail address as the user name.
const QString kRelyingParty = QStringLiteral("signin.accounts.international-banking-services.example.com");
const QString kUserName = QStringLiteral("alexandra.konstantinopoulou@international-banking-services.example.com");
// The longest name a fingerprint takes is 32 bytes.
const QString kFingerprintName = QStringLiteral("Right index finger at the office");
// A slot's name is 50 characters at most; in Chinese and Japanese the name is written in their script.
QString slotName(const QString& language)
{
    if (language == QLatin1String("ja"))
        return QString::fromUtf8("三菱銀行インターネットバンキング法人口座経理部山田太郎用ワンタイムパスワード予備");
    if (language == QLatin1String("zh-Hans"))
        return QString::fromUtf8("中国工商银行网上银行企业账户财务部张伟的动态口令备用账户第二个");
    return QStringLiteral("alexandra.konstantinopoulou@intl-banking.example");
}

class KeyScreensTextFit : public WindowOnKey, public ::testing::WithParamInterface<const char*> {
protected:
    keytest::Transport transport() const override { return keytest::Transport::usb; }

    void SetUp() override
    {
        if (external())
            GTEST_SKIP() << "names its own credentials, fingerprints and slots: the simulated key only";
    }

    // The key and the window in the case's language.
    ::testing::AssertionResult openInLanguage(const std::string& profile, const std::vector<std::string>& options = {})
    {
        settings.setIdentifier(QString::fromLatin1(GetParam()));
        return openWindow(profile, options);
    }

    // The window at rest, every text measured.
    void expectAllFit(const char* where)
    {
        settle();
        measure(where);
    }
    // Every text measured, while the key may be at work.
    void measure(const char* where)
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(textsCutIn(*window, userTexts), "") << where;
    }

    // The names on the key the user chose: any screen may end them in an ellipsis.
    QStringList userTexts;
    // Each screen measured at rest, not half-way through the move from the one before.
    const ScopedAnimations m_still{false};

    // A user's click on a button, once the window is no longer busy, and the work it starts done.
    void click(QAbstractButton* button)
    {
        ASSERT_TRUE(button);
        ASSERT_TRUE(spinUntil([&] { return !model->busy.get() && button->isEnabled(); }, kPatience));
        userClick(*button);
        settle();
    }
};

// The home and application pages, the PIN forms, the credential list with its details and the deletion, and
// the reset pages.
TEST_P(KeyScreensTextFit, FidoScreens)
{
    ASSERT_TRUE(openInLanguage("lumora"));
    expectAllFit("home");
    model->setCurPage(NavPage::application);
    expectAllFit("application");

    model->setCurPage(NavPage::setLumoraPin);
    LumoraPinView* pin = waitFor<LumoraPinView>(kPatience);
    ASSERT_TRUE(pin && pin->field(LocaleKey::newPin));
    expectAllFit("set PIN");
    typeInto(pin->field(LocaleKey::newPin), QString::fromStdString(kPin));
    typeInto(pin->field(LocaleKey::confirmPin), QString::fromStdString(kPin));
    pressReturn();
    ASSERT_TRUE(key()->pinPresent);
    model->setCurPage(NavPage::changeLumoraPin);
    pin = waitFor<LumoraPinView>(kPatience);
    ASSERT_TRUE(pin);
    ASSERT_TRUE(spinUntil([&] { return pin->field(LocaleKey::currentPin) != nullptr; }, kPatience));
    expectAllFit("change PIN");

    ASSERT_EQ(onKey([&] {
        return keytest::makeResidentCredentialWithPin(*model->ctap2, SecretBytes::fromText(kPin),
            kRelyingParty.toStdString(), {1, 2, 3, 4}, kUserName.toStdString());
    }),
        kIOReturnSuccess);
    userTexts << kRelyingParty << kUserName;
    model->setCurPage(NavPage::keySlot);
    pin = waitFor<LumoraPinView>(kPatience);
    ASSERT_TRUE(pin);
    ASSERT_TRUE(spinUntil([&] { return pin->showsAuthenticationForm(); }, kPatience));
    expectAllFit("PIN authentication");
    typeInto(pin->field(LocaleKey::enterThePinForYourLumora), QString::fromStdString(kPin));
    EXPECT_EQ(pressReturn(), std::vector<ShownBox>{});
    RpListView* credentials = waitFor<RpListView>(kPatience);
    ASSERT_TRUE(credentials);
    ASSERT_TRUE(spinUntil(
        [&] { return credentials->page()->rows()->keys().size() == 1 && !model->loadingRpList.get(); }, kPatience));
    expectAllFit("credential list");
    const RpItemView* row = credentials->row(credentials->page()->rows()->keys().front());
    ASSERT_TRUE(row);
    userClick(*row->tick());
    click(credentials->deleteButton());
    ASSERT_TRUE(waitFor<RpDeleteView>(kPatience));
    expectAllFit("credential deletion");
    pressKey(*window, Qt::Key_Escape);
    ASSERT_TRUE(waitFor<RpListView>(kPatience));

    for (const NavPage page : {NavPage::factoryReset, NavPage::lumoraReset, NavPage::factoryReset, NavPage::otpReset}) {
        model->setCurPage(page);
        expectAllFit(qPrintable(rawValue(page)));
    }
}

// The pages of a key with a sensor, the fingerprint list empty and with a long name, the enrolment's prompt and each of
// its feedback lines, the rename and the deletion.
TEST_P(KeyScreensTextFit, FingerprintScreens)
{
    ASSERT_TRUE(openInLanguage("lumora-plus-bio", {"--pin", kPin, "--enroll-samples", "2"}));
    expectAllFit("home of a key with a sensor");
    model->setCurPage(NavPage::application);
    expectAllFit("application of a key with a sensor");
    unlock(NavPage::fingerprint, kPin);
    FpListView* list = waitFor<FpListView>(kPatience);
    ASSERT_TRUE(list);
    ASSERT_TRUE(spinUntil([&] { return list->countText()->text() == "0/10"; }, kPatience));
    expectAllFit("empty fingerprint list");

    // The first sample taken, the second awaited while the feedback lines are shown.
    ASSERT_TRUE(control("touch never"));
    userClick(*list->addButton());
    FpAddView* enrolment = waitFor<FpAddView>(kPatience);
    ASSERT_TRUE(enrolment);
    ASSERT_TRUE(spinUntil([&] { return control("waiting"); }, kPatience));
    measure("enrolment prompt");
    ASSERT_TRUE(control("press"));
    ASSERT_TRUE(spinUntil([&] { return enrolment->startedBlock()->isVisible(); }, kPatience));
    ASSERT_TRUE(spinUntil([&] { return control("waiting"); }, kPatience)) << "the second sample awaited";
    for (const LocaleKey feedback : {LocaleKey::gotItKeepGoing, LocaleKey::almostThereAdjustSlightly,
             LocaleKey::niceAndSteadyKeepGoing, LocaleKey::needAClearerReadKeepItComing,
             LocaleKey::theFingerprintAlreadyExists, LocaleKey::weReReadyPleasePlaceYourFinger}) {
        model->fingerprintEnrollmentResultText.set(feedback);
        measure(qPrintable(rawValue(feedback)));
    }
    pressKey(*window, Qt::Key_Escape);
    EXPECT_EQ(afterwards(), std::vector<ShownBox>{});

    ASSERT_TRUE(control("touch auto:20"));
    list = waitFor<FpListView>(kPatience);
    ASSERT_TRUE(list);
    click(list->addButton());
    ASSERT_TRUE(spinUntil([&] { return model->curPage() == NavPage::fingerprintMain; }, kPatience));
    EXPECT_EQ(afterwards(), std::vector<ShownBox>{});
    list = waitFor<FpListView>(kPatience);
    ASSERT_TRUE(list);
    ASSERT_TRUE(spinUntil([&] { return list->page()->rows()->keys().size() == 1; }, kPatience));
    const FpItemRef fingerprint = model->fpList().front();

    userClick(*list->row(*fingerprint)->name());
    click(list->editButton());
    FpEditView* edit = waitFor<FpEditView>(kPatience);
    ASSERT_TRUE(edit);
    expectAllFit("fingerprint rename");
    retypeInto(edit->field(), kFingerprintName);
    userTexts << kFingerprintName;
    EXPECT_EQ(pressReturn(), std::vector<ShownBox>{});
    list = waitFor<FpListView>(kPatience);
    ASSERT_TRUE(list);
    ASSERT_TRUE(
        spinUntil([&] { return list->row(*model->fpList().front())->name()->text() == kFingerprintName; }, kPatience));
    expectAllFit("fingerprint list");

    userClick(*list->row(*model->fpList().front())->tick());
    click(list->deleteButton());
    ASSERT_TRUE(waitFor<FpDeleteView>(kPatience));
    expectAllFit("fingerprint deletion");
}

// The OTP PIN, the slot list empty and with a long name, the add, rename and deletion screens, and
// the OTP PIN change.
TEST_P(KeyScreensTextFit, OtpScreens)
{
    ASSERT_TRUE(openInLanguage("lumora"));
    model->setCurPage(NavPage::otp);
    OtpPinView* pin = waitFor<OtpPinView>(kPatience);
    ASSERT_TRUE(pin);
    expectAllFit("OTP PIN");
    typeInto(pin->fields().front().box, kOtpPin);
    click(pin->confirmButton());
    ASSERT_TRUE(spinUntil([&] { return shown<OtpListView>() && !model->loadingOtpList.get(); }, kPatience));
    expectAllFit("empty OTP list");

    click(shown<OtpListView>()->addButton());
    OtpAddView* add = waitFor<OtpAddView>(kPatience);
    ASSERT_TRUE(add);
    const QString name = slotName(QString::fromLatin1(GetParam()));
    ASSERT_LE(name.size(), 50);
    pasteInto(add->nameField(), name); // as an input method enters it
    userTexts << name;
    typeInto(add->secretField(), kSeedBase32);
    expectAllFit("OTP add");
    // Each entry of each selector as it shows once chosen; then the first choices again.
    for (RoundedComboBox* selector : {add->modeSelector(), add->digitsSelector(), add->algorithmSelector()}) {
        const QStringList entries = QStringList(selector->items()) << selector->text();
        for (const QString& entry : entries) {
            if (entry == selector->text())
                continue;
            userClick(*selector->triangleButton());
            ASSERT_TRUE(selector->list());
            userClick(*selector->list()->rowOf(entry));
            ASSERT_EQ(selector->text(), entry);
            measure(qPrintable("OTP add, " + entry + " chosen"));
        }
    }
    click(add->saveButton());
    EXPECT_EQ(afterwards().size(), 1u) << "the slot is added";
    ASSERT_TRUE(spinUntil(
        [&] {
            return shown<OtpListView>() && shown<OtpListView>()->rows().size() == 1 && !model->loadingOtpList.get();
        },
        kPatience));
    OtpListView* list = shown<OtpListView>();
    expectAllFit("OTP list");
    OtpItemView* row = list->rows().front();

    userClick(*row, QPoint(row->width() / 2, row->height() - 6));
    click(list->editButton());
    ASSERT_TRUE(waitFor<OtpEditView>(kPatience));
    expectAllFit("OTP rename");
    pressKey(*window, Qt::Key_Escape);
    list = waitFor<OtpListView>(kPatience);
    ASSERT_TRUE(list);
    userClick(*list->rows().front()->tickBox());
    click(list->deleteButton());
    ASSERT_TRUE(waitFor<OtpDeleteView>(kPatience));
    expectAllFit("OTP deletion");

    model->setCurPage(NavPage::application);
    model->setCurPage(NavPage::changeOtpPin);
    pin = waitFor<OtpPinView>(kPatience);
    ASSERT_TRUE(pin);
    ASSERT_EQ(pin->fields().size(), 3u);
    expectAllFit("OTP PIN change");
}

INSTANTIATE_TEST_SUITE_P(Languages, KeyScreensTextFit, ::testing::Values("en", "zh-Hans", "ja", "es"),
    [](const ::testing::TestParamInfo<const char*>& language) {
        return QString::fromLatin1(language.param).remove(QLatin1Char('-')).toStdString();
    });

} // namespace
