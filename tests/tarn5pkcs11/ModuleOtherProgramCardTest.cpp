// Another program on the same card, a second process with its own instance of the module, against
// the simulated card: a handle reaches only the object it was given for (never the key another
// program put in its record), an unchanged object keeps its handle whatever the other program
// changes, and reading the token never writes to the card, whatever the card answers.
#include "LibcryptoKeys.h"
#include "ModuleObjects.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

using Blob = std::vector<uint8_t>;
const char kUserPin[] = "12345678";
const char kSoPin[] = "87654321";

// Another program on the same card: a child process with its own instance of the module, logged in
// as the user on the first slot (or, without login, with no call to the card before its first
// step), that runs the steps it is told, one at a time. It must be made while this process's
// instance is finalized (a forked process shares nothing of it then).
class OtherProgram {
public:
    using Step = std::function<bool(CK_FUNCTION_LIST_PTR list, CK_SESSION_HANDLE session)>;

    OtherProgram(CK_FUNCTION_LIST_PTR list, std::vector<Step> steps, bool login = true)
        : m_login(login)
    {
        if (pipe(m_ask) != 0 || pipe(m_answer) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(m_ask[1]);
            close(m_answer[0]);
            Serve(list, steps);
        }
        close(m_ask[0]);
        close(m_answer[1]);
    }
    ~OtherProgram()
    {
        if (m_pid <= 0)
            return;
        close(m_ask[1]);
        int status = 0;
        waitpid(m_pid, &status, 0);
        close(m_answer[0]);
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    // Runs the step in the other program; true once it succeeded there.
    bool Run(size_t step)
    {
        const auto index = static_cast<uint8_t>(step);
        uint8_t result = 0;
        return m_pid > 0 && write(m_ask[1], &index, 1) == 1 && read(m_answer[0], &result, 1) == 1 && result == 1;
    }

private:
    [[noreturn]] void Serve(CK_FUNCTION_LIST_PTR list, const std::vector<Step>& steps)
    {
        CK_SESSION_HANDLE session = 0;
        bool ready = false;
        uint8_t index = 0;
        while (read(m_ask[0], &index, 1) == 1) {
            if (!ready) {
                CK_ULONG slots = 0;
                ready = list->C_Initialize(nullptr) == CKR_OK
                    && list->C_GetSlotList(CK_FALSE, nullptr, &slots) == CKR_OK
                    && (!m_login
                        || (list->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session)
                                == CKR_OK
                            && list->C_Login(session, CKU_USER, Text(kUserPin), std::strlen(kUserPin)) == CKR_OK));
            }
            const uint8_t result = ready && index < steps.size() && steps[index](list, session) ? 1 : 0;
            if (write(m_answer[1], &result, 1) != 1)
                break;
        }
        if (ready)
            list->C_Finalize(nullptr);
        _exit(0);
    }

    bool m_login = true;
    pid_t m_pid = -1;
    int m_ask[2] = {-1, -1};
    int m_answer[2] = {-1, -1};
};

// The calls of the other program, without test expectations (they run in the child).
std::vector<CK_OBJECT_HANDLE> Search(CK_FUNCTION_LIST_PTR list, CK_SESSION_HANDLE session, std::vector<Attr> attributes)
{
    auto t = Template(attributes);
    std::vector<CK_OBJECT_HANDLE> found;
    if (list->C_FindObjectsInit(session, t.data(), t.size()) != CKR_OK)
        return found;
    CK_OBJECT_HANDLE batch[8];
    CK_ULONG count = 0;
    while (list->C_FindObjects(session, batch, 8, &count) == CKR_OK && count > 0)
        found.insert(found.end(), batch, batch + count);
    list->C_FindObjectsFinal(session);
    return found;
}

CK_RV GenerateRsaPair(CK_FUNCTION_LIST_PTR list, CK_SESSION_HANDLE session, const std::string& id,
    CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey)
{
    CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_ULONG bits = 1024;
    CK_BBOOL yes = CK_TRUE;
    Blob identifier(id.begin(), id.end());
    CK_ATTRIBUTE pub[] = {
        {CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_TOKEN, &yes, 1}, {CKA_ID, identifier.data(), identifier.size()}};
    CK_ATTRIBUTE pri[] = {{CKA_SIGN, &yes, 1}, {CKA_TOKEN, &yes, 1}, {CKA_ID, identifier.data(), identifier.size()}};
    return list->C_GenerateKeyPair(session, &mechanism, pub, 3, pri, 3, publicKey, privateKey);
}

CK_RV GenerateSecret(
    CK_FUNCTION_LIST_PTR list, CK_SESSION_HANDLE session, const std::string& label, CK_OBJECT_HANDLE* key)
{
    CK_MECHANISM mechanism{CKM_AES_KEY_GEN, nullptr, 0};
    CK_BBOOL yes = CK_TRUE;
    CK_ULONG length = 16;
    Blob name(label.begin(), label.end());
    CK_ATTRIBUTE t[] = {{CKA_TOKEN, &yes, 1}, {CKA_VALUE_LEN, &length, sizeof length}, {CKA_ENCRYPT, &yes, 1},
        {CKA_LABEL, name.data(), name.size()}, {CKA_ID, name.data(), name.size()}};
    return list->C_GenerateKey(session, &mechanism, t, 5, key);
}

std::vector<Attr> DataObject(const std::string& label, bool isPrivate)
{
    return {Ulong(CKA_CLASS, CKO_DATA), Bool(CKA_TOKEN, true), Bool(CKA_PRIVATE, isPrivate), Bytes(CKA_LABEL, label),
        Bytes(CKA_OBJECT_ID, "\x06\x03\x2A\x03\x04"), Bytes(CKA_VALUE, "value of " + label)};
}

std::vector<Attr> Certificate(const std::string& label)
{
    return {Ulong(CKA_CLASS, CKO_CERTIFICATE), Bool(CKA_TOKEN, true), Bytes(CKA_LABEL, label), Bytes(CKA_ID, label),
        Bytes(CKA_VALUE, "certificate DER of " + label), Bytes(CKA_ISSUER, "issuer"), Bytes(CKA_SUBJECT, "subject"),
        Bytes(CKA_SERIAL_NUMBER, "\x02\x01\x05")};
}

// The other program's changes.
OtherProgram::Step ReplacePair(const std::string& id, bool publicKeyToo, bool rsa = false)
{
    return [=](CK_FUNCTION_LIST_PTR list, CK_SESSION_HANDLE session) {
        const auto publicKeys = Search(list, session, {Ulong(CKA_CLASS, CKO_PUBLIC_KEY), Bytes(CKA_ID, id)});
        const auto privateKeys = Search(list, session, {Ulong(CKA_CLASS, CKO_PRIVATE_KEY), Bytes(CKA_ID, id)});
        if (publicKeys.size() != 1 || privateKeys.size() != 1
            || list->C_DestroyObject(session, privateKeys[0]) != CKR_OK
            || (publicKeyToo && list->C_DestroyObject(session, publicKeys[0]) != CKR_OK))
            return false;
        CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
        return (rsa ? GenerateRsaPair : GenerateEcPair)(list, session, id, &publicKey, &privateKey) == CKR_OK;
    };
}

