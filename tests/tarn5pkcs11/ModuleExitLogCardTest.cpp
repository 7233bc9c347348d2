// The enter and exit lines that every entry point writes to the debug log on its refusals (not
// initialised, unknown session, bad slot, missing arguments, no operation, not supported), compared
// byte for byte with a checked-in text.
#include "ModuleCard.h"
#include "support/Files.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The tests rest on the module knowing no session, slot or object under these three values. Should
// it ever hand one of them out, the calls meant to be refused would act on something real.
constexpr CK_SESSION_HANDLE kNoSession = 0x7FFF0000;
constexpr CK_SLOT_ID kNoSlot = 19;
constexpr CK_OBJECT_HANDLE kNoObject = 0x7FFF0001;

// The calls below drop their return values, because what the test judges is the text the module
// logs about them. Adding, removing or reordering a call therefore changes the sequence of lines,
// and the checked-in text has to change with it.
class Tarn5ModuleExitLog : public Tarn5ModuleCard {
protected:
    void SetUp() override
    {
        // The process ID in the name keeps test processes that run at the same time out of each
        // other's logs.
        m_dir = fs::temp_directory_path() / ("tarn5-exit-log-" + std::to_string(getpid()));
        // IDs are reused, so a directory left by an earlier process may still be here. It is
        // removed first, so that old lines cannot mix with this run's; removing a path that does
        // not exist is no error.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_log = m_dir / "module.log";
    }
    void TearDown() override
    {
        // Logging goes off before the base class tears down, also when a test ended early with it
        // on, and the directory goes last, once the log in it is no longer wanted.
        Debug(0);
        Tarn5ModuleCard::TearDown();
        fs::remove_all(m_dir);
    }
    // Switching off names the same file as switching on. The cast is there because the vendor call
    // takes a mutable char pointer.
    void Debug(int enable) { Vendor()->C_KYV_SetDebugEnable(enable, const_cast<char*>(m_log.c_str())); }

    // The enter lines, the exit lines (each followed by the elapsed time) and any other line that
    // names an exit, without the run's session number and line counter.
    std::string EntryLines() const
    {
        // A line counts when it starts with two fields of eight upper-case hex digits. For example
        // "0000002A:00000001: C_Login() Enter" yields "C_Login() Enter"; a line of another shape
        // is dropped.
        const std::regex numbered(R"(^[0-9A-F]{8}:[0-9A-F]{8}: (.*)$)");
        std::vector<std::string> lines;
        std::istringstream in(readFile(m_log));
        for (std::string line; std::getline(in, line);) {
            std::smatch match;
            // All lines are gathered before any is chosen, because an exit line is recognised by
            // the line after it. Dropping the unnumbered ones here also keeps them from standing
            // between the two.
            if (std::regex_match(line, match, numbered))
                lines.push_back(match[1]);
        }
        std::string kept;
        for (size_t i = 0; i < lines.size(); ++i) {
            // The rfind from position 0 is a test for a prefix. The elapsed line marks the one
            // before it as an exit and is itself left out, since its time differs from run to run.
            // The bound on i keeps the last line from looking past the end.
            const bool exit = i + 1 < lines.size() && lines[i + 1].rfind("Elapsed Time: ", 0) == 0;
            // "() Enter" has 8 characters, and the size is checked first because the unsigned
            // subtraction would wrap on a shorter line. "C_Login() Enter" has 15, so the
            // comparison starts at 7.
            const bool enter = lines[i].size() > 8 && lines[i].compare(lines[i].size() - 8, 8, "() Enter") == 0;
            // The last condition catches an exit line that has no elapsed time after it. A line
            // that meets several of the conditions is still added once.
            if (exit || enter || lines[i].find("() Exit") != std::string::npos)
                kept += lines[i] + "\n";
        }
        return kept;
    }

