// Two programs on the same card at the same time, each with its own instance of the module: one logs
// in and out in a loop (each logout resets the card) and writes to the token, the other signs,
// searches and writes. Every call of each holds the card for itself: every signature verifies, no
// call fails, unchanged objects keep their handles, and the card's files are whole afterwards.
#include "ModuleObjects.h"
#include "OtherClient.h"

#include <PCSC/winscard.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const char kUserPin[] = "12345678";

// How long the two programs run side by side: a few seconds in the test run, longer when
// TARN5_TWO_PROGRAMS_SECONDS asks for it.
std::chrono::seconds RunTime()
{
    const char* text = std::getenv("TARN5_TWO_PROGRAMS_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 8);
}

// What one program's calls answered.
struct Tally {
    long calls = 0;
    long failures = 0;
    long deviceErrors = 0;
    CK_RV firstFailure = CKR_OK;

    // Counts the call; true when it succeeded.
    bool operator()(CK_RV rv)
    {
        ++calls;
        if (rv == CKR_OK)
            return true;
        if (failures++ == 0)
            firstFailure = rv;
        deviceErrors += rv == CKR_DEVICE_ERROR ? 1 : 0;
        return false;
    }
};

std::vector<Attr> DataObject(const std::string& label)
{
    return {Ulong(CKA_CLASS, CKO_DATA), Bool(CKA_TOKEN, true), Bool(CKA_PRIVATE, true), Bytes(CKA_LABEL, label),
        Bytes(CKA_OBJECT_ID, "\x06\x03\x2A\x03\x04"), Bytes(CKA_VALUE, "value of " + label)};
}

CK_RV MakeAndDestroy(CK_FUNCTION_LIST_PTR list, CK_SESSION_HANDLE session, const std::string& label)
{
    auto attributes = DataObject(label);
    auto t = Template(attributes);
    CK_OBJECT_HANDLE made = 0;
    const CK_RV created = list->C_CreateObject(session, t.data(), t.size(), &made);
    return created != CKR_OK ? created : list->C_DestroyObject(session, made);
}

// A dump of the card without the object flags file, whose change counters every write moves.
std::string WithoutFlags(std::string dump)
{
    const std::string flags = FileOf(dump, "4129");
    const size_t at = flags.empty() ? std::string::npos : dump.find(flags);
    if (at != std::string::npos)
        dump.erase(at, flags.size());
    return dump;
}

class Tarn5ModuleTwoPrograms : public Tarn5ModuleObjectCard {
protected:
    // The other program, in a child process with its own instance of the module (made while this
    // process's instance is finalized): until the deadline, it opens a session, logs in, writes a
    // private data object and deletes it, now and then makes and deletes a key pair of its own, logs
    // out and closes the session: many logouts, each a reset of the card. Its tally comes back through the pipe.
    static pid_t StartLoginLoop(Clock::time_point deadline, int answer[2])
    {
        if (pipe(answer) != 0)
            return -1;
        const pid_t pid = fork();
        if (pid != 0) {
            close(answer[1]);
            return pid;
        }
        close(answer[0]);
        Tally tally;
        CK_ULONG slots = 0;
        tally(s_list->C_Initialize(nullptr));
        tally(s_list->C_GetSlotList(CK_FALSE, nullptr, &slots));
        for (long round = 0; Clock::now() < deadline; ++round) {
            CK_SESSION_HANDLE session = 0;
            if (!tally(s_list->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session)))
                continue;
            if (tally(s_list->C_Login(session, CKU_USER, Text(kUserPin), std::strlen(kUserPin)))) {
                if (round % 3 == 1)
                    tally(MakeAndDestroy(s_list, session, "other"));
                if (round % 8 == 5) {
                    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
                    if (tally(GenerateEcPair(s_list, session, "other pair", &publicKey, &privateKey))) {
                        tally(s_list->C_DestroyObject(session, privateKey));
                        tally(s_list->C_DestroyObject(session, publicKey));
                    }
                }
                tally(s_list->C_Logout(session));
            }
            tally(s_list->C_CloseSession(session));
        }
        tally(s_list->C_Finalize(nullptr));
        const bool sent = write(answer[1], &tally, sizeof tally) == ssize_t(sizeof tally);
        _exit(sent ? 0 : 1);
    }

    // The handles of this program's objects of a class (the other's come and go), sorted; the
    // search's first refusal in *rv.
    static std::vector<CK_OBJECT_HANDLE> Search(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass, CK_RV* rv)
    {
        std::vector<Attr> attributes{Ulong(CKA_CLASS, objectClass), Bytes(CKA_ID, "kept")};
        auto t = Template(attributes);
        std::vector<CK_OBJECT_HANDLE> found;
        *rv = s_list->C_FindObjectsInit(session, t.data(), t.size());
        while (*rv == CKR_OK) {
            CK_OBJECT_HANDLE batch[4];
            CK_ULONG count = 0;
            *rv = s_list->C_FindObjects(session, batch, 4, &count);
            if (count == 0)
                break;
            found.insert(found.end(), batch, batch + count);
        }
        const CK_RV final = s_list->C_FindObjectsFinal(session);
        if (*rv == CKR_OK)
            *rv = final;
        std::sort(found.begin(), found.end());
        return found;
    }
};

