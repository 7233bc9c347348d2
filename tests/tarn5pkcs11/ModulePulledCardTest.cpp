// A card that leaves the reader in the middle of a call, and a card swapped between calls: the call
// says the card is gone, and what the card holds afterwards is whole.
#include "ModuleCard.h"
#include "support/Eventually.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace {

const char kUserPin[] = "12345678";

class Tarn5ModulePulledCard : public Tarn5ModuleCard {
protected:
    // The CKA_IDs of the token's keys of a class.
    static std::set<std::vector<uint8_t>> KeyIds(CK_SESSION_HANDLE session, CK_OBJECT_CLASS keyClass)
    {
        CK_ATTRIBUTE search[] = {{CKA_CLASS, &keyClass, sizeof keyClass}};
        EXPECT_EQ(s_list->C_FindObjectsInit(session, search, 1), CKR_OK);
        std::set<std::vector<uint8_t>> ids;
        CK_OBJECT_HANDLE found[16];
        CK_ULONG count = 0;
        while (s_list->C_FindObjects(session, found, 16, &count) == CKR_OK && count > 0)
            for (CK_ULONG i = 0; i < count; ++i)
                ids.insert(ReadBytes(session, found[i], CKA_ID));
        s_list->C_FindObjectsFinal(session);
        return ids;
    }

    // A fresh library instance on the card as it is now, logged in.
    CK_SESSION_HANDLE Reload()
    {
        s_list->C_Finalize(nullptr);
        EXPECT_EQ(s_list->C_Initialize(nullptr), CKR_OK);
        const CK_SESSION_HANDLE session = Open();
        EXPECT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
        return session;
    }