OtherProgram::Step ReplaceSecret(const std::string& label)
{
    return [=](CK_FUNCTION_LIST_PTR list, CK_SESSION_HANDLE session) {
        const auto keys = Search(list, session, {Ulong(CKA_CLASS, CKO_SECRET_KEY), Bytes(CKA_LABEL, label)});
        CK_OBJECT_HANDLE key = 0;
        return keys.size() == 1 && list->C_DestroyObject(session, keys[0]) == CKR_OK
            && GenerateSecret(list, session, label, &key) == CKR_OK;
    };
}

OtherProgram::Step MakeAndDestroy(std::vector<Attr> attributes)
{
    return [=](CK_FUNCTION_LIST_PTR list, CK_SESSION_HANDLE session) {
        auto a = attributes;
        auto t = Template(a);
        CK_OBJECT_HANDLE made = 0;
        return list->C_CreateObject(session, t.data(), t.size(), &made) == CKR_OK
            && list->C_DestroyObject(session, made) == CKR_OK;
    };
}

OtherProgram::Step GenerateAndDestroyPair(const std::string& id)
{
    return [=](CK_FUNCTION_LIST_PTR list, CK_SESSION_HANDLE session) {
        CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
        return GenerateEcPair(list, session, id, &publicKey, &privateKey) == CKR_OK
            && list->C_DestroyObject(session, privateKey) == CKR_OK
            && list->C_DestroyObject(session, publicKey) == CKR_OK;
    };
}

OtherProgram::Step GenerateAndDestroySecret(const std::string& label)
{
    return [=](CK_FUNCTION_LIST_PTR list, CK_SESSION_HANDLE session) {
        CK_OBJECT_HANDLE key = 0;
        return GenerateSecret(list, session, label, &key) == CKR_OK && list->C_DestroyObject(session, key) == CKR_OK;
    };
}

OtherProgram::Step Relabel(CK_OBJECT_CLASS objectClass, const std::string& id, const std::string& label)
{
    return [=](CK_FUNCTION_LIST_PTR list, CK_SESSION_HANDLE session) {
        const auto found = Search(list, session, {Ulong(CKA_CLASS, objectClass), Bytes(CKA_ID, id)});
        Blob name(label.begin(), label.end());
        CK_ATTRIBUTE t{CKA_LABEL, name.data(), name.size()};
        return found.size() == 1 && list->C_SetAttributeValue(session, found[0], &t, 1) == CKR_OK;
    };
}

// The other program rewrites the label of its private key with the ID, again and again: each time a
// change of the private keys on the card.
OtherProgram::Step RelabelPrivateKey(const std::string& id, int times)
{
    return [=](CK_FUNCTION_LIST_PTR list, CK_SESSION_HANDLE session) {
        const auto found = Search(list, session, {Ulong(CKA_CLASS, CKO_PRIVATE_KEY), Bytes(CKA_ID, id)});
        if (found.size() != 1)
            return false;
        for (int i = 0; i < times; ++i) {
            const std::string label = "label " + std::to_string(i);
            Blob name(label.begin(), label.end());
            CK_ATTRIBUTE t{CKA_LABEL, name.data(), name.size()};
            if (list->C_SetAttributeValue(session, found[0], &t, 1) != CKR_OK)
                return false;
        }
        return true;
    };
}

#ifndef PKCS11_TOOL_PATH
#define PKCS11_TOOL_PATH "pkcs11-tool"
#endif

// OpenSC's pkcs11-tool as the other program, logged in as the user: true when it succeeded. A
// sanitizer build's module needs the sanitizer runtime loaded first: the one this process runs with.
bool Pkcs11Tool(const std::string& arguments, std::string* output = nullptr)
{
    std::string preload;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; preload.empty() && std::getline(maps, line);) {
        const size_t at = line.find('/');
        if (at != std::string::npos && line.find("libasan.so") != std::string::npos)
            preload = "LD_PRELOAD=" + line.substr(at) + " ASAN_OPTIONS=detect_leaks=0 ";
    }
    const std::string out = testing::TempDir() + "pkcs11-tool.out";
    const std::string command = "env " + preload + PKCS11_TOOL_PATH + " --module " + TARN5_MODULE_PATH
        + " --slot-index 0 --login --pin " + kUserPin + " " + arguments + " >" + out + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (output != nullptr)
        *output = text;
    return status == 0;
}

// Counts the calls made through handles whose object another program replaced, and those among
// them that reached a key (a signature, verification, encryption or change that went through), for
// the figures a test prints.
struct StaleCalls {
    int calls = 0;
    int reached = 0;
    CK_RV operator()(CK_RV rv)
    {
        ++calls;
        reached += rv == CKR_OK || rv == CKR_SIGNATURE_INVALID ? 1 : 0;
        return rv;
    }
};

