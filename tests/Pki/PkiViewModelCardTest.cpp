// The view model's PKI work on the built module, the private pcscd with two virtual readers and
// the simulated card: the token list, the PIN, initialisation and rename actions with their
// messages, and the certificate operations.
#include "Core/Localizer.h"
#include "Operations/ViewModelFixture.h"
#include "Pkcs11Tool.h"
#include "Pki/KyvPki.h"
#include "Platform/PcscLock.h"
#include "SimCard.h"
#include "support/Eventually.h"
#include "support/GeneratedCertificates.h"
#include "support/SecretText.h"

#include <QTemporaryDir>

#include <thread>

#include <PCSC/winscard.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const char kSoPin[] = "87654321";
const char kUserPin[] = "12345678";
const char kP12Password[] = "p12-secret";

// Another program on the same reader: its own PC/SC connection, shared with the view model's.
class OtherProgram {
public:
    OtherProgram()
    {
        DWORD protocol = 0;
        m_ok = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &m_context) == SCARD_S_SUCCESS
            && SCardConnect(
                   m_context, SimCard::ReaderName().c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &m_card, &protocol)
                == SCARD_S_SUCCESS;
    }
    ~OtherProgram()
    {
        // The reset drops whatever this program verified, leaving the card as it was found.
        if (m_card != 0)
            SCardDisconnect(m_card, SCARD_RESET_CARD);
        if (m_context != 0)
            SCardReleaseContext(m_context);
    }

    bool connected() const { return m_ok; }

    // The status word the card answers to a command, 0 when it could not be sent.
    uint16_t statusWord(const Bytes& command)
    {
        uint8_t answer[258] = {};
        DWORD length = sizeof(answer);
        if (SCardTransmit(m_card, SCARD_PCI_T1, command.data(), DWORD(command.size()), nullptr, answer, &length)
                != SCARD_S_SUCCESS
            || length < 2)
            return 0;
        return uint16_t(answer[length - 2] << 8 | answer[length - 1]);
    }

private:
    SCARDCONTEXT m_context = 0;
    SCARDHANDLE m_card = 0;
    bool m_ok = false;
};

class PkiViewModelCard : public ::testing::Test {
protected:
    ~PkiViewModelCard() override
    {
        if (model)
            model->shutdown();
    }

    void start()
    {
        MainViewModel::Collaborators collaborators = testCollaborators(m_hid, nullptr);
        collaborators.makePkiClient = [] { return std::make_shared<KyvPki>(TARN5_MODULE_PATH); };
        collaborators.operationObserver = [this](ViewModelOperation operation) {
            if (operation == ViewModelOperation::enumeratePkiTokens)
                ++enumerations;
            if (operation == ViewModelOperation::onCardEvent)
                ++cardEvents;
        };
        model = std::make_unique<MainViewModel>(std::move(collaborators));
        model->setIsFidoSelected(false);
    }

    // Starts with a card of the default image in the first reader, once it is listed.
    std::unique_ptr<SimCard> startWithListedCard()
    {
        start();
        auto card = std::make_unique<SimCard>();
        EXPECT_TRUE(listed(1));
        return card;
    }

    bool listed(size_t count, std::chrono::milliseconds timeout = 20s)
    {
        return spinUntil([&] { return model->pkiList.get().size() == count && !model->busy.get(); }, timeout);
    }

    std::shared_ptr<PkiItem> itemWithSerial(const QString& serial)
    {
        for (const auto& item : model->pkiList.get()) {
            if (item->serialNumber() == serial)
                return item;
        }
        return nullptr;
    }

    // The next message box's text; OK (or Cancel) runs its completion.
    QString answerMessage(bool ok = true)
    {
        if (!spinUntil([&] { return model->showMessageBox.get(); }, 30s))
            return QStringLiteral("(no message)");
        const QString message = model->messageBoxInfo().message;
        model->closeMessageBox(ok);
        drain();
        return message;
    }

    // Waits until the work posted so far has run, hops included.
    void drain()
    {
        runOnQueue(*model, [] {});
        QCoreApplication::processEvents();
    }

    // Enters the page with the PIN typed and submits it.
    QString submitPin(NavPage menu, NavPage page, const char* authPin, const char* newPin = "")
    {
        model->setCurPage(menu);
        model->setCurPage(page);
        model->authPkiPin.set(text(authPin));
        model->currentPkiPin.set(text(authPin));
        model->newPkiPin.set(text(newPin));
        model->confirmPkiPin.set(text(newPin));
        model->submitPkiPinAction();
        return answerMessage();
    }

    // How many of the card's commands (as SimCard::TakeCommands gives them) have the instruction.
    static size_t commandsOf(const std::vector<std::string>& commands, const char* instruction)
    {
        return size_t(std::count_if(commands.begin(), commands.end(),
            [&](const std::string& command) { return command.size() >= 4 && command.substr(2, 2) == instruction; }));
    }

    // Logs in on the certificate manager's PIN page; true once the list is read.
    bool openCertificates(const char* userPin = kUserPin)
    {
        model->setCurPage(NavPage::authPkiUserPinCert);
        model->authPkiPin.set(text(userPin));
        model->submitPkiPinAction();
        return spinUntil([&] { return model->curPage() == NavPage::pkiCertMain; }, 20s)
            && spinUntil([&] { return !model->loadingPkiCertList.get() && !model->busy.get(); }, 20s);
    }