    // Every entry point with arguments that pass its argument checks, on the given session and slot.
    static void CallEverything(CK_SESSION_HANDLE session, CK_SLOT_ID slot)
    {
        // One buffer serves as input and output throughout; no result is read back from it.
        unsigned char bytes[64] = {};
        CK_ULONG length = sizeof bytes;
        CK_ULONG count = 0;
        CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
        CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
        CK_ATTRIBUTE attribute{CKA_CLASS, &secretClass, sizeof secretClass};
        CK_OBJECT_HANDLE object = 0;
        CK_OBJECT_HANDLE second = 0;
        CK_SLOT_INFO slotInfo;
        CK_TOKEN_INFO tokenInfo;
        CK_MECHANISM_INFO mechanismInfo;
        CK_SESSION_INFO sessionInfo;
        CK_SLOT_ID slots[4];
        CK_MECHANISM_TYPE types[64];
        // The information structures above are filled by the calls, but this one is handed in as
        // input, so it starts zeroed.
        CK_KYV_TOKEN_INFO init{};
        CK_FUNCTION_LIST_PTR list = nullptr;
        CK_INFO info;
        CK_UTF8CHAR* pin = Text("12345678");

        s_list->C_GetInfo(&info);
        s_list->C_GetFunctionList(&list);
        // The count goes in as the capacity of slots, which has 4 entries.
        count = 4;
        s_list->C_GetSlotList(CK_FALSE, slots, &count);
        s_list->C_GetSlotInfo(slot, &slotInfo);
        s_list->C_GetTokenInfo(slot, &tokenInfo);
        // In C++ an assignment yields the variable itself, so this passes the address of count
        // after setting it to the capacity of types. The same form is used for length below,
        // because a call may write to it and the next one must again be told the full 64 bytes.
        s_list->C_GetMechanismList(slot, types, &(count = 64));
        s_list->C_GetMechanismInfo(slot, CKM_SHA256_RSA_PKCS, &mechanismInfo);
        s_list->C_InitToken(slot, pin, 8, Text("label"));
        s_list->C_InitPIN(session, pin, 8);
        s_list->C_SetPIN(session, pin, 8, pin, 8);
        // The later calls go on with the same handle, so this function is meant for an unknown
        // session and slot. With real ones, these two lines would close the session and the others
        // of the slot, and what follows would log different refusals.
        s_list->C_CloseSession(session);
        s_list->C_CloseAllSessions(slot);
        s_list->C_GetSessionInfo(session, &sessionInfo);
        s_list->C_GetOperationState(session, bytes, &length);
        s_list->C_SetOperationState(session, bytes, sizeof bytes, 0, 0);
        s_list->C_Login(session, CKU_USER, pin, 8);
        s_list->C_Logout(session);
        s_list->C_CreateObject(session, &attribute, 1, &object);
        s_list->C_CopyObject(session, kNoObject, &attribute, 1, &object);
        s_list->C_DestroyObject(session, kNoObject);
        s_list->C_GetObjectSize(session, kNoObject, &length);
        s_list->C_GetAttributeValue(session, kNoObject, &attribute, 1);
        s_list->C_SetAttributeValue(session, kNoObject, &attribute, 1);
        s_list->C_FindObjectsInit(session, &attribute, 1);
        s_list->C_FindObjects(session, &object, 1, &count);
        s_list->C_FindObjectsFinal(session);
        s_list->C_EncryptInit(session, &mechanism, kNoObject);
        s_list->C_Encrypt(session, bytes, 16, bytes, &(length = sizeof bytes));
        s_list->C_EncryptUpdate(session, bytes, 16, bytes, &(length = sizeof bytes));
        s_list->C_EncryptFinal(session, bytes, &(length = sizeof bytes));
        s_list->C_DecryptInit(session, &mechanism, kNoObject);
        s_list->C_Decrypt(session, bytes, 16, bytes, &(length = sizeof bytes));
        s_list->C_DecryptUpdate(session, bytes, 16, bytes, &(length = sizeof bytes));
        s_list->C_DecryptFinal(session, bytes, &(length = sizeof bytes));
        s_list->C_DigestInit(session, &mechanism);
        s_list->C_Digest(session, bytes, 16, bytes, &(length = sizeof bytes));
        s_list->C_DigestUpdate(session, bytes, 16);
        s_list->C_DigestKey(session, kNoObject);
        s_list->C_DigestFinal(session, bytes, &(length = sizeof bytes));
        s_list->C_SignInit(session, &mechanism, kNoObject);
        s_list->C_Sign(session, bytes, 16, bytes, &(length = sizeof bytes));
        s_list->C_SignUpdate(session, bytes, 16);
        s_list->C_SignFinal(session, bytes, &(length = sizeof bytes));
        s_list->C_SignRecoverInit(session, &mechanism, kNoObject);
        s_list->C_SignRecover(session, bytes, 16, bytes, &(length = sizeof bytes));
        s_list->C_VerifyInit(session, &mechanism, kNoObject);
        s_list->C_Verify(session, bytes, 16, bytes, 16);
        s_list->C_VerifyUpdate(session, bytes, 16);
        s_list->C_VerifyFinal(session, bytes, 16);
        s_list->C_VerifyRecoverInit(session, &mechanism, kNoObject);
        s_list->C_VerifyRecover(session, bytes, 16, bytes, &(length = sizeof bytes));
        s_list->C_DigestEncryptUpdate(session, bytes, 16, bytes, &(length = sizeof bytes));
        s_list->C_DecryptDigestUpdate(session, bytes, 16, bytes, &(length = sizeof bytes));
        s_list->C_SignEncryptUpdate(session, bytes, 16, bytes, &(length = sizeof bytes));
        s_list->C_DecryptVerifyUpdate(session, bytes, 16, bytes, &(length = sizeof bytes));
        s_list->C_GenerateKey(session, &mechanism, &attribute, 1, &object);
        s_list->C_GenerateKeyPair(session, &mechanism, &attribute, 1, &attribute, 1, &object, &second);
        s_list->C_WrapKey(session, &mechanism, kNoObject, kNoObject, bytes, &(length = sizeof bytes));
        s_list->C_UnwrapKey(session, &mechanism, kNoObject, bytes, 16, &attribute, 1, &object);
        s_list->C_DeriveKey(session, &mechanism, kNoObject, &attribute, 1, &object);
        s_list->C_SeedRandom(session, bytes, 16);
        s_list->C_GenerateRandom(session, bytes, 16);
        s_list->C_GetFunctionStatus(session);
        s_list->C_CancelFunction(session);
        // Flags of 0 ask, in PKCS #11, for a wait until a slot event happens, so the run gets past
        // this line because the module answers at once.
        s_list->C_WaitForSlotEvent(0, slots, nullptr);
        Vendor()->C_KYV_SetTokenLabel(session, Text("label"), 5);
        Vendor()->C_KYV_UnblockUserPIN(session, pin, 8, pin, 8);
        Vendor()->C_KYV_InitToken(0, slot, &init);
        Vendor()->C_KYV_GetSerialNumber(slot, bytes);
        Vendor()->C_KYV_Login(session, CKU_USER, pin, 8, 0);
        Vendor()->C_KYV_GetTokenInfo(slot, &tokenInfo);
        // This function is looked up by its mangled C++ name, which encodes its parameter types:
        // two unsigned longs, a byte pointer, an unsigned long and a byte pointer. A change to the
        // signature in the module changes the name, and the lookup with it.
        Symbol<CK_C_KYV_GenerateSharedSecret>("_Z26C_KYV_GenerateSharedSecretmmPhmS_")(
            session, kNoObject, bytes, 65, bytes);
    }

