// The client on a stand-in library that answers C_OpenSession as a script says: how many times it
// asks, and what it makes of the answers.
#include "Pki/DataProtectionHelper.h"
#include "Pki/KyvPki.h"
#include "Pki/TokenLibrary.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <utility>

namespace {

// One answer of C_OpenSession: its return value and the handle it gives.
using Answer = std::pair<CK_RV, CK_SESSION_HANDLE>;

struct Script {
    std::deque<Answer> answers;
    int calls = 0;
    CK_FLAGS flags = 0;
};
// A C function pointer carries no context, so the script lives in a global that the test refills
// for each case.
Script g_script;

CK_RV ScriptedOpenSession(CK_SLOT_ID, CK_FLAGS flags, void*, CK_NOTIFY, CK_SESSION_HANDLE* session)
{
    // Counted before the check for an empty script, so a call beyond the scripted answers still
    // shows in the count.
    ++g_script.calls;
    g_script.flags = flags;
    if (g_script.answers.empty())
        return CKR_GENERAL_ERROR;
    // Copied, because pop_front destroys the element that a reference would point to.
    const Answer answer = g_script.answers.front();
    g_script.answers.pop_front();
    *session = answer.second;
    return answer.first;
}

// C_Initialize and C_Finalize have the same signature, so one function serves both.
CK_RV Ok(void*)
{
    return CKR_OK;
}

std::shared_ptr<const TokenLibrary> ScriptedLibrary()
{
    auto library = std::make_shared<TokenLibrary>();
    library->C_Initialize = Ok;
    library->C_Finalize = Ok;
    library->C_OpenSession = ScriptedOpenSession;
    return library;
}

TEST(KyvPkiScripted, OpenSessionTriesThreeTimesAndTakesAHandleOfZeroOnlyAtTheLast)
{
    struct Case {
        const char* what;
        std::deque<Answer> answers;
        int calls;
        bool opened;
        CK_SESSION_HANDLE session;
    };
    // The last case queues four answers with a good one at the end: a count of 3 and a failed open
    // show that the client stopped before reaching it.
    const Case cases[] = {
        {"first answer good", {{CKR_OK, 7}}, 1, true, 7},
        {"a device error, then good", {{CKR_DEVICE_ERROR, 0}, {CKR_OK, 9}}, 2, true, 9},
        {"handle 0 twice, then accepted at the third", {{CKR_OK, 0}, {CKR_OK, 0}, {CKR_OK, 0}}, 3, true, 0},
        {"two errors, then good", {{CKR_DEVICE_ERROR, 0}, {CKR_SESSION_COUNT, 0}, {CKR_OK, 4}}, 3, true, 4},
        {"no token each time", {{CKR_TOKEN_NOT_PRESENT, 0}, {CKR_TOKEN_NOT_PRESENT, 0}, {CKR_TOKEN_NOT_PRESENT, 0}}, 3,
            false, 0},
        {"never a fourth try", {{CKR_DEVICE_ERROR, 0}, {CKR_DEVICE_ERROR, 0}, {CKR_DEVICE_ERROR, 0}, {CKR_OK, 5}}, 3,
            false, 0},
    };
    DataProtectionHelper protector;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the answers are given, so calls and flags fall back to 0 and nothing carries over
        // from the previous case.
        g_script = Script{c.answers};
        KyvPki pki(ScriptedLibrary(), protector);
        ASSERT_TRUE(pki.loaded());
        EXPECT_EQ(pki.openSession(1), c.opened);
        EXPECT_EQ(g_script.calls, c.calls);
        EXPECT_EQ(g_script.flags, CKF_SERIAL_SESSION | CKF_RW_SESSION);
        // The session is 0 both after a failed open and after an accepted handle of 0; only the
        // result of openSession tells these cases apart.
        EXPECT_EQ(pki.session(), c.session);
    }
}

} // namespace
