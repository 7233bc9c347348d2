// The built module as a consumer sees it: loaded with dlopen, bound through C_GetFunctionList and
// by symbol name (as the application binds it), initialised against the private pcscd.
#include "LoadedModule.h"
#include "support/Files.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Every test starts with the library uninitialised. The tests reach the module through the static
// s_list and s_handle, so a library left initialised by one test would change the answers the next
// one expects.
class Tarn5Module : public Tarn5LoadedModule {
protected:
    // The result is ignored because some tests never initialise, or have already finalised, and
    // then this call is merely refused.
    void TearDown() override { s_list->C_Finalize(nullptr); }
};

TEST_F(Tarn5Module, FunctionListMatchesTheExportedNames)
{
    EXPECT_EQ(s_list->version.major, 2);
    EXPECT_EQ(s_list->version.minor, 20);
    const char* standard[] = {"C_Initialize", "C_Finalize", "C_GetInfo", "C_GetFunctionList", "C_GetSlotList"};
    // The function pointers follow the version in one unbroken run, so starting at the address of
    // the first lets the list be read as an array: entries[0] is C_Initialize, entries[4] is
    // C_GetSlotList.
    const void* const* entries = reinterpret_cast<const void* const*>(&s_list->C_Initialize);
    for (size_t i = 0; i < std::size(standard); ++i)
        EXPECT_EQ(entries[i], dlsym(s_handle, standard[i])) << standard[i];
    // Cryptoki 2.20 has 68 standard functions, so the last sits at index 67 and the vendor entries
    // run from 68 to 74.
    EXPECT_EQ(entries[67], dlsym(s_handle, "C_WaitForSlotEvent"));
    EXPECT_EQ(entries[68], dlsym(s_handle, "C_KYV_SetTokenLabel")) << "the 69th entry";
    const char* vendor[] = {"C_KYV_SetTokenLabel", "C_KYV_UnblockUserPIN", "C_KYV_InitToken", "C_KYV_GetSerialNumber",
        "C_KYV_Login", "C_KYV_GetTokenInfo", "C_KYV_SetDebugEnable"};
    for (size_t i = 0; i < std::size(vendor); ++i)
        EXPECT_EQ(entries[68 + i], dlsym(s_handle, vendor[i])) << vendor[i];
    // The typed view must agree with the raw positions: this is the last vendor name, i = 6, entry
    // 74.
    EXPECT_EQ(reinterpret_cast<void*>(Vendor()->C_KYV_SetDebugEnable), dlsym(s_handle, "C_KYV_SetDebugEnable"));
}