    // Generates a P-256 pair whose keys carry the id.
    static CK_RV GenerateEcPair(CK_SESSION_HANDLE session, uint8_t id)
    {
        std::vector<uint8_t> p256 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
        CK_ATTRIBUTE pub[] = {{CKA_EC_PARAMS, p256.data(), p256.size()}, {CKA_ID, &id, 1}};
        CK_ATTRIBUTE pri[] = {{CKA_ID, &id, 1}};
        CK_MECHANISM ec{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
        CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
        return s_list->C_GenerateKeyPair(session, &ec, pub, 2, pri, 1, &publicKey, &privateKey);
    }

    // Generates an RSA pair of the size on the card: its private key.
    static CK_RV GenerateRsaPair(CK_SESSION_HANDLE session, CK_ULONG bits, CK_OBJECT_HANDLE* privateKey)
    {
        CK_MECHANISM rsa{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE pub[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}};
        CK_ATTRIBUTE pri[] = {{CKA_SIGN, &yes, 1}};
        CK_OBJECT_HANDLE publicKey = 0;
        return s_list->C_GenerateKeyPair(session, &rsa, pub, 1, pri, 1, &publicKey, privateKey);
    }

    static CK_RV Sign(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key)
    {
        CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
        uint8_t message[] = {'p', 'u', 'l', 'l'};
        uint8_t signature[512];
        CK_ULONG length = sizeof signature;
        const CK_RV init = s_list->C_SignInit(session, &mechanism, key);
        return init != CKR_OK ? init : s_list->C_Sign(session, message, sizeof message, signature, &length);
    }

    // Once the service saw the card leave and come back, a session opens on it and the slot shows
    // it: the card is read again.
    CK_SESSION_HANDLE BackInTheReader()
    {
        EXPECT_TRUE(SimCard::WaitUntilGone());
        EXPECT_TRUE(waitForCardState(SimCard::ReaderName(), true));
        CK_SESSION_HANDLE session = 0;
        CK_RV opened = CKR_TOKEN_NOT_PRESENT;
        EXPECT_TRUE(eventually(
            [&] {
                opened = s_list->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
                return opened == CKR_OK;
            },
            std::chrono::seconds(10)))
            << "C_OpenSession answers " << opened;
        CK_SLOT_INFO slot{};
        EXPECT_EQ(s_list->C_GetSlotInfo(0, &slot), CKR_OK);
        EXPECT_NE(slot.flags & CKF_TOKEN_PRESENT, 0u);
        EXPECT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
        return session;
    }
};

bool Removed(CK_RV rv)
{
    return rv == CKR_DEVICE_REMOVED || rv == CKR_TOKEN_NOT_PRESENT;
}

// Pulled before each command of a key-pair generation in turn: the call reports the card gone, and
// back in the reader the card holds no private key without its public key (nor the reverse).
TEST_F(Tarn5ModulePulledCard, APairInterruptedAtAnyCommandLeavesNoHalfPair)
{
    // Out long enough for the service to see the reader empty, then the same card comes back.
    Start({"--reinsert-ms", "1000"});
    CK_SESSION_HANDLE session = Reload();
    m_card->TakeCommands();
    ASSERT_EQ(GenerateEcPair(session, 0xE0), CKR_OK);
    const size_t commands = m_card->TakeCommands().size();
    ASSERT_GT(commands, 2u);

    for (size_t at = 1; at <= commands; ++at) {
        const auto id = static_cast<uint8_t>(at);
        m_card->Control("remove-at " + std::to_string(at));
        const CK_RV rv = GenerateEcPair(session, id);
        EXPECT_TRUE(Removed(rv)) << "pulled at " << at << ": " << rv;
        ASSERT_TRUE(SimCard::WaitUntilGone()) << at;
        ASSERT_TRUE(waitForCardState(SimCard::ReaderName(), true)) << at;
        session = Reload();
        const auto publicIds = KeyIds(session, CKO_PUBLIC_KEY);
        const auto privateIds = KeyIds(session, CKO_PRIVATE_KEY);
        EXPECT_EQ(privateIds, publicIds) << "pulled at " << at;
        // Compared byte by byte: a one-byte vector's comparison draws a false overread warning from GCC 12.
        const bool made = std::any_of(privateIds.begin(), privateIds.end(),
            [id](const std::vector<uint8_t>& key) { return key.size() == 1 && key[0] == id; });
        EXPECT_FALSE(made) << "pulled at " << at << ": a failed call made a key";
    }
}

// Pulled before each command of a signature in turn: the call says the card was removed, and the
// session ended with the card, so the next call on it says so too, never a device error.
TEST_F(Tarn5ModulePulledCard, ASignatureInterruptedAtAnyCommandSaysTheCardWasRemoved)
{
    Start({"--reinsert-ms", "1000"});
    CK_SESSION_HANDLE session = Reload();
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(GenerateRsaPair(session, 1024, &key), CKR_OK);
    std::vector<uint8_t> id = ReadBytes(session, key, CKA_ID);
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &privateClass, sizeof privateClass}, {CKA_ID, id.data(), id.size()}};
    // The key as the library instance now knows it.
    const auto findKey = [&] {
        CK_ULONG count = 0;
        EXPECT_EQ(s_list->C_FindObjectsInit(session, search, 2), CKR_OK);
        EXPECT_EQ(s_list->C_FindObjects(session, &key, 1, &count), CKR_OK);
        EXPECT_EQ(count, 1u);
        s_list->C_FindObjectsFinal(session);
    };
    m_card->TakeCommands();
    ASSERT_EQ(Sign(session, key), CKR_OK);
    const size_t commands = m_card->TakeCommands().size();
    ASSERT_GT(commands, 2u);
    for (size_t at = 1; at <= commands; ++at) {
        m_card->Control("remove-at " + std::to_string(at));
        const CK_RV rv = Sign(session, key);
        EXPECT_TRUE(Removed(rv)) << "pulled at " << at << ": " << rv;
        const CK_RV next = Sign(session, key);
        EXPECT_TRUE(Removed(next) || next == CKR_SESSION_HANDLE_INVALID) << "pulled at " << at << ": " << next;
        session = BackInTheReader();
        findKey();
        ASSERT_EQ(Sign(session, key), CKR_OK) << "pulled at " << at;
    }
}

// C_GetTokenInfo on a fresh library instance, pulled before each of its commands: it says the card
// is gone, never that the card is unknown, and the card back in the reader is read again.
TEST_F(Tarn5ModulePulledCard, TokenInfoInterruptedAtAnyCommandSaysTheCardIsGone)
{
    Start({"--reinsert-ms", "1000"});
    CK_TOKEN_INFO info{};
    s_list->C_Finalize(nullptr);
    ASSERT_EQ(s_list->C_Initialize(nullptr), CKR_OK);
    m_card->TakeCommands();
    ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK);
    const size_t commands = m_card->TakeCommands().size();
    ASSERT_GT(commands, 2u);
    for (size_t at = 1; at <= commands; ++at) {
        s_list->C_Finalize(nullptr);
        ASSERT_EQ(s_list->C_Initialize(nullptr), CKR_OK);
        m_card->Control("remove-at " + std::to_string(at));
        const CK_RV rv = s_list->C_GetTokenInfo(0, &info);
        EXPECT_TRUE(Removed(rv)) << "pulled at " << at << ": " << rv;
        BackInTheReader();
        EXPECT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK) << "pulled at " << at;
    }
}

