// The end of the library's use: after C_Finalize, and while the process exits with the module still
// in use (its own state torn down before or after a consumer's exit handler, as OpenSSL's engine
// cleanup runs after it), every entry point answers CKR_CRYPTOKI_NOT_INITIALIZED once the state is
// gone, and no call touches what is gone.
#include "ModuleCard.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kUserPin[] = "12345678";

class Tarn5ModuleEnd : public Tarn5ModuleCard {
protected:
    static constexpr size_t kCallsOnTheWayOut = 18;

    // The calls a consumer makes on its way out (and a few more), through the session it held.
    static std::vector<CK_RV> CallsOnTheWayOut(CK_SESSION_HANDLE session)
    {
        CK_SESSION_INFO info{};
        CK_TOKEN_INFO token{};
        CK_ULONG count = 0;
        CK_OBJECT_HANDLE found[2];
        CK_MECHANISM ecdsa{CKM_ECDSA, nullptr, 0};
        unsigned char bytes[8] = {};
        CK_SESSION_HANDLE opened = 0;
        return {
            s_list->C_CloseAllSessions(0),
            s_list->C_CloseSession(session),
            s_list->C_GetSessionInfo(session, &info),
            s_list->C_Logout(session),
            s_list->C_Login(session, CKU_USER, Text(kUserPin), std::strlen(kUserPin)),
            s_list->C_FindObjectsInit(session, nullptr, 0),
            s_list->C_FindObjects(session, found, 2, &count),
            s_list->C_FindObjectsFinal(session),
            s_list->C_SignInit(session, &ecdsa, 1),
            s_list->C_GenerateRandom(session, bytes, sizeof bytes),
            s_list->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &opened),
            s_list->C_GetTokenInfo(0, &token),
            s_list->C_GetSlotList(CK_FALSE, nullptr, &count),
            s_list->C_CopyObject(session, 1, nullptr, 0, &opened),
            s_list->C_DigestKey(session, 1),
            s_list->C_VerifyUpdate(session, bytes, sizeof bytes),
            s_list->C_VerifyFinal(session, bytes, sizeof bytes),
            s_list->C_Finalize(nullptr),
        };
    }

    // A session of a fresh instance, logged in: what a consumer holds when it exits.
    static CK_SESSION_HANDLE LoggedInSession()
    {
        CK_ULONG count = 0;
        CK_SESSION_HANDLE session = 0;
        if (s_list->C_Initialize(nullptr) != CKR_OK || s_list->C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK
            || s_list->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK
            || s_list->C_Login(session, CKU_USER, Text(kUserPin), std::strlen(kUserPin)) != CKR_OK)
            return 0;
        return session;
    }

    // The exit handler of the consumer in the child: its calls' answers go to the test through the pipe.
    static void OnExit()
    {
        const std::vector<CK_RV> answers = CallsOnTheWayOut(s_exitSession);
        const ssize_t size = ssize_t(answers.size() * sizeof(CK_RV));
        if (write(s_exitPipe, answers.data(), size_t(size)) != size)
            _exit(5);
    }

    static inline CK_SESSION_HANDLE s_exitSession = 0;
    static inline int s_exitPipe = -1;
};

TEST_F(Tarn5ModuleEnd, EveryCallAfterFinalizeAnswersNotInitialized)
{
    Start();
    const CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    ASSERT_EQ(s_list->C_Finalize(nullptr), CKR_OK);
    const std::vector<CK_RV> answers = CallsOnTheWayOut(session);
    for (size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(answers[i], CKR_CRYPTOKI_NOT_INITIALIZED) << "call " << i;
    ASSERT_EQ(s_list->C_Initialize(nullptr), CKR_OK);
}

// A consumer that exits holding a logged-in session, with its exit handler registered before the
// module was loaded (so it runs after the module's state is gone, as OpenSSL's engine cleanup does)
// or after (so it runs first): the process exits cleanly, and the handler's calls answer
// CKR_CRYPTOKI_NOT_INITIALIZED in the first case and as usual in the second.
TEST_F(Tarn5ModuleEnd, AConsumersExitHandlerTouchesNothingGoneInEitherOrder)
{
    Start();
    // The children start from a finalized instance: they share nothing of this process's.
    s_list->C_Finalize(nullptr);
    for (const bool handlerLast : {true, false}) {
        int answers[2];
        ASSERT_EQ(pipe(answers), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(answers[0]);
            s_exitPipe = answers[1];
            if (handlerLast) {
                // Unloaded and loaded again after the handler, as a consumer loads it at run time.
                dlclose(s_handle);
                if (dlopen(TARN5_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD) != nullptr)
                    _exit(2);
                std::atexit(OnExit);
                s_handle = dlopen(TARN5_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
                auto getList = s_handle == nullptr
                    ? nullptr
                    : reinterpret_cast<CK_C_GetFunctionList>(dlsym(s_handle, "C_GetFunctionList"));
                if (getList == nullptr || getList(&s_list) != CKR_OK)
                    _exit(3);
            } else {
                std::atexit(OnExit);
            }
            s_exitSession = LoggedInSession();
            if (s_exitSession == 0)
                _exit(4);
            std::exit(0);
        }
        close(answers[1]);
        std::vector<CK_RV> told(kCallsOnTheWayOut);
        const size_t size = told.size() * sizeof(CK_RV);
        size_t got = 0;
        while (got < size) {
            const ssize_t n = read(answers[0], reinterpret_cast<char*>(told.data()) + got, size - got);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        close(answers[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "handler last: " << handlerLast << ", signal " << WTERMSIG(status);
        ASSERT_EQ(WEXITSTATUS(status), 0) << "handler last: " << handlerLast;
        ASSERT_EQ(got, size) << "handler last: " << handlerLast;
        if (handlerLast) {
            for (size_t i = 0; i < told.size(); ++i)
                EXPECT_EQ(told[i], CKR_CRYPTOKI_NOT_INITIALIZED) << "call " << i;
        } else {
            EXPECT_EQ(told.front(), CKR_OK) << "the sessions are closed as usual";
            EXPECT_EQ(told.back(), CKR_OK) << "the library is finalized as usual";
        }
    }
    ASSERT_EQ(s_list->C_Initialize(nullptr), CKR_OK);
}

} // namespace
