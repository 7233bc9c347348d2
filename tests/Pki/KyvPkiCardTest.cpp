// The client on the built module with the simulated card on the private pcscd.
#include "Pki/KyvPki.h"
#include "SimCard.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

const char kUserPin[] = "12345678";
const char kSoPin[] = "87654321";
// Given to every simulated card here, so that the tests can recognise the same token after it
// moves to another reader.
const char kSerial[] = "0011223344556677";

SecretBytes pin(const char* text)
{
    return SecretBytes::fromText(text);
}

// Each test starts its own card and client. Start is called by the test and not by SetUp, because
// the tests differ in the card's options.
class KyvPkiCard : public ::testing::Test {
protected:
    void Start(std::vector<std::string> options = {}, int reader = 0)
    {
        // The serial is appended after the test's own options, so no test has to repeat it.
        options.insert(options.end(), {"--serial", kSerial});
        m_card = std::make_unique<SimCard>(std::move(options), reader);
        ASSERT_TRUE(m_card->Present());
        // The client is made only once the card is present, so its first look at the readers
        // already finds the token.
        m_pki = std::make_unique<KyvPki>(TARN5_MODULE_PATH);
        ASSERT_TRUE(m_pki->loaded());
    }
    void TearDown() override
    {
        // The client goes first, while the card it may still have a session with exists.
        m_pki.reset();
        m_card.reset();
    }
    // Opens a session on the card's slot and logs in.
    void LogIn(const char* text = kUserPin, CK_USER_TYPE type = CKU_USER)
    {
        // A login needs an open session. The fatal assertion leaves only this helper, so the
        // calling test goes on after a failure here.
        ASSERT_TRUE(m_pki->openSession(0));
        ASSERT_TRUE(m_pki->login(0, pin(text), type)) << int(m_pki->lastError());
    }

    std::unique_ptr<SimCard> m_card;
    std::unique_ptr<KyvPki> m_pki;
};

TEST_F(KyvPkiCard, SlotsWithTheirSerialsAreReadOnceWhileTheSlotsStayTheSame)
{
    Start();
    // Empties the record of commands sent during start-up, so that what is found later belongs to
    // refreshSlots alone.
    m_card->TakeCommands();
    const std::vector<PSlot> found = m_pki->refreshSlots();
    ASSERT_EQ(found.size(), 1u) << "the empty second reader is left out";
    EXPECT_EQ(found[0], (PSlot{0, QString::fromLatin1(kSerial)}));
    EXPECT_FALSE(m_card->TakeCommands().empty()) << "the serial came from the card";
    EXPECT_EQ(m_pki->refreshSlots(), found);
    EXPECT_TRUE(m_card->TakeCommands().empty()) << "the same slots: the serial is not read again";

    QString serial;
    EXPECT_EQ(m_pki->readSerialNumber(0, serial), CKR_OK);
    EXPECT_EQ(serial, QString::fromLatin1(kSerial));
    EXPECT_EQ(m_pki->labelWithSerialNumber(0, "Lumora-PKI"), QString("Lumora-PKI_") + kSerial);
    // The label falls back to the bare prefix when the serial cannot be read, and the failure
    // shows only in lastError.
    EXPECT_EQ(m_pki->labelWithSerialNumber(1, "Lumora-PKI"), "Lumora-PKI") << "no card in the second reader";
    EXPECT_EQ(m_pki->lastError(), KyvPkiError::commandFailed);

    const std::optional<CK_TOKEN_INFO> info = m_pki->getTokenInfo(0);
    ASSERT_TRUE(info);
    // The success also clears the commandFailed left by the label call above.
    EXPECT_EQ(m_pki->lastError(), KyvPkiError::none);
    EXPECT_FALSE(m_pki->getTokenInfo(1));
    EXPECT_EQ(m_pki->lastError(), KyvPkiError::deviceNotFound);
}

TEST_F(KyvPkiCard, BlankTokenInfoIsReturnedWithCommandFailed)
{
    Start({"--image", "blank"});
    const std::optional<CK_TOKEN_INFO> info = m_pki->getTokenInfo(0);
    ASSERT_TRUE(info);
    // A nonzero version shows that the structure was really filled in, although the call reports
    // an error. Callers cannot take commandFailed to mean that there is no value.
    EXPECT_NE(info->hardwareVersion.major, 0);
    EXPECT_EQ(m_pki->lastError(), KyvPkiError::commandFailed);
}