    // Imports a file from the certificate list (without a password: a certificate file, which
    // asks for none); the message it ends with.
    QString importFile(const QString& path, const char* password = kP12Password)
    {
        model->onCertFileImported(QUrl::fromLocalFile(path));
        if (password) {
            model->authPkiCertPassword.set(text(password));
            model->importPkiCertificate();
        }
        const QString message = answerMessage();
        spinUntil([&] { return !model->busy.get(); }, 20s);
        drain();
        return message;
    }

    // The certificates, public keys and private keys under the CKA_ID, as the user sees them once
    // logged in; nothing when no login was possible.
    std::vector<size_t> objectsOnToken(const Bytes& id, const char* userPin = kUserPin)
    {
        auto* client = static_cast<KyvPki*>(model->kyvPki.get());
        std::vector<size_t> counts;
        const CK_SLOT_ID slot = model->selectedPkiItem() ? model->selectedPkiItem()->slot() : 0;
        EXPECT_TRUE(runOnQueue(*model, [&] {
            std::lock_guard guard(pcscLock());
            if (!client->openSession(slot) || !client->login(slot, text(userPin), CKU_USER))
                return;
            for (const CK_OBJECT_CLASS objectClass : {CKO_CERTIFICATE, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY}) {
                Pkcs11Template search;
                search.addULong(CKA_CLASS, objectClass);
                search.addBytes(CKA_ID, id);
                counts.push_back(client->findObjects(search, 20).value_or(std::vector<CK_OBJECT_HANDLE>()).size());
            }
            client->logout(true); // the login the certificate pages remember stays
            client->closeSession();
        }));
        return counts;
    }

    PrivatePreferences m_preferences;
    HidHelper m_hid;
    std::atomic<int> enumerations = 0;
    std::atomic<int> cardEvents = 0;
    std::unique_ptr<MainViewModel> model;
};

TEST_F(PkiViewModelCard, OnlyPkiAtrsLeadToAnEnumeration)
{
    start();
    const struct {
        const char* name;
        const char* atr;
        bool pki;
    } cases[] = {
        {"masked bytes and last byte differ", "3B8C80014B5956205651447F7F504B4911", true},
        {"one byte longer", "3B8C80014B5956205651440000504B497800", true},
        {"third pattern, masked nibble", "3B8E800141054F000000000000000000900000", true},
        {"FIDO card", "3B8A80014A434F5033315632343072", false},
        {"one byte short", "3B8C80014B5956205651440000504B49", false},
    };
    // The module's own connection changes the reader's state too; whatever that brings runs out
    // before the count is taken, so it is never counted for the next event.
    const auto settled = [&] {
        for (int seen = enumerations, round = 0; round < 10; ++round, seen = enumerations) {
            if (!spinUntil([&] { return enumerations != seen; }, 1500ms))
                break;
        }
        spinUntil([&] { return !model->busy.get(); }, 10s);
        return int(enumerations);
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // An enumeration is waited for long enough for a loaded machine; its absence briefly.
        const std::chrono::milliseconds wait = entry.pki ? 20s : 3s;
        const int before = enumerations;
        int afterArrival = 0;
        {
            SimCard card({"--atr", entry.atr});
            ASSERT_TRUE(card.Present());
            EXPECT_EQ(spinUntil([&] { return enumerations > before; }, wait), entry.pki);
            // Counted before the card leaves: the removal's enumeration may run while the card's
            // departure is still awaited.
            afterArrival = settled();
        }
        // The removal is recognised by the ATR remembered at arrival.
        EXPECT_EQ(spinUntil([&] { return enumerations > afterArrival; }, wait), entry.pki);
        settled();
    }
}

TEST_F(PkiViewModelCard, TwoTokensRemovalAndReinsertionIntoTheOtherReader)
{
    start();
    auto first = std::make_unique<SimCard>(std::vector<std::string>{"--serial", "1111111111111111"}, 0);
    auto second = std::make_unique<SimCard>(std::vector<std::string>{"--serial", "2222222222222222"}, 1);
    ASSERT_TRUE(listed(2));
    EXPECT_EQ(model->pkiList.get()[0]->serialNumber(), "1111111111111111");
    model->setSelectedPkiItem(itemWithSerial("2222222222222222"));
    model->setCurPage(NavPage::pkiManagement);

    second.reset();
    ASSERT_TRUE(listed(1));
    ASSERT_TRUE(model->selectedPkiItem());
    EXPECT_EQ(model->selectedPkiItem()->serialNumber(), "1111111111111111");
    EXPECT_EQ(model->curPage(), NavPage::home);

    // The same token in the other reader stays selected under its new slot.
    const CK_SLOT_ID oldSlot = model->selectedPkiItem()->slot();
    first.reset();
    first = std::make_unique<SimCard>(std::vector<std::string>{"--serial", "1111111111111111"}, 1);
    ASSERT_TRUE(spinUntil(
        [&] {
            const auto& selected = model->selectedPkiItem();
            return selected && selected->slot() != oldSlot && !model->busy.get();
        },
        20s));
    EXPECT_EQ(model->selectedPkiItem()->serialNumber(), "1111111111111111");
}

