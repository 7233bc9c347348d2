// Login and PIN changes refused by the module's own rules: the card is asked nothing, so no try is
// spent and no PIN is left verified on it.
#include "ModuleCard.h"

#include <functional>
#include <string>
#include <vector>

namespace {

const char kUserPin[] = "12345678";
const char kSoPin[] = "87654321";

class Tarn5ModuleLogin : public Tarn5ModuleCard {
protected:
    CK_STATE State(CK_SESSION_HANDLE session)
    {
        CK_SESSION_INFO info{};
        EXPECT_EQ(s_list->C_GetSessionInfo(session, &info), CKR_OK);
        return info.state;
    }
    // No try was spent: the token reports no low or final count.
    void ExpectTriesUntouched()
    {
        CK_TOKEN_INFO info{};
        ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK);
        EXPECT_EQ(info.flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED), 0u);
        EXPECT_EQ(info.flags & (CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY | CKF_SO_PIN_LOCKED), 0u);
    }
};

TEST_F(Tarn5ModuleLogin, PinsOutsideTheLengthRangeNeverReachTheCard)
{
    Start();
    const CK_SESSION_HANDLE session = Open();
    const std::string longPin(300, '1');
    struct Case {
        const char* name;
        std::function<CK_RV()> call;
    };
    const std::vector<Case> cases = {
        {"user login, 3 bytes", [&] { return s_list->C_Login(session, CKU_USER, Text("123"), 3); }},
        {"user login, 21 bytes", [&] { return s_list->C_Login(session, CKU_USER, Text(longPin.c_str()), 21); }},
        {"user login, 100 bytes", [&] { return s_list->C_Login(session, CKU_USER, Text(longPin.c_str()), 100); }},
        {"SO login, 300 bytes", [&] { return s_list->C_Login(session, CKU_SO, Text(longPin.c_str()), 300); }},
        {"vendor login, 300 bytes",
            [&] { return Vendor()->C_KYV_Login(session, CKU_USER, Text(longPin.c_str()), 300, 0); }},
        // An old length whose sum with the new one overflows once crashed the caller's process.
        {"set PIN, old length -1",
            [&] { return s_list->C_SetPIN(session, Text(kUserPin), CK_ULONG(-1), Text("99990000"), 8); }},
        {"set PIN, new 300 bytes",
            [&] { return s_list->C_SetPIN(session, Text(kUserPin), 8, Text(longPin.c_str()), 300); }},
        {"set PIN, old 2 bytes", [&] { return s_list->C_SetPIN(session, Text("12"), 2, Text("99990000"), 8); }},
        {"unblock, SO PIN 300 bytes",
            [&] { return Vendor()->C_KYV_UnblockUserPIN(session, Text(longPin.c_str()), 300, Text("99990000"), 8); }},
    };
    for (const Case& c : cases) {
        m_card->TakeCommands();
        EXPECT_EQ(c.call(), CKR_PIN_LEN_RANGE) << c.name;
        EXPECT_TRUE(m_card->TakeCommands().empty()) << c.name << ": refused before any card command";
    }
    ASSERT_EQ(s_list->C_CloseSession(session), CKR_OK);
    unsigned char label[32] = {};
    EXPECT_EQ(s_list->C_InitToken(0, Text(longPin.c_str()), 300, label), CKR_PIN_LEN_RANGE);
    EXPECT_TRUE(m_card->TakeCommands().empty());
    ExpectTriesUntouched();
}

TEST_F(Tarn5ModuleLogin, StateRulesRefuseALoginBeforeAnyVerify)
{
    Start();
    const CK_SESSION_HANDLE rw = Open();
    const CK_SESSION_HANDLE ro = Open(CKF_SERIAL_SESSION);
    m_card->TakeCommands();
    // The SO's right PIN with a read-only session open: refused, and not left verified on the
    // card, where any other program could use it to wipe the token.
    EXPECT_EQ(Login(rw, CKU_SO, kSoPin), CKR_SESSION_READ_ONLY_EXISTS);
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), "0020"), 0u);
    ASSERT_EQ(s_list->C_CloseSession(ro), CKR_OK);

    ASSERT_EQ(Login(rw, CKU_USER, kUserPin), CKR_OK);
    m_card->TakeCommands();
    EXPECT_EQ(Login(rw, CKU_SO, kSoPin), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    EXPECT_EQ(Login(rw, CKU_USER, "00000000"), CKR_USER_ALREADY_LOGGED_IN) << "a wrong PIN spends no try";
    const CK_SESSION_HANDLE second = Open();
    EXPECT_EQ(Login(second, CKU_USER, kUserPin), CKR_USER_ALREADY_LOGGED_IN);
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), "0020"), 0u);
    EXPECT_EQ(State(rw), CKS_RW_USER_FUNCTIONS);
    ASSERT_EQ(s_list->C_Logout(rw), CKR_OK);

    ASSERT_EQ(Login(rw, CKU_SO, kSoPin), CKR_OK);
    m_card->TakeCommands();
    EXPECT_EQ(Login(second, CKU_USER, kUserPin), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    EXPECT_EQ(Login(second, CKU_SO, "00000000"), CKR_USER_ALREADY_LOGGED_IN);
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), "0020"), 0u);
    ASSERT_EQ(s_list->C_Logout(rw), CKR_OK);
    ExpectTriesUntouched();
}

TEST_F(Tarn5ModuleLogin, VendorLoginWithTheCachedPinKeepsItMasked)
{
    Start();
    const CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    m_card->TakeCommands();
    // Each call verifies the cached PIN again; a cache left unmasked by the first would send
    // masked bytes the second time, spend a try and log the user out.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Vendor()->C_KYV_Login(session, CKU_USER, Text(kUserPin), 8, 1), CKR_USER_ALREADY_LOGGED_IN) << i;
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), "0020008108"), 2u);
    EXPECT_EQ(State(session), CKS_RW_USER_FUNCTIONS);
    ExpectTriesUntouched();
}

} // namespace
