// The FIPS-mode token against the simulated card: initialisation of a blank card into the FIPS
// layout, the SO's mutual authentication and key change, and the user PIN under secure messaging.
#include "Base/Debug.h"
#include "Base/Pcsc.h"
#include "Base/Token.h"
#include "CardFixture.h"
#include "KyvPkcs11.h"
#include "Token/Tarn5Factory.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const char kSoSecret[] = "87654321"; // the simulator's default, also of its fips image
const char kUserPin[] = "12345678";

const uint8_t* Bytes(const char* text)
{
    return reinterpret_cast<const uint8_t*>(text);
}

class Tarn5FipsToken : public Tarn5CardFixture {
protected:
    // A FIPS token on the card: the mode is taken from the card unless one is asked for.
    void Start(std::vector<std::string> options, uint8_t fipsMode = kFipsModeUnknown)
    {
        StartCard(std::move(options));
        NewFactory(); // the first one takes the card in
        m_slot.fipsMode = fipsMode;
        NewFactory();
        ASSERT_NE(m_token, nullptr);
        m_sim->TakeCommands();
    }

    void NewFactory()
    {
        m_factory.reset();
        m_factory = std::make_unique<Tarn5Factory>(m_pcsc.get(), &m_handle, &m_debug, &m_slot, 0, 0);
        m_token = dynamic_cast<Tarn5LyxTokenFips*>(m_factory->Token());
    }

    std::string Dump()
    {
        return m_sim->Dump([&] { m_factory->Card()->SelectFileError(); });
    }

