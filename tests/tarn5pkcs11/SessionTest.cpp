// The session layer against a scripted PC/SC service: the state table of opening, login and
// logout, the per-slot rules, closing and handle numbering.
#include "Sessions/Session.h"
#include "Base/Pcsc.h"
#include "FakeSCard.h"
#include "Store/LibraryState.h"
#include "Store/Object.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const uint8_t kKey[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
// CKF_SERIAL_SESSION is mandatory in PKCS#11, so a read-only session is expressed by leaving
// CKF_RW_SESSION out.
constexpr CK_FLAGS kRO = CKF_SERIAL_SESSION;
constexpr CK_FLAGS kRW = CKF_SERIAL_SESSION | CKF_RW_SESSION;

// Each test runs on the library's global pcsc and g_SessionList with two fake readers, so slots 0
// and 1 exist. Both globals are cleaned up after a test, as the next one starts from them.
class Tarn5Sessions : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeSCard::Get().Reset();
        FakeSCard::Get().readers = {"Fake Reader 0", "Fake Reader 1"};
        pcsc = new Pcsc(&debug, &FakeSCard::Api());
        pcsc->ListReaders();
        m_fresh[0] = m_fresh[1] = 0;
    }
    void TearDown() override
    {
        // Sessions are dropped while the Pcsc they were opened over still exists.
        g_SessionList.EmptyList();
        delete pcsc;
        pcsc = nullptr;
    }

    // Opens a session and checks the result code in one step. The handle stays 0 unless the call
    // fills it in, and the slot must be 0 or 1, as it also picks the fresh-card flag.
    CK_SESSION_HANDLE Open(CK_FLAGS flags, CK_SLOT_ID slot = 0, CK_RV expected = CKR_OK)
    {
        CK_SESSION_HANDLE handle = 0;
        EXPECT_EQ(PXR_OpenSession(slot, flags, nullptr, nullptr, &handle, &m_fresh[slot], kKey), expected);
        return handle;
    }
    CK_STATE State(CK_SESSION_HANDLE handle)
    {
        CK_SESSION_INFO info{};
        EXPECT_EQ(PXR_GetSessionInfo(handle, &info), CKR_OK);
        return info.state;
    }

    // One flag per slot, passed by address because opening a session also clears it.
    uint8_t m_fresh[2] = {};
};

TEST_F(Tarn5Sessions, OpeningTakesItsStateFromTheSlotsOtherSessions)
{
    struct Case {
        // 0 means that the slot has no session before the tested one. Otherwise the login is made
        // on this first session, and the tested one has to pick it up by itself.
        CK_FLAGS existing;
        CK_USER_TYPE login; // 99: no login
        CK_FLAGS opened;
        CK_RV result;
        CK_STATE state;
    };
    // The last row is a refusal: a read-only session cannot join a slot where the security officer
    // is logged in. Its state is never compared.
    const Case cases[] = {
        {0, 99, kRO, CKR_OK, CKS_RO_PUBLIC_SESSION},
        {0, 99, kRW, CKR_OK, CKS_RW_PUBLIC_SESSION},
        {kRW, CKU_USER, kRO, CKR_OK, CKS_RO_USER_FUNCTIONS},
        {kRO, CKU_USER, kRW, CKR_OK, CKS_RW_USER_FUNCTIONS},
        {kRW, CKU_SO, kRW, CKR_OK, CKS_RW_SO_FUNCTIONS},
        {kRW, CKU_SO, kRO, CKR_SESSION_READ_WRITE_SO_EXISTS, 0},
    };
    for (const auto& c : cases) {
        if (c.existing != 0) {
            const CK_SESSION_HANDLE first = Open(c.existing);
            if (c.login != 99) {
                ASSERT_EQ(PXR_Login(first, c.login), CKR_OK);
            }
        }
        const CK_SESSION_HANDLE opened = Open(c.opened, 0, c.result);
        if (c.result == CKR_OK) {
            EXPECT_EQ(State(opened), c.state);
        }
        // A session of another slot is not touched by this slot's login.
        EXPECT_EQ(State(Open(kRW, 1)), CKS_RW_PUBLIC_SESSION);
        // The login goes with the sessions. Without this the security officer rows would meet the
        // user login of the row before.
        g_SessionList.EmptyList();
    }
}