// The simulated card on the real pcscd behaves as a real card there: a logout of this module resets
// the card, and every other connection to it hears that the card was reset at its next call.
TEST_F(Tarn5ModuleTwoPrograms, ALogoutResetIsHeardByEveryOtherConnection)
{
    Start();
    OtherClient client;
    ASSERT_TRUE(client.Connected());
    const SCARDHANDLE other = client.Handle();
    const CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    ASSERT_EQ(s_list->C_Logout(session), CKR_OK);
    EXPECT_EQ(SCardBeginTransaction(other), LONG(SCARD_W_RESET_CARD));
    const uint8_t select[] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
    uint8_t answer[258];
    DWORD length = sizeof answer;
    EXPECT_EQ(
        SCardTransmit(other, SCARD_PCI_T1, select, sizeof select, nullptr, answer, &length), LONG(SCARD_W_RESET_CARD))
        << "until the connection is taken up again";
    DWORD protocol = 0;
    ASSERT_EQ(
        SCardReconnect(other, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD, &protocol),
        SCARD_S_SUCCESS);
    EXPECT_EQ(SCardBeginTransaction(other), SCARD_S_SUCCESS);
    EXPECT_EQ(SCardEndTransaction(other, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
}

// This program signs with its key, searches, writes and opens sessions while the other logs in and out, writes and
// makes keys: nothing of either fails, and the token is whole afterwards.
TEST_F(Tarn5ModuleTwoPrograms, LoginsOfAnotherProgramNeverBreakInOnThisProgramsCalls)
{
    Start();
    CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    ASSERT_EQ(GenerateEcPair(s_list, session, "kept", &publicKey, &privateKey), CKR_OK);
    ASSERT_EQ(Create(session,
                  {Ulong(CKA_CLASS, CKO_CERTIFICATE), Bool(CKA_TOKEN, true), Bytes(CKA_LABEL, "kept certificate"),
                      Bytes(CKA_ID, "kept"), Bytes(CKA_VALUE, "certificate DER"), Bytes(CKA_ISSUER, "issuer"),
                      Bytes(CKA_SUBJECT, "subject"), Bytes(CKA_SERIAL_NUMBER, "\x02\x01\x05")}),
        CKR_OK);
    const std::string before = CardDump();
    s_list->C_Finalize(nullptr);

    const auto runTime = RunTime();
    const Clock::time_point deadline = Clock::now() + runTime;
    int answer[2] = {-1, -1};
    const pid_t other = StartLoginLoop(deadline, answer);
    ASSERT_GT(other, 0);

    Tally mine;
    ASSERT_TRUE(mine(s_list->C_Initialize(nullptr)));
    CK_ULONG slots = 0;
    ASSERT_TRUE(mine(s_list->C_GetSlotList(CK_FALSE, nullptr, &slots)));
    ASSERT_TRUE(mine(s_list->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session)));
    ASSERT_TRUE(mine(Login(session, CKU_USER, kUserPin)));
    const Pair kept = FoundPair(session, "kept");
    const CK_OBJECT_CLASS classes[] = {CKO_CERTIFICATE, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY};
    std::vector<std::vector<CK_OBJECT_HANDLE>> handles;
    for (const CK_OBJECT_CLASS c : classes) {
        CK_RV rv = CKR_OK;
        handles.push_back(Search(session, c, &rv));
        ASSERT_EQ(rv, CKR_OK);
        ASSERT_EQ(handles.back().size(), 1u);
    }
    long signatures = 0, verified = 0, searches = 0, keptHandles = 0;
    for (long round = 0; Clock::now() < deadline; ++round) {
        const CK_RV signedRv = SignsAs(session, kept.privateKey, kept.point);
        ++signatures;
        verified += signedRv == CKR_OK ? 1 : 0;
        mine(signedRv);
        for (size_t c = 0; c < std::size(classes); ++c) {
            CK_RV rv = CKR_OK;
            const auto found = Search(session, classes[c], &rv);
            ++searches;
            keptHandles += mine(rv) && found == handles[c] ? 1 : 0;
        }
        if (round % 3 == 2)
            mine(MakeAndDestroy(s_list, session, "mine"));
        if (round % 4 == 1) {
            CK_SESSION_HANDLE second = 0;
            if (mine(s_list->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &second)))
                mine(s_list->C_CloseSession(second));
        }
    }

    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    Tally theirs;
    const bool told = read(answer[0], &theirs, sizeof theirs) == ssize_t(sizeof theirs);
    close(answer[0]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && told) << "the other program ended badly";

    EXPECT_EQ(mine.failures, 0) << "first failure " << std::hex << mine.firstFailure;
    EXPECT_EQ(verified, signatures);
    EXPECT_EQ(keptHandles, searches) << "unchanged objects keep their handles";
    EXPECT_EQ(theirs.failures, 0) << "the other program's first failure " << std::hex << theirs.firstFailure;
    EXPECT_GT(theirs.calls, 20) << "the two programs ran side by side";

    // The token is whole: the card's files as before, and a fresh instance finds every object.
    s_list->C_Finalize(nullptr);
    ASSERT_EQ(s_list->C_Initialize(nullptr), CKR_OK);
    ASSERT_EQ(s_list->C_GetSlotList(CK_FALSE, nullptr, &slots), CKR_OK);
    EXPECT_EQ(WithoutFlags(CardDump()), WithoutFlags(before));
    session = Open();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    EXPECT_EQ(Find(session).size(), 3u);
    const Pair found = FoundPair(session, "kept");
    EXPECT_EQ(SignsAs(session, found.privateKey, kept.point), CKR_OK);

    std::printf("[ figures  ] two programs for %lld s: this one made %ld signatures (%ld verified), %ld searches "
                "(%ld kept every handle), %ld calls with %ld failures (%ld CKR_DEVICE_ERROR); the other, logging in "
                "and out, made %ld calls with %ld failures (%ld CKR_DEVICE_ERROR)\n",
        static_cast<long long>(runTime.count()), signatures, verified, searches, keptHandles, mine.calls, mine.failures,
        mine.deviceErrors, theirs.calls, theirs.failures, theirs.deviceErrors);
}

} // namespace
