// The default PINs in a real desktop keyring. The test command runs the Keyring cases inside a
// private session bus with an unlocked keyring daemon, and the NoKeyring cases without any bus.
#include "Platform/FakePcsc.h"
#include "Platform/KeychainSecretStore.h"
#include "ViewModelFixture.h"
#include "support/SecretText.h"

#include <QProcess>
#include <QSettings>
#include <QUuid>

namespace {

std::unique_ptr<MainViewModel> startViewModel(HidHelper& hid, std::shared_ptr<SecretStore> store)
{
    MainViewModel::Collaborators collaborators = testCollaborators(hid, std::make_shared<FakePcsc>());
    collaborators.secretStore = std::move(store);
    return std::make_unique<MainViewModel>(std::move(collaborators));
}

QString preferencesText()
{
    QSettings settings;
    settings.sync();
    QFile file(settings.fileName());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A service of the test's own, so that runs never see each other's items.
QString testService()
{
    return QStringLiteral("org.varnel.tests.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A call's answer, waited for with the event loop running; none when it never came.
std::optional<SecretStore::ReadResult> readAnswer(SecretStore& store, const QString& account)
{
    std::optional<SecretStore::ReadResult> answer;
    store.read(account, [&](SecretStore::ReadResult result) { answer = std::move(result); });
    spinUntil([&] { return answer.has_value(); }, std::chrono::seconds(30));
    return answer;
}

// The labels of the service's items, as the keyring's own command-line tool lists them.
QStringList keyringLabels(const QString& service)
{
    QProcess tool;
    tool.start(QStringLiteral(SECRET_TOOL_PATH),
        {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("server"), service});
    tool.waitForFinished(30000);
    QStringList labels;
    const QString listing = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
    for (const QString& line : listing.split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("label = ")))
            labels << line.mid(8);
    }
    labels.sort();
    return labels;
}

bool writeAnswer(SecretStore& store, const QString& account, const SecretBytes& value,
    const QString& label = QStringLiteral("A test item"))
{
    std::optional<bool> answer;
    store.write(account, label, value, [&](bool stored) { answer = stored; });
    spinUntil([&] { return answer.has_value(); }, std::chrono::seconds(30));
    return answer.value_or(false);
}

TEST(Keyring, StoreRoundTripsAndReplaces)
{
    KeychainSecretStore store(testService(), std::chrono::seconds(20));
    auto missing = readAnswer(store, "DefaultSoPin");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->found, SecretStore::Found::none);
    ASSERT_TRUE(writeAnswer(store, "DefaultSoPin", text("12121212")));
    EXPECT_EQ(readAnswer(store, "DefaultSoPin")->value, text("12121212"));
    ASSERT_TRUE(writeAnswer(store, "DefaultSoPin", text("34343434")));
    auto replaced = readAnswer(store, "DefaultSoPin");
    EXPECT_EQ(replaced->found, SecretStore::Found::value);
    EXPECT_EQ(replaced->value, text("34343434"));
    EXPECT_EQ(keyringLabels(store.service()), QStringList{QStringLiteral("A test item")});
}

// The keyring answers later: a call returns at once instead of waiting in a loop of its own.
TEST(Keyring, CallsReturnBeforeTheKeyringAnswers)
{
    KeychainSecretStore store(testService(), std::chrono::seconds(20));
    bool answered = false;
    store.read("DefaultUserPin", [&](SecretStore::ReadResult) { answered = true; });
    EXPECT_FALSE(answered);
    EXPECT_TRUE(spinUntil([&] { return answered; }, std::chrono::seconds(30)));
}

TEST(Keyring, DefaultPinsSurviveARestartAndAClearTextPinMovesIn)
{
    PrivatePreferences preferences;
    HidHelper hid;
    const QString service = testService();
    QSettings().setValue("DefaultUserPin", "56565656");
    {
        auto model = startViewModel(hid, std::make_shared<KeychainSecretStore>(service, std::chrono::seconds(20)));
        ASSERT_TRUE(spinUntil([&] { return !QSettings().contains("DefaultUserPin"); }, std::chrono::seconds(30)));
        ASSERT_TRUE(spinUntil([&] { return !model->busy.get(); }, std::chrono::seconds(30)));
        model->setPkiUseDefaultSoPin(false);
        model->setPkiDefaultSoPin(text("78787878"));
        model->commitPkiSoPinSettings(true);
        ASSERT_TRUE(spinUntil([&] { return !model->busy.get(); }, std::chrono::seconds(30)));
        model->shutdown();
    }
    // Named for a person looking through the keyring, not after the service.
    EXPECT_EQ(keyringLabels(service),
        (QStringList{
            QStringLiteral("Varnel Default Settings: SO PIN"), QStringLiteral("Varnel Default Settings: User PIN")}));
    EXPECT_FALSE(preferencesText().contains("78787878"));
    EXPECT_FALSE(preferencesText().contains("56565656"));
    auto model = startViewModel(hid, std::make_shared<KeychainSecretStore>(service, std::chrono::seconds(20)));
    ASSERT_TRUE(spinUntil([&] { return !model->busy.get(); }, std::chrono::seconds(30)));
    EXPECT_EQ(model->pkiIntDefaultSoPin.get(), text("78787878"));
    EXPECT_EQ(model->pkiIntDefaultUserPin.get(), text("56565656"));
    EXPECT_FALSE(model->pkiUseDefaultSoPin.get());
    model->shutdown();
}

TEST(NoKeyring, AFailedWriteIsReportedAndNoPinReachesThePreferences)
{
    PrivatePreferences preferences;
    HidHelper hid;
    auto model = startViewModel(hid, std::make_shared<KeychainSecretStore>(testService(), std::chrono::seconds(20)));
    // The start's keyring reads end first, as they do before anyone can type a PIN.
    ASSERT_TRUE(spinUntil([&] { return !model->busy.get(); }, std::chrono::seconds(30)));
    model->setPkiUseDefaultUserPin(false);
    model->setPkiDefaultUserPin(text("90909090"));
    model->commitPkiUserPinSettings(true);
    ASSERT_TRUE(spinUntil([&] { return model->showMessageBox.get(); }, std::chrono::seconds(20)));
    EXPECT_EQ(model->messageBoxInfo().message, rawValue(LocaleKey::defaultPinNotSavedInKeyring));
    EXPECT_EQ(model->pkiDefaultUserPin(), text("90909090")); // kept for this run
    EXPECT_FALSE(preferencesText().contains("90909090"));
    EXPECT_FALSE(QSettings().contains("DefaultUserPin"));
    model->shutdown();
}

// One Save of the default SO PIN without a keyring: one box, and the user PIN saved (and not
// kept) before is not written again.
TEST(NoKeyring, OneSaveOneBox)
{
    PrivatePreferences preferences;
    HidHelper hid;
    auto model = startViewModel(hid, std::make_shared<KeychainSecretStore>(testService(), std::chrono::seconds(20)));
    ASSERT_TRUE(spinUntil([&] { return !model->busy.get(); }, std::chrono::seconds(30)));
    const auto boxesAfter = [&](void (MainViewModel::*commit)(bool)) {
        const uint64_t before = model->messageBoxInfo().serial;
        (model.get()->*commit)(true);
        // Every keyring call answered, and what it posted has arrived.
        EXPECT_TRUE(spinUntil(
            [&] { return !model->busy.get() && model->messageBoxInfo().serial != before; }, std::chrono::seconds(30)));
        QCoreApplication::processEvents();
        model->closeMessageBox(true);
        return model->messageBoxInfo().serial - before;
    };
    EXPECT_EQ(boxesAfter(&MainViewModel::commitPkiUserPinSettings), 1u);
    EXPECT_EQ(boxesAfter(&MainViewModel::commitPkiSoPinSettings), 1u);
    EXPECT_EQ(model->messageBoxInfo().message, rawValue(LocaleKey::defaultPinNotSavedInKeyring));
    model->shutdown();
}

} // namespace
