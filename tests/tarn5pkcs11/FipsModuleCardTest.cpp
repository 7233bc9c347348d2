// A FIPS-mode token through the module's exported functions: initialisation of a blank card by
// the vendor call, login of the user under secure messaging and of the SO by mutual
// authentication, and both PIN changes.
#include "ModuleCard.h"

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char kSoSecret[] = "87654321"; // the simulator's default SO secret
const char kUserPin[] = "12345678";

class Tarn5FipsModuleCard : public Tarn5ModuleCard {
protected:
    std::string Dump()
    {
        // The serial number is thrown away; the call is made only for the dump's sake.
        unsigned char serial[16];
        return m_card->Dump([&] { Vendor()->C_KYV_GetSerialNumber(0, serial); });
    }

    // Lengths come from the strings, so a test varies a length just by passing a longer or shorter
    // text. No current SO PIN is set, which is enough for a blank card; a card that is already
    // initialised needs the caller to add it.
    static CK_KYV_TOKEN_INFO Record(const char* userPin, const char* soSecret, CK_ULONG userLimit = 8)
    {
        CK_KYV_TOKEN_INFO record{};
        record.pLabel = Text("Fips Token");
        record.pUserPin = Text(userPin);
        record.ulUserPinLen = std::strlen(userPin);
        record.ulUserPinCounter = userLimit;
        record.pSoPin = Text(soSecret);
        record.ulSoPinLen = std::strlen(soSecret);
        record.ulSoPinCounter = 8;
        record.ulClearCardEnable = 1;
        return record;
    }
};

TEST_F(Tarn5FipsModuleCard, VendorInitTokenMakesAFipsTokenOfABlankCard)
{
    Start({"--image", "blank"});
    struct Refused {
        CK_KYV_TOKEN_INFO record;
        CK_RV rv;
    };
    // Each record departs from the accepted one in a single point: user PINs of 7 and 9, an SO
    // secret of 9, and a retry limit of 16, one more than four bits can hold.
    const Refused refused[] = {
        {Record("1234567", kSoSecret), CKR_PIN_LEN_RANGE}, // a user PIN the LYX token would take
        {Record("123456789", kSoSecret), CKR_PIN_LEN_RANGE},
        {Record(kUserPin, "876543210"), CKR_PIN_LEN_RANGE},
        {Record(kUserPin, kSoSecret, 16), CKR_ARGUMENTS_BAD},
    };
    for (const Refused& r : refused)
        EXPECT_EQ(Vendor()->C_KYV_InitToken(1, 0, const_cast<CK_KYV_TOKEN_INFO*>(&r.record)), r.rv);
    CK_TOKEN_INFO info{};
    // The state of the token comes back as the return value, so "blank" here is the expected
    // answer and not a failed call.
    EXPECT_EQ(Vendor()->C_KYV_GetTokenInfo(0, &info), CKR_KYV_TOKEN_BLANK) << "nothing touched";

    CK_KYV_TOKEN_INFO record = Record(kUserPin, kSoSecret);
    ASSERT_EQ(Vendor()->C_KYV_InitToken(1, 0, &record), CKR_OK);
    const std::string files = Dump();
    // File 0001 holds the SO PIN in the plain layout and must be absent here. The leading newline
    // ties the match to the start of a line, so 0001 elsewhere in the dump does not count.
    EXPECT_EQ(files.find("\n0001 "), std::string::npos) << files;
    const auto flags = files.find("4129 parent=4100");
    // Stops the test when 4129 is missing. Otherwise the search below would give npos, adding 5
    // would wrap to 4, and the check would read unrelated text.
    ASSERT_NE(flags, std::string::npos);
    // Record 1 of 4129 in hex: byte 24 is characters 48 and 49 of the record.
    const auto record1 = files.find("rec1=", flags) + 5;
    EXPECT_EQ(files.substr(record1 + 48, 2), "01") << files.substr(record1, 60);

    // Loaded afresh, the module knows the token as FIPS: the SO authenticates by its key.
    ASSERT_EQ(s_list->C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(s_list->C_Initialize(nullptr), CKR_OK);
    CK_ULONG count = 0;
    // In PKCS #11, asking with a null list is the point where the slot list may be refreshed, so
    // it is done before slot 0 of the newly initialised module is used. The count itself does not
    // matter.
    ASSERT_EQ(s_list->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(Vendor()->C_KYV_GetTokenInfo(0, &info), CKR_KYV_FIPS_TOKEN);
    ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK);
    // Minimum and maximum are both 8: a FIPS token has one PIN length, not a range.
    EXPECT_EQ(info.ulMinPinLen, 8u);
    EXPECT_EQ(info.ulMaxPinLen, 8u);
    const CK_SESSION_HANDLE session = Open();
    EXPECT_EQ(Login(session, CKU_SO, kSoSecret), CKR_OK);
}

TEST_F(Tarn5FipsModuleCard, AFailedFipsRequestLeavesThePlainTokenPlain)
{
    Start();
    // The user limit of 0 is the one bad value. The current SO PIN is supplied below so that the
    // refusal cannot come from its absence.
    CK_KYV_TOKEN_INFO record = Record(kUserPin, kSoSecret, 0);
    record.pCurrentSoPin = Text(kSoSecret);
    record.ulCurrentSoPinLen = 8;
    EXPECT_EQ(Vendor()->C_KYV_InitToken(1, 0, &record), CKR_ARGUMENTS_BAD);
    // Had the slot claimed FIPS mode, the SO PIN would now go to a mutual authentication.
    const CK_SESSION_HANDLE session = Open();
    m_card->TakeCommands();
    EXPECT_EQ(Login(session, CKU_SO, kSoSecret), CKR_OK);
    // A plain VERIFY of reference 01 with 8 bytes, sent exactly once, shows that the SO is still
    // checked by PIN. The log was emptied before the login, so nothing earlier is counted.
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), "0020000108"), 1u);
}