TEST_F(Tarn5Module, UninitialisedCallsAnswerWithoutState)
{
    CK_INFO info;
    EXPECT_EQ(Symbol<CK_C_GetInfo>("C_GetInfo")(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(s_list->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    // Every entry point but the two that start the library, the not yet supported ones included.
    CK_ULONG count = 0;
    CK_SLOT_ID slot = 0;
    unsigned char bytes[8] = {};
    // The handle 1 belongs to no session, but the missing initialisation must be reported before
    // handles or arguments are looked at.
    EXPECT_EQ(s_list->C_GetFunctionStatus(1), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(s_list->C_CancelFunction(1), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(s_list->C_GetOperationState(1, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(s_list->C_WaitForSlotEvent(0, &slot, nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(s_list->C_FindObjectsFinal(1), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(s_list->C_GenerateRandom(1, bytes, sizeof bytes), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(s_list->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
    // C_GetFunctionList works before initialisation, so here it is the null argument that is
    // refused.
    EXPECT_EQ(s_list->C_GetFunctionList(nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(Tarn5Module, InitialiseChecksItsArgumentsAndRefusesASecondTime)
{
    CK_C_INITIALIZE_ARGS args{};
    // Cryptoki wants all four mutex callbacks or none, so supplying just one is an error.
    args.CreateMutex = [](void**) -> CK_RV { return CKR_OK; };
    EXPECT_EQ(s_list->C_Initialize(&args), CKR_ARGUMENTS_BAD);
    args = {};
    int reserved = 0;
    args.pReserved = &reserved;
    EXPECT_EQ(s_list->C_Initialize(&args), CKR_ARGUMENTS_BAD);
    // Clearing args between cases leaves one thing wrong at a time. The refused attempts must also
    // leave the library uninitialised, or the next call could not return CKR_OK.
    args = {};
    args.flags = CKF_OS_LOCKING_OK;
    ASSERT_EQ(s_list->C_Initialize(&args), CKR_OK);
    // Going through the exported symbol shows that it shares its state with the function list.
    EXPECT_EQ(Symbol<CK_C_Initialize>("C_Initialize")(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);

    CK_INFO info;
    ASSERT_EQ(s_list->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(info.cryptokiVersion.major, 2);
    EXPECT_EQ(info.cryptokiVersion.minor, 20);
    // Cryptoki text fields are padded with blanks and have no terminating zero, hence the explicit
    // length: 3 characters + 29 blanks = 32, and below 18 + 14 = 32.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.manufacturerID), 32), "KYV" + std::string(29, ' '));
    EXPECT_EQ(
        std::string(reinterpret_cast<char*>(info.libraryDescription), 32), "KYV TARN5 PKCS #11" + std::string(14, ' '));
    EXPECT_EQ(info.libraryVersion.major, 1);
    EXPECT_EQ(info.libraryVersion.minor, 0);
    EXPECT_EQ(s_list->C_GetInfo(nullptr), CKR_ARGUMENTS_BAD);

    // A refused finalise must not tear anything down, which the next call confirms.
    EXPECT_EQ(s_list->C_Finalize(&reserved), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(s_list->C_GetInfo(&info), CKR_OK) << "still initialised";
    EXPECT_EQ(s_list->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(s_list->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(s_list->C_Initialize(nullptr), CKR_OK) << "initialise again after finalising";
}

size_t OpenDescriptors()
{
    // The listing itself holds a descriptor open while it is counted. Both counts include it, so
    // comparing them still works.
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

TEST_F(Tarn5Module, RepeatedInitialiseKeepsOneServiceConnection)
{
    ASSERT_EQ(s_list->C_Initialize(nullptr), CKR_OK);
    // Counted after the successful initialise, so what that call opened is already included. One
    // descriptor leaked per refused call would end at before + 20.
    const size_t before = OpenDescriptors();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(s_list->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(Tarn5Module, DebugLogRecordsTheCallsAndOnlyWhenSwitchedOn)
{
    const fs::path dir = fs::temp_directory_path() / ("tarn5-module-log-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string off = (dir / "off.log").string();
    const std::string on = (dir / "on.log").string();
    auto setDebug = Symbol<CK_C_KYV_SetDebugEnable>("C_KYV_SetDebugEnable");
    setDebug(0, const_cast<char*>(off.c_str()));
    CK_INFO info;
    s_list->C_GetInfo(&info);
    EXPECT_FALSE(fs::exists(off));

    EXPECT_EQ(setDebug(1, const_cast<char*>(on.c_str())), CKR_OK);
    ASSERT_EQ(s_list->C_Initialize(nullptr), CKR_OK);
    s_list->C_GetInfo(&info);
    s_list->C_Finalize(nullptr);
    EXPECT_EQ(setDebug(256, const_cast<char*>(on.c_str())), CKR_OK);
    const std::string log = readFile(on);
    EXPECT_NE(log.find("LOG START"), std::string::npos);
    EXPECT_NE(log.find(": C_GetInfo() Enter"), std::string::npos);
    // This can only come from the call made after C_Initialize. The earlier C_GetInfo ran
    // uninitialised and with the log off.
    EXPECT_NE(log.find(": C_GetInfo() Exit: OK - 00000000\n"), std::string::npos);
    EXPECT_NE(log.find(": C_Finalize() Exit: OK - 00000000\n"), std::string::npos);
    EXPECT_NE(log.find("** LOG END"), std::string::npos);
    fs::remove_all(dir);
}

TEST_F(Tarn5Module, ThreadedConsumersAreSerialised)
{
    const fs::path log = fs::temp_directory_path() / ("tarn5-module-threads-" + std::to_string(getpid()) + ".log");
    auto setDebug = Symbol<CK_C_KYV_SetDebugEnable>("C_KYV_SetDebugEnable");
    setDebug(1, const_cast<char*>(log.c_str()));
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    ASSERT_EQ(s_list->C_Initialize(&args), CKR_OK);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Workers only count failures in the atomic; the expectation is checked once, after all
        // have joined. Each thread has its own info.
        threads.emplace_back([&failures] {
            CK_INFO info;
            for (int i = 0; i < 200; ++i) {
                if (s_list->C_GetInfo(&info) != CKR_OK)
                    ++failures;
                s_list->C_GetFunctionStatus(0);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Switched off only after the joins, otherwise calls still running would be missing from the
    // totals below.
    setDebug(0, nullptr);
    EXPECT_EQ(failures, 0);
    // Every call's lines stay together: each enter line is followed by the exit line of the same
    // function before any other call begins.
    const std::string text = readFile(log);
    const std::regex line(R"((C_\w+)\(\) (Enter|Exit))");
    // The function entered but not yet exited, empty between calls.
    std::string open;
    std::map<std::string, size_t> pairs;
    size_t unpaired = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
        const std::string function = (*it)[1];
        if ((*it)[2] == "Enter") {
            // An enter while another call is open is a break. For Enter A, Enter B, Exit A, Exit
            // B, the second enter and the first exit each count, giving 2, and B still forms a
            // pair.
            unpaired += open.empty() ? 0 : 1;
            open = function;
        } else if (open == function) {
            ++pairs[function];
            open.clear();
        } else {
            ++unpaired;
        }
    }
    EXPECT_EQ(unpaired, 0u);
    // A last enter without an exit adds nothing to unpaired, so it needs its own check.
    EXPECT_TRUE(open.empty()) << open << " never exited";
    // 8 threads times 200 rounds.
    EXPECT_EQ(pairs["C_GetInfo"], 1600u);
    EXPECT_EQ(pairs["C_GetFunctionStatus"], 1600u);
    fs::remove(log);
}

TEST_F(Tarn5Module, SessionEntryPointsCheckTheirFrame)
{
    CK_SESSION_INFO info;
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(s_list->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(s_list->C_SetOperationState(1, nullptr, 0, 0, 0), CKR_CRYPTOKI_NOT_INITIALIZED);
    ASSERT_EQ(s_list->C_Initialize(nullptr), CKR_OK);
    // The null count pointer does not matter here: the unsupported function is reported first.
    EXPECT_EQ(s_list->C_GetOperationState(1, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    // Slot IDs are valid without listing first; the reader is empty.
    EXPECT_EQ(s_list->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(s_list->C_CloseAllSessions(0), CKR_OK);
    EXPECT_EQ(s_list->C_OpenSession(7, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_SLOT_ID_INVALID);
    // Both opens above were refused, so no session exists and handle 1 cannot be valid.
    EXPECT_EQ(s_list->C_CloseSession(1), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(s_list->C_GetSessionInfo(1, &info), CKR_SESSION_HANDLE_INVALID);
    // Handle and pointer are both bad here, and the pointer is reported first.
    EXPECT_EQ(s_list->C_GetSessionInfo(1, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(s_list->C_Finalize(nullptr), CKR_OK);
}

} // namespace
