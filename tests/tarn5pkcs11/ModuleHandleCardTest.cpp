// Handles as the loaded module hands them out, against the simulated cards: each belongs to one
// object, one slot and that slot's login, stays the same while its object does, and answers invalid
// once its object is gone (destroyed here, replaced by another program, or on a card taken out).
#include "LibcryptoKeys.h"
#include "ModuleObjects.h"
#include "support/Eventually.h"

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of the bytes in use (its header is not installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using Blob = std::vector<uint8_t>;
const char kUserPin[] = "12345678";
const Blob kP256 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// The bytes the process holds on its heap now.
size_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

std::vector<Attr> DataObject(const std::string& label, bool token, bool isPrivate)
{
    return {Ulong(CKA_CLASS, CKO_DATA), Bool(CKA_TOKEN, token), Bool(CKA_PRIVATE, isPrivate), Bytes(CKA_LABEL, label),
        Bytes(CKA_OBJECT_ID, "\x06\x03\x2A\x03\x04"), Bytes(CKA_VALUE, "value of " + label)};
}

class Tarn5ModuleHandles : public Tarn5ModuleObjectCard {
protected:
    // A P-256 token key pair with the ID, its public point read back for libcrypto.
    static Pair EcPair(CK_SESSION_HANDLE session, const std::string& id)
    {
        Pair pair;
        EXPECT_EQ(GenerateEcPair(s_list, session, id, &pair.publicKey, &pair.privateKey), CKR_OK);
        pair.point = RawPoint(ReadBytes(session, pair.publicKey, CKA_EC_POINT));
        return pair;
    }

    static CK_SESSION_HANDLE OpenOn(CK_SLOT_ID slot)
    {
        CK_SESSION_HANDLE session = 0;
        EXPECT_EQ(s_list->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
        return session;
    }
};

TEST_F(Tarn5ModuleHandles, BooleansOfAnotherLengthAreRefusedBeforeAnythingIsMade)
{
    Start();
    const CK_SESSION_HANDLE publicSession = Open();
    const CK_ULONG wide = 1;
    const uint32_t narrow = 1;
    const CK_OBJECT_CLASS data = CKO_DATA;
    const char label[] = "flag";
    const uint8_t oid[] = {0x06, 0x03, 0x2A, 0x03, 0x04};
    struct Case {
        const char* name;
        CK_ATTRIBUTE flag;
        CK_RV expected;
    };
    const Case cases[] = {
        {"CKA_TOKEN as a CK_ULONG", {CKA_TOKEN, const_cast<CK_ULONG*>(&wide), sizeof wide},
            CKR_ATTRIBUTE_VALUE_INVALID},
        {"CKA_TOKEN of 4 bytes", {CKA_TOKEN, const_cast<uint32_t*>(&narrow), sizeof narrow},
            CKR_ATTRIBUTE_VALUE_INVALID},
        {"CKA_TOKEN of 0 bytes", {CKA_TOKEN, const_cast<CK_ULONG*>(&wide), 0}, CKR_ATTRIBUTE_VALUE_INVALID},
        {"CKA_TOKEN without a value", {CKA_TOKEN, nullptr, 1}, CKR_ARGUMENTS_BAD},
        {"CKA_PRIVATE as a CK_ULONG", {CKA_PRIVATE, const_cast<CK_ULONG*>(&wide), sizeof wide},
            CKR_ATTRIBUTE_VALUE_INVALID},
    };
    // A public read-write session and a read-only user session: neither may make a token object
    // or a private one, and no reading of the flag may say otherwise.
    ASSERT_EQ(Login(publicSession, CKU_USER, kUserPin), CKR_OK);
    ASSERT_EQ(s_list->C_Logout(publicSession), CKR_OK);
    for (const bool readOnlyUser : {false, true}) {
        const CK_SESSION_HANDLE session = readOnlyUser ? Open(CKF_SERIAL_SESSION) : publicSession;
        if (readOnlyUser) {
            ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
        }
        for (const Case& c : cases) {
            CK_ATTRIBUTE t[] = {{CKA_CLASS, const_cast<CK_OBJECT_CLASS*>(&data), sizeof data}, c.flag,
                {CKA_LABEL, const_cast<char*>(label), sizeof label - 1},
                {CKA_OBJECT_ID, const_cast<uint8_t*>(oid), sizeof oid}};
            CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
            EXPECT_EQ(s_list->C_CreateObject(session, t, 4, &handle), c.expected) << c.name;
            EXPECT_EQ(handle, CK_INVALID_HANDLE) << c.name;
        }
    }
    // The same reading for generated keys.
    const CK_SESSION_HANDLE user = Open();
    CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_BBOOL yes = CK_TRUE;
    Blob params = kP256;
    CK_ATTRIBUTE pub[] = {{CKA_EC_PARAMS, params.data(), params.size()}, {CKA_VERIFY, &yes, 1}};
    CK_ATTRIBUTE pri[] = {{CKA_SIGN, const_cast<CK_ULONG*>(&wide), sizeof wide}};
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    EXPECT_EQ(s_list->C_GenerateKeyPair(user, &mechanism, pub, 2, pri, 1, &publicKey, &privateKey),
        CKR_ATTRIBUTE_VALUE_INVALID);
    // Nothing was made, on the card or in a session.
    s_list->C_Finalize(nullptr);
    ASSERT_EQ(s_list->C_Initialize(nullptr), CKR_OK);
    CK_ULONG count = 0;
    ASSERT_EQ(s_list->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    const CK_SESSION_HANDLE fresh = Open();
    ASSERT_EQ(Login(fresh, CKU_USER, kUserPin), CKR_OK);
    EXPECT_TRUE(Find(fresh, {Ulong(CKA_CLASS, CKO_DATA)}).empty());
    EXPECT_TRUE(Find(fresh, {Ulong(CKA_CLASS, CKO_PRIVATE_KEY)}).empty());
}

TEST_F(Tarn5ModuleHandles, KeysAndObjectsAnswerOnlyInTheirOwnSlotUnderItsLogin)
{
    Start();
    SimCard second({}, 1);
    ASSERT_TRUE(second.Present());
    const CK_SESSION_HANDLE first = Open();
    ASSERT_EQ(Login(first, CKU_USER, kUserPin), CKR_OK);
    const CK_SESSION_HANDLE other = OpenOn(1);
    ASSERT_EQ(Login(other, CKU_USER, kUserPin), CKR_OK);
    const Pair own = EcPair(first, "own");
    const Pair foreign = EcPair(other, "foreign");
    ASSERT_EQ(SignsAs(first, own.privateKey, own.point), CKR_OK);
    ASSERT_EQ(SignsAs(other, foreign.privateKey, foreign.point), CKR_OK);

    // Another slot's keys, token and session ones, are no keys of this slot's sessions.
    EXPECT_EQ(SignsAs(first, foreign.privateKey, foreign.point), CKR_KEY_HANDLE_INVALID);
    CK_MECHANISM ecdsa{CKM_ECDSA, nullptr, 0};
    EXPECT_EQ(s_list->C_VerifyInit(first, &ecdsa, foreign.publicKey), CKR_KEY_HANDLE_INVALID);
    CK_OBJECT_HANDLE sessionKey = CK_INVALID_HANDLE;
    ASSERT_EQ(Create(other,
                  {Ulong(CKA_CLASS, CKO_SECRET_KEY), Ulong(CKA_KEY_TYPE, CKK_AES), Bool(CKA_TOKEN, false),
                      Bool(CKA_ENCRYPT, true), Bytes(CKA_VALUE, std::string(16, 'k'))},
                  &sessionKey),
        CKR_OK);
    CK_MECHANISM aes{CKM_AES_ECB, nullptr, 0};
    EXPECT_EQ(s_list->C_EncryptInit(first, &aes, sessionKey), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(s_list->C_EncryptInit(other, &aes, sessionKey), CKR_OK);

    // Nor another slot's objects.
    CK_ATTRIBUTE label{CKA_LABEL, nullptr, 0};
    EXPECT_EQ(s_list->C_GetAttributeValue(first, foreign.publicKey, &label, 1), CKR_OBJECT_HANDLE_INVALID);
    CK_ULONG size = 0;
    EXPECT_EQ(s_list->C_GetObjectSize(first, foreign.publicKey, &size), CKR_OBJECT_HANDLE_INVALID);
    char text[] = "renamed";
    CK_ATTRIBUTE rename{CKA_LABEL, text, sizeof text - 1};
    EXPECT_EQ(s_list->C_SetAttributeValue(first, foreign.publicKey, &rename, 1), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(s_list->C_DestroyObject(first, foreign.publicKey), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(s_list->C_GetAttributeValue(other, foreign.publicKey, &label, 1), CKR_OK) << "still there";

    // A private object is guarded by its own slot's login, whatever another slot's is.
    CK_OBJECT_HANDLE secret = CK_INVALID_HANDLE;
    ASSERT_EQ(Create(other, DataObject("secret", true, true), &secret), CKR_OK);
    ASSERT_EQ(Read(other, secret, CKA_VALUE), "value of secret");
    ASSERT_EQ(s_list->C_Logout(other), CKR_OK);
    CK_ATTRIBUTE value{CKA_VALUE, nullptr, 0};
    EXPECT_EQ(s_list->C_GetAttributeValue(first, secret, &value, 1), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(s_list->C_GetAttributeValue(other, secret, &value, 1), CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(Tarn5ModuleHandles, HandlesStayWithTheirObjectsThroughAThousandCycles)
{
    Start();
    const CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    const Pair pair = EcPair(session, "kept");
    CK_OBJECT_HANDLE kept = CK_INVALID_HANDLE, keptPrivate = CK_INVALID_HANDLE;
    ASSERT_EQ(Create(session, DataObject("kept", true, false), &kept), CKR_OK);
    ASSERT_EQ(Create(session, DataObject("kept private", true, true), &keptPrivate), CKR_OK);
    std::vector<CK_OBJECT_HANDLE> unchanged{pair.publicKey, pair.privateKey, kept, keptPrivate};
    std::sort(unchanged.begin(), unchanged.end());

    // Create, destroy, search: the unchanged objects keep the handles they were made with, every
    // destroyed object's handle stays dead, and the library's memory does not grow.
    constexpr int kCycles = 1000;
    size_t heapAtStart = 0;
    std::vector<CK_OBJECT_HANDLE> destroyed;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        CK_OBJECT_HANDLE made = CK_INVALID_HANDLE;
        ASSERT_EQ(Create(session, DataObject("cycle", true, cycle % 2 == 1), &made), CKR_OK) << cycle;
        ASSERT_EQ(s_list->C_DestroyObject(session, made), CKR_OK) << cycle;
        if (cycle % 100 == 0)
            destroyed.push_back(made);
        auto found = Find(session);
        std::sort(found.begin(), found.end());
        ASSERT_EQ(found, unchanged) << "cycle " << cycle;
        if (cycle == 99)
            heapAtStart = HeapInUse();
    }
    const size_t heapAtEnd = HeapInUse();
    EXPECT_LT(heapAtEnd, heapAtStart + 256 * 1024) << "from " << heapAtStart << " to " << heapAtEnd << " bytes";
    CK_ATTRIBUTE label{CKA_LABEL, nullptr, 0};
    for (const CK_OBJECT_HANDLE handle : destroyed)
        EXPECT_EQ(s_list->C_GetAttributeValue(session, handle, &label, 1), CKR_OBJECT_HANDLE_INVALID);

    // The generated key's handles still destroy it; a key generated after it, with the same ID
    // in the same record, never answers to them.
    EXPECT_EQ(SignsAs(session, pair.privateKey, pair.point), CKR_OK);
    ASSERT_EQ(s_list->C_DestroyObject(session, pair.privateKey), CKR_OK);
    ASSERT_EQ(s_list->C_DestroyObject(session, pair.publicKey), CKR_OK);
    const Pair next = EcPair(session, "kept");
    Find(session);
    EXPECT_EQ(SignsAs(session, pair.privateKey, pair.point), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(SignsAs(session, pair.privateKey, next.point), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(s_list->C_GetAttributeValue(session, pair.publicKey, &label, 1), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(SignsAs(session, next.privateKey, next.point), CKR_OK);
}

TEST_F(Tarn5ModuleHandles, AKeyReplacedByAnotherProgramIsNoLongerReachedByItsOldHandle)
{
    Start();
    s_list->C_Finalize(nullptr);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t replacer = fork();
    ASSERT_GE(replacer, 0);
    if (replacer == 0) {
        // Another program: once told, it deletes the pair with the ID and makes a new one.
        char byte = 0;
        close(go[1]);
        if (read(go[0], &byte, 1) != 1 || s_list->C_Initialize(nullptr) != CKR_OK)
            _exit(2);
        CK_ULONG count = 0;
        s_list->C_GetSlotList(CK_FALSE, nullptr, &count);
        const CK_SESSION_HANDLE session = OpenOn(0);
        if (Login(session, CKU_USER, kUserPin) != CKR_OK)
            _exit(3);
        const Pair old = FoundPair(session, "shared");
        if (s_list->C_DestroyObject(session, old.privateKey) != CKR_OK
            || s_list->C_DestroyObject(session, old.publicKey) != CKR_OK)
            _exit(4);
        const Pair replacement = EcPair(session, "shared");
        s_list->C_Finalize(nullptr);
        _exit(replacement.privateKey != CK_INVALID_HANDLE ? 0 : 5);
    }
    close(go[0]);
    ASSERT_EQ(s_list->C_Initialize(nullptr), CKR_OK);
    CK_ULONG count = 0;
    ASSERT_EQ(s_list->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    const CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    const Pair mine = EcPair(session, "shared");
    const Pair found = FoundPair(session, "shared");
    EXPECT_EQ(found.privateKey, mine.privateKey);
    EXPECT_EQ(found.publicKey, mine.publicKey);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    int status = 0;
    ASSERT_EQ(waitpid(replacer, &status, 0), replacer);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    const Pair replacement = FoundPair(session, "shared");
    ASSERT_NE(replacement.point, mine.point);
    EXPECT_EQ(SignsAs(session, mine.privateKey, mine.point), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(SignsAs(session, mine.privateKey, replacement.point), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(SignsAs(session, replacement.privateKey, replacement.point), CKR_OK);
}

TEST_F(Tarn5ModuleHandles, AHandleOfACardTakenOutReachesNothingOnTheNextCard)
{
    Start();
    CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    const Pair old = EcPair(session, "card");
    Find(session);
    // Another card (a fresh one) takes the reader, and gets a key of the same ID in the same record.
    m_card->Reinsert();
    CK_RV opened = CKR_GENERAL_ERROR;
    eventually(
        [&] {
            opened = s_list->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
            return opened == CKR_OK;
        },
        std::chrono::seconds(30));
    ASSERT_EQ(opened, CKR_OK);
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    const Pair next = EcPair(session, "card");
    Find(session);
    EXPECT_EQ(SignsAs(session, old.privateKey, old.point), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(SignsAs(session, old.privateKey, next.point), CKR_KEY_HANDLE_INVALID);
    CK_ATTRIBUTE label{CKA_LABEL, nullptr, 0};
    EXPECT_EQ(s_list->C_GetAttributeValue(session, old.publicKey, &label, 1), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(SignsAs(session, next.privateKey, next.point), CKR_OK);
}

TEST_F(Tarn5ModuleHandles, PrivateSessionObjectsEndWithTheLogin)
{
    Start();
    const CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    const CK_SESSION_HANDLE reader = Open(CKF_SERIAL_SESSION);
    CK_OBJECT_HANDLE secret = CK_INVALID_HANDLE, secretOfReader = CK_INVALID_HANDLE, open = CK_INVALID_HANDLE;
    ASSERT_EQ(Create(session, DataObject("secret", false, true), &secret), CKR_OK);
    ASSERT_EQ(Create(reader, DataObject("secret of reader", false, true), &secretOfReader), CKR_OK);
    ASSERT_EQ(Create(session, DataObject("open", false, false), &open), CKR_OK);
    ASSERT_EQ(s_list->C_Logout(session), CKR_OK);
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    // The login that made them has ended, in every session of the slot: the next login finds none.
    CK_ATTRIBUTE value{CKA_VALUE, nullptr, 0};
    EXPECT_EQ(s_list->C_GetAttributeValue(session, secret, &value, 1), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(s_list->C_GetAttributeValue(reader, secretOfReader, &value, 1), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(Read(session, open, CKA_VALUE), "value of open");
    EXPECT_EQ(Find(session, {Ulong(CKA_CLASS, CKO_DATA)}), std::vector<CK_OBJECT_HANDLE>{open});
}

} // namespace