TEST_F(Tarn5FipsModuleCard, LoginAndPinChangesOnAFipsToken)
{
    Start({"--image", "fips"}); // 3 tries for each
    const CK_SESSION_HANDLE session = Open();
    // The user fails twice in this test, here and with the old PIN after the change. That stays
    // below the 3 tries even if a success in between restored none.
    EXPECT_EQ(Login(session, CKU_USER, "00000000"), CKR_PIN_INCORRECT);
    m_card->TakeCommands();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    // Class byte 0C marks secure messaging, and the body is 19 hex, 25 bytes, where a plain VERIFY
    // of this PIN carries 08.
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), "0C20008119"), 1u) << "VERIFY under secure messaging";

    // The refused change must leave the old PIN in force, since the next change gives it as the
    // current one.
    EXPECT_EQ(s_list->C_SetPIN(session, Text(kUserPin), 8, Text("1234567"), 7), CKR_PIN_LEN_RANGE);
    m_card->TakeCommands();
    ASSERT_EQ(s_list->C_SetPIN(session, Text(kUserPin), 8, Text("24682468"), 8), CKR_OK);
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), "0C24008119"), 1u)
        << "CHANGE REFERENCE DATA under secure messaging";
    // PKCS #11 refuses a login while someone is logged in, so each new login is preceded by a
    // logout or by a login that failed.
    ASSERT_EQ(s_list->C_Logout(session), CKR_OK);
    EXPECT_EQ(Login(session, CKU_USER, kUserPin), CKR_PIN_INCORRECT);
    ASSERT_EQ(Login(session, CKU_USER, "24682468"), CKR_OK);
    ASSERT_EQ(s_list->C_Logout(session), CKR_OK);

    EXPECT_EQ(Login(session, CKU_SO, "87654320"), CKR_PIN_INCORRECT);
    EXPECT_EQ(Login(session, CKU_SO, "876543210"), CKR_PIN_LEN_RANGE) << "a secret of 9 never reaches the card";
    m_card->TakeCommands();
    ASSERT_EQ(Login(session, CKU_SO, kSoSecret), CKR_OK);
    // The right secret leads to one command of the mutual authentication. The log is emptied after
    // the two refused logins, so their traffic is not counted.
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), "00820001"), 1u);
    EXPECT_EQ(s_list->C_SetPIN(session, Text(kSoSecret), 8, Text("112233445566778899001122"), 24), CKR_PIN_LEN_RANGE)
        << "the SO record's 24 describes the key, not the secret";
    ASSERT_EQ(s_list->C_SetPIN(session, Text(kSoSecret), 8, Text("11223344"), 8), CKR_OK);
    ASSERT_EQ(s_list->C_Logout(session), CKR_OK);
    // Old secret first, then the new one: together they show that the key on the card was really
    // replaced and not merely accepted alongside the old one.
    EXPECT_EQ(Login(session, CKU_SO, kSoSecret), CKR_PIN_INCORRECT);
    EXPECT_EQ(Login(session, CKU_SO, "11223344"), CKR_OK);
}