class Tarn5ModuleOtherProgram : public Tarn5ModuleObjectCard {
protected:
    // This process's instance again, logged in; the other program (made while it was finalized)
    // keeps its own.
    CK_SESSION_HANDLE Initialize()
    {
        EXPECT_EQ(s_list->C_Initialize(nullptr), CKR_OK);
        CK_ULONG count = 0;
        EXPECT_EQ(s_list->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
        const CK_SESSION_HANDLE session = Open();
        EXPECT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
        return session;
    }

    static Pair EcPair(CK_SESSION_HANDLE session, const std::string& id)
    {
        Pair pair;
        EXPECT_EQ(GenerateEcPair(s_list, session, id, &pair.publicKey, &pair.privateKey), CKR_OK);
        pair.point = RawPoint(ReadBytes(session, pair.publicKey, CKA_EC_POINT));
        return pair;
    }

    static CK_RV Encrypt(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, Blob* out, bool initDone = false)
    {
        CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
        if (!initDone) {
            const CK_RV init = s_list->C_EncryptInit(session, &ecb, key);
            if (init != CKR_OK)
                return init;
        }
        Blob data(16, 0x3C);
        out->assign(16, 0);
        CK_ULONG length = out->size();
        return s_list->C_Encrypt(session, data.data(), data.size(), out->data(), &length);
    }

    // A command for the card to act on its controls before, from a call that leaves the token
    // information and the objects as they were: a digest, which the card computes.
    static void PokeCard(CK_SESSION_HANDLE session)
    {
        CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
        CK_BYTE data[] = "poke", digest[32];
        CK_ULONG length = sizeof digest;
        if (s_list->C_DigestInit(session, &sha256) == CKR_OK)
            s_list->C_Digest(session, data, sizeof data, digest, &length);
    }

    static std::vector<CK_OBJECT_HANDLE> Sorted(std::vector<CK_OBJECT_HANDLE> handles)
    {
        std::sort(handles.begin(), handles.end());
        return handles;
    }
};

// This program holds the handles of a key pair; another program deletes the key (or the pair) and
// generates a new one, which takes the same records with the same ID. Without a search in between,
// the old handles reach nothing: no signature, verification, change or deletion through them, and
// an operation begun before the change does not finish with the new key. An RSA key and a secret
// key replaced the same way are not used either.
TEST_F(Tarn5ModuleOtherProgram, AHandleNeverReachesTheKeyAnotherProgramPutInItsRecord)
{
    Start();
    s_list->C_Finalize(nullptr);
    OtherProgram other(s_list,
        {ReplacePair("both", true), ReplacePair("private only", false), ReplaceSecret("secret"),
            ReplaceSecret("secret"), ReplacePair("rsa", false, true)});
    const CK_SESSION_HANDLE session = Initialize();
    StaleCalls stale;

    struct Case {
        std::string id;
        size_t step;
    };
    for (const Case& c : {Case{"both", 0}, Case{"private only", 1}}) {
        const Pair mine = EcPair(session, c.id);
        ASSERT_EQ(SignsAs(session, mine.privateKey, mine.point), CKR_OK) << c.id;
        // A signature begun before the change.
        CK_MECHANISM ecdsa{CKM_ECDSA, nullptr, 0};
        ASSERT_EQ(s_list->C_SignInit(session, &ecdsa, mine.privateKey), CKR_OK) << c.id;
        ASSERT_TRUE(other.Run(c.step)) << c.id;

        EXPECT_EQ(stale(SignsAs(session, mine.privateKey, mine.point, true)), CKR_KEY_HANDLE_INVALID)
            << c.id << ": a signature begun before the change finishes with no key";
        EXPECT_EQ(stale(SignsAs(session, mine.privateKey, mine.point)), CKR_KEY_HANDLE_INVALID) << c.id;
        CK_MECHANISM verify{CKM_ECDSA, nullptr, 0};
        if (c.step == 0) {
            EXPECT_EQ(stale(s_list->C_VerifyInit(session, &verify, mine.publicKey)), CKR_KEY_HANDLE_INVALID) << c.id;
            CK_ATTRIBUTE label{CKA_LABEL, const_cast<char*>("renamed"), 7};
            EXPECT_EQ(stale(s_list->C_SetAttributeValue(session, mine.publicKey, &label, 1)), CKR_OBJECT_HANDLE_INVALID)
                << c.id;
        } else {
            // The public key stayed where it was: its handle still verifies with it.
            EXPECT_EQ(s_list->C_VerifyInit(session, &verify, mine.publicKey), CKR_OK) << c.id;
            Blob hash(32, 0x5A), signature(64, 0x01);
            EXPECT_EQ(s_list->C_Verify(session, hash.data(), hash.size(), signature.data(), signature.size()),
                CKR_SIGNATURE_INVALID)
                << c.id;
        }
        EXPECT_EQ(stale(s_list->C_DestroyObject(session, mine.privateKey)), CKR_OBJECT_HANDLE_INVALID)
            << c.id << ": the old handle deletes nothing";

        // The other program's key is whole and reached through its own handles (its public key is
        // the one with the ID that is not this program's).
        Pair replacement;
        const auto privateKeys = Find(session, {Ulong(CKA_CLASS, CKO_PRIVATE_KEY), Bytes(CKA_ID, c.id)});
        ASSERT_EQ(privateKeys.size(), 1u) << c.id;
        replacement.privateKey = privateKeys[0];
        for (const CK_OBJECT_HANDLE key : Find(session, {Ulong(CKA_CLASS, CKO_PUBLIC_KEY), Bytes(CKA_ID, c.id)}))
            if (key != mine.publicKey)
                replacement.point = RawPoint(ReadBytes(session, key, CKA_EC_POINT));
        EXPECT_NE(replacement.privateKey, mine.privateKey) << c.id;
        EXPECT_NE(replacement.point, mine.point) << c.id;
        EXPECT_EQ(SignsAs(session, replacement.privateKey, replacement.point), CKR_OK) << c.id;
        EXPECT_EQ(stale(SignsAs(session, mine.privateKey, replacement.point)), CKR_KEY_HANDLE_INVALID) << c.id;
    }

    // An RSA key whose private half another program replaced: its old public key stays, and its
    // file still names the private key's record as its partner.
    CK_OBJECT_HANDLE rsaPublic = 0, rsaPrivate = 0;
    ASSERT_EQ(GenerateRsaPair(s_list, session, "rsa", &rsaPublic, &rsaPrivate), CKR_OK);
    CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(s_list->C_SignInit(session, &pkcs, rsaPrivate), CKR_OK);
    ASSERT_TRUE(other.Run(4));
    Blob digestInfo(35, 0x11), signature(128);
    CK_ULONG length = signature.size();
    EXPECT_EQ(stale(s_list->C_Sign(session, digestInfo.data(), digestInfo.size(), signature.data(), &length)),
        CKR_KEY_HANDLE_INVALID)
        << "an RSA signature begun before the change";
    EXPECT_EQ(stale(s_list->C_SignInit(session, &pkcs, rsaPrivate)), CKR_KEY_HANDLE_INVALID);
    const auto rsaKeys = Find(session, {Ulong(CKA_CLASS, CKO_PRIVATE_KEY), Bytes(CKA_ID, "rsa")});
    ASSERT_EQ(rsaKeys.size(), 1u);
    EXPECT_NE(rsaKeys[0], rsaPrivate);
    ASSERT_EQ(s_list->C_SignInit(session, &pkcs, rsaKeys[0]), CKR_OK);
    length = signature.size();
    EXPECT_EQ(s_list->C_Sign(session, digestInfo.data(), digestInfo.size(), signature.data(), &length), CKR_OK);

    CK_OBJECT_HANDLE secret = 0;
    ASSERT_EQ(GenerateSecret(s_list, session, "secret", &secret), CKR_OK);
    Blob before, after;
    ASSERT_EQ(Encrypt(session, secret, &before), CKR_OK);
    CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
    ASSERT_EQ(s_list->C_EncryptInit(session, &ecb, secret), CKR_OK);
    ASSERT_TRUE(other.Run(2));
    EXPECT_EQ(stale(Encrypt(session, secret, &after, true)), CKR_KEY_HANDLE_INVALID)
        << "an encryption begun before the change";
    EXPECT_EQ(stale(Encrypt(session, secret, &after)), CKR_KEY_HANDLE_INVALID);
    ASSERT_TRUE(other.Run(3));
    EXPECT_EQ(stale(s_list->C_DestroyObject(session, secret)), CKR_OBJECT_HANDLE_INVALID);
    const auto found = Find(session, {Ulong(CKA_CLASS, CKO_SECRET_KEY), Bytes(CKA_LABEL, "secret")});
    ASSERT_EQ(found.size(), 1u) << "the other program's key is still on the card";
    EXPECT_NE(found[0], secret);
    ASSERT_EQ(Encrypt(session, found[0], &after), CKR_OK);
    EXPECT_NE(after, before) << "another key";
    std::printf("[ figures  ] two processes: %d calls through handles whose key or object the other program "
                "replaced, %d reached any key\n",
        stale.calls, stale.reached);
}

// The object flags record as the card holds it (the dump leaves out its trailing zeros), and the
// change markers in it: each kind's one-byte change counter (bytes 4 to 9, the private keys' in
// byte 6), the memory counter (23), the public-key update counter (155-156) and the 32-bit change
// sequence (bytes 2-3 and 10-11).
struct FlagsRecord {
    static constexpr size_t kPrivateKeys = 6;
    static constexpr size_t kMemory = 23;
    std::vector<uint8_t> bytes;