TEST_F(PkiViewModelCard, CardSwappedInTheSameReaderWithinTheDebounceShowsItsOwnSerial)
{
    start();
    SimCard card({"--serial", "1111111111111111"});
    ASSERT_TRUE(listed(1));
    ASSERT_EQ(model->pkiList.get()[0]->serialNumber(), "1111111111111111");

    // The main loop does not turn during the swap, so no debounced enumeration runs between the
    // removal and the insertion: the next one finds the same slot holding another card.
    const int before = cardEvents;
    card.Insert({"--serial", "2222222222222222"});
    ASSERT_TRUE(card.Present());
    ASSERT_TRUE(eventually([&] { return cardEvents >= before + 2; }, 20s))
        << "the removal and the insertion were both seen";

    EXPECT_TRUE(spinUntil(
        [&] {
            const auto& list = model->pkiList.get();
            return list.size() == 1 && list[0]->serialNumber() == "2222222222222222" && !model->busy.get();
        },
        20s));
    ASSERT_TRUE(model->selectedPkiItem());
    EXPECT_EQ(model->selectedPkiItem()->serialNumber(), "2222222222222222");
}

TEST_F(PkiViewModelCard, BlankTokenIsInitialisedOnlyAfterTheWarning)
{
    start();
    SimCard card({"--image", "blank", "--serial", "0123456789ABCDEF"});
    ASSERT_TRUE(listed(1));
    const auto token = model->pkiList.get()[0];
    EXPECT_EQ(token->displayLabel(), "Blank Token");
    EXPECT_EQ(token->maxPinLen(), 0u);
    EXPECT_EQ(token->serialNumber(), "0123456789ABCDEF");

    model->setCurPage(NavPage::pkiInitialization);
    model->setCurPage(NavPage::authPkiSoPinInitToken);
    EXPECT_EQ(answerMessage(false), rawValue(LocaleKey::reinitializationWillEraseAllTheData));
    EXPECT_EQ(model->curPage(), NavPage::pkiInitialization);
    EXPECT_FALSE(spinUntil([&] { return model->showMessageBox.get(); }, 1s));

    model->setCurPage(NavPage::authPkiSoPinInitToken);
    EXPECT_EQ(answerMessage(true), rawValue(LocaleKey::reinitializationWillEraseAllTheData));
    EXPECT_EQ(answerMessage(), rawValue(LocaleKey::initializationSuccessful));
    EXPECT_EQ(token->lbl(), "Lumora-PKI_0123456789ABCDEF");
    EXPECT_NE(token->maxPinLen(), 0u);
    EXPECT_EQ(model->curPage(), NavPage::pkiInitialization);
    EXPECT_EQ(model->kyvPki->session(), 0u);
}

// A card that another program laid out is listed as blank and, once the user confirmed, wiped
// and initialised; the default user PIN then opens it.
TEST_F(PkiViewModelCard, CardsLaidOutByAnotherProgramAreInitialisedAfterTheWarning)
{
    start();
    for (const char* image : {"other-layout", "v4"}) {
        SCOPED_TRACE(image);
        auto card
            = std::make_unique<SimCard>(std::vector<std::string>{"--image", image, "--serial", "0123456789ABCDEF"});
        ASSERT_TRUE(listed(1));
        const auto token = model->pkiList.get()[0];
        EXPECT_EQ(token->maxPinLen(), 0u);
        model->setCurPage(NavPage::pkiInitialization);
        model->setCurPage(NavPage::authPkiSoPinInitToken);
        EXPECT_EQ(answerMessage(true), rawValue(LocaleKey::reinitializationWillEraseAllTheData));
        EXPECT_EQ(answerMessage(), rawValue(LocaleKey::initializationSuccessful));
        EXPECT_EQ(token->lbl(), "Lumora-PKI_0123456789ABCDEF");
        EXPECT_NE(token->maxPinLen(), 0u);
        model->setCurPage(NavPage::authPkiUserPinCert);
        model->authPkiPin.set(model->factoryPin.copy());
        model->submitPkiPinAction();
        EXPECT_TRUE(spinUntil([&] { return model->curPage() == NavPage::pkiCertMain; }, 20s))
            << model->messageBoxInfo().message.toStdString();
        ASSERT_TRUE(spinUntil([&] { return !model->busy.get(); }, 20s));
        model->setCurPage(NavPage::home);
        card.reset();
        ASSERT_TRUE(listed(0));
    }
}

TEST_F(PkiViewModelCard, BlankTokenWarningBelongsToItsCard)
{
    start();
    auto blank
        = std::make_unique<SimCard>(std::vector<std::string>{"--image", "blank", "--serial", "AAAAAAAAAAAAAAAA"}, 0);
    SimCard other({"--serial", "BBBBBBBBBBBBBBBB"}, 1);
    ASSERT_TRUE(listed(2));
    const auto otherToken = itemWithSerial("BBBBBBBBBBBBBBBB");
    ASSERT_TRUE(otherToken);
    const QString otherLabel = otherToken->lbl();
    const auto warn = [&] {
        model->setSelectedPkiItem(itemWithSerial("AAAAAAAAAAAAAAAA"));
        model->setCurPage(NavPage::pkiInitialization);
        model->setCurPage(NavPage::authPkiSoPinInitToken);
        return spinUntil([&] { return model->showMessageBox.get(); }, 10s);
    };

    // Another selection withdraws the warning: OK afterwards initialises nothing.
    ASSERT_TRUE(warn());
    model->setSelectedPkiItem(otherToken);
    EXPECT_FALSE(model->showMessageBox.get());
    model->closeMessageBox(true);
    drain();
    EXPECT_EQ(model->curPage(), NavPage::pkiInitialization);

    // So does the card leaving its reader while the box is up.
    ASSERT_TRUE(warn());
    blank.reset();
    ASSERT_TRUE(listed(1));
    EXPECT_FALSE(model->showMessageBox.get());
    model->closeMessageBox(true);
    drain();
    EXPECT_FALSE(spinUntil([&] { return model->showMessageBox.get(); }, 2s))
        << model->messageBoxInfo().message.toStdString();
    EXPECT_EQ(otherToken->lbl(), otherLabel);
    EXPECT_EQ(model->curPage(), NavPage::pkiInitialization);
}

