// C_GenerateKeyPair through the loaded module: what it refuses before the card is asked, and the
// user's login and a read-write session that a token key pair needs.
#include "ModuleCard.h"

#include <functional>
#include <string>
#include <vector>

namespace {

class Tarn5ModuleKeyPair : public Tarn5ModuleCard {};

TEST_F(Tarn5ModuleKeyPair, TemplatesAndSessionsThatGetNoKeyPair)
{
    Start();
    const CK_SESSION_HANDLE session = Open();
    CK_MECHANISM rsa{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0}, ec{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_MECHANISM sign{CKM_RSA_PKCS, nullptr, 0};
    CK_ULONG bits = 1024;
    CK_BBOOL no = CK_FALSE;
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_KEY_TYPE rsaType = CKK_RSA;
    CK_ATTRIBUTE pub[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}};
    CK_ATTRIBUTE pri[] = {{CKA_SIGN, nullptr, 0}};
    CK_ATTRIBUTE sessionPair[] = {{CKA_TOKEN, &no, 1}};
    CK_ATTRIBUTE wrongClass[] = {{CKA_CLASS, &secret, sizeof secret}};
    CK_ATTRIBUTE rsaKey[] = {{CKA_KEY_TYPE, &rsaType, sizeof rsaType}};
    CK_OBJECT_HANDLE a = 0, b = 0;
    struct Case {
        const char* name;
        std::function<CK_RV()> call;
        CK_RV expected;
    };
    const std::vector<Case> cases = {
        {"no mechanism", [&] { return s_list->C_GenerateKeyPair(session, nullptr, pub, 1, pri, 1, &a, &b); },
            CKR_ARGUMENTS_BAD},
        {"no handle out", [&] { return s_list->C_GenerateKeyPair(session, &rsa, pub, 1, pri, 1, &a, nullptr); },
            CKR_ARGUMENTS_BAD},
        {"not a pair mechanism", [&] { return s_list->C_GenerateKeyPair(session, &sign, pub, 1, pri, 1, &a, &b); },
            CKR_MECHANISM_INVALID},
        {"session pair", [&] { return s_list->C_GenerateKeyPair(session, &rsa, sessionPair, 1, pri, 1, &a, &b); },
            CKR_ATTRIBUTE_VALUE_INVALID},
        {"wrong class", [&] { return s_list->C_GenerateKeyPair(session, &rsa, pub, 1, wrongClass, 1, &a, &b); },
            CKR_TEMPLATE_INCONSISTENT},
        {"not logged in", [&] { return s_list->C_GenerateKeyPair(session, &rsa, pub, 1, pri, 1, &a, &b); },
            CKR_USER_NOT_LOGGED_IN},
    };
    for (const Case& c : cases) {
        m_card->TakeCommands();
        EXPECT_EQ(c.call(), c.expected) << c.name;
        EXPECT_EQ(CountCommands(m_card->TakeCommands(), "0046"), 0u) << c.name;
    }
    ASSERT_EQ(Login(session, CKU_USER, "12345678"), CKR_OK);
    EXPECT_EQ(s_list->C_GenerateKeyPair(session, &ec, rsaKey, 1, pri, 1, &a, &b), CKR_TEMPLATE_INCONSISTENT);
    const CK_SESSION_HANDLE readOnly = Open(CKF_SERIAL_SESSION);
    EXPECT_EQ(s_list->C_GenerateKeyPair(readOnly, &rsa, pub, 1, pri, 1, &a, &b), CKR_SESSION_READ_ONLY);
    m_card->TakeCommands();
    ASSERT_EQ(s_list->C_GenerateKeyPair(session, &rsa, pub, 1, pri, 1, &a, &b), CKR_OK);
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), "0046000012"), 1u);
    EXPECT_NE(a, b);
}

} // namespace