    explicit FlagsRecord(const std::string& dump)
    {
        const std::string file = FileOf(dump, "4129");
        const size_t at = file.find("rec1=");
        for (size_t i = at + 5; at != std::string::npos && i + 1 < file.size() && std::isxdigit(file[i]); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoul(file.substr(i, 2), nullptr, 16)));
        bytes.resize(157);
    }
    uint32_t Sequence() const
    {
        return uint32_t(bytes[2]) << 24 | uint32_t(bytes[3]) << 16 | uint32_t(bytes[10]) << 8 | bytes[11];
    }
    void SetSequence(uint32_t value)
    {
        bytes[2] = uint8_t(value >> 24);
        bytes[3] = uint8_t(value >> 16);
        bytes[10] = uint8_t(value >> 8);
        bytes[11] = uint8_t(value);
    }
    // The card's control lines that write these bytes.
    std::string Control() const
    {
        std::string lines;
        for (const size_t i : {size_t(2), size_t(3), size_t(4), size_t(5), size_t(6), size_t(7), size_t(8), size_t(9),
                 size_t(10), size_t(11), kMemory, size_t(155), size_t(156)}) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
            lines += "flag " + std::to_string(i) + " " + hex + "\n";
        }
        return lines;
    }
};

// This program holds an EC key; the other program deletes its private half, generates a pair with
// the same ID (its private key takes the same record) and goes on changing the token's private keys,
// N changes of the kind in all: past the wrap of the one-byte counter (256 and 300, the first by
// rewriting its key's label 254 times), of 16 bits (65,536 and 70,000) and with every one-byte
// counter back where it was, the memory counter too (16,777,216 changes, as 128 replacements of
// key 61 bring them all back). The changes beyond the replacement are written into the card's flags
// as they would leave them (the quicker way). Whatever the number, the old handle reaches nothing:
// neither the signature begun before, nor C_SignInit, nor after a search, nor C_DestroyObject nor
// C_SetAttributeValue; the other program's key stays whole, and the token information shows the
// memory it took.
TEST_F(Tarn5ModuleOtherProgram, NoNumberOfChangesByAnotherProgramLetsAHandleReachAnotherKey)
{
    enum Path { kBegunBefore, kSignInit, kAfterSearch, kDestroy, kSetAttribute, kPathCount };
    const char* const paths[]
        = {"a signature begun before", "C_SignInit", "after a search", "C_DestroyObject", "C_SetAttributeValue"};
    struct Round {
        uint32_t changes;
        bool everyCounterBack;
        bool relabelled; // the changes beyond the replacement made by the other program itself
    };
    const Round rounds[] = {
        {256, false, true}, {300, false, false}, {65536, false, false}, {70000, false, false}, {16777216, true, false}};
    struct Case {
        Round round;
        Path path;
        std::string id;
    };
    std::vector<Case> cases;
    std::vector<OtherProgram::Step> steps;
    for (const Round& round : rounds) {
        for (int path = 0; path < kPathCount; ++path) {
            if (round.relabelled && path != kSignInit)
                continue;
            const std::string id = "held " + std::to_string(round.changes) + " " + std::to_string(path);
            cases.push_back({round, static_cast<Path>(path), id});
            steps.push_back(ReplacePair(id, false));
            steps.push_back(RelabelPrivateKey(id, round.relabelled ? int(round.changes) - 2 : 0));
        }
    }
    Start();
    s_list->C_Finalize(nullptr);
    OtherProgram other(s_list, steps);
    const CK_SESSION_HANDLE session = Initialize();
    const CK_SESSION_HANDLE begun = Open();
    const auto poke = [session] { PokeCard(session); };
    StaleCalls stale;
    size_t caseIndex = 0, memoryShown = 0;
    for (const Case& c : cases) {
        const size_t step = 2 * caseIndex++;
        const std::string what = c.id + ", " + paths[c.path];
        const Pair mine = EcPair(session, c.id);
        ASSERT_EQ(SignsAs(session, mine.privateKey, mine.point), CKR_OK) << what;
        CK_MECHANISM ecdsa{CKM_ECDSA, nullptr, 0};
        if (c.path == kBegunBefore) {
            ASSERT_EQ(s_list->C_SignInit(begun, &ecdsa, mine.privateKey), CKR_OK) << what;
        }
        CK_TOKEN_INFO before{};
        ASSERT_EQ(s_list->C_GetTokenInfo(0, &before), CKR_OK);
        const FlagsRecord seen(m_card->Dump(poke));

        ASSERT_TRUE(other.Run(step)) << what;
        ASSERT_TRUE(other.Run(step + 1)) << what;
        if (!c.round.relabelled) {
            FlagsRecord now(m_card->Dump(poke));
            const uint32_t more = c.round.changes - 2; // the replacement changed the private keys twice
            if (c.round.everyCounterBack) {
                for (size_t i = 4; i <= 9; ++i)
                    now.bytes[i] = seen.bytes[i];
                for (const size_t i : {FlagsRecord::kMemory, size_t(155), size_t(156)})
                    now.bytes[i] = seen.bytes[i];
                now.SetSequence(seen.Sequence() + c.round.changes);
            } else {
                now.bytes[FlagsRecord::kPrivateKeys] = uint8_t(now.bytes[FlagsRecord::kPrivateKeys] + more);
                now.SetSequence(now.Sequence() + more);
            }
            m_card->Control(now.Control());
            poke();
        }
        const FlagsRecord changed(m_card->Dump(poke));
        if (c.round.changes % 256 == 0) {
            EXPECT_EQ(changed.bytes[FlagsRecord::kPrivateKeys], seen.bytes[FlagsRecord::kPrivateKeys]) << what;
        }
        if (c.round.everyCounterBack) {
            EXPECT_EQ(changed.bytes[FlagsRecord::kMemory], seen.bytes[FlagsRecord::kMemory]) << what;
            CK_TOKEN_INFO after{};
            ASSERT_EQ(s_list->C_GetTokenInfo(0, &after), CKR_OK);
            EXPECT_LT(after.ulFreePublicMemory, before.ulFreePublicMemory)
                << what << ": the memory the other program's new public key took";
            memoryShown += after.ulFreePublicMemory < before.ulFreePublicMemory ? 1 : 0;
        }

        // The first call through the old handle after the change.
        CK_ATTRIBUTE label{CKA_LABEL, const_cast<char*>("mine again"), 10};
        switch (c.path) {
        case kBegunBefore:
            EXPECT_EQ(stale(SignsAs(begun, mine.privateKey, mine.point, true)), CKR_KEY_HANDLE_INVALID) << what;
            break;
        case kSignInit:
            EXPECT_EQ(stale(SignsAs(session, mine.privateKey, mine.point)), CKR_KEY_HANDLE_INVALID) << what;
            break;
        case kAfterSearch: {
            const auto found = Find(session, {Ulong(CKA_CLASS, CKO_PRIVATE_KEY), Bytes(CKA_ID, c.id)});
            ASSERT_EQ(found.size(), 1u) << what;
            EXPECT_NE(found[0], mine.privateKey) << what;
            EXPECT_EQ(stale(SignsAs(session, mine.privateKey, mine.point)), CKR_KEY_HANDLE_INVALID) << what;
            break;
        }
        case kDestroy:
            EXPECT_EQ(stale(s_list->C_DestroyObject(session, mine.privateKey)), CKR_OBJECT_HANDLE_INVALID) << what;
            break;
        case kSetAttribute:
            EXPECT_EQ(
                stale(s_list->C_SetAttributeValue(session, mine.privateKey, &label, 1)), CKR_OBJECT_HANDLE_INVALID)
                << what;
            break;
        default:
            break;
        }
        EXPECT_EQ(stale(SignsAs(session, mine.privateKey, mine.point)), CKR_KEY_HANDLE_INVALID) << what;

        // The other program's key is whole, reached through its own handle, and signs as its own.
        const auto privateKeys = Find(session, {Ulong(CKA_CLASS, CKO_PRIVATE_KEY), Bytes(CKA_ID, c.id)});
        ASSERT_EQ(privateKeys.size(), 1u) << what << ": the other program's key is still on the card";
        EXPECT_NE(privateKeys[0], mine.privateKey) << what;
        std::vector<uint8_t> point;
        CK_OBJECT_HANDLE otherPublic = CK_INVALID_HANDLE;
        for (const CK_OBJECT_HANDLE key : Find(session, {Ulong(CKA_CLASS, CKO_PUBLIC_KEY), Bytes(CKA_ID, c.id)}))
            if (key != mine.publicKey) {
                otherPublic = key;
                point = RawPoint(ReadBytes(session, key, CKA_EC_POINT));
            }
        EXPECT_NE(point, mine.point) << what;
        EXPECT_EQ(SignsAs(session, privateKeys[0], point), CKR_OK) << what;
        EXPECT_EQ(stale(SignsAs(session, mine.privateKey, point)), CKR_KEY_HANDLE_INVALID) << what;
        // A small card for the next case.
        EXPECT_EQ(s_list->C_DestroyObject(session, privateKeys[0]), CKR_OK) << what;
        EXPECT_EQ(s_list->C_DestroyObject(session, otherPublic), CKR_OK) << what;
        EXPECT_EQ(s_list->C_DestroyObject(session, mine.publicKey), CKR_OK) << what;
    }
    std::printf("[ figures  ] two processes: after 256, 300, 65,536, 70,000 and 16,777,216 changes of the private "
                "keys by the other program (the last with every one-byte counter back), %d calls through the old "
                "handles of %zu replaced keys reached %d keys; the token information showed the memory the other "
                "program took %zu of 5 times\n",
        stale.calls, cases.size(), stale.reached, memoryShown);
    EXPECT_EQ(stale.reached, 0);
}