    // The entry points on an open session with each output or input pointer left out, and the
    // operations that were never started.
    static void CallWithoutArguments(CK_SESSION_HANDLE session)
    {
        unsigned char bytes[64] = {};
        CK_ULONG length = sizeof bytes;
        CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
        CK_OBJECT_HANDLE object = 0;
        CK_OBJECT_HANDLE second = 0;

        s_list->C_GetInfo(nullptr);
        s_list->C_GetFunctionList(nullptr);
        // The count pointer is left out too, because a null list with a valid count is the
        // ordinary question for the number of slots.
        s_list->C_GetSlotList(CK_FALSE, nullptr, nullptr);
        s_list->C_GetSlotInfo(0, nullptr);
        s_list->C_GetTokenInfo(0, nullptr);
        s_list->C_GetMechanismList(0, nullptr, nullptr);
        s_list->C_GetMechanismInfo(0, CKM_SHA256_RSA_PKCS, nullptr);
        s_list->C_GetSessionInfo(session, nullptr);
        s_list->C_Login(session, CKU_USER, nullptr, 0);
        s_list->C_SetPIN(session, nullptr, 0, nullptr, 0);
        s_list->C_CreateObject(session, nullptr, 0, &object);
        s_list->C_CreateObject(session, nullptr, 0, nullptr);
        // This template is present but incomplete: it names a public key without CKA_KEY_TYPE, so
        // it gets past the check for a missing template that the two calls above meet.
        CK_OBJECT_CLASS keyClass = CKO_PUBLIC_KEY;
        CK_ATTRIBUTE noKeyType{CKA_CLASS, &keyClass, sizeof keyClass};
        s_list->C_CreateObject(session, &noKeyType, 1, &object);
        s_list->C_GetObjectSize(session, kNoObject, nullptr);
        s_list->C_GetAttributeValue(session, kNoObject, nullptr, 0);
        s_list->C_SetAttributeValue(session, kNoObject, nullptr, 0);
        // These two come before the C_FindObjectsInit below so that they meet a session with no
        // search begun.
        s_list->C_FindObjects(session, &object, 1, &length);
        s_list->C_FindObjectsFinal(session);
        // A null template with a count of 0 would start a search for all objects; the count of 1
        // makes the missing pointer an error.
        s_list->C_FindObjectsInit(session, nullptr, 1);
        s_list->C_EncryptInit(session, nullptr, kNoObject);
        s_list->C_DecryptInit(session, nullptr, kNoObject);
        // The null mechanisms above start no operation, so these calls meet a session with none
        // active. The digest, sign and verify groups below follow the same order.
        s_list->C_Encrypt(session, bytes, 16, bytes, &length);
        s_list->C_Decrypt(session, bytes, 16, bytes, &length);
        s_list->C_EncryptUpdate(session, bytes, 16, bytes, &length);
        s_list->C_DecryptUpdate(session, bytes, 16, bytes, &length);
        s_list->C_EncryptFinal(session, bytes, &length);
        s_list->C_DecryptFinal(session, bytes, &length);
        s_list->C_DigestInit(session, nullptr);
        s_list->C_Digest(session, bytes, 16, bytes, &length);
        s_list->C_DigestUpdate(session, bytes, 16);
        s_list->C_DigestFinal(session, bytes, &length);
        s_list->C_SignInit(session, nullptr, kNoObject);
        s_list->C_Sign(session, bytes, 16, bytes, &length);
        s_list->C_SignUpdate(session, bytes, 16);
        s_list->C_SignFinal(session, bytes, &length);
        s_list->C_SignRecoverInit(session, nullptr, kNoObject);
        s_list->C_SignRecover(session, bytes, 16, bytes, &length);
        s_list->C_VerifyInit(session, nullptr, kNoObject);
        s_list->C_Verify(session, bytes, 16, bytes, 16);
        s_list->C_VerifyRecoverInit(session, nullptr, kNoObject);
        s_list->C_VerifyRecover(session, bytes, 16, bytes, &length);
        s_list->C_GenerateKey(session, nullptr, nullptr, 0, nullptr);
        s_list->C_GenerateKeyPair(session, nullptr, nullptr, 0, nullptr, 0, &object, &second);
        s_list->C_WrapKey(session, nullptr, kNoObject, kNoObject, bytes, nullptr);
        s_list->C_UnwrapKey(session, nullptr, kNoObject, bytes, 16, nullptr, 0, nullptr);
        s_list->C_DeriveKey(session, nullptr, kNoObject, nullptr, 0, nullptr);
        s_list->C_SeedRandom(session, nullptr, 0);
        s_list->C_GenerateRandom(session, nullptr, 16);
        s_list->C_InitPIN(session, nullptr, 0);
        Vendor()->C_KYV_SetTokenLabel(session, nullptr, 0);
        Vendor()->C_KYV_UnblockUserPIN(session, nullptr, 0, nullptr, 0);
        Vendor()->C_KYV_InitToken(0, 0, nullptr);
        Vendor()->C_KYV_GetSerialNumber(0, nullptr);
        Vendor()->C_KYV_Login(session, CKU_USER, nullptr, 0, 0);
        Vendor()->C_KYV_GetTokenInfo(0, nullptr);
        // The library is already initialised at this point, so this is the refusal of a second
        // C_Initialize.
        s_list->C_Initialize(nullptr);
        int reserved = 0;
        // PKCS #11 reserves this argument and requires it to be null, so any other pointer is
        // refused. The library thus stays initialised for the call below.
        s_list->C_Finalize(&reserved);
        // The mechanism is given this time but has a type of the vendor range, so C_SignInit has
        // to look at the type instead of stopping at a null pointer.
        mechanism.mechanism = CKM_VENDOR_DEFINED;
        s_list->C_SignInit(session, &mechanism, kNoObject);
    }

