// Sessions as independent consumers use them: closed whatever the card did meanwhile, opened in
// the slot's login state, and ended with the card that was pulled or swapped under them.
#include "ModuleCard.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives the loaded PKCS#11 module on slot 0 through its function list and changes what lies under
// the open sessions: the login, the simulated card, or the card's serial number. Each test calls
// Start() first, opens sessions, makes the change, and then judges the module by return codes and
// by the session state that C_GetSessionInfo reports. Login state belongs to the slot and is
// shared by its sessions, so what one session does shows in the others. Where a test must know
// what reached the card, it empties the command log just before the call and counts matching
// commands after it.
const char kUserPin[] = "12345678";
const char kSoPin[] = "87654321";

class Tarn5ModuleSessions : public Tarn5ModuleCard {
protected:
    // Hands back the module's own return code, for tests that expect a failure. The state means
    // something only together with CKR_OK, because a zeroed info would read as a read-only public
    // session.
    CK_RV State(CK_SESSION_HANDLE session, CK_STATE* state)
    {
        CK_SESSION_INFO info{};
        const CK_RV result = s_list->C_GetSessionInfo(session, &info);
        *state = info.state;
        return result;
    }
    CK_STATE State(CK_SESSION_HANDLE session)
    {
        CK_STATE state = ~CK_STATE(0);
        // A non-fatal check, since a function that returns a value cannot use ASSERT; this also
        // lets State(Open()) stand inside an expression.
        EXPECT_EQ(State(session, &state), CKR_OK);
        return state;
    }
};

TEST_F(Tarn5ModuleSessions, ASessionClosesWhateverHappenedToItsConnection)
{
    Start();
    const CK_SESSION_HANDLE a = Open();
    ASSERT_EQ(Login(a, CKU_USER, kUserPin), CKR_OK);
    ASSERT_EQ(s_list->C_Logout(a), CKR_OK); // resets the card under every connection
    const CK_SESSION_HANDLE b = Open();
    EXPECT_EQ(s_list->C_CloseSession(a), CKR_OK);
    CK_STATE state = 0;
    EXPECT_EQ(State(a, &state), CKR_SESSION_HANDLE_INVALID) << "closed means gone";
    EXPECT_EQ(State(b), CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(s_list->C_CloseAllSessions(0), CKR_OK);
    unsigned char label[32] = {};
    // The PIN is deliberately not kSoPin, so the token is not erased. PKCS#11 refuses C_InitToken
    // with CKR_SESSION_EXISTS while a session is open, so reaching the PIN check shows that none
    // is left.
    EXPECT_EQ(s_list->C_InitToken(0, Text("00000000"), 8, label), CKR_PIN_INCORRECT) << "no session is left";
}

TEST_F(Tarn5ModuleSessions, ThreadsOpeningAndClosingSessionsNeverFail)
{
    Start();
    constexpr int kThreads = 8;
    constexpr int kIterations = 1000;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kIterations; ++i) {
                CK_SESSION_HANDLE session = 0;
                if (s_list->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session)
                    != CKR_OK) {
                    ++failures;
                    continue;
                }
                // Now and then a login and logout, whose card reset the other threads' sessions see.
                if ((i + t) % 100 == 0) {
                    // With 1000 rounds each thread comes here ten times, shifted by its number:
                    // thread 0 at i = 0, 100, 200 and thread 3 at i = 97, 197, 297. Another thread
                    // may hold the slot's login at that moment, so "already logged in" is a valid
                    // answer.
                    const CK_RV login = Login(session, CKU_USER, kUserPin);
                    if (login != CKR_OK && login != CKR_USER_ALREADY_LOGGED_IN)
                        ++failures;
                    // Another thread may have logged the slot out since the login above, so
                    // finding nobody logged in is no failure either.
                    const CK_RV logout = s_list->C_Logout(session);
                    if (logout != CKR_OK && logout != CKR_USER_NOT_LOGGED_IN)
                        ++failures;
                }
                if (s_list->C_CloseSession(session) != CKR_OK)
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(s_list->C_InitToken(0, Text("00000000"), 8, Text("                                ")), CKR_PIN_INCORRECT)
        << "every session was closed";
}

TEST_F(Tarn5ModuleSessions, NewSessionsJoinTheSlotsLogin)
{
    Start();
    const CK_SESSION_HANDLE first = Open();
    ASSERT_EQ(Login(first, CKU_USER, kUserPin), CKR_OK);
    ASSERT_EQ(s_list->C_Logout(first), CKR_OK);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK);
    unsigned char serial[16];
    ASSERT_EQ(Vendor()->C_KYV_GetSerialNumber(0, serial), CKR_OK);
    ASSERT_EQ(Login(first, CKU_USER, kUserPin), CKR_OK);
    // This session does not log in itself; its user state can come only from the login made
    // through the first one.
    const CK_SESSION_HANDLE second = Open();
    EXPECT_EQ(State(second), CKS_RW_USER_FUNCTIONS) << "the end of a call's card access is no new card";
    EXPECT_EQ(State(first), CKS_RW_USER_FUNCTIONS);
    ASSERT_EQ(s_list->C_CloseSession(second), CKR_OK);
    // The user has to log out first, because a slot holds one kind of login at a time.
    ASSERT_EQ(s_list->C_Logout(first), CKR_OK);

    ASSERT_EQ(Login(first, CKU_SO, kSoPin), CKR_OK);
    ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK);
    // PKCS#11 has no read-only state for the security officer, so such a session is refused while
    // that login lasts, and a read/write one joins it.
    CK_SESSION_HANDLE readOnly = 0;
    EXPECT_EQ(
        s_list->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &readOnly), CKR_SESSION_READ_WRITE_SO_EXISTS);
    EXPECT_EQ(State(Open()), CKS_RW_SO_FUNCTIONS);
}

