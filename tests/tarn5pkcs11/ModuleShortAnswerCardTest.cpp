// A card that answers one read with its status word and no data: the call that needed the data
// fails as a device error, and no call answers CKR_OK with a value the card did not give.
#include "ModuleObjects.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

const char kUserPin[] = "12345678";

class Tarn5ModuleShortAnswer : public Tarn5ModuleObjectCard {
protected:
    // What a fresh library instance reads of the token's objects, by class: the values of the
    // certificates and data objects and the moduli of the RSA public keys. rv: CKR_OK, or the
    // first failure.
    struct Seen {
        CK_RV rv = CKR_OK;
        std::map<CK_OBJECT_CLASS, std::vector<std::string>> values;
    };

    Seen Observe()
    {
        Seen seen;
        auto failed = [&](CK_RV rv) {
            if (rv != CKR_OK && seen.rv == CKR_OK)
                seen.rv = rv;
            return rv != CKR_OK;
        };
        s_list->C_Finalize(nullptr);
        if (failed(s_list->C_Initialize(nullptr)))
            return seen;
        CK_SESSION_HANDLE session = 0;
        if (failed(s_list->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session))
            || failed(Login(session, CKU_USER, kUserPin)) || failed(s_list->C_FindObjectsInit(session, nullptr, 0)))
            return seen;
        std::vector<CK_OBJECT_HANDLE> found;
        CK_OBJECT_HANDLE batch[8];
        CK_ULONG count = 0;
        do {
            if (failed(s_list->C_FindObjects(session, batch, 8, &count)))
                return seen;
            found.insert(found.end(), batch, batch + count);
        } while (count > 0);
        s_list->C_FindObjectsFinal(session);
        for (const CK_OBJECT_HANDLE object : found) {
            CK_OBJECT_CLASS objectClass = 0;
            CK_ATTRIBUTE a{CKA_CLASS, &objectClass, sizeof objectClass};
            if (failed(s_list->C_GetAttributeValue(session, object, &a, 1)))
                return seen;
            const CK_ATTRIBUTE_TYPE type = objectClass == CKO_PUBLIC_KEY ? CKA_MODULUS : CKA_VALUE;
            if (objectClass != CKO_PUBLIC_KEY && objectClass != CKO_CERTIFICATE && objectClass != CKO_DATA)
                continue;
            CK_ATTRIBUTE value{type, nullptr, 0};
            if (failed(s_list->C_GetAttributeValue(session, object, &value, 1)))
                return seen;
            std::string bytes(value.ulValueLen, '\0');
            value.pValue = bytes.data();
            if (failed(s_list->C_GetAttributeValue(session, object, &value, 1)))
                return seen;
            seen.values[objectClass].push_back(bytes);
        }
        return seen;
    }
};

// Each read command of a whole token load in turn answered 90 00 without data: every run either
// reads what is on the card or fails with CKR_DEVICE_ERROR, and the card stays whole.
TEST_F(Tarn5ModuleShortAnswer, AReadAnsweredWithoutItsDataIsADeviceErrorNeverAValue)
{
    Start();
    const CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    ASSERT_EQ(Create(session,
                  {Ulong(CKA_CLASS, CKO_CERTIFICATE), Bool(CKA_TOKEN, true), Bytes(CKA_LABEL, "cert"),
                      Bytes(CKA_ID, "\x01"), Bytes(CKA_VALUE, std::string(600, 'C')), Bytes(CKA_ISSUER, "issuer"),
                      Bytes(CKA_SUBJECT, "subject"), Bytes(CKA_SERIAL_NUMBER, "\x02\x01\x05")}),
        CKR_OK);
    ASSERT_EQ(
        Create(session,
            {Ulong(CKA_CLASS, CKO_DATA), Bool(CKA_TOKEN, true), Bool(CKA_PRIVATE, false), Bytes(CKA_LABEL, "data"),
                Bytes(CKA_OBJECT_ID, "\x06\x03\x2A\x03\x04"), Bytes(CKA_VALUE, std::string(300, 'D'))}),
        CKR_OK);
    CK_MECHANISM rsa{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_ULONG bits = 1024;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE pub[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}};
    CK_ATTRIBUTE pri[] = {{CKA_SIGN, &yes, 1}};
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    ASSERT_EQ(s_list->C_GenerateKeyPair(session, &rsa, pub, 1, pri, 1, &publicKey, &privateKey), CKR_OK);

    const Seen whole = Observe();
    ASSERT_EQ(whole.rv, CKR_OK);
    ASSERT_EQ(whole.values.at(CKO_CERTIFICATE).size(), 1u);
    ASSERT_EQ(whole.values.at(CKO_DATA).size(), 1u);
    ASSERT_EQ(whole.values.at(CKO_PUBLIC_KEY).size(), 1u);
    ASSERT_EQ(whole.values.at(CKO_PUBLIC_KEY)[0].size(), 128u);
    m_card->TakeCommands();
    ASSERT_EQ(Observe().rv, CKR_OK);
    const std::vector<std::string> commands = m_card->TakeCommands();

    const char* reads[] = {"00B0", "00B2", "00C0", "80CA"};
    size_t failures = 0;
    for (const std::string read : reads) {
        const size_t positions = CountCommands(commands, read);
        EXPECT_GT(positions, 0u) << read;
        for (size_t at = 0; at < positions; ++at) {
            m_card->Control("fault " + read + "XXXX 9000 " + std::to_string(at));
            const Seen seen = Observe();
            if (seen.rv != CKR_OK) {
                EXPECT_EQ(seen.rv, CKR_DEVICE_ERROR) << read << " #" << at;
                ++failures;
                continue;
            }
            EXPECT_TRUE(seen.values == whole.values) << read << " #" << at << ": a short answer taken as data";
        }
    }
    EXPECT_GT(failures, 0u);
    const Seen after = Observe();
    EXPECT_EQ(after.rv, CKR_OK);
    EXPECT_TRUE(after.values == whole.values) << "the card is whole";
}