TEST_F(PkiViewModelCard, PinActionsAndTheirMessages)
{
    start();
    auto card = std::make_unique<SimCard>();
    ASSERT_TRUE(listed(1));
    EXPECT_EQ(submitPin(NavPage::pkiInitialization, NavPage::authPkiSoPinInitToken, "11111111"),
        rawValue(LocaleKey::wrongPin));
    EXPECT_EQ(submitPin(NavPage::pkiManagement, NavPage::changePkiUserPin, "11111111", "22222222"),
        rawValue(LocaleKey::originalPinIsWrong));
    // A command refused after a successful login: the failure message, and no session is left.
    card->Control("fault XXDCXXXX 6985"); // the new PIN's record cannot be written
    EXPECT_EQ(submitPin(NavPage::pkiInitialization, NavPage::authPkiSoPinUnblockUserPin, kSoPin, "22222222"),
        rawValue(LocaleKey::unblockUserPinFailed));
    EXPECT_EQ(model->kyvPki->session(), 0u);
    auto* client = static_cast<KyvPki*>(model->kyvPki.get());
    EXPECT_FALSE(client->authenticated());
    EXPECT_EQ(client->loginInfo().slotId, LoginInfo::kNoSlot);
    // Initialisation with the SO PIN gives the token the default PINs.
    EXPECT_EQ(submitPin(NavPage::pkiInitialization, NavPage::authPkiSoPinInitToken, kSoPin),
        rawValue(LocaleKey::initializationSuccessful));
    EXPECT_EQ(model->selectedPkiItem()->lbl(), "Lumora-PKI_" + model->selectedPkiItem()->serialNumber());

    card.reset();
    card = std::make_unique<SimCard>(std::vector<std::string>{"--image", "user-blocked"});
    ASSERT_TRUE(spinUntil([&] { return model->pkiList.get().size() == 1 && !model->busy.get(); }, 20s));
    EXPECT_EQ(submitPin(NavPage::pkiManagement, NavPage::changePkiUserPin, kUserPin, "22222222"),
        rawValue(LocaleKey::pinIsLocked));
}

TEST_F(PkiViewModelCard, PinLengthsAreBytesAndALengthRefusalIsNoWrongPin)
{
    const auto card = startWithListedCard();
    const auto token = model->selectedPkiItem();
    // The limits are the token's, in bytes, and the message says so.
    const QString lengthMessage
        = QString("PIN length must be %1 to %2 bytes of UTF-8").arg(token->minPinLen()).arg(token->maxPinLen());
    const std::string wide = QString(15, QChar(0xE9)).toStdString(); // 15 characters, 30 bytes
    ASSERT_LE(15u, token->maxPinLen());
    ASSERT_GT(wide.size(), token->maxPinLen());
    // Checked before anything reaches the card.
    EXPECT_EQ(submitPin(NavPage::pkiManagement, NavPage::changePkiUserPin, kUserPin, wide.c_str()), lengthMessage);
    // The current PIN of a change is the card's to judge: its length refusal is told as such.
    EXPECT_EQ(submitPin(NavPage::pkiManagement, NavPage::changePkiUserPin, wide.c_str(), "22222222"), lengthMessage);
    // No try was spent: the right PIN still changes.
    EXPECT_EQ(submitPin(NavPage::pkiManagement, NavPage::changePkiUserPin, kUserPin, "22222222"),
        rawValue(LocaleKey::newPinIsSet));
}

TEST_F(PkiViewModelCard, DefaultUserPinWithASpaceIsTheOneTypedAtLogin)
{
    const auto card = startWithListedCard();
    model->setPkiUseDefaultUserPin(false);
    model->setPkiDefaultUserPin(text("user 1234"));
    EXPECT_EQ(submitPin(NavPage::pkiInitialization, NavPage::authPkiSoPinInitToken, kSoPin),
        rawValue(LocaleKey::initializationSuccessful));
    // What the PIN screen keeps of "user 1234".
    SecretBytes typed = text("user 1234");
    MainViewModel::removeSpaces(typed);
    model->setCurPage(NavPage::home);
    model->setCurPage(NavPage::authPkiUserPinCert);
    model->authPkiPin.set(std::move(typed));
    model->submitPkiPinAction();
    EXPECT_TRUE(spinUntil([&] { return model->curPage() == NavPage::pkiCertMain; }, 20s))
        << model->messageBoxInfo().message.toStdString();
}