TEST_F(KyvPkiCard, LoginRemembersTheTokenAndReloginWorksAgainAndAgain)
{
    Start();
    EXPECT_FALSE(m_pki->login(0, pin(kUserPin), CKU_USER)) << "no session yet";
    LogIn();
    EXPECT_TRUE(m_pki->authenticated());
    EXPECT_EQ(m_pki->loginInfo().slotId, 0u);
    EXPECT_EQ(m_pki->loginInfo().serialNumber, QString::fromLatin1(kSerial));
    // The remembered PIN must not be readable in the login information.
    EXPECT_FALSE(m_pki->loginInfo().encryptedPin.contains(kUserPin));

    // Two rounds, because a first relogin could use up the remembered PIN and leave nothing for
    // the second. logout(true) ends the login but keeps what relogin needs.
    for (int i = 0; i < 2; ++i) {
        m_pki->logout(true);
        EXPECT_FALSE(m_pki->authenticated());
        EXPECT_TRUE(m_pki->relogin()) << i;
        EXPECT_TRUE(m_pki->authenticated()) << i;
    }
    // Already logged in on the token (through another session) is what was asked for.
    ASSERT_TRUE(m_pki->openSession(0));
    EXPECT_TRUE(m_pki->login(0, pin(kUserPin), CKU_USER));
    EXPECT_EQ(m_pki->lastError(), KyvPkiError::none);
    EXPECT_TRUE(m_pki->authenticated());

    // logout(false) also forgets the token and the PIN, so the relogin after it has nothing to
    // work with.
    m_pki->logout(false);
    EXPECT_EQ(m_pki->loginInfo().slotId, LoginInfo::kNoSlot);
    EXPECT_FALSE(m_pki->relogin());
}

TEST_F(KyvPkiCard, WrongPinForgetsTheLoginAndEndsLocked)
{
    Start();
    LogIn();
    // The good login is kept at this point, so it is the wrong PIN in the next step that must
    // erase it.
    m_pki->logout(true);
    EXPECT_FALSE(m_pki->login(0, pin("00000000"), CKU_USER));
    EXPECT_EQ(m_pki->lastError(), KyvPkiError::pinIncorrect);
    EXPECT_FALSE(m_pki->authenticated());
    EXPECT_EQ(m_pki->loginInfo().slotId, LoginInfo::kNoSlot);
    EXPECT_TRUE(m_pki->loginInfo().encryptedPin.isEmpty());
    EXPECT_FALSE(m_pki->relogin());

    KyvPkiError error = KyvPkiError::pinIncorrect;
    // The number of tries the card allows is not fixed here: the loop runs until the error
    // changes, with 20 as a bound against a card that never locks.
    for (int tries = 0; tries < 20 && error == KyvPkiError::pinIncorrect; ++tries) {
        m_pki->login(0, pin("00000000"), CKU_USER);
        error = m_pki->lastError();
    }
    EXPECT_EQ(error, KyvPkiError::pinLocked);
    // Once locked, the right PIN fails too, and the error must say locked and not incorrect.
    EXPECT_FALSE(m_pki->login(0, pin(kUserPin), CKU_USER));
    EXPECT_EQ(m_pki->lastError(), KyvPkiError::pinLocked);
}

