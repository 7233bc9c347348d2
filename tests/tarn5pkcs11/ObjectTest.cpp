// The object store without a card: registry and handles, attribute read-back, the access rules
// as tables, and the search matcher.
#include "Store/Object.h"
#include "Base/Debug.h"
#include "Store/SessionRecord.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// The attribute borrows the value without copying it, so the value must live until the call that
// reads the attribute returns. The cast is needed because CK_ATTRIBUTE has a plain pointer even
// for input.
CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const void* value, CK_ULONG length)
{
    return CK_ATTRIBUTE{type, const_cast<void*>(value), length};
}

// Literal text only: the attribute points at it.
CK_ATTRIBUTE Text(CK_ATTRIBUTE_TYPE type, const char* text)
{
    // The length leaves out the closing zero, so "label" counts as 5 bytes.
    return Attr(type, text, std::strlen(text));
}

// Destroys the object at the end of the scope, looking it up by handle. If the test has already
// deleted it the lookup gives null, and deleting null does nothing.
struct ObjectGuard {
    CK_OBJECT_HANDLE handle;
    ~ObjectGuard() { delete gCryptokiObjectMaps.GetObject(handle); }
};

// Uses EXPECT_EQ because ASSERT_EQ cannot be used in a function that returns a value; after a
// failure the caller gets CK_INVALID_HANDLE unless the call set something else. An empty list is
// allowed and makes an object without attributes.
CK_OBJECT_HANDLE Make(std::initializer_list<CK_ATTRIBUTE> attributes)
{
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    EXPECT_EQ(OBJECT_Create(attributes.begin(), CK_ULONG(attributes.size()), &handle), CKR_OK);
    return handle;
}

TEST(Tarn5ObjectStore, CreateRegistersOnceAndDestroyKeepsTheOthers)
{
    // The registry is static and shared by the whole program, so sizes are compared with the count
    // at the start and not with zero.
    const size_t before = CK_OBJECT_DUMP_MAP::m_ObjectDumpList.size();
    const CK_ATTRIBUTE a[] = {Text(CKA_LABEL, "one"), Text(CKA_ID, "1")};
    CK_OBJECT_HANDLE first = 0, second = 0, third = 0;
    ASSERT_EQ(OBJECT_Create(a, 2, &first), CKR_OK);
    EXPECT_EQ(CK_OBJECT_DUMP_MAP::m_ObjectDumpList.size(), before + 1);
    // The same template again must give a second object with its own handle, as equal attributes
    // do not make objects the same.
    ASSERT_EQ(OBJECT_Create(a, 2, &second), CKR_OK);
    ASSERT_EQ(OBJECT_Create(a, 1, &third), CKR_OK);
    EXPECT_NE(first, CK_INVALID_HANDLE);
    EXPECT_NE(first, second);
    // Deleting the object is what takes it out of the registry. Its handle must then be unknown to
    // lookups and refused by OBJECT_AddTemplate, while the other two stay reachable.
    delete gCryptokiObjectMaps.GetObject(second);
    EXPECT_EQ(gCryptokiObjectMaps.GetObject(second), nullptr);
    EXPECT_NE(gCryptokiObjectMaps.GetObject(first), nullptr);
    EXPECT_NE(gCryptokiObjectMaps.GetObject(third), nullptr);
    EXPECT_EQ(OBJECT_AddTemplate(second, a, 1), CKR_OBJECT_HANDLE_INVALID);
    delete gCryptokiObjectMaps.GetObject(first);
    delete gCryptokiObjectMaps.GetObject(third);
    EXPECT_EQ(CK_OBJECT_DUMP_MAP::m_ObjectDumpList.size(), before);
}