// A new initialisation of the library reads the card afresh: nothing the last one concluded about
// the card in the reader (here: a card it could not recognise) stands.
TEST_F(Tarn5ModulePulledCard, ANewInitialisationReadsTheCardAfresh)
{
    Start();
    s_list->C_Finalize(nullptr);
    ASSERT_EQ(s_list->C_Initialize(nullptr), CKR_OK);
    m_card->Control("version 6D00");
    CK_TOKEN_INFO info{};
    ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_TOKEN_NOT_RECOGNIZED);
    m_card->Control("version 95C0");
    s_list->C_Finalize(nullptr);
    ASSERT_EQ(s_list->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK);
    const CK_SESSION_HANDLE session = Open();
    EXPECT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
}

// C_OpenSession as the first call after another card went in: it answers from the new card, whatever
// the card before it was.
TEST_F(Tarn5ModulePulledCard, ASessionOpenedRightAfterASwapIsOnTheNewCard)
{
    Start();
    CK_SESSION_HANDLE old = Open();
    ASSERT_EQ(Login(old, CKU_USER, kUserPin), CKR_OK);
    struct Swap {
        std::vector<std::string> card;
        const char* userPin; // null for a blank card
    };
    const Swap swaps[] = {
        {{"--serial", "4B59560000008888", "--user-pin", "24682468"}, "24682468"},
        {{"--image", "blank"}, nullptr},
        {{"--serial", "4B59560000009999"}, kUserPin},
    };
    for (const Swap& swap : swaps) {
        const std::string name = swap.card.back();
        m_card->Insert(swap.card);
        ASSERT_TRUE(m_card->Present()) << name;
        CK_SESSION_HANDLE fresh = 0;
        ASSERT_EQ(s_list->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &fresh), CKR_OK)
            << name;
        CK_SESSION_INFO info{};
        ASSERT_EQ(s_list->C_GetSessionInfo(fresh, &info), CKR_OK) << name;
        EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION) << name << ": the old card's login does not carry over";
        EXPECT_EQ(s_list->C_GetSessionInfo(old, &info), CKR_SESSION_HANDLE_INVALID) << name;
        if (swap.userPin != nullptr) {
            EXPECT_EQ(Login(fresh, CKU_USER, swap.userPin), CKR_OK) << name;
            CK_TOKEN_INFO token{};
            ASSERT_EQ(s_list->C_GetTokenInfo(0, &token), CKR_OK) << name;
            EXPECT_EQ(Field(token.serialNumber, 16), swap.card[1]) << name;
        }
        old = fresh;
    }
}

// The card leaves in the middle of a call and is back before the service noticed: the call says the
// card was removed, and C_OpenSession answers from the card in the reader (absent until it is back,
// never an unknown card).
TEST_F(Tarn5ModulePulledCard, ACardBackBeforeTheServiceNoticedOpensASession)
{
    Start({"--reinsert-ms", "0"});
    CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    m_card->Control("remove-at 3");
    EXPECT_EQ(GenerateEcPair(session, 0x31), CKR_DEVICE_REMOVED);
    CK_RV opened = CKR_TOKEN_NOT_PRESENT;
    CK_SESSION_HANDLE fresh = 0;
    EXPECT_TRUE(eventually([&] {
        opened = s_list->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &fresh);
        return opened != CKR_TOKEN_NOT_PRESENT;
    }));
    ASSERT_EQ(opened, CKR_OK);
    EXPECT_EQ(Login(fresh, CKU_USER, kUserPin), CKR_OK) << "the card came back fresh: its PIN is asked again";
    CK_SESSION_INFO info{};
    EXPECT_EQ(s_list->C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID)
        << "the pulled card's session ended";
}

} // namespace