    fs::path m_dir;
    fs::path m_log;
};

TEST_F(Tarn5ModuleExitLog, RefusalsKeepTheirEnterAndExitLines)
{
    // Logging goes on before C_Finalize, so the log covers that call as well as the refusals of
    // the finalized library.
    Debug(1);
    s_list->C_Finalize(nullptr);
    CallEverything(kNoSession, kNoSlot);
    // Start and Open run with logging off, which keeps their lines out of the compared text.
    Debug(0);
    Start();
    const CK_SESSION_HANDLE session = Open();
    ASSERT_NE(session, 0u);
    Debug(1);
    // The open session outlives this round because the calls get the unknown session and slot, and
    // the next round needs it.
    CallEverything(kNoSession, kNoSlot);
    CallWithoutArguments(session);
    Debug(0);

    const fs::path golden = fs::path(TARN5_GOLDEN_DIR) / "entry-exit-lines.txt";
    const std::string actual = EntryLines();
    const std::string expected = readFile(golden);
    if (actual != expected) {
        // The text goes beside the fixture's directory and not into it, since TearDown deletes
        // that one. The name is fixed, so a later failing run overwrites it.
        const fs::path written = fs::temp_directory_path() / "entry-exit-lines.actual.txt";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the failure message names it.
        std::ofstream(written) << actual;
        ADD_FAILURE() << "the lines differ from " << golden << "; this run's lines are in " << written;
    }
}

} // namespace