TEST_F(KyvPkiCard, PinCommandsAndLabelNeedALogin)
{
    Start();
    ASSERT_TRUE(m_pki->openSession(0));
    // Opening the session may have sent commands. Dropping them lets the check below prove that
    // the refused calls reached neither the library nor the card.
    m_card->TakeCommands();
    EXPECT_FALSE(m_pki->setPin(pin(kUserPin), pin("24681357")));
    EXPECT_FALSE(m_pki->setTokenLabel("Renamed"));
    EXPECT_FALSE(m_pki->unblockUserPin(pin(kSoPin), pin("24681357")));
    EXPECT_EQ(m_pki->lastError(), KyvPkiError::none) << "refused without a word to the library";
    EXPECT_TRUE(m_card->TakeCommands().empty());

    ASSERT_TRUE(m_pki->login(0, pin(kUserPin), CKU_USER));
    EXPECT_TRUE(m_pki->setTokenLabel("Renamed"));
    // A wrong old PIN is refused even though the user is logged in. The next call still succeeds,
    // so one failed change does not end the login.
    EXPECT_FALSE(m_pki->setPin(pin("11112222"), pin("24681357")));
    EXPECT_EQ(m_pki->lastError(), KyvPkiError::pinIncorrect);
    EXPECT_TRUE(m_pki->setPin(pin(kUserPin), pin("24681357")));
    m_pki->logout(false);
    const std::optional<CK_TOKEN_INFO> info = m_pki->getTokenInfo(0);
    ASSERT_TRUE(info);
    // A PKCS #11 label is padded with blanks and has no terminating zero, so only the seven
    // characters of the new name are compared.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->label), 7), "Renamed");

    // The SO unblocks the user PIN with a new one, which then logs in.
    ASSERT_TRUE(m_pki->openSession(0));
    // unblockUserPin needs the SO to be logged in, not just any login. The user's session was
    // ended first, as a token holds one kind of login at a time.
    ASSERT_TRUE(m_pki->login(0, pin(kSoPin), CKU_SO));
    EXPECT_TRUE(m_pki->unblockUserPin(pin(kSoPin), pin("13572468")));
    m_pki->logout(false);
    ASSERT_TRUE(m_pki->openSession(0));
    EXPECT_TRUE(m_pki->login(0, pin("13572468"), CKU_USER));
}

// The token moves to the other reader: the remembered login follows its serial number; when the
// token is gone, it points nowhere.
TEST_F(KyvPkiCard, RememberedLoginFollowsTheTokenToAnotherReader)
{
    Start();
    // Fills the slot list before the move, so that the reload has an old state to replace.
    m_pki->refreshSlots();
    LogIn();
    // The new card is built in reader 1 before the assignment destroys the one in reader 0, so for
    // a moment both exist.
    m_card = std::make_unique<SimCard>(std::vector<std::string>{"--serial", kSerial}, 1);
    ASSERT_TRUE(m_card->Present());
    m_pki->reloadLibrary();
    ASSERT_TRUE(m_pki->loaded());
    // Session 0 means no session. Reloading drops the session and the login, but the remembered
    // login survives with its slot changed from 0 to 1.
    EXPECT_EQ(m_pki->session(), 0u);
    EXPECT_FALSE(m_pki->authenticated());
    ASSERT_EQ(m_pki->cachedSlots().size(), 1u);
    EXPECT_EQ(m_pki->cachedSlots()[0].slotId, 1u);
    EXPECT_EQ(m_pki->loginInfo().slotId, 1u);
    // The reload closed the old session, so relogin needs a new one on the new slot.
    ASSERT_TRUE(m_pki->openSession(1));
    EXPECT_TRUE(m_pki->relogin());
    // Keeps the remembered login, so that the next reload has one to turn into kNoSlot when no
    // card is left.
    m_pki->logout(true);

    m_card.reset();
    m_pki->reloadLibrary();
    EXPECT_TRUE(m_pki->cachedSlots().empty());
    EXPECT_EQ(m_pki->loginInfo().slotId, LoginInfo::kNoSlot);
    EXPECT_FALSE(m_pki->relogin());
}

} // namespace

namespace {

// Without a session every search fails: no certificates, and a deletion that cannot know what is
// there is no success.
TEST_F(KyvPkiCard, ObjectsWithoutASessionAreNotFound)
{
    Start();
    EXPECT_EQ(m_pki->session(), 0u);
    // The failed calls are reported on standard output, which is captured to see which of them was
    // made.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(m_pki->listCertificates().empty());
    EXPECT_FALSE(m_pki->deleteObjects({1, 2}));
    EXPECT_EQ(m_pki->lastError(), KyvPkiError::commandFailed);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("C_FindObjectsInit failed: "), std::string::npos);
    // Final may only follow a successful Init, so its message would reveal a wrong call sequence.
    EXPECT_EQ(printed.find("C_FindObjectsFinal failed"), std::string::npos) << "no final after a failed start";

    LogIn();
    // Done with a login, so the refusal comes from the empty ID and not from a missing session,
    // and the error differs accordingly.
    EXPECT_FALSE(m_pki->deleteObjects({})) << "an empty CKA_ID would match every key without one";
    EXPECT_EQ(m_pki->lastError(), KyvPkiError::parameterError);
}

} // namespace