TEST_F(Tarn5Sessions, LoginAndLogoutMoveEverySessionOfTheSlot)
{
    const CK_SESSION_HANDLE rw = Open(kRW);
    const CK_SESSION_HANDLE ro = Open(kRO);
    const CK_SESSION_HANDLE other = Open(kRW, 1);
    // Logging in through the read-only session is enough to move the read-write one as well, and
    // each keeps its own access mode.
    ASSERT_EQ(PXR_Login(ro, CKU_USER), CKR_OK);
    EXPECT_EQ(State(rw), CKS_RW_USER_FUNCTIONS);
    EXPECT_EQ(State(ro), CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(State(other), CKS_RW_PUBLIC_SESSION);
    // A second login is refused either way, but the code tells whether the same or the other user
    // is logged in.
    EXPECT_EQ(PXR_Login(rw, CKU_USER), CKR_USER_ALREADY_LOGGED_IN);
    EXPECT_EQ(PXR_Login(rw, CKU_SO), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    ASSERT_EQ(PXR_Logout(rw), CKR_OK);
    EXPECT_EQ(State(rw), CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(State(ro), CKS_RO_PUBLIC_SESSION);
    // The logout through the other session has already ended this one's login.
    EXPECT_EQ(PXR_Logout(ro), CKR_USER_NOT_LOGGED_IN);
    // An SO login needs every session of the slot read-write.
    EXPECT_EQ(PXR_Login(rw, CKU_SO), CKR_SESSION_READ_ONLY_EXISTS);
    ASSERT_EQ(PXR_CloseSession(ro), CKR_OK);
    ASSERT_EQ(PXR_Login(rw, CKU_SO), CKR_OK);
    EXPECT_EQ(State(rw), CKS_RW_SO_FUNCTIONS);
    EXPECT_EQ(PXR_Login(rw, CKU_SO), CKR_USER_ALREADY_LOGGED_IN);
    // The new session inherits the security officer login, so it can neither log in as user nor
    // stay out of the logout: ending the login through it makes the first session public too.
    const CK_SESSION_HANDLE second = Open(kRW);
    EXPECT_EQ(PXR_Login(second, CKU_USER), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    ASSERT_EQ(PXR_Logout(second), CKR_OK);
    EXPECT_EQ(State(rw), CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(PXR_Login(12345, CKU_USER), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(Tarn5Sessions, AFreshCardStartsPublicAndSharesNoKey)
{
    const CK_SESSION_HANDLE first = Open(kRW);
    ASSERT_EQ(PXR_Login(first, CKU_USER), CKR_OK);
    // Stands for a card exchanged since the first session was opened. The second session must not
    // inherit the old login, and opening it uses the flag up.
    m_fresh[0] = 1;
    const CK_SESSION_HANDLE second = Open(kRW);
    EXPECT_EQ(State(second), CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(m_fresh[0], 0);
    // Not fresh: the next session joins the slot's login and its protection key.
    uint8_t other[24] = {};
    CK_SESSION_HANDLE third = 0;
    ASSERT_EQ(PXR_OpenSession(0, kRW, nullptr, nullptr, &third, &m_fresh[0], other), CKR_OK);
    // The first session is still logged in, and that decides the state even though the second one
    // is public.
    EXPECT_EQ(State(third), CKS_RW_USER_FUNCTIONS);
    CK_SESSION_OBJECT* session = PXR_GetSessionObject(third);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->protectionKey.GetLength(), 24u);
    // The call offered another key, but the session holds the one the slot's first session was
    // opened with.
    EXPECT_TRUE(session->protectionKey.Matches(kKey, 24));
}

TEST_F(Tarn5Sessions, HandlesGrowAcrossAnEmptiedListAndStaleOnesAreRefused)
{
    const CK_SESSION_HANDLE first = Open(kRW);
    const CK_SESSION_HANDLE second = Open(kRO);
    EXPECT_EQ(second, first + 1);
    // What C_Finalize does to the list; the counter is never reset.
    g_SessionList.EmptyList();
    const CK_SESSION_HANDLE third = Open(kRW);
    EXPECT_EQ(third, second + 1);
    // Because numbers are not reused, a handle from before the emptying cannot reach the new
    // session by chance.
    EXPECT_EQ(PXR_GetSessionObject(first), nullptr);
    EXPECT_EQ(PXR_CloseSession(second), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(Tarn5Sessions, ClosingDestroysTheSessionObjectsAndClosingNothingSucceeds)
{
    EXPECT_EQ(PXR_CloseAllSessions(0), CKR_OK);
    const CK_SESSION_HANDLE handle = Open(kRW);
    CK_SESSION_OBJECT* session = PXR_GetSessionObject(handle);
    CK_OBJECT_HANDLE object = 0;
    const CK_ATTRIBUTE label{CKA_LABEL, const_cast<char*>("x"), 1};
    ASSERT_EQ(OBJECT_Create(&label, 1, &object), CKR_OK);
    // Being listed here ties the object to the session, so closing the session has to remove it
    // from the global object map too.
    session->sessionObjects.Add(object);
    Open(kRO);
    Open(kRW, 1);
    EXPECT_EQ(PXR_CloseAllSessions(0), CKR_OK);
    EXPECT_EQ(gCryptokiObjectMaps.GetObject(object), nullptr);
    EXPECT_EQ(g_SessionList.Sessions().size(), 1u);
    // One disconnect for each of the two sessions of slot 0. The session of slot 1 is the one left
    // in the list.
    EXPECT_EQ(FakeSCard::Get().disconnects, 2);
}

TEST_F(Tarn5Sessions, NoCardMeansTokenNotPresent)
{
    // The connect made during opening fails, and the refused session must leave no entry behind.
    FakeSCard::Get().connectResults = {LONG(SCARD_E_NO_SMARTCARD)};
    Open(kRW, 0, CKR_TOKEN_NOT_PRESENT);
    EXPECT_TRUE(g_SessionList.Empty());
}

} // namespace