// Each read of the token-information file (its SELECT, the GET RESPONSE of the SELECT and the READ
// BINARY) answered without its data or refused: the call never answers CKR_OK with blank text as
// the label, and the next call reads the card again and finds the label.
TEST_F(Tarn5ModuleShortAnswer, ATokenInfoReadAnsweredWithoutItsDataIsNoLabel)
{
    Start();
    CK_TOKEN_INFO info{};
    ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK);
    const std::string label = Field(info.label, sizeof info.label);
    const std::string maker = Field(info.manufacturerID, sizeof info.manufacturerID);
    ASSERT_NE(label, std::string(32, ' '));
    ASSERT_NE(maker, std::string(32, ' '));

    // A moved token-information counter makes the next call read the file again.
    int counter = 0x40;
    auto moveCounter = [&] {
        char line[16];
        std::snprintf(line, sizeof line, "flag 21 %02X", ++counter);
        return std::string(line);
    };
    m_card->Control(moveCounter());
    m_card->TakeCommands();
    ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK);
    const std::vector<std::string> commands = m_card->TakeCommands();
    const auto select = std::find(commands.begin(), commands.end(), "00A40000025032");
    ASSERT_NE(select, commands.end());
    // The position of a read among the call's commands of its kind, for the fault's skip count.
    auto skipOf = [&](const std::string& kind) {
        const auto read
            = std::find_if(select, commands.end(), [&](const std::string& c) { return c.rfind(kind, 0) == 0; });
        EXPECT_NE(read, commands.end()) << kind;
        return std::count_if(commands.begin(), read, [&](const std::string& c) { return c.rfind(kind, 0) == 0; });
    };
    const struct {
        const char* read;
        std::string pattern;
        long skip;
    } reads[] = {{"SELECT", "00A40000", skipOf("00A4")}, {"GET RESPONSE", "00C0XXXX", skipOf("00C0")},
        {"READ BINARY", "00B0XXXX", skipOf("00B0")}};
    for (const auto& read : reads) {
        for (const char* sw : {"9000", "6F00", "6A82"}) {
            const std::string what = std::string(read.read) + " answered " + sw;
            m_card->Control(moveCounter() + "\nfault " + read.pattern + " " + sw + " " + std::to_string(read.skip));
            CK_TOKEN_INFO failed{};
            const CK_RV rv = s_list->C_GetTokenInfo(0, &failed);
            if (rv == CKR_OK) {
                EXPECT_EQ(Field(failed.label, sizeof failed.label), label) << what << ": blank text taken as the label";
                EXPECT_EQ(Field(failed.manufacturerID, sizeof failed.manufacturerID), maker) << what;
            } else {
                EXPECT_EQ(rv, CKR_DEVICE_ERROR) << what;
            }
            m_card->Control("clear-faults");
            CK_TOKEN_INFO next{};
            ASSERT_EQ(s_list->C_GetTokenInfo(0, &next), CKR_OK) << what;
            EXPECT_EQ(Field(next.label, sizeof next.label), label) << what << ": the next call reads the card again";
            EXPECT_EQ(Field(next.manufacturerID, sizeof next.manufacturerID), maker) << what;
        }
    }
}

} // namespace