// The other program initialises the token again (its session closed, the same SO PIN, the user PIN
// set again) and generates a key pair with the ID of this program's key, which takes the record of
// this program's private key on the new token.
OtherProgram::Step InitialiseAndGenerate(const std::string& id)
{
    return [=](CK_FUNCTION_LIST_PTR list, CK_SESSION_HANDLE session) {
        unsigned char label[32];
        std::memset(label, ' ', sizeof label);
        CK_SESSION_HANDLE fresh = 0;
        CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
        return list->C_CloseSession(session) == CKR_OK
            && list->C_InitToken(0, Text(kSoPin), std::strlen(kSoPin), label) == CKR_OK
            && list->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &fresh) == CKR_OK
            && list->C_Login(fresh, CKU_SO, Text(kSoPin), std::strlen(kSoPin)) == CKR_OK
            && list->C_InitPIN(fresh, Text(kUserPin), std::strlen(kUserPin)) == CKR_OK
            && list->C_Logout(fresh) == CKR_OK
            && list->C_Login(fresh, CKU_USER, Text(kUserPin), std::strlen(kUserPin)) == CKR_OK
            && GenerateEcPair(list, fresh, id, &publicKey, &privateKey) == CKR_OK;
    };
}

// A new token on the card does not start the change markers again: this program holds a key of
// the earlier token; the other program initialises the token again, generates a key with the same
// ID (in the same record) and makes as many further changes as bring every one-byte counter back to
// what this program saw (written into the card's flags). The old handle reaches nothing.
TEST_F(Tarn5ModuleOtherProgram, AHandleOfAnEarlierTokenNeverReachesTheNewTokensKey)
{
    Start();
    s_list->C_Finalize(nullptr);
    OtherProgram other(s_list, {InitialiseAndGenerate("held")});
    const CK_SESSION_HANDLE session = Initialize();
    const auto poke = [session] { PokeCard(session); };
    const Pair mine = EcPair(session, "held");
    ASSERT_EQ(SignsAs(session, mine.privateKey, mine.point), CKR_OK);
    const FlagsRecord seen(m_card->Dump(poke));

    ASSERT_TRUE(other.Run(0));
    FlagsRecord now(m_card->Dump(poke));
    uint32_t moves = 0;
    for (size_t i = 4; i <= 9; ++i) {
        const auto more = uint8_t(seen.bytes[i] - now.bytes[i]);
        now.bytes[i] = seen.bytes[i];
        moves += more;
    }
    now.bytes[FlagsRecord::kMemory] = seen.bytes[FlagsRecord::kMemory];
    now.SetSequence(now.Sequence() + moves);
    m_card->Control(now.Control());
    poke();

    StaleCalls stale;
    EXPECT_EQ(stale(SignsAs(session, mine.privateKey, mine.point)), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(stale(s_list->C_DestroyObject(session, mine.privateKey)), CKR_OBJECT_HANDLE_INVALID);
    const Pair replacement = FoundPair(session, "held");
    EXPECT_NE(replacement.point, mine.point);
    EXPECT_EQ(SignsAs(session, replacement.privateKey, replacement.point), CKR_OK);
    EXPECT_EQ(stale.reached, 0);
}

// OpenSC's pkcs11-tool as the other program: this program holds the handles of EC key 61;
// pkcs11-tool writes and deletes a data object three times (the key keeps its handle and signs),
// then deletes the key pair and generates another one with ID 61, which takes the same records: the
// old handle signs with nothing, and the new key with its own handle.
TEST_F(Tarn5ModuleOtherProgram, PkcsToolChangingTheTokenLeavesEveryHandleWithItsOwnObject)
{
    Start();
    const CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    const Pair mine = EcPair(session, "\x61");
    ASSERT_EQ(Create(session, Certificate("kept certificate")), CKR_OK);
    const auto handles = Sorted(Find(session));
    ASSERT_EQ(handles.size(), 3u);
    const std::string data = testing::TempDir() + "pkcs11-tool-data.bin";
    std::ofstream(data) << "another program's data";
    std::string output;
    int kept = 0;
    for (int run = 0; run < 3; ++run) {
        ASSERT_TRUE(
            Pkcs11Tool("--write-object " + data + " --type data --label other --application-id 1.2.3.4", &output))
            << output;
        ASSERT_TRUE(Pkcs11Tool("--delete-object --type data --label other", &output)) << output;
        EXPECT_EQ(SignsAs(session, mine.privateKey, mine.point), CKR_OK) << "run " << run;
        const auto found = Sorted(Find(session));
        EXPECT_EQ(found, handles) << "run " << run;
        kept += found == handles ? 1 : 0;
    }
    ASSERT_TRUE(Pkcs11Tool("--delete-object --type privkey --id 61", &output)) << output;
    ASSERT_TRUE(Pkcs11Tool("--delete-object --type pubkey --id 61", &output)) << output;
    ASSERT_TRUE(Pkcs11Tool("--keypairgen --key-type EC:prime256v1 --id 61", &output)) << output;
    StaleCalls stale;
    EXPECT_EQ(stale(SignsAs(session, mine.privateKey, mine.point)), CKR_KEY_HANDLE_INVALID);
    const Pair replacement = FoundPair(session, "\x61");
    EXPECT_NE(replacement.point, mine.point);
    EXPECT_EQ(SignsAs(session, replacement.privateKey, replacement.point), CKR_OK);
    EXPECT_EQ(stale(SignsAs(session, mine.privateKey, replacement.point)), CKR_KEY_HANDLE_INVALID);
    std::printf("[ figures  ] pkcs11-tool as the other program: data objects written and deleted 3 times left "
                "every handle in place %d times, and %d signatures through the replaced key's handle reached %d keys\n",
        kept, stale.calls, stale.reached);
}

// This program holds the handles of objects of every kind; the other program makes and deletes
// objects of every kind beside them (a data object three times), generates and deletes a key pair,
// and renames this program's EC keys. Every unchanged object keeps its handle, in the
// next operation and the next search alike, and the renamed key keeps its handle with its new label.
TEST_F(Tarn5ModuleOtherProgram, UnchangedObjectsKeepTheirHandlesWhileAnotherProgramChangesOthers)
{
    Start();
    CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    EcPair(session, "kept");
    CK_MECHANISM rsa{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_ULONG bits = 1024;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE rsaPublic[]
        = {{CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_TOKEN, &yes, 1}, {CKA_ID, const_cast<char*>("rsa"), 3}};
    CK_ATTRIBUTE rsaPrivate[] = {{CKA_SIGN, &yes, 1}, {CKA_TOKEN, &yes, 1}, {CKA_ID, const_cast<char*>("rsa"), 3}};
    CK_OBJECT_HANDLE rsaPublicKey = 0, rsaPrivateKey = 0;
    ASSERT_EQ(
        s_list->C_GenerateKeyPair(session, &rsa, rsaPublic, 3, rsaPrivate, 3, &rsaPublicKey, &rsaPrivateKey), CKR_OK);
    ASSERT_EQ(Create(session, Certificate("kept certificate")), CKR_OK);
    ASSERT_EQ(Create(session, DataObject("kept public", false)), CKR_OK);
    ASSERT_EQ(Create(session, DataObject("kept private", true)), CKR_OK);
    s_list->C_Finalize(nullptr);

    const auto dataStep = MakeAndDestroy(DataObject("other", false));
    OtherProgram other(s_list,
        {dataStep, dataStep, dataStep, MakeAndDestroy(DataObject("other private", true)),
            MakeAndDestroy(Certificate("other certificate")), GenerateAndDestroyPair("other pair"),
            Relabel(CKO_PUBLIC_KEY, "kept", "renamed"), Relabel(CKO_PRIVATE_KEY, "kept", "renamed too")});
    // The handles as a fresh instance of this program loads them from the card.
    session = Initialize();
    const auto handles = Sorted(Find(session));
    ASSERT_EQ(handles.size(), 7u);
    const Pair kept = FoundPair(session, "kept");
    const auto rsaKeys = Find(session, {Ulong(CKA_CLASS, CKO_PRIVATE_KEY), Bytes(CKA_ID, "rsa")});
    ASSERT_EQ(rsaKeys.size(), 1u);
    const char* const steps[] = {"public data object 1", "public data object 2", "public data object 3",
        "private data object", "certificate", "key pair", "public key renamed", "private key renamed"};
    int keptThrough = 0;
    for (size_t step = 0; step < std::size(steps); ++step) {
        ASSERT_TRUE(other.Run(step)) << steps[step];
        // The next operation first, with no search before it.
        EXPECT_EQ(SignsAs(session, kept.privateKey, kept.point), CKR_OK) << steps[step];
        CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
        EXPECT_EQ(s_list->C_SignInit(session, &pkcs, rsaKeys[0]), CKR_OK) << steps[step];
        Blob digestInfo(35, 0x11), signature(128);
        CK_ULONG length = signature.size();
        EXPECT_EQ(s_list->C_Sign(session, digestInfo.data(), digestInfo.size(), signature.data(), &length), CKR_OK)
            << steps[step];
        const auto found = Sorted(Find(session));
        EXPECT_EQ(found, handles) << steps[step];
        keptThrough += found == handles ? 1 : 0;
    }
    std::printf("[ figures  ] %zu unchanged objects kept their handles through %d of %zu changes by another "
                "program\n",
        handles.size(), keptThrough, std::size(steps));
    EXPECT_EQ(Read(session, kept.publicKey, CKA_LABEL), "renamed");
    EXPECT_EQ(Read(session, kept.privateKey, CKA_LABEL), "renamed too");
}

// The debug log says which call loads objects again after another program's change: a signature's
// C_SignInit that confirms its key, a search, a deletion; never a search that did not run. Each
// loading line names the function whose enter line came before it.
TEST_F(Tarn5ModuleOtherProgram, TheLogNamesTheCallThatLoadsObjects)
{
    Start();
    s_list->C_Finalize(nullptr);
    OtherProgram other(s_list, {GenerateAndDestroyPair("other pair"), GenerateAndDestroyPair("other pair")});
    const CK_SESSION_HANDLE session = Initialize();
    const std::string log = testing::TempDir() + "tarn5-loading-" + std::to_string(getpid()) + ".log";
    std::remove(log.c_str());
    Vendor()->C_KYV_SetDebugEnable(1, const_cast<char*>(log.c_str()));
    const Pair mine = EcPair(session, "mine");
    ASSERT_TRUE(other.Run(0));
    EXPECT_EQ(SignsAs(session, mine.privateKey, mine.point), CKR_OK);
    EXPECT_EQ(Find(session, {Ulong(CKA_CLASS, CKO_PUBLIC_KEY)}).size(), 1u);
    ASSERT_TRUE(other.Run(1));
    EXPECT_EQ(s_list->C_DestroyObject(session, mine.publicKey), CKR_OK);
    Vendor()->C_KYV_SetDebugEnable(0, const_cast<char*>(log.c_str()));

    // The log's lines after their session and line numbers.
    const std::regex numbered(R"(^[0-9A-F]{8}:[0-9A-F]{8}: (.*)$)");
    std::ifstream in(log);
    std::string running, line;
    std::vector<std::string> loads;
    while (std::getline(in, line)) {
        std::smatch match;
        if (!std::regex_match(line, match, numbered))
            continue;
        const std::string text = match[1];
        const size_t enter = text.find("() Enter");
        if (enter != std::string::npos)
            running = text.substr(0, enter);
        const size_t loading = text.find(" : Loading ");
        if (loading == std::string::npos)
            continue;
        EXPECT_EQ(text.substr(0, loading), running) << text;
        loads.push_back(text);
    }
    std::remove(log.c_str());
    const auto logged
        = [&](const std::string& expected) { return std::find(loads.begin(), loads.end(), expected) != loads.end(); };
    EXPECT_TRUE(logged("C_SignInit : Loading Private Key Objects from Token/Card"));
    EXPECT_TRUE(logged("C_FindObjects : Loading Public Key Objects from Token/Card"));
    EXPECT_TRUE(logged("C_DestroyObject : Loading Public Key Objects from Token/Card"));
}

// A secret key's value stays on the card, and nothing the card shows tells it from a key another
// program put in its record: after another program changed the token's secret keys, this program's
// secret keys get new handles (the old ones answer invalid, never another key). Changes of any
// other kind leave them their handles.
TEST_F(Tarn5ModuleOtherProgram, SecretKeysGetNewHandlesOnlyWhenAnotherProgramChangedSecretKeys)
{
    Start();
    s_list->C_Finalize(nullptr);
    OtherProgram other(s_list,
        {MakeAndDestroy(DataObject("other", false)), GenerateAndDestroyPair("other pair"),
            GenerateAndDestroySecret("other secret")});
    const CK_SESSION_HANDLE session = Initialize();
    CK_OBJECT_HANDLE secret = 0;
    ASSERT_EQ(GenerateSecret(s_list, session, "mine", &secret), CKR_OK);
    Blob before, after;
    ASSERT_EQ(Encrypt(session, secret, &before), CKR_OK);
    for (size_t step : {0, 1}) {
        ASSERT_TRUE(other.Run(step));
        EXPECT_EQ(Encrypt(session, secret, &after), CKR_OK) << step;
        EXPECT_EQ(after, before) << step;
    }
    ASSERT_TRUE(other.Run(2));
    EXPECT_EQ(Encrypt(session, secret, &after), CKR_KEY_HANDLE_INVALID);
    const auto found = Find(session, {Ulong(CKA_CLASS, CKO_SECRET_KEY), Bytes(CKA_LABEL, "mine")});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(Encrypt(session, found[0], &after), CKR_OK);
    EXPECT_EQ(after, before) << "the same key under its new handle";
}

class Tarn5ModuleReadOnly : public Tarn5ModuleOtherProgram {
protected:
    // Objects of every kind on the card, made by this program.
    void Populate()
    {
        const CK_SESSION_HANDLE session = Open();
        ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
        EcPair(session, "pair");
        CK_OBJECT_HANDLE secret = 0;
        ASSERT_EQ(GenerateSecret(s_list, session, "secret", &secret), CKR_OK);
        ASSERT_EQ(Create(session, Certificate("certificate")), CKR_OK);
        ASSERT_EQ(Create(session, DataObject("public", false)), CKR_OK);
        ASSERT_EQ(Create(session, DataObject("private", true)), CKR_OK);
        s_list->C_CloseSession(session);
    }

    // A fresh instance, logged in: everything it knows comes from the card.
    CK_SESSION_HANDLE Restart()
    {
        s_list->C_Finalize(nullptr);
        return Initialize();
    }

    SimCard::Counts Counts()
    {
        return m_card->Count([] {
            CK_TOKEN_INFO info{};
            s_list->C_GetTokenInfo(0, &info);
        });
    }

    // Searches everything as a consumer does: every handle, then every attribute that lists them.
    static size_t SearchAndRead(CK_SESSION_HANDLE session)
    {
        std::vector<CK_OBJECT_HANDLE> found;
        if (s_list->C_FindObjectsInit(session, nullptr, 0) == CKR_OK) {
            CK_OBJECT_HANDLE batch[4];
            CK_ULONG count = 0;
            while (s_list->C_FindObjects(session, batch, 4, &count) == CKR_OK && count > 0)
                found.insert(found.end(), batch, batch + count);
            s_list->C_FindObjectsFinal(session);
        }
        for (const CK_OBJECT_HANDLE handle : found) {
            CK_ATTRIBUTE label{CKA_LABEL, nullptr, 0};
            s_list->C_GetAttributeValue(session, handle, &label, 1);
        }
        return found.size();
    }
};

// A search and its reads, on a card that answers one read command short (90 00 and no data) or with
// an error at any position of the search: the card receives no write, and the token is whole
// afterwards for every program.
TEST_F(Tarn5ModuleReadOnly, ASearchNeverWritesToTheCardWhateverItAnswers)
{
    Start();
    Populate();
    CK_SESSION_HANDLE session = Restart();
    const std::string card = CardDump();
    const SimCard::Counts idle = Counts();
    EXPECT_EQ(Counts().writes, idle.writes) << "the count itself writes nothing";
    const SimCard::Counts before = Counts();
    m_card->TakeCommands();
    ASSERT_EQ(SearchAndRead(session), 6u);
    const auto commands = m_card->TakeCommands();
    const SimCard::Counts after = Counts();
    EXPECT_EQ(after.writes, before.writes) << "a plain search";
    EXPECT_GT(after.commands, before.commands + 10) << "the search loaded every kind from the card";
    struct Read {
        const char* pattern; // the fault's command pattern
        const char* prefix; // how the trace shows such commands
    };
    const Read reads[] = {{"00B2XXXX", "00B2"}, {"00B0XXXX", "00B0"}, {"80CAXXXX", "80CA"}};
    size_t faults = 0, unchanged = 0;
    for (const Read& read : reads) {
        const size_t count = CountCommands(commands, read.prefix);
        for (const char* answer : {"9000", "6F00"}) {
            for (size_t at = 0; at < count; ++at) {
                session = Restart();
                const SimCard::Counts start = Counts();
                m_card->Control(std::string("fault ") + read.pattern + " " + answer + " " + std::to_string(at));
                SearchAndRead(session);
                const SimCard::Counts end = Counts();
                m_card->Control("clear-faults");
                EXPECT_EQ(end.writes, start.writes) << read.prefix << " answered " << answer << " at " << at;
                ++faults;
                unchanged += end.writes == start.writes ? 1 : 0;
            }
        }
    }
    std::printf("[ figures  ] a search of every object sent %zu commands; the card's write count was %zu before "
                "and %zu after it; %zu searches with one read answered short or refused, at each position in turn, "
                "left the write count unchanged %zu times\n",
        after.commands - before.commands, before.writes, after.writes, faults, unchanged);
    EXPECT_GT(faults, 40u);
    EXPECT_EQ(CardDump(), card) << "the card is as it was";
    // Another instance, and another program, find every object.
    session = Restart();
    EXPECT_EQ(SearchAndRead(session), 6u);
    s_list->C_Finalize(nullptr);
    OtherProgram other(
        s_list, {[](CK_FUNCTION_LIST_PTR list, CK_SESSION_HANDLE s) { return Search(list, s, {}).size() == 6u; }});
    EXPECT_TRUE(other.Run(0));
    Initialize();
}

// Reading the token sends only the commands its answers need. The first C_GetTokenInfo on a card
// with objects of every kind: the probe of the card's operating system (1), the flags (3), the user
// PIN's record and tries (5), the token information file (3), the memory figures (the free memory,
// each directory and the secret-key file, and each of the 5 object files the flags mark in use:
// 1 + 2 x 7 + 2 x 5) and the firmware version (1); no file that is not there is asked for. A search
// repeated while nothing changed: the check every call makes (SELECT of the application folder and
// of the flags file) and one READ RECORD of the whole flags record.
TEST_F(Tarn5ModuleReadOnly, ReadingTheTokenSendsOnlyTheCommandsItsAnswersNeed)
{
    Start();
    s_list->C_Finalize(nullptr);
    // A program whose first call to the card is C_GetTokenInfo, as a consumer listing tokens.
    OtherProgram other(s_list, {[](CK_FUNCTION_LIST_PTR list, CK_SESSION_HANDLE) {
        CK_TOKEN_INFO info{};
        return list->C_GetTokenInfo(0, &info) == CKR_OK
            && std::string(reinterpret_cast<const char*>(info.manufacturerID), 8) == "Kyv Labs";
    }},
        false);
    ASSERT_EQ(s_list->C_Initialize(nullptr), CKR_OK);
    Populate();
    const CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    ASSERT_EQ(SearchAndRead(session), 6u);
    m_card->TakeCommands();
    ASSERT_TRUE(other.Run(0)) << "a whole answer";
    const auto tokenInfo = m_card->TakeCommands();
    const size_t tokenInfoNeeds = 1 + 3 + 5 + 3 + (1 + 2 * 7 + 2 * 5) + 1;
    EXPECT_LE(tokenInfo.size(), tokenInfoNeeds);

    m_card->TakeCommands();
    std::vector<CK_OBJECT_HANDLE> found;
    ASSERT_EQ(s_list->C_FindObjectsInit(session, nullptr, 0), CKR_OK);
    CK_OBJECT_HANDLE batch[8];
    CK_ULONG count = 0;
    ASSERT_EQ(s_list->C_FindObjects(session, batch, 8, &count), CKR_OK);
    ASSERT_EQ(s_list->C_FindObjectsFinal(session), CKR_OK);
    EXPECT_EQ(count, 6u);
    const auto search = m_card->TakeCommands();
    const std::vector<std::string> searchNeeds = {"00A40000024100", "00A40000024129", "00B201049D"};
    EXPECT_EQ(search, searchNeeds);
    std::printf("[ figures  ] card commands: the first C_GetTokenInfo on a card with 5 object files %zu (needs "
                "%zu), a repeated C_FindObjects %zu (needs %zu)\n",
        tokenInfo.size(), tokenInfoNeeds, search.size(), searchNeeds.size());
}

// The object flags record is written back whole after a change: never from a read of it that the
// card answered short (which reads as zeros), so that no object loses its in-use bit and the token
// stays recognised.
TEST_F(Tarn5ModuleReadOnly, AFlagsRecordReadShortIsNeverWrittenBack)
{
    Start();
    Populate();
    CK_SESSION_HANDLE session = Restart();
    ASSERT_EQ(SearchAndRead(session), 6u);
    m_card->TakeCommands();
    CK_OBJECT_HANDLE made = 0;
    ASSERT_EQ(Create(session, DataObject("probe", false), &made), CKR_OK);
    ASSERT_EQ(s_list->C_DestroyObject(session, made), CKR_OK);
    // READ RECORD 1 of any file, as the creation and the destruction read them (the flags record
    // among them, whole and its first bytes).
    const auto commands = m_card->TakeCommands();
    const size_t reads = CountCommands(commands, "00B20104");
    ASSERT_GE(CountCommands(commands, "00B201049D"), 2u);
    size_t whole = 0;
    for (size_t at = 0; at < reads; ++at) {
        session = Restart();
        ASSERT_EQ(SearchAndRead(session), 6u) << at;
        m_card->Control("fault 00B20104 9000 " + std::to_string(at));
        if (Create(session, DataObject("probe", false), &made) == CKR_OK)
            s_list->C_DestroyObject(session, made);
        m_card->Control("clear-faults");
        // Whatever the call answered: the token is recognised and every object is listed.
        session = Restart();
        CK_TOKEN_INFO info{};
        EXPECT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK) << at;
        const auto found = Find(session);
        size_t probes = 0;
        for (const CK_OBJECT_HANDLE handle : found)
            probes += Read(session, handle, CKA_LABEL) == "probe" ? 1 : 0;
        EXPECT_EQ(found.size() - probes, 6u) << "at " << at;
        whole += found.size() - probes == 6u ? 1 : 0;
        for (const CK_OBJECT_HANDLE handle : found) {
            if (Read(session, handle, CKA_LABEL) == "probe") {
                EXPECT_EQ(s_list->C_DestroyObject(session, handle), CKR_OK);
            }
        }
    }
    const std::string flags = FileOf(CardDump(), "4129");
    EXPECT_NE(flags.find("rec1=01000000"), std::string::npos) << flags;
    std::printf("[ figures  ] %zu creations and deletions, each with one READ RECORD 1 answered short at another "
                "position: the token stayed recognised with every object each time (%zu)\n",
        reads, whole);
}

} // namespace