TEST_F(Tarn5FipsModuleCard, SecretKeysGoToTheCardUnderSecureMessaging)
{
    Start({"--image", "fips"});
    const CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    // The bytes run from 30 to 3F and all differ, so a swapped or shifted key would give another
    // ciphertext below.
    std::vector<uint8_t> value(16);
    for (size_t i = 0; i < value.size(); ++i)
        value[i] = uint8_t(0x30 + i);
    CK_OBJECT_CLASS secretKey = CKO_SECRET_KEY;
    CK_KEY_TYPE aes = CKK_AES;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &secretKey, sizeof secretKey}, {CKA_KEY_TYPE, &aes, sizeof aes},
        {CKA_TOKEN, &yes, 1}, {CKA_SENSITIVE, &yes, 1}, {CKA_EXTRACTABLE, &no, 1}, {CKA_ENCRYPT, &yes, 1},
        {CKA_VALUE, value.data(), value.size()}};
    m_card->TakeCommands();
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(s_list->C_CreateObject(session, t, 7, &key), CKR_OK);
    auto commands = m_card->TakeCommands();
    // Secure messaging turns class 80 into 8C. Both counts are needed, because a plain PUT KEY
    // sent besides the secured one would pass the first check alone.
    EXPECT_EQ(CountCommands(commands, "8CDA01"), 1u) << "PUT KEY under secure messaging";
    EXPECT_EQ(CountCommands(commands, "80DA01"), 0u) << "never plain";

    // The card took the value: it enciphers as libcrypto does with that key.
    std::vector<uint8_t> plain(32, 0x5A), cipher(32), expected(32);
    CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
    ASSERT_EQ(s_list->C_EncryptInit(session, &ecb, key), CKR_OK);
    CK_ULONG length = cipher.size();
    ASSERT_EQ(s_list->C_Encrypt(session, plain.data(), plain.size(), cipher.data(), &length), CKR_OK);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int produced = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, value.data(), nullptr);
    // Padding is off to match CKM_AES_ECB, which adds none. The 32 bytes are two whole blocks, so
    // the update call yields them all and no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, expected.data(), &produced, plain.data(), int(plain.size()));
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(cipher, expected);

    // Its value is overwritten the same way when it goes.
    m_card->TakeCommands();
    ASSERT_EQ(s_list->C_DestroyObject(session, key), CKR_OK);
    commands = m_card->TakeCommands();
    // The log was emptied before the destroy, so this PUT KEY is the overwriting one and not the
    // one that created the key.
    EXPECT_EQ(CountCommands(commands, "8CDA01"), 1u);
    EXPECT_EQ(CountCommands(commands, "80DA01"), 0u);
}

} // namespace