TEST(Tarn5ObjectStore, HandleBytesAreBelow255AndNeverZero)
{
    // With this many bytes, a generator that could yield 255 would almost surely show it. The loop
    // bounds single bytes from above; that a whole handle is never the invalid one is checked on
    // the 200 objects below.
    uint8_t bytes[4096];
    CK_OBJECT_DUMP_MAP::GenerateObjectID(bytes, sizeof bytes);
    for (uint8_t b : bytes)
        ASSERT_LT(b, 255);
    for (int i = 0; i < 200; ++i) {
        ObjectGuard guard{Make({})};
        ASSERT_NE(guard.handle, CK_INVALID_HANDLE);
    }
}

TEST(Tarn5ObjectStore, GetAttributeReportsMissingOverSmallAndProcessesEveryEntry)
{
    ObjectGuard guard{Make({Text(CKA_LABEL, "label"), Text(CKA_ID, "abcdef")})};
    char small[2];
    char label[16] = {};
    // The entry that can succeed comes last, after a short buffer and a missing attribute, so it
    // is filled only if the loop goes on past failures.
    CK_ATTRIBUTE query[]
        = {Attr(CKA_ID, small, sizeof small), Attr(CKA_SUBJECT, nullptr, 0), Attr(CKA_LABEL, label, sizeof label)};
    // Two entries fail in different ways, and the missing type decides the result although the
    // short buffer comes first. With the short buffer alone, as in tooSmall below, the code is
    // CKR_BUFFER_TOO_SMALL.
    EXPECT_EQ(OBJECT_GetAttribute(guard.handle, query, 3), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(query[0].ulValueLen, CK_UNAVAILABLE_INFORMATION) << "a short buffer's length is unavailable";
    EXPECT_EQ(query[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(query[2].ulValueLen, 5u);
    EXPECT_EQ(std::string(label, 5), "label");

    // A null pointer asks for the length alone and is no error, unlike a buffer that is too small.
    CK_ATTRIBUTE lengths[] = {Attr(CKA_ID, nullptr, 0), Attr(CKA_LABEL, nullptr, 0)};
    EXPECT_EQ(OBJECT_GetAttribute(guard.handle, lengths, 2), CKR_OK);
    EXPECT_EQ(lengths[0].ulValueLen, 6u);
    CK_ATTRIBUTE tooSmall[] = {Attr(CKA_ID, small, sizeof small)};
    EXPECT_EQ(OBJECT_GetAttribute(guard.handle, tooSmall, 1), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(OBJECT_GetAttribute(CK_OBJECT_HANDLE(0), tooSmall, 1), CKR_OBJECT_HANDLE_INVALID);
}

TEST(Tarn5ObjectStore, AddTemplateKeepsTheOlderValueAndSizeSkipsTheInternalType)
{
    ObjectGuard guard{Make({Text(CKA_LABEL, "old")})};
    const CK_ATTRIBUTE newer[] = {Text(CKA_LABEL, "newer"), Text(0x80000001UL, "xyz")};
    ASSERT_EQ(OBJECT_AddTemplate(guard.handle, newer, 2), CKR_OK);
    char label[8] = {};
    CK_ATTRIBUTE query[] = {Attr(CKA_LABEL, label, sizeof label)};
    EXPECT_EQ(OBJECT_GetAttribute(guard.handle, query, 1), CKR_OK);
    EXPECT_EQ(std::string(label, query[0].ulValueLen), "old");
    CK_ULONG size = 0;
    EXPECT_EQ(OBJECT_GetObjectSize(guard.handle, &size), CKR_OK);
    // Both labels count, "old" with 3 + 24 and "newer" with 5 + 24, 56 in all. The added label is
    // thus stored beside the first and merely not returned by a lookup, while the entry of type
    // 0x80000001 adds nothing.
    EXPECT_EQ(size, (3u + 24u) + (5u + 24u));
}

// Who may read and write which object, as data: state, user logged in on the slot, object kind, access.
struct AccessCase {
    CK_STATE state;
    // Kept apart from the state because the two can disagree: a row with a user state and 0 here
    // is refused for cryptography as not logged in.
    uint8_t loggedIn;
    bool isToken;
    bool isPrivate;
    int access;
    CK_RV expected;
};

TEST(Tarn5ObjectStore, CheckObjectAccessFollowsTheRuleTable)
{
    // The rows also fix which refusal wins. In a read-only public session a private token object
    // reports the missing login, and only a public one reports the read-only session. Cryptography
    // needs the login even for a public session object. State 9 is no session state and gives
    // CKR_DEVICE_ERROR for either access tried, even 7, which otherwise passes on a private token
    // object.
    const AccessCase cases[] = {
        {CKS_RW_USER_FUNCTIONS, 1, true, true, kAccessDestroy, CKR_OK},
        {CKS_RW_USER_FUNCTIONS, 1, true, true, kAccessCrypto, CKR_OK},
        {CKS_RO_USER_FUNCTIONS, 1, true, false, kAccessChange, CKR_SESSION_READ_ONLY},
        {CKS_RO_USER_FUNCTIONS, 1, false, true, kAccessChange, CKR_OK},
        {CKS_RO_USER_FUNCTIONS, 1, true, true, kAccessCrypto, CKR_OK},
        {CKS_RW_PUBLIC_SESSION, 0, true, true, kAccessDestroy, CKR_USER_NOT_LOGGED_IN},
        {CKS_RW_PUBLIC_SESSION, 0, true, false, kAccessDestroy, CKR_OK},
        {CKS_RW_PUBLIC_SESSION, 0, false, false, kAccessCrypto, CKR_USER_NOT_LOGGED_IN},
        {CKS_RW_SO_FUNCTIONS, 0, true, false, kAccessChange2, CKR_OK},
        {CKS_RW_SO_FUNCTIONS, 0, true, false, kAccessCrypto, CKR_USER_NOT_LOGGED_IN},
        {CKS_RW_USER_FUNCTIONS, 0, false, false, kAccessCrypto, CKR_USER_NOT_LOGGED_IN},
        {CKS_RO_PUBLIC_SESSION, 0, true, true, kAccessDestroy, CKR_USER_NOT_LOGGED_IN},
        {CKS_RO_PUBLIC_SESSION, 0, true, false, kAccessDestroy, CKR_SESSION_READ_ONLY},
        {CKS_RO_PUBLIC_SESSION, 0, false, false, kAccessDestroy, CKR_OK},
        {CKS_RO_PUBLIC_SESSION, 0, false, false, kAccessCrypto, CKR_USER_NOT_LOGGED_IN},
        {CKS_RO_USER_FUNCTIONS, 0, true, false, kAccessDestroy, CKR_SESSION_READ_ONLY},
        {CKS_RO_PUBLIC_SESSION, 0, true, true, 7, CKR_OK},
        {9, 1, false, false, kAccessChange, CKR_DEVICE_ERROR},
        {9, 1, false, false, 7, CKR_DEVICE_ERROR},
    };
    for (const auto& c : cases) {
        // The attributes need the address of a one-byte CK_BBOOL, so the bools of the row are
        // copied into locals that outlive the call to Make.
        const CK_BBOOL token = c.isToken, priv = c.isPrivate;
        const CK_OBJECT_CLASS objectClass = CKO_DATA;
        ObjectGuard guard{Make({Attr(CKA_CLASS, &objectClass, sizeof objectClass), Attr(CKA_TOKEN, &token, 1),
            Attr(CKA_PRIVATE, &priv, 1)})};
        EXPECT_EQ(CheckObjectAccess(guard.handle, c.state, c.access, c.loggedIn), c.expected)
            << "state " << c.state << " logged " << int(c.loggedIn) << " token " << c.isToken << " private "
            << c.isPrivate << " access " << c.access;
    }
    // A private key counts as private without CKA_PRIVATE.
    const CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    ObjectGuard key{Make({Attr(CKA_CLASS, &keyClass, sizeof keyClass)})};
    // The table lets a public token object be destroyed in this same state, so here the refusal
    // comes from the class.
    EXPECT_EQ(CheckObjectAccess(key.handle, CKS_RW_PUBLIC_SESSION, kAccessDestroy, 0), CKR_USER_NOT_LOGGED_IN);
}

// Who may create which object: state, user logged in on the slot, object kind and class.
struct CreateCase {
    // No object exists yet when this rule is asked, so its kind and class are passed as plain
    // values and no handle is needed.
    CK_STATE state;
    uint8_t loggedIn;
    bool isToken;
    bool isPrivate;
    CK_OBJECT_CLASS objectClass;
    CK_RV expected;
};

TEST(Tarn5ObjectStore, CheckCreateObjectAccessFollowsTheRuleTable)
{
    // As with access, the missing login is reported before the read-only session. The
    // CKO_PRIVATE_KEY row is not marked private and still needs the login, so the class counts by
    // itself. Public session data passes without a login.
    const CreateCase cases[] = {
        {CKS_RW_USER_FUNCTIONS, 1, true, true, CKO_DATA, CKR_OK},
        {CKS_RO_USER_FUNCTIONS, 1, true, false, CKO_CERTIFICATE, CKR_SESSION_READ_ONLY},
        {CKS_RO_USER_FUNCTIONS, 1, false, true, CKO_DATA, CKR_OK},
        {CKS_RW_PUBLIC_SESSION, 0, true, false, CKO_CERTIFICATE, CKR_OK},
        {CKS_RW_PUBLIC_SESSION, 0, false, false, CKO_PRIVATE_KEY, CKR_USER_NOT_LOGGED_IN},
        {CKS_RW_SO_FUNCTIONS, 0, true, true, CKO_DATA, CKR_USER_NOT_LOGGED_IN},
        {CKS_RW_USER_FUNCTIONS, 0, false, true, CKO_DATA, CKR_USER_NOT_LOGGED_IN},
        {CKS_RO_PUBLIC_SESSION, 0, true, true, CKO_DATA, CKR_USER_NOT_LOGGED_IN},
        {CKS_RO_PUBLIC_SESSION, 0, true, false, CKO_DATA, CKR_SESSION_READ_ONLY},
        {CKS_RO_PUBLIC_SESSION, 0, false, false, CKO_DATA, CKR_OK},
        {CKS_RO_USER_FUNCTIONS, 0, false, false, CKO_DATA, CKR_OK},
        {7, 1, false, false, CKO_DATA, CKR_DEVICE_ERROR},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckCreateObjectAccess(c.objectClass, c.isToken, c.isPrivate, c.state, c.loggedIn), c.expected)
            << "state " << c.state << " class " << c.objectClass;
}

TEST(Tarn5ObjectStore, TemplateDumpHidesSecretValues)
{
    // The process id in the name keeps test runs at the same time from writing to one file.
    const auto path = std::filesystem::temp_directory_path() / ("tarn5-templates-" + std::to_string(getpid()) + ".txt");
    Debug log(2);
    log.SetEnable(1, const_cast<char*>(path.c_str()));
    const CK_ATTRIBUTE entries[] = {Text(CKA_VALUE, "secret"), Text(CKA_PRIVATE_EXPONENT, "exponent"),
        Text(CKA_LABEL, "lbl"), Attr(CKA_ID, nullptr, 0)};
    DebugShowTemplates(&log, entries, 4);
    // Logging to the file ends before it is read and removed.
    log.SetEnable(0, nullptr);
    const std::string text = readFile(path);
    std::filesystem::remove(path);
    // Values are searched for as spaced upper-case hex, the form in which the dump writes the
    // label: 6C 62 6C for "lbl" must be found. That makes the absence of the two secret values
    // meaningful.
    EXPECT_EQ(text.find("73 65 63 72 65 74"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(text.find("65 78 70 6F 6E 65 6E 74"), std::string::npos);
    EXPECT_NE(text.find("6C 62 6C"), std::string::npos);
    EXPECT_NE(text.find("Value=NULL"), std::string::npos);
}

// Make registers the objects, m_list collects them and Find runs one search over them through
// m_session. The list does not free its objects, so TearDown deletes whatever a test has added to
// m_list.
class Tarn5ObjectSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The labels are prefixes of one another, so a matcher comparing only the shorter length
        // would return too many.
        for (const char* label : {"a", "ab", "abc", "b"})
            Add({Text(CKA_LABEL, label)});
    }
    void TearDown() override
    {
        for (CK_OBJECT* object : m_list.Objects())
            delete object;
    }
    void Add(std::initializer_list<CK_ATTRIBUTE> attributes) { m_list.Add(Make(attributes)); }

    // Starts a new search each time by setting the cursor back to 0. The maximum may not exceed
    // 16, the room in found. An object without a label is returned as an empty string, so the size
    // still counts it.
    std::vector<std::string> Find(std::initializer_list<CK_ATTRIBUTE> tmpl, CK_ULONG maximum = 16)
    {
        m_session.SetFindTemplate(tmpl.begin(), CK_ULONG(tmpl.size()));
        m_session.findCursors[0] = 0;
        m_session.findCursor = &m_session.findCursors[0];
        CK_OBJECT_HANDLE found[16];
        CK_ULONG count = 0;
        EXPECT_EQ(MyOBJECTFindObjects(m_list, &m_session, found, maximum, &count), CKR_OK);
        std::vector<std::string> labels;
        for (CK_ULONG i = 0; i < count; ++i) {
            const auto node = gCryptokiObjectMaps.GetObject(found[i])->GetAttribute(CKA_LABEL);
            labels.emplace_back(node && node->value ? std::string(node->value->text()) : "");
        }
        return labels;
    }

    CCK_Object_List m_list;
    CK_SESSION_OBJECT m_session;
};

TEST_F(Tarn5ObjectSearch, ValuesMatchExactlyNeverByPrefix)
{
    EXPECT_EQ(Find({Text(CKA_LABEL, "ab")}), std::vector<std::string>{"ab"});
}

TEST_F(Tarn5ObjectSearch, EmptyTemplateMatchesAllAndTheCursorContinues)
{
    EXPECT_EQ(Find({}, 3).size(), 3u);
    EXPECT_EQ(m_session.findCursors[0], 3u);
    // The next call of the same search continues after the cursor.
    CK_OBJECT_HANDLE found[4];
    // Calls the search directly, because Find would reset the cursor. Of the four objects three
    // are already returned, so one is left, and a further call gives none and still succeeds.
    CK_ULONG count = 0;
    ASSERT_EQ(MyOBJECTFindObjects(m_list, &m_session, found, 4, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(MyOBJECTFindObjects(m_list, &m_session, found, 4, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(Tarn5ObjectSearch, DuplicateAttributeNodesCountOnce)
{
    // Two labels "x" must not make up for an ID that does not match.
    Add({Text(CKA_LABEL, "x"), Text(CKA_LABEL, "x"), Text(CKA_ID, "1")});
    // The template has two entries and the object two labels "x". Counting matching nodes would
    // reach 2 and accept the object although its ID is 1 and not 2.
    EXPECT_TRUE(Find({Text(CKA_LABEL, "x"), Text(CKA_ID, "2")}).empty());
    EXPECT_EQ(Find({Text(CKA_LABEL, "x"), Text(CKA_ID, "1")}).size(), 1u);
}

TEST_F(Tarn5ObjectSearch, ObjectListsAddOnlyRegisteredHandles)
{
    CCK_Object_List other;
    EXPECT_EQ(other.Add(CK_OBJECT_HANDLE(0)), nullptr);
    EXPECT_EQ(other.Count(), 0u);
    const CK_OBJECT_HANDLE first = m_list.Objects().front()->handle;
    EXPECT_NE(other.Add(first), nullptr);
    // The object still belongs to m_list, whose TearDown deletes it, so Remove may only drop it
    // from this list and must not destroy it.
    other.Remove(first);
    EXPECT_EQ(other.Count(), 0u);
}

} // namespace