TEST_F(Tarn5ModuleSessions, APulledCardEndsItsSessions)
{
    Start();
    const CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    m_card->Remove();
    CK_STATE state = 0;
    EXPECT_EQ(State(session, &state), CKR_SESSION_HANDLE_INVALID);
    CK_TOKEN_INFO info{};
    EXPECT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_TOKEN_NOT_PRESENT);
    CK_SESSION_HANDLE other = 0;
    EXPECT_EQ(s_list->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &other), CKR_TOKEN_NOT_PRESENT);
    unsigned char serial[16];
    EXPECT_EQ(Vendor()->C_KYV_GetSerialNumber(0, serial), CKR_TOKEN_NOT_PRESENT);
    // Closing everything succeeds on an empty slot too, so a consumer can clean up after the card
    // is gone.
    EXPECT_EQ(s_list->C_CloseAllSessions(0), CKR_OK);
}

TEST_F(Tarn5ModuleSessions, ASwappedCardIsLoggedInWithItsOwnPin)
{
    Start();
    const CK_SESSION_HANDLE old = Open();
    ASSERT_EQ(Login(old, CKU_USER, kUserPin), CKR_OK);
    // Card B: another serial and another user PIN.
    m_card->Insert({"--serial", "4B59560000009999", "--user-pin", "24682468"});
    // The new card must be in place before the old handle is tried, or an empty slot would explain
    // the invalid handle as well.
    ASSERT_TRUE(m_card->Present());
    CK_STATE state = 0;
    EXPECT_EQ(State(old, &state), CKR_SESSION_HANDLE_INVALID);
    m_card->TakeCommands();
    const CK_SESSION_HANDLE fresh = Open();
    EXPECT_EQ(State(fresh), CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(Login(fresh, CKU_USER, "24682468"), CKR_OK);
    // The trailing 08 is the length of the eight-digit PIN; the log was emptied before Open(), so
    // only this login is counted.
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), "0020008108"), 1u) << "card B verified its own PIN";
    CK_TOKEN_INFO info{};
    ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(Field(info.serialNumber, 16), "4B59560000009999");
}

TEST_F(Tarn5ModuleSessions, AnotherSerialIsAnotherCardEvenWhenNoRemovalWasSeen)
{
    Start();
    const CK_SESSION_HANDLE first = Open();
    ASSERT_EQ(Login(first, CKU_USER, kUserPin), CKR_OK);
    // The next card access reads another serial: the logged-in session has ended.
    m_card->Control("serial 4B59560000005555");
    CK_TOKEN_INFO info{};
    ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK);
    CK_STATE state = 0;
    EXPECT_EQ(State(first, &state), CKR_SESSION_HANDLE_INVALID);

    // A login finds the other card itself, and ends its session before any VERIFY.
    const CK_SESSION_HANDLE second = Open();
    EXPECT_EQ(State(second), CKS_RW_PUBLIC_SESSION);
    m_card->Control("serial 4B59560000006666");
    m_card->TakeCommands();
    // The PIN itself would be right, yet the login is refused: the session belongs to the earlier
    // serial, and no PIN may go to a card the session was not opened on.
    EXPECT_EQ(Login(second, CKU_USER, kUserPin), CKR_DEVICE_REMOVED);
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), "0020"), 0u);
    EXPECT_EQ(State(second, &state), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(Tarn5ModuleSessions, ACardPulledRightAfterVerifyLeavesNoLoggedInSession)
{
    // 600000 ms are ten minutes, so the card does not return while the test runs.
    Start({"--reinsert-ms", "600000"});
    const CK_SESSION_HANDLE session = Open();
    m_card->Control("remove-after 20");
    // The result is left unchecked because the card may vanish before or after the call returns;
    // what counts is the session state afterwards.
    Login(session, CKU_USER, kUserPin); // verified, then the card is gone
    ASSERT_TRUE(SimCard::WaitUntilGone());
    CK_STATE state = 0;
    EXPECT_EQ(State(session, &state), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(Tarn5ModuleSessions, OpenSessionChecksItsFlagsAndTheSlot)
{
    Start();
    CK_SESSION_HANDLE session = 0;
    // 0x100 is neither of the two session flags, and an unknown flag is refused even though the
    // required CKF_SERIAL_SESSION is set.
    EXPECT_EQ(s_list->C_OpenSession(0, CKF_SERIAL_SESSION | 0x100, nullptr, nullptr, &session), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(s_list->C_OpenSession(0, CKF_RW_SESSION, nullptr, nullptr, &session), CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    EXPECT_EQ(s_list->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_TOKEN_NOT_PRESENT);
    unsigned char label[32] = {};
    EXPECT_EQ(s_list->C_InitToken(1, Text(kSoPin), 8, label), CKR_TOKEN_NOT_PRESENT);
    // All four refusals are decided without a single card command.
    EXPECT_TRUE(m_card->TakeCommands().empty());
}

} // namespace