TEST_F(PkiViewModelCard, RenameWithAndWithoutTheRememberedLogin)
{
    start();
    SimCard card;
    ASSERT_TRUE(listed(1));
    model->setCurPage(NavPage::pkiManagement);
    model->setCurPage(NavPage::authPkiUserPinRename);
    model->authPkiPin.set(text(kUserPin));
    model->submitPkiPinAction();
    ASSERT_TRUE(spinUntil([&] { return model->curPage() == NavPage::pkiRename; }, 20s));
    EXPECT_FALSE(model->showMessageBox.get());
    model->pkiTokenName.set(QStringLiteral("Renamed token"));
    // A reader event reloads the token list while the name is typed, and again after Save, ahead
    // of the rename on the queue: the typed name stays, and it is the one written.
    ASSERT_TRUE(runOnQueue(*model, [&] { model->enumeratePkiTokens(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(model->pkiTokenName.get(), "Renamed token");
    model->scheduleEnumeratePkiTokens();
    model->submitPkiRename();
    EXPECT_EQ(answerMessage(), rawValue(LocaleKey::renamePkiSuccessful));
    EXPECT_EQ(model->selectedPkiItem()->lbl(), "Renamed token");
    EXPECT_EQ(model->curPage(), NavPage::pkiManagement);

    // The rename forgot the login: another one without the PIN page fails.
    model->setCurPage(NavPage::pkiRename);
    model->pkiTokenName.set(QStringLiteral("Other"));
    model->submitPkiRename();
    EXPECT_EQ(answerMessage(), rawValue(LocaleKey::renamePkiFailed));
    EXPECT_EQ(model->curPage(), NavPage::pkiManagement);
    EXPECT_EQ(model->selectedPkiItem()->lbl(), "Renamed token");
}

TEST_F(PkiViewModelCard, CertificatesAreListedImportedExportedAndDeleted)
{
    start();
    SimCard card;
    ASSERT_TRUE(listed(1));
    GeneratedCertificates files;
    for (const char* name : {"one", "two", "three"}) {
        files.make(name, {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}, {"-subj", QString("/CN=") + name});
        files.openssl({"x509", "-inform", "DER", "-in", QString(name) + ".der", "-out", QString(name) + ".pem"});
        files.openssl({"pkcs12", "-export", "-inkey", QString(name) + ".key", "-in", QString(name) + ".pem", "-out",
            QString(name) + ".p12", "-passout", QString("pass:") + kP12Password});
    }
    QFile::copy(files.path("three.der"), files.path("three.cer"));

    ASSERT_TRUE(openCertificates());
    EXPECT_TRUE(model->certInfoList().empty());

    // A wrong password keeps the password page; the right one imports.
    model->onCertFileImported(QUrl::fromLocalFile(files.path("one.p12")));
    EXPECT_EQ(model->curPage(), NavPage::authPkiCertPassword);
    model->authPkiCertPassword.set(text("wrong"));
    model->importPkiCertificate();
    EXPECT_EQ(answerMessage(), rawValue(LocaleKey::passwordIsWrong));
    EXPECT_EQ(model->curPage(), NavPage::authPkiCertPassword);
    for (const char* name : {"one", "two"}) {
        model->onCertFileImported(QUrl::fromLocalFile(files.path(QString(name) + ".p12")));
        model->authPkiCertPassword.set(text(kP12Password));
        model->importPkiCertificate();
        EXPECT_EQ(answerMessage(), rawValue(LocaleKey::certificateImportSuccessful)) << name;
        EXPECT_EQ(model->curPage(), NavPage::pkiCertMain);
    }
    // A certificate file needs no password.
    model->onCertFileImported(QUrl::fromLocalFile(files.path("three.cer")));
    EXPECT_EQ(answerMessage(), rawValue(LocaleKey::certificateImportSuccessful));
    ASSERT_EQ(model->certInfoList().size(), 3u);
    // One already on the token is not written again and counts as imported.
    model->onCertFileImported(QUrl::fromLocalFile(files.path("three.cer")));
    EXPECT_EQ(answerMessage(), rawValue(LocaleKey::certificateImportSuccessful));
    EXPECT_EQ(model->certInfoList().size(), 3u);

    // Export: a cancelled chooser writes nothing; a chosen file holds the DER exactly.
    const auto second = model->certInfoList()[1];
    QTemporaryDir out;
    model->saveFileChooser = [](const QString&, const QString&) { return std::optional<QString>(); };
    model->exportPkiCertificate(second);
    EXPECT_TRUE(QDir(out.path()).isEmpty());
    const QString exported = out.filePath("exported.cer");
    model->saveFileChooser = [&](const QString& title, const QString& proposed) {
        EXPECT_EQ(title, "Export Certificate");
        EXPECT_TRUE(proposed.endsWith("MyCertificate.cer"));
        return std::optional(exported);
    };
    model->exportPkiCertificate(second);
    EXPECT_FALSE(model->showMessageBox.get());
    QFile written(exported);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    EXPECT_EQ(files.read("two.der"), Bytes(bytes.begin(), bytes.end()));
    files.openssl({"x509", "-inform", "DER", "-in", exported, "-noout"});
    // A file that cannot be written is said so.
    model->saveFileChooser
        = [&](const QString&, const QString&) { return std::optional(out.filePath("no-such-folder/exported.cer")); };
    model->exportPkiCertificate(second);
    EXPECT_EQ(answerMessage(), rawValue(LocaleKey::failedToExportCertificate));

    // Delete the first and the third: the second stays, on the token too.
    model->setCurPage(NavPage::pkiCertDelete);
    model->certInfoList()[0]->isCertificateSelected = true;
    model->certInfoList()[2]->isCertificateSelected = true;
    model->submitPkiCertDeletion();
    ASSERT_TRUE(spinUntil([&] { return model->certInfoList().size() == 1 && !model->busy.get(); }, 30s));
    drain();
    EXPECT_EQ(model->certInfoList()[0]->ckaId(), second->ckaId());
    EXPECT_EQ(model->curPage(), NavPage::pkiCertMain);
    ASSERT_TRUE(spinUntil([&] { return model->kyvPki->session() == 0; }, 5s));
    bool listedOnToken = false;
    const CK_SLOT_ID slot = model->pkiList.get()[0]->slot();
    ASSERT_TRUE(runOnQueue(*model, [&] {
        model->kyvPki->openSession(slot);
        listedOnToken = model->kyvPki->listCertificates().size() == 1;
        model->kyvPki->closeSession();
    }));
    EXPECT_TRUE(listedOnToken);
}

TEST_F(PkiViewModelCard, FilesAreKnownByContentAndOnlyAWrongPasswordAsksAgain)
{
    start();
    SimCard card;
    ASSERT_TRUE(listed(1));
    GeneratedCertificates files;
    for (const char* name : {"der", "pem", "crt", "ed"}) {
        const bool ed = QString(name) == "ed";
        files.make(name,
            ed ? QStringList{"-newkey", "ed25519"}
               : QStringList{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"},
            {"-subj", QString("/CN=") + name});
        files.openssl({"x509", "-inform", "DER", "-in", QString(name) + ".der", "-out", QString(name) + ".pem"});
    }
    files.openssl({"pkcs12", "-export", "-inkey", "ed.key", "-in", "ed.pem", "-out", "ed.p12", "-passout",
        QString("pass:") + kP12Password});
    QFile::rename(files.path("crt.pem"), files.path("crt.crt")); // PEM under another name
    QFile::remove(files.path("pem.der"));
    const Bytes whole = files.read("ed.p12");
    QFile cut(files.path("cut.p12"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(reinterpret_cast<const char*>(whole.data()), qint64(whole.size() / 2));
    cut.close();

    ASSERT_TRUE(openCertificates());

    // Certificates, DER or PEM, whatever their names: imported without a password.
    for (const char* name : {"der.der", "pem.pem", "crt.crt"}) {
        model->onCertFileImported(QUrl::fromLocalFile(files.path(name)));
        EXPECT_EQ(answerMessage(), rawValue(LocaleKey::certificateImportSuccessful)) << name;
        EXPECT_EQ(model->curPage(), NavPage::pkiCertMain) << name;
    }
    ASSERT_EQ(model->certInfoList().size(), 3u);

    const auto importWith = [&](const char* file, const char* password) {
        model->onCertFileImported(QUrl::fromLocalFile(files.path(file)));
        EXPECT_EQ(model->curPage(), NavPage::authPkiCertPassword) << file;
        model->authPkiCertPassword.set(text(password));
        model->updatePkiCertPasswordInputDone();
        EXPECT_TRUE(model->pkiPinInputDone.get());
        model->importPkiCertificate();
        return answerMessage();
    };
    // A wrong password asks again, over an empty field that cannot be sent.
    EXPECT_EQ(importWith("ed.p12", "wrong"), rawValue(LocaleKey::passwordIsWrong));
    EXPECT_EQ(model->curPage(), NavPage::authPkiCertPassword);
    EXPECT_TRUE(model->authPkiCertPassword.get().empty());
    EXPECT_FALSE(model->pkiPinInputDone.get());
    // A broken file, or a key the token cannot take, is a failure: back to the list, nothing written.
    for (const char* file : {"cut.p12", "ed.p12"}) {
        EXPECT_EQ(importWith(file, kP12Password), rawValue(LocaleKey::failedToImportCertificate)) << file;
        EXPECT_EQ(model->curPage(), NavPage::pkiCertMain) << file;
    }
    EXPECT_EQ(model->certInfoList().size(), 3u);
}

// A certificate imported alone, then the PKCS #12 file of it and its key: the key is written
// beside the certificate, once, however often the file is imported. A file of the certificate
// alone is imported as the certificate file is.
TEST_F(PkiViewModelCard, AListedCertificateGetsItsKeysAndAFileOfCertificatesAloneImports)
{
    const auto card = startWithListedCard();
    GeneratedCertificates files;
    for (const char* name : {"paired", "alone"}) {
        files.make(name, {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384"}, {"-subj", QString("/CN=") + name});
        files.openssl({"x509", "-inform", "DER", "-in", QString(name) + ".der", "-out", QString(name) + ".pem"});
    }
    files.openssl({"pkcs12", "-export", "-inkey", "paired.key", "-in", "paired.pem", "-out", "paired.p12", "-passout",
        QString("pass:") + kP12Password});
    files.openssl({"pkcs12", "-export", "-nokeys", "-in", "alone.pem", "-out", "alone.p12", "-passout",
        QString("pass:") + kP12Password});
    const Bytes pairedId = hexToBytes(KeyImportManager::thumbprint(files.read("paired.der")).toStdString());
    ASSERT_TRUE(openCertificates());

    EXPECT_EQ(importFile(files.path("paired.pem"), nullptr), rawValue(LocaleKey::certificateImportSuccessful));
    EXPECT_EQ(objectsOnToken(pairedId), (std::vector<size_t>{1, 0, 0}));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(importFile(files.path("paired.p12")), rawValue(LocaleKey::certificateImportSuccessful));
        EXPECT_EQ(objectsOnToken(pairedId), (std::vector<size_t>{1, 1, 1}));
        EXPECT_EQ(model->certInfoList().size(), 1u);
    }

    EXPECT_EQ(importFile(files.path("alone.p12")), rawValue(LocaleKey::certificateImportSuccessful));
    ASSERT_EQ(model->certInfoList().size(), 2u);
    EXPECT_EQ(model->certInfoList()[1]->derBytes(), files.read("alone.der"));
    EXPECT_EQ(objectsOnToken(hexToBytes(KeyImportManager::thumbprint(files.read("alone.der")).toStdString())),
        (std::vector<size_t>{1, 0, 0}));
}

TEST_F(PkiViewModelCard, FailureAfterLoginLeavesNoVerifiedStateForOtherPrograms)
{
    start();
    SimCard card;
    ASSERT_TRUE(listed(1));
    card.Control("fault XXDCXXXX 6985"); // the unblock is refused after the SO login succeeded
    EXPECT_EQ(submitPin(NavPage::pkiInitialization, NavPage::authPkiSoPinUnblockUserPin, kSoPin, "22222222"),
        rawValue(LocaleKey::unblockUserPinFailed));

    // VERIFY without data answers 9000 only while the PIN stands verified on the card.
    const Bytes querySoPin{0x00, 0x20, 0x00, 0x01};
    Bytes verifySoPin{0x00, 0x20, 0x00, 0x01, 0x08};
    verifySoPin.insert(verifySoPin.end(), kSoPin, kSoPin + 8);
    OtherProgram other;
    ASSERT_TRUE(other.connected());
    EXPECT_EQ(other.statusWord(querySoPin) & 0xFFF0, 0x63C0) << "the SO PIN is still verified";
    // The query does see a verified PIN: this program's own.
    EXPECT_EQ(other.statusWord(verifySoPin), 0x9000);
    EXPECT_EQ(other.statusWord(querySoPin), 0x9000);
}

// A card pulled at each DELETE FILE of a two-certificate deletion in turn: a key is never left on
// the card without its certificate, which stays listed to be deleted again; the list drops only
// what is gone from the card. Each round first imports again what the last one deleted.
TEST_F(PkiViewModelCard, ADeletionInterruptedAtAnyStepLeavesNoKeyUnlisted)
{
    start();
    // Out long enough for the service to see the reader empty, then the same card comes back.
    SimCard card({"--reinsert-ms", "1000"});
    ASSERT_TRUE(listed(1));
    GeneratedCertificates files;
    std::vector<Bytes> ids;
    for (const auto& [name, key] : {std::pair{"rsa", QStringList{"-newkey", "rsa:2048"}},
             std::pair{"ec", QStringList{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}}}) {
        ids.push_back(hexToBytes(
            KeyImportManager::thumbprint(files.make(name, key, {"-subj", QString("/CN=") + name})).toStdString()));
        files.openssl({"x509", "-inform", "DER", "-in", QString(name) + ".der", "-out", QString(name) + ".pem"});
        files.openssl({"pkcs12", "-export", "-inkey", QString(name) + ".key", "-in", QString(name) + ".pem", "-out",
            QString(name) + ".p12", "-passout", QString("pass:") + kP12Password});
    }
    for (int at = 1;; ++at) {
        SCOPED_TRACE("pulled at DELETE FILE " + std::to_string(at));
        ASSERT_LE(at, 20) << "a deletion without end";
        ASSERT_TRUE(openCertificates());
        for (const char* name : {"rsa.p12", "ec.p12"})
            ASSERT_EQ(importFile(files.path(name)), rawValue(LocaleKey::certificateImportSuccessful)) << name;
        ASSERT_EQ(model->certInfoList().size(), 2u);
        for (const auto& item : model->certInfoList())
            item->isCertificateSelected = true;
        model->setCurPage(NavPage::pkiCertDelete);
        card.TakeCommands();
        card.Control("remove-at " + std::to_string(at) + " E4");
        model->submitPkiCertDeletion();
        ASSERT_TRUE(runOnQueue(*model, [] {}));
        const bool pulled = commandsOf(card.TakeCommands(), "E4") >= size_t(at);
        if (pulled) {
            // What the list dropped was deleted from the card whole.
            drain();
            std::vector<Bytes> stillListed;
            for (const auto& item : model->certInfoList())
                stillListed.push_back(item->ckaId());
            ASSERT_TRUE(SimCard::WaitUntilGone());
            ASSERT_TRUE(waitForCardState(SimCard::ReaderName(), true));
            ASSERT_TRUE(spinUntil(
                [&] { return model->pkiList.get().size() == 1 && model->selectedPkiItem() && !model->busy.get(); },
                20s));
            for (size_t i = 0; i < ids.size(); ++i) {
                const std::vector<size_t> objects = objectsOnToken(ids[i]);
                ASSERT_EQ(objects.size(), 3u);
                const bool listedBefore
                    = std::find(stillListed.begin(), stillListed.end(), ids[i]) != stillListed.end();
                EXPECT_TRUE(objects[0] == 1 || (objects[1] == 0 && objects[2] == 0))
                    << (i == 0 ? "RSA" : "EC") << ": keys without their certificate";
                if (!listedBefore) {
                    EXPECT_EQ(objects, (std::vector<size_t>{0, 0, 0})) << (i == 0 ? "RSA" : "EC");
                }
            }
            model->setCurPage(NavPage::home);
            continue;
        }
        // Past the last DELETE FILE: the whole deletion went through.
        ASSERT_TRUE(spinUntil([&] { return model->certInfoList().empty() && !model->busy.get(); }, 20s));
        for (const Bytes& id : ids)
            EXPECT_EQ(objectsOnToken(id), (std::vector<size_t>{0, 0, 0}));
        EXPECT_GT(at, 2) << "each certificate takes a DELETE FILE of its own at least";
        break;
    }
}

// Only the card's refusal of a PIN is a wrong PIN: a card error (6F 00) in the login or the
// command of a PIN action is told as the failure it is, and the PINs stay as they were.
TEST_F(PkiViewModelCard, ACardErrorIsNoWrongPin)
{
    const auto card = startWithListedCard();
    using enum NavPage;
    const struct {
        const char* name;
        const char* fault;
        NavPage menu;
        NavPage page;
        const char* pin;
        LocaleKey expected;
    } cases[] = {
        {"user PIN change", "00240081", pkiManagement, changePkiUserPin, kUserPin, LocaleKey::setPinFailed},
        {"SO PIN change", "00240001", pkiManagement, changePkiSoPin, kSoPin, LocaleKey::setPinFailed},
        {"login of a user PIN change", "00200081", pkiManagement, changePkiUserPin, kUserPin, LocaleKey::setPinFailed},
        {"login of the certificates", "00200081", home, authPkiUserPinCert, kUserPin,
            LocaleKey::communicationWithTheLumoraFailed},
        {"login of a rename", "00200081", pkiManagement, authPkiUserPinRename, kUserPin,
            LocaleKey::communicationWithTheLumoraFailed},
        {"login of an unblock", "00200001", pkiInitialization, authPkiSoPinUnblockUserPin, kSoPin,
            LocaleKey::unblockUserPinFailed},
        {"login of an initialisation", "00200001", pkiInitialization, authPkiSoPinInitToken, kSoPin,
            LocaleKey::initializationFailed},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        card->Control(std::string("fault ") + entry.fault + " 6F00");
        EXPECT_EQ(submitPin(entry.menu, entry.page, entry.pin, "22222222"), rawValue(entry.expected));
        card->Control("clear-faults");
        EXPECT_EQ(model->kyvPki->session(), 0u);
    }
    // A session that cannot be opened after a wrong PIN: the failure, not the wrong PIN again.
    EXPECT_EQ(submitPin(NavPage::pkiManagement, NavPage::changePkiUserPin, "11111111", "22222222"),
        rawValue(LocaleKey::originalPinIsWrong));
    std::string refusedOpening;
    for (int attempt = 0; attempt < 6; ++attempt)
        refusedOpening += "fault 00B20104 6F00\n"; // the token's flags, read by every opening
    card->Control(refusedOpening);
    EXPECT_EQ(submitPin(NavPage::pkiManagement, NavPage::changePkiUserPin, kUserPin, "22222222"),
        rawValue(LocaleKey::setPinFailed));
    card->Control("clear-faults");

    EXPECT_EQ(submitPin(NavPage::pkiManagement, NavPage::changePkiUserPin, kUserPin, "22222222"),
        rawValue(LocaleKey::newPinIsSet));
    EXPECT_EQ(submitPin(NavPage::pkiManagement, NavPage::changePkiSoPin, kSoPin, "22222222"),
        rawValue(LocaleKey::newPinIsSet));
}

// Another program changes the user PIN while the certificate list is open. The next import or
// deletion spends one VERIFY on the remembered PIN, which the card refuses: it is forgotten, the
// user hears of a wrong PIN (never of a wrong file password) and types the PIN again; with the new
// PIN the import and the deletion then go through.
TEST_F(PkiViewModelCard, ARememberedPinThatAnotherProgramChangedIsAskedForAgain)
{
    const auto card = startWithListedCard();
    GeneratedCertificates files;
    const Bytes id = hexToBytes(KeyImportManager::thumbprint(
        files.make("one", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}, {"-subj", "/CN=one"}))
                                    .toStdString());
    files.openssl({"x509", "-inform", "DER", "-in", "one.der", "-out", "one.pem"});
    files.openssl({"pkcs12", "-export", "-inkey", "one.key", "-in", "one.pem", "-out", "one.p12", "-passout",
        QString("pass:") + kP12Password});
    const auto changedByAnotherProgram = [&](const char* from, const char* to) {
        runPkcs11Tool({"--change-pin", "--new-pin", to}, from);
    };
    // The message of the attempt, after checking what it sent and where it left the user.
    const auto refused = [&](const QString& message) {
        EXPECT_EQ(message, rawValue(LocaleKey::wrongPin));
        EXPECT_EQ(commandsOf(card->TakeCommands(), "20"), 1u) << "one VERIFY, with the remembered PIN";
        EXPECT_EQ(model->curPage(), NavPage::authPkiUserPinCert) << "the PIN is asked for again";
        EXPECT_TRUE(model->pkiUserPinAuthen);
    };

    ASSERT_TRUE(openCertificates());
    changedByAnotherProgram(kUserPin, "11223344");
    card->TakeCommands();
    refused(importFile(files.path("one.p12")));
    EXPECT_TRUE(model->certInfoList().empty());
    ASSERT_TRUE(openCertificates("11223344"));
    EXPECT_EQ(importFile(files.path("one.p12")), rawValue(LocaleKey::certificateImportSuccessful));
    ASSERT_EQ(model->certInfoList().size(), 1u);

    changedByAnotherProgram("11223344", "55667788");
    card->TakeCommands();
    model->certInfoList()[0]->isCertificateSelected = true;
    model->setCurPage(NavPage::pkiCertDelete);
    model->submitPkiCertDeletion();
    refused(answerMessage());
    EXPECT_EQ(objectsOnToken(id, "55667788"), (std::vector<size_t>{1, 1, 1})) << "nothing deleted";
    ASSERT_TRUE(openCertificates("55667788"));
    ASSERT_EQ(model->certInfoList().size(), 1u);
    model->certInfoList()[0]->isCertificateSelected = true;
    model->setCurPage(NavPage::pkiCertDelete);
    model->submitPkiCertDeletion();
    ASSERT_TRUE(spinUntil([&] { return model->certInfoList().empty() && !model->busy.get(); }, 20s));
    EXPECT_FALSE(model->showMessageBox.get());
    EXPECT_EQ(objectsOnToken(id, "55667788"), (std::vector<size_t>{0, 0, 0}));
}

} // namespace