    bool AnyCommandStartsWith(const std::string& prefix)
    {
        for (const std::string& command : m_sim->TakeCommands())
            if (command.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    std::unique_ptr<Tarn5Factory> m_factory;
    Tarn5LyxTokenFips* m_token = nullptr;
};

TEST_F(Tarn5FipsToken, BlankCardGetsTheFipsLayoutAndIsKnownAsFipsAfterwards)
{
    Start({"--image", "blank"}, 1);
    CK_UTF8CHAR label[] = "Fips token";
    CK_KYV_TOKEN_INFO info{};
    info.pLabel = label;
    info.pUserPin = const_cast<CK_UTF8CHAR_PTR>(Bytes("24681357"));
    info.ulUserPinLen = 8;
    info.ulUserPinCounter = 5;
    info.pSoPin = const_cast<CK_UTF8CHAR_PTR>(Bytes("13572468"));
    info.ulSoPinLen = 8;
    info.ulSoPinCounter = 4;
    info.ulClearCardEnable = 1;
    ASSERT_EQ(m_token->KYVInitToken(m_slot.slotID, &info), 1);
    // No SO PIN file; SO key (counter 44) and SM key in 0002; the FIPS attributes, SE records and
    // PIN objects; byte 24 of the object flags is 1; the MF is activated.
    EXPECT_EQ(Dump(), readFile(std::string(TARN5_GOLDEN_DIR) + "/fips-initialised.txt"));
    EXPECT_EQ(m_factory->Card()->GetOperationMode(), 0);

    // A new factory reads the FIPS byte and picks the FIPS classes, which the new secrets serve.
    m_slot.fipsMode = kFipsModeUnknown;
    NewFactory();
    ASSERT_NE(m_token, nullptr);
    EXPECT_NE(dynamic_cast<Tarn5LyxFips*>(m_factory->Card()), nullptr);
    EXPECT_EQ(m_token->CheckInitializationStatus(), CKR_OK);
    EXPECT_EQ(m_token->AuthenticateSecurityOfficer(Bytes("13572468"), 8), 1);
    EXPECT_EQ(m_token->AuthenticateUser(Bytes("24681357"), 8), 1);

    // Initialising again needs the SO, which here is the authenticated key.
    ASSERT_EQ(m_token->KYVInitToken(m_slot.slotID, &info), 1);
    info.ulUserPinLen = 7;
    EXPECT_EQ(m_token->KYVInitToken(m_slot.slotID, &info), 0) << "a user PIN of 7 is no FIPS PIN";
    NewFactory();
    EXPECT_EQ(m_token->AuthenticateUser(Bytes("24681357"), 8), 1) << "refused before the card was wiped";
}

TEST_F(Tarn5FipsToken, TheSoAuthenticatesOnlyWithItsExactSecret)
{
    Start({"--image", "fips"}); // SO key with 3 tries
    struct Case {
        const char* secret;
        size_t length;
        int result;
    };
    const Case cases[] = {
        {kSoSecret, 8, 1},
        {"87654320", 8, -2},
        {kSoSecret, 7, -1}, // a shorter secret is never cut to size
        {kSoSecret, 8, 1}, // success restores the tries
        {"876543210", 9, -2}, // its first 8 bytes are right, yet it is not the secret
        {"00000000", 8, -1},
        {"00000000", 8, -100}, // the last try blocks the key
        {kSoSecret, 8, -100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_token->AuthenticateSecurityOfficer(Bytes(c.secret), c.length), c.result)
            << c.secret << " / " << c.length;
}

TEST_F(Tarn5FipsToken, TheCardMustProveTheKeyToo)
{
    Start({"--image", "fips"});
    m_sim->Control("ma-bad-answer");
    EXPECT_EQ(m_token->AuthenticateSecurityOfficer(Bytes(kSoSecret), 8), 0) << "the card's answer is wrong";
    EXPECT_EQ(m_token->AuthenticateSecurityOfficer(Bytes(kSoSecret), 8), 1);
}

TEST_F(Tarn5FipsToken, UserPinIsVerifiedAndChangedUnderSecureMessagingOnly)
{
    Start({"--image", "fips"});
    Tarn5* card = m_factory->Card();
    const uint8_t plainVerify[] = {0x00, 0x20, 0x00, 0x81, 0x08, '1', '2', '3', '4', '5', '6', '7', '8'};
    card->RunAPDU(plainVerify, sizeof plainVerify);
    EXPECT_EQ(card->LastStatusWord(), 0x6982) << "the card takes this PIN only under secure messaging";
    m_sim->TakeCommands();
    EXPECT_EQ(m_token->AuthenticateUser(Bytes(kUserPin), 8), 1);
    EXPECT_TRUE(AnyCommandStartsWith("0C20008119"));
    EXPECT_EQ(m_token->AuthenticateUser(Bytes("00000000"), 8), -2);
    EXPECT_EQ(m_token->ChangeUserCode(Bytes(kUserPin), 8, Bytes("11112222"), 8), 1);
    EXPECT_TRUE(AnyCommandStartsWith("0C24008119"));
    EXPECT_EQ(m_token->AuthenticateUser(Bytes("11112222"), 8), 1);
    EXPECT_EQ(m_token->AuthenticateUser(Bytes(kUserPin), 8), -2);
}

TEST_F(Tarn5FipsToken, TheSoWritesItsKeyAndTheUserPinRecordUnderSecureMessaging)
{
    Start({"--image", "fips"});
    Tarn5* card = m_factory->Card();
    const uint8_t userPinFile[] = {0x41, 0x01};
    ASSERT_TRUE(card->SelectFile(userPinFile, nullptr));
    EXPECT_EQ(m_token->WritePinRecord(1, 0x81, 0x33, Bytes("55556666"), 8), 0) << "not without the SO";
    ASSERT_EQ(m_token->AuthenticateSecurityOfficer(Bytes(kSoSecret), 8), 1);
    ASSERT_TRUE(card->SelectFile(userPinFile, nullptr));
    m_sim->TakeCommands();
    ASSERT_EQ(m_token->WritePinRecord(1, 0x81, 0x33, Bytes("55556666"), 8), 1);
    EXPECT_TRUE(AnyCommandStartsWith("0CDC0104"));
    EXPECT_EQ(m_token->AuthenticateUser(Bytes("55556666"), 8), 1);

    EXPECT_EQ(m_token->ChangeSecurityOfficerCode(Bytes("00000000"), 8, Bytes("11223344"), 8, 0x55), -2);
    EXPECT_EQ(m_token->ChangeSecurityOfficerCode(Bytes(kSoSecret), 8, Bytes("1122334"), 7, 0x55), 0)
        << "a new secret of 7 cannot make a key";
    m_sim->TakeCommands();
    ASSERT_EQ(m_token->ChangeSecurityOfficerCode(Bytes(kSoSecret), 8, Bytes("11223344"), 8, 0x55), 1);
    EXPECT_TRUE(AnyCommandStartsWith("8CDA0101"));
    EXPECT_NE(Dump().find("rec1=8103FFFF5524"), std::string::npos) << "the new counter byte";
    EXPECT_EQ(m_token->AuthenticateSecurityOfficer(Bytes(kSoSecret), 8), -4);
    EXPECT_EQ(m_token->AuthenticateSecurityOfficer(Bytes("11223344"), 8), 1);
    ASSERT_EQ(m_token->ChangeSecurityOfficerCode(Bytes("11223344"), 8, Bytes(kSoSecret), 8, 0), 1);
    EXPECT_NE(Dump().find("rec1=8103FFFF8824"), std::string::npos) << "no counter given: 88";
}

} // namespace
