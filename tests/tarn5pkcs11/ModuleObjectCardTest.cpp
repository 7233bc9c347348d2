// The object functions as consumers use them, against the simulated card: what creation refuses,
// private objects kept from public sessions, attribute reads and changes that are all or nothing,
// searches that survive bad arguments and other programs, and objects that leave the card.
#include "ModuleObjects.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Restart, the tests and the forked writer log in with this PIN, so it must stay the user PIN the
// simulated card starts with.
const char kUserPin[] = "12345678";

std::vector<Attr> DataObject(const std::string& label, const std::string& value, bool token, bool isPrivate)
{
    return {Ulong(CKA_CLASS, CKO_DATA), Bool(CKA_TOKEN, token), Bool(CKA_PRIVATE, isPrivate), Bytes(CKA_LABEL, label),
        Bytes(CKA_OBJECT_ID, "\x06\x03\x2A\x03\x04"), Bytes(CKA_VALUE, value)};
}

// The value is plain text, not real DER, and contains the label, so certificates with different
// labels differ in content too. CKA_PRIVATE is left out here; the creation test appends it to get
// a template that must be refused.
std::vector<Attr> Certificate(const std::string& label, bool token)
{
    return {Ulong(CKA_CLASS, CKO_CERTIFICATE), Bool(CKA_TOKEN, token), Bytes(CKA_LABEL, label), Bytes(CKA_ID, "\x01"),
        Bytes(CKA_VALUE, "certificate DER of " + label), Bytes(CKA_ISSUER, "issuer"), Bytes(CKA_SUBJECT, "subject"),
        Bytes(CKA_SERIAL_NUMBER, "\x02\x01\x05")};
}

// Extractable is set to the opposite of sensitive, so one argument decides whether the value can
// be read back. The key type must stay at index 1, where the creation test removes it. CKA_PRIVATE
// is not set, which leaves the key private by default, so creating one needs a user login.
std::vector<Attr> SecretKey(CK_KEY_TYPE type, const std::string& value, bool token, bool sensitive)
{
    return {Ulong(CKA_CLASS, CKO_SECRET_KEY), Ulong(CKA_KEY_TYPE, type), Bool(CKA_TOKEN, token),
        Bool(CKA_SENSITIVE, sensitive), Bool(CKA_EXTRACTABLE, !sensitive), Bytes(CKA_VALUE, value)};
}

// Adds a restart of the library in the middle of a test, so that what is checked afterwards was
// read from the card and not remembered by the module. Sessions and object handles from before the
// restart are void; callers go on with the session it returns.
class Tarn5ModuleObjects : public Tarn5ModuleObjectCard {
protected:
    // Another run of the library: everything it knows comes from the card again.
    CK_SESSION_HANDLE Restart(bool login)
    {
        s_list->C_Finalize(nullptr);
        // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and cannot
        // stand in a function that returns a handle.
        EXPECT_EQ(s_list->C_Initialize(nullptr), CKR_OK);
        CK_ULONG count = 0;
        // With a null list the call returns the number of slots alone; CK_FALSE counts slots
        // without a token as well.
        EXPECT_EQ(s_list->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
        const CK_SESSION_HANDLE session = Open();
        // Login state ends with C_Finalize, so a restart without login gives a public session even
        // if the user was logged in before.
        if (login) {
            EXPECT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
        }
        return session;
    }
};

TEST_F(Tarn5ModuleObjects, CreationRefusesIncompleteAndInvalidTemplates)
{
    Start();
    const CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    std::vector<Attr> noClass{Bytes(CKA_VALUE, "x")};
    // Four zero bytes would read as CKO_DATA, a valid class, where CK_ULONG has four bytes. With
    // the eight bytes it has on 64-bit Unix, the length alone makes the template invalid.
    std::vector<Attr> shortClass{{CKA_CLASS, {0, 0, 0, 0}}};
    std::vector<Attr> dataWithoutId = DataObject("d", "v", false, false);
    dataWithoutId.erase(dataWithoutId.begin() + 4);
    std::vector<Attr> privateCertificate = Certificate("c", false);
    privateCertificate.push_back(Bool(CKA_PRIVATE, true));
    std::vector<Attr> secretWithoutType = SecretKey(CKK_AES, std::string(16, 'k'), false, true);
    secretWithoutType.erase(secretWithoutType.begin() + 1);
    std::vector<Attr> longLabel = SecretKey(CKK_AES, std::string(16, 'k'), true, true);
    // SecretKey sets no label, so this is the template's one label, and 33 bytes is one more than
    // a token secret key may have.
    longLabel.push_back(Bytes(CKA_LABEL, std::string(33, 'L')));
    // Each row spoils one thing, so the expected code belongs to that rule. A missing key type
    // gives different codes by class: CKR_TEMPLATE_INCOMPLETE for a public key,
    // CKR_ATTRIBUTE_TYPE_INVALID for a secret key. The data object of 65,536 bytes is one byte
    // over the limit.
    const struct {
        const char* name;
        std::vector<Attr> attributes;
        CK_RV expected;
    } cases[] = {
        {"no class", noClass, CKR_TEMPLATE_INCOMPLETE},
        {"a class of 4 bytes", shortClass, CKR_ATTRIBUTE_VALUE_INVALID},
        {"a vendor class", {Ulong(CKA_CLASS, CKO_VENDOR_DEFINED)}, CKR_ATTRIBUTE_VALUE_INVALID},
        {"a public key without key type", {Ulong(CKA_CLASS, CKO_PUBLIC_KEY)}, CKR_TEMPLATE_INCOMPLETE},
        {"a DSA public key", {Ulong(CKA_CLASS, CKO_PUBLIC_KEY), Ulong(CKA_KEY_TYPE, CKK_DSA)},
            CKR_ATTRIBUTE_VALUE_INVALID},
        {"a data object without object id", dataWithoutId, CKR_TEMPLATE_INCOMPLETE},
        {"a private certificate", privateCertificate, CKR_ATTRIBUTE_VALUE_INVALID},
        {"a secret key without key type", secretWithoutType, CKR_ATTRIBUTE_TYPE_INVALID},
        {"DES3 of 16 bytes", SecretKey(CKK_DES3, std::string(16, 'k'), false, true), CKR_ATTRIBUTE_VALUE_INVALID},
        {"AES of 20 bytes", SecretKey(CKK_AES, std::string(20, 'k'), false, true), CKR_ATTRIBUTE_VALUE_INVALID},
        {"a token secret key labelled with 33 bytes", longLabel, CKR_ATTRIBUTE_VALUE_INVALID},
        {"a token data object over 65,535 bytes", DataObject("big", std::string(65536, 'b'), true, false),
            CKR_DEVICE_MEMORY},
    };
    // Taken after the login, so the comparison covers the refused calls alone. It matters most for
    // the last two rows, the ones that ask for token objects.
    const std::string before = CardDump();
    for (const auto& c : cases)
        EXPECT_EQ(Create(session, c.attributes), c.expected) << c.name;
    EXPECT_EQ(CardDump(), before) << "nothing refused reaches the card";
    // A 24-byte AES key is valid. Its success shows that the refusals came from the templates and
    // that the session still works after all of them.
    EXPECT_EQ(Create(session, SecretKey(CKK_AES, std::string(24, 'k'), false, true)), CKR_OK);
}

// An EC key pair written as objects, the card refusing a step of the public key: the call fails,
// no handle and no trace of the key stay, and the same key goes in afterwards.
TEST_F(Tarn5ModuleObjects, AKeyTheCardRefusesIsReportedAndLeavesNoTrace)
{
    Start();
    const CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    // A P-256 key: d = 1, so the point is the curve's generator.
    const std::string prime256v1("\x06\x08\x2A\x86\x48\xCE\x3D\x03\x01\x07", 10);
    // The point is wrapped in a DER octet string: tag 04, length 41 hex (65), then 04 for an
    // uncompressed point and 64 bytes of X and Y, 1 + 64 = 65.
    const std::string generator = std::string("\x04\x41\x04", 3)
        + std::string("\x6B\x17\xD1\xF2\xE1\x2C\x42\x47\xF8\xBC\xE6\xE5\x63\xA4\x40\xF2\x77\x03\x7D\x81"
                      "\x2D\xEB\x33\xA0\xF4\xA1\x39\x45\xD8\x98\xC2\x96\x4F\xE3\x42\xE2\xFE\x1A\x7F\x9B"
                      "\x8E\xE7\xEB\x4A\x7C\x0F\x9E\x16\x2B\xCE\x33\x57\x6B\x31\x5E\xCE\xCB\xB6\x40\x68"
                      "\x37\xBF\x51\xF5",
            64);
    // The value is the number 1 as 32 big-endian bytes, 31 zeros and 01. The string constructor is
    // used because a literal would end at its first zero byte.
    const std::vector<Attr> privateKey{Ulong(CKA_CLASS, CKO_PRIVATE_KEY), Ulong(CKA_KEY_TYPE, CKK_EC),
        Bool(CKA_TOKEN, true), Bytes(CKA_ID, "ec"), Bytes(CKA_EC_PARAMS, prime256v1),
        Bytes(CKA_VALUE, std::string(31, '\0') + "\x01")};
    // The same CKA_ID as the private key, so the last search by id must find both halves.
    const std::vector<Attr> publicKey{Ulong(CKA_CLASS, CKO_PUBLIC_KEY), Ulong(CKA_KEY_TYPE, CKK_EC),
        Bool(CKA_TOKEN, true), Bytes(CKA_ID, "ec"), Bytes(CKA_EC_PARAMS, prime256v1), Bytes(CKA_EC_POINT, generator)};
    // The private key goes in first and stays during the faults, so the state compared below also
    // shows that undoing the public key leaves it alone.
    ASSERT_EQ(Create(session, privateKey), CKR_OK);
    // The card's files; of the object flags only the counts and in-use bits (bytes 25 to 154), as a
    // rolled-back public key still tells other programs, by the counter after them, to look again.
    auto cardState = [&] {
        // Finds record 1 of file 4129 in the dump and replaces it by the part to compare. The dump
        // has two hex digits a byte, so byte 25 starts at digit 50 and the 130 bytes up to 154
        // take 260 digits. Padding to 157 bytes first keeps the cut in range when the record is
        // shorter.
        std::string dump = CardDump();
        const size_t flags = dump.find("rec1=", dump.find("\n4129 ")) + 5;
        const size_t end = dump.find('\n', flags);
        std::string record = dump.substr(flags, end - flags);
        record.resize(2 * 157, '0');
        return dump.replace(flags, end - flags, record.substr(2 * 25, 2 * 130));
    };
    for (const char* fault : {"fault 80DAXXXX 6A84", "fault 0044XXXX 6985", "fault 80DAXXXX 6A84 1"}) {
        SCOPED_TRACE(fault);
        // Taken anew in each round, so a round is compared with the state just before its own
        // fault.
        const std::string before = cardState();
        m_card->Control(fault);
        // Starts as a value other than CK_INVALID_HANDLE, so the check below passes only if the
        // failed call cleared it.
        CK_OBJECT_HANDLE handle = 5;
        EXPECT_EQ(Create(session, publicKey, &handle), CKR_DEVICE_ERROR);
        EXPECT_EQ(handle, CK_INVALID_HANDLE);
        EXPECT_EQ(cardState(), before) << "the card as it was";
        // The module's own list must be clean as well, not just the card.
        EXPECT_TRUE(Find(session, {Ulong(CKA_CLASS, CKO_PUBLIC_KEY)}).empty());
    }
    // Nothing is sent to the card to lift the last fault; the test counts on the refused call
    // having used it up.
    ASSERT_EQ(Create(session, publicKey), CKR_OK);
    EXPECT_EQ(Find(session, {Ulong(CKA_CLASS, CKO_PUBLIC_KEY)}).size(), 1u);
    // After a restart both halves are loaded from the card, which shows that the public key was
    // stored whole after the three failed attempts.
    EXPECT_EQ(Find(Restart(true), {Bytes(CKA_ID, "ec")}).size(), 2u);
}

// Covers three separate gates: private objects need a login whether they are token or session
// objects, public session objects need none, and token objects need a read-write session.
TEST_F(Tarn5ModuleObjects, AccessFollowsTheTemplatesPrivacyAndTheSession)
{
    Start();
    const CK_SESSION_HANDLE rw = Open();
    EXPECT_EQ(Create(rw, DataObject("p", "v", true, true)), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(Create(rw, DataObject("p", "v", false, true)), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(Create(rw, SecretKey(CKK_AES, std::string(16, 'k'), false, true)), CKR_USER_NOT_LOGGED_IN)
        << "secret keys are private unless the template says otherwise";
    EXPECT_EQ(Create(rw, DataObject("public", "v", false, false)), CKR_OK);
    // The login counts for all sessions of the program, so it is made through the read-only
    // session here. What still stops the certificate is that it is a token object: being public
    // and logged in does not help.
    const CK_SESSION_HANDLE ro = Open(CKF_SERIAL_SESSION);
    ASSERT_EQ(Login(ro, CKU_USER, kUserPin), CKR_OK);
    EXPECT_EQ(Create(ro, Certificate("c", true)), CKR_SESSION_READ_ONLY);
}

TEST_F(Tarn5ModuleObjects, PrivateObjectsStayHiddenFromPublicSessions)
{
    Start();
    CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    CK_OBJECT_HANDLE secret = 0;
    ASSERT_EQ(Create(session, DataObject("hidden", "private bytes", true, true), &secret), CKR_OK);
    ASSERT_EQ(Create(session, DataObject("shown", "public bytes", true, false)), CKR_OK);
    ASSERT_EQ(Find(session).size(), 2u);
    // Handles collected while logged in, kept to be tried again after the logout: knowing an old
    // handle must not open a private object.
    const std::vector<CK_OBJECT_HANDLE> before = Find(session);
    // A search begun before the logout hands out no private object after it.
    ASSERT_EQ(s_list->C_FindObjectsInit(session, nullptr, 0), CKR_OK);
    // One of the two objects is taken before the logout and the other is left pending. The order
    // of results is not fixed, so the second batch may hold the public object or nothing; both are
    // right, and only a private one fails the loop.
    CK_OBJECT_HANDLE first = 0;
    CK_ULONG count = 0;
    ASSERT_EQ(s_list->C_FindObjects(session, &first, 1, &count), CKR_OK);
    ASSERT_EQ(s_list->C_Logout(session), CKR_OK);
    CK_OBJECT_HANDLE rest[4];
    ASSERT_EQ(s_list->C_FindObjects(session, rest, 4, &count), CKR_OK);
    for (CK_ULONG i = 0; i < count; ++i)
        EXPECT_EQ(Read(session, rest[i], CKA_LABEL), "shown");
    ASSERT_EQ(s_list->C_FindObjectsFinal(session), CKR_OK);

    const std::vector<CK_OBJECT_HANDLE> publicOnly = Find(session);
    ASSERT_EQ(publicOnly.size(), 1u) << "a public search on a token holding private data finds the public objects";
    EXPECT_EQ(Read(session, publicOnly[0], CKA_LABEL), "shown");
    for (const CK_OBJECT_HANDLE handle : before) {
        CK_ATTRIBUTE value{CKA_VALUE, nullptr, 0};
        // Both codes are accepted because the list mixes the two objects: the public one still
        // answers, the hidden one must be an invalid handle.
        const CK_RV rv = s_list->C_GetAttributeValue(session, handle, &value, 1);
        EXPECT_TRUE(rv == CKR_OK || rv == CKR_OBJECT_HANDLE_INVALID);
        if (Read(session, handle, CKA_LABEL) == "hidden")
            ADD_FAILURE() << "a private object answered a public session";
    }
    EXPECT_EQ(Read(session, secret, CKA_VALUE), "<none>");

    // Another program's view: without login it never loads the private class.
    session = Restart(false);
    ASSERT_EQ(Find(session).size(), 1u);
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    // Both data objects share the class, so the label is what narrows the search to one. Both
    // attributes have to match.
    const auto all = Find(session, {Ulong(CKA_CLASS, CKO_DATA), Bytes(CKA_LABEL, "hidden")});
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(Read(session, all[0], CKA_VALUE), "private bytes");
}

TEST_F(Tarn5ModuleObjects, AttributeReadsFollowSensitivityAndTwoPasses)
{
    Start();
    const CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    CK_OBJECT_HANDLE sensitive = 0, plain = 0, certificate = 0;
    // Sensitive and so not extractable; the key after it is the reverse, which gives the reads
    // below one key that refuses and one that answers.
    ASSERT_EQ(Create(session, SecretKey(CKK_AES, std::string(16, 's'), false, true), &sensitive), CKR_OK);
    // A value whose last bytes look like padding comes back whole.
    const std::string value = std::string(23, 'k') + "\x01";
    // 23 letters and a 01 byte make a 24-byte AES key. Code that took the 01 for one byte of
    // padding would return 23 bytes.
    ASSERT_EQ(Create(session, SecretKey(CKK_AES, value, false, false), &plain), CKR_OK);
    ASSERT_EQ(Create(session, Certificate("cert", false), &certificate), CKR_OK);

    CK_ATTRIBUTE hidden{CKA_VALUE, nullptr, 0};
    // Only the length is asked for, with a null pointer, and even that is refused for a sensitive
    // value.
    EXPECT_EQ(s_list->C_GetAttributeValue(session, sensitive, &hidden, 1), CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(hidden.ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(Read(session, plain, CKA_VALUE), value);
    CK_ULONG length = 0;
    // The template gave no CKA_VALUE_LEN; the module has to derive it from the 24-byte value.
    CK_ATTRIBUTE valueLength{CKA_VALUE_LEN, &length, sizeof length};
    EXPECT_EQ(s_list->C_GetAttributeValue(session, plain, &valueLength, 1), CKR_OK);
    EXPECT_EQ(length, 24u);
    // Preset to the wrong answer, so CK_FALSE can come from the call alone.
    CK_BBOOL never = CK_TRUE;
    CK_ATTRIBUTE neverExtractable{CKA_NEVER_EXTRACTABLE, &never, 1};
    EXPECT_EQ(s_list->C_GetAttributeValue(session, plain, &neverExtractable, 1), CKR_OK);
    EXPECT_EQ(never, CK_FALSE) << "an extractable key was not always unextractable";
    // An EC private value whose last byte looks like padding, read back through its protection.
    const std::string ecValue = std::string(31, '\x5A') + "\x01";
    CK_OBJECT_HANDLE ecKey = 0;
    // The template has no CKA_TOKEN, so this is a session object. Sensitive and extractable are
    // stated openly because the value must be readable for the comparison.
    ASSERT_EQ(Create(session,
                  {Ulong(CKA_CLASS, CKO_PRIVATE_KEY), Ulong(CKA_KEY_TYPE, CKK_EC),
                      Bytes(CKA_EC_PARAMS, "\x06\x08\x2A\x86\x48\xCE\x3D\x03\x01\x07"), Bytes(CKA_VALUE, ecValue),
                      Bool(CKA_SENSITIVE, false), Bool(CKA_EXTRACTABLE, true)},
                  &ecKey),
        CKR_OK);
    EXPECT_EQ(Read(session, ecKey, CKA_VALUE), ecValue);

    // Null values give every length; a missing type and a short buffer are both reported, the short
    // buffer's length as unavailable.
    CK_ATTRIBUTE lengths[] = {{CKA_VALUE, nullptr, 0}, {CKA_LABEL, nullptr, 0}, {CKA_SUBJECT, nullptr, 0}};
    EXPECT_EQ(s_list->C_GetAttributeValue(session, certificate, lengths, 3), CKR_OK);
    EXPECT_EQ(lengths[0].ulValueLen, std::string("certificate DER of cert").size());
    EXPECT_EQ(lengths[1].ulValueLen, 4u);
    char small[2];
    // Two errors in one call: the label "cert" needs 4 bytes and gets 2, and a certificate has no
    // modulus. The test fixes which code wins, the one for the missing type, and that the
    // attribute before it is still marked.
    CK_ATTRIBUTE mixed[] = {{CKA_LABEL, small, sizeof small}, {CKA_MODULUS, nullptr, 0}};
    EXPECT_EQ(s_list->C_GetAttributeValue(session, certificate, mixed, 2), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(mixed[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(mixed[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
}

TEST_F(Tarn5ModuleObjects, AttributeChangesAreAllOrNothingAndReachTheCard)
{
    Start();
    CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    CK_OBJECT_HANDLE key = 0, data = 0;
    ASSERT_EQ(Create(session, SecretKey(CKK_AES, std::string(32, 'k'), true, true), &key), CKR_OK);
    ASSERT_EQ(Create(session, DataObject("before", "v", true, false), &data), CKR_OK);
    const std::string fortyBytes(40, 'L');
    // Each change begins with an acceptable label. A call that applied attributes one by one would
    // store "ok" before it met the bad one, and the label read after the loop would show it.
    const struct {
        const char* name;
        CK_OBJECT_HANDLE object;
        std::vector<Attr> change;
        CK_RV expected;
    } refused[] = {
        {"a token secret key's label over 32 bytes", key, {Bytes(CKA_LABEL, "ok"), Bytes(CKA_LABEL, fortyBytes)},
            CKR_ATTRIBUTE_VALUE_INVALID},
        {"sensitive back to false", key, {Bytes(CKA_LABEL, "ok"), Bool(CKA_SENSITIVE, false)}, CKR_ATTRIBUTE_READ_ONLY},
        {"the key type", key, {Bytes(CKA_LABEL, "ok"), Ulong(CKA_KEY_TYPE, CKK_DES3)}, CKR_ATTRIBUTE_READ_ONLY},
        {"an attribute the object lacks", data, {Bytes(CKA_LABEL, "ok"), Bool(CKA_ENCRYPT, true)},
            CKR_ATTRIBUTE_TYPE_INVALID},
    };
    for (const auto& r : refused) {
        // CK_ATTRIBUTE points to changeable bytes, so the call works on a copy of the constant row
        // that lives until the call returns.
        std::vector<Attr> change = r.change;
        auto t = Template(change);
        EXPECT_EQ(s_list->C_SetAttributeValue(session, r.object, t.data(), t.size()), r.expected) << r.name;
    }
    EXPECT_EQ(Read(session, data, CKA_LABEL), "before") << "a refused call changes nothing";
    // CKA_APPLICATION was not in the template, yet it can be set because it belongs to data
    // objects. CKA_ENCRYPT on the same object was refused above because it does not.
    std::vector<Attr> rename{Bytes(CKA_LABEL, "after"), Bytes(CKA_APPLICATION, "app")};
    auto t = Template(rename);
    ASSERT_EQ(s_list->C_SetAttributeValue(session, data, t.data(), t.size()), CKR_OK);
    std::vector<Attr> keyUse{Bool(CKA_DERIVE, false), Bytes(CKA_LABEL, "aes")};
    auto k = Template(keyUse);
    ASSERT_EQ(s_list->C_SetAttributeValue(session, key, k.data(), k.size()), CKR_OK);

    session = Restart(true);
    const auto renamed = Find(session, {Ulong(CKA_CLASS, CKO_DATA)});
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(Read(session, renamed[0], CKA_LABEL), "after");
    EXPECT_EQ(Read(session, renamed[0], CKA_APPLICATION), "app");
    const auto keys = Find(session, {Ulong(CKA_CLASS, CKO_SECRET_KEY)});
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(Read(session, keys[0], CKA_LABEL), "aes");
    // Written as a string of one zero byte; a literal "\0" would convert to an empty string.
    EXPECT_EQ(Read(session, keys[0], CKA_DERIVE), std::string(1, '\0'));
    // Neither the template nor the change named CKA_ENCRYPT: it is true by default, and clearing
    // CKA_DERIVE must not clear it.
    EXPECT_EQ(Read(session, keys[0], CKA_ENCRYPT), std::string(1, '\1'));
}

TEST_F(Tarn5ModuleObjects, SearchesKeepTheirArgumentsAndClasses)
{
    Start();
    const CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    for (const char* label : {"one", "two", "three"})
        ASSERT_EQ(Create(session, Certificate(label, true)), CKR_OK);
    ASSERT_EQ(Create(session, DataObject("session data", "v", false, false)), CKR_OK);

    std::vector<Attr> certificates{Ulong(CKA_CLASS, CKO_CERTIFICATE)};
    auto t = Template(certificates);
    ASSERT_EQ(s_list->C_FindObjectsInit(session, t.data(), t.size()), CKR_OK);
    CK_OBJECT_HANDLE handle = 0;
    CK_ULONG count = 0;
    // Three bad calls in the middle of a search. They must neither end it nor use up a result,
    // which the three good calls after them show by still getting all three certificates.
    EXPECT_EQ(s_list->C_FindObjects(session, nullptr, 1, &count), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(s_list->C_FindObjects(session, &handle, 0, &count), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(s_list->C_FindObjects(session, &handle, 1, nullptr), CKR_ARGUMENTS_BAD);
    std::vector<std::string> labels;
    for (int call = 0; call < 3; ++call) {
        ASSERT_EQ(s_list->C_FindObjects(session, &handle, 1, &count), CKR_OK) << "the search goes on";
        ASSERT_EQ(count, 1u);
        labels.push_back(Read(session, handle, CKA_LABEL));
    }
    // The end of a search is CKR_OK with a count of 0, not an error.
    ASSERT_EQ(s_list->C_FindObjects(session, &handle, 1, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    // The order of results is not promised, so the labels are sorted first; "three" comes before
    // "two".
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"one", "three", "two"}));
    EXPECT_EQ(s_list->C_FindObjectsFinal(session), CKR_OK);

    EXPECT_EQ(Find(session).size(), 4u) << "an empty template finds every object once";
    EXPECT_TRUE(Find(session, {Ulong(CKA_CLASS, CKO_HW_FEATURE)}).empty());
    EXPECT_TRUE(Find(session, {Ulong(CKA_CLASS, CKO_VENDOR_DEFINED + 1)}).empty());
    // In little-endian order these bytes read as 1, CKO_CERTIFICATE, so it is the length of four
    // that has to be refused, not the class.
    std::vector<Attr> shortClass{{CKA_CLASS, {1, 0, 0, 0}}};
    auto bad = Template(shortClass);
    EXPECT_EQ(s_list->C_FindObjectsInit(session, bad.data(), bad.size()), CKR_ATTRIBUTE_VALUE_INVALID);
    // A refused C_FindObjectsInit must leave no search open.
    EXPECT_EQ(s_list->C_FindObjects(session, &handle, 1, &count), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(Tarn5ModuleObjects, DestroyedObjectsLeaveTheirListAndTheCard)
{
    Start();
    CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    const CK_SESSION_HANDLE other = Open();
    CK_OBJECT_HANDLE foreign = 0, certificate = 0, key = 0;
    ASSERT_EQ(Create(other, DataObject("of another session", "v", false, false), &foreign), CKR_OK);
    ASSERT_EQ(Create(session, Certificate("gone", true), &certificate), CKR_OK);
    // 32 characters, an AES-256 key, with a pattern that would not turn up in the dump by chance.
    const std::string keyValue = "0123456789abcdef0123456789ABCDEF";
    ASSERT_EQ(Create(session, SecretKey(CKK_AES, keyValue, true, true), &key), CKR_OK);

    // A session object goes from the session that owns it, whoever asks.
    EXPECT_EQ(s_list->C_DestroyObject(session, foreign), CKR_OK);
    EXPECT_EQ(s_list->C_CloseSession(other), CKR_OK);
    EXPECT_EQ(s_list->C_DestroyObject(session, foreign), CKR_OBJECT_HANDLE_INVALID);

    // A search reloads the certificates: the unchanged certificate keeps the handle it was made
    // with, and that handle destroys it once.
    const auto found = Find(session, {Ulong(CKA_CLASS, CKO_CERTIFICATE)});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], certificate);
    EXPECT_EQ(s_list->C_DestroyObject(session, certificate), CKR_OK);
    EXPECT_EQ(s_list->C_DestroyObject(session, certificate), CKR_OBJECT_HANDLE_INVALID);
    const auto keys = Find(session, {Ulong(CKA_CLASS, CKO_SECRET_KEY)});
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(s_list->C_DestroyObject(session, keys[0]), CKR_OK);

    const std::string dump = CardDump();
    EXPECT_EQ(FileOf(dump, "6301"), "") << "the certificate's file is gone";
    std::string hex;
    // Builds the key as it would appear in the dump, "0" as 30 and "a" as 61. The digits must be
    // upper case like the dump's, or the search below would miss a key that is still there.
    for (unsigned char c : keyValue) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", c);
        hex += pair;
    }
    EXPECT_EQ(dump.find(hex), std::string::npos) << "the key value was overwritten on the card";
    // Unlike the certificate, whose file is removed, the secret key leaves its file behind with a
    // record in it.
    const std::string keyFile = FileOf(dump, "6401");
    EXPECT_NE(keyFile.find("rec1="), std::string::npos) << "its record stays well-formed";
    // A fresh load finds nothing, so the directories and flags on the card no longer list the
    // destroyed objects either.
    session = Restart(true);
    EXPECT_TRUE(Find(session).empty());
}

// A label the directory's record cannot hold is refused before the card gets a file for the object.
TEST_F(Tarn5ModuleObjects, ALabelTooLongForItsRecordWritesNothing)
{
    Start();
    const CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    EXPECT_EQ(Create(session, DataObject(std::string(250, 'L'), "v", true, false)), CKR_ATTRIBUTE_VALUE_INVALID);
    const std::string dump = CardDump();
    EXPECT_EQ(FileOf(dump, "6501"), "") << "no file for the refused object";
    CK_OBJECT_HANDLE made = 0;
    // The refusal must not block the next creation: an object with a short label goes in and reads
    // back.
    ASSERT_EQ(Create(session, DataObject("fits", "v", true, false), &made), CKR_OK);
    EXPECT_EQ(Read(session, made, CKA_LABEL), "fits");
}

// A search only reads: a record the flags mark in use that reads empty is skipped, and the flags
// stay as they are on the card (an empty answer is no proof that the record is free).
TEST_F(Tarn5ModuleObjects, LoadingSkipsEmptyRecordsAndWritesNothing)
{
    Start();
    // Record 3 of the certificate directory marked in use though it is empty, and bits beyond the
    // directory's ten records set.
    m_card->Control("flag 32 04");
    CK_SESSION_HANDLE session = Open();
    // One flag byte covers eight records, so the second starts at record 9. FC sets its bits 2 to
    // 7, records 11 to 16, all past the tenth.
    m_card->Control("flag 33 FC");
    CK_TOKEN_INFO info{};
    s_list->C_GetTokenInfo(0, &info);
    // The flags are copied after both changes made from outside, so the last comparison measures
    // the search alone.
    const std::string flags = FileOf(CardDump(), "4129");
    // Drops the commands logged so far, so the counts below belong to the one search.
    m_card->TakeCommands();
    EXPECT_TRUE(Find(session, {Ulong(CKA_CLASS, CKO_CERTIFICATE)}).empty());
    const auto commands = m_card->TakeCommands();
    // 00B2 is READ RECORD with the record number next: 0B is record 11, the first one beyond the
    // directory, and 03 the marked empty one. 00DC is UPDATE RECORD.
    EXPECT_EQ(CountCommands(commands, "00B20B04"), 0u) << "records beyond the directory are never read";
    EXPECT_EQ(CountCommands(commands, "00B20304"), 1u) << "the empty record is read";
    EXPECT_EQ(CountCommands(commands, "00DC"), 0u) << "nothing is written";
    EXPECT_EQ(FileOf(CardDump(), "4129"), flags);
}

// Two processes on one card: one creates and destroys token objects while the other searches;
// every object the searcher sees is whole.
TEST_F(Tarn5ModuleObjects, AnotherProgramsChangesNeverShowTornObjects)
{
    Start();
    // The library is closed before the fork, so the child inherits no open session or card
    // connection, and each process initializes its own.
    s_list->C_Finalize(nullptr);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // The child reports by exit code, as a failed gtest check in it would not reach the
        // parent: 0 for success, 1 for a failed change, 2 for initialization, 3 for login. It
        // leaves with _exit so that it does not run the parent's exit handlers or the rest of the
        // tests.
        int failures = 0;
        if (s_list->C_Initialize(nullptr) != CKR_OK)
            _exit(2);
        CK_ULONG count = 0;
        s_list->C_GetSlotList(CK_FALSE, nullptr, &count);
        CK_SESSION_HANDLE session = 0;
        s_list->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
        if (Login(session, CKU_USER, kUserPin) != CKR_OK)
            _exit(3);
        // The pauses alone take 30 * 150 ms = 4.5 s; the 20 s limit keeps a slow card from holding
        // up the test run.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int i = 0; i < 30 && std::chrono::steady_clock::now() < end; ++i) {
            // A pause between changes, as a program has: the card's lock is no queue, and a
            // writer that never lets go would starve the searcher.
            usleep(150000);
            const std::string label = "object " + std::to_string(i);
            CK_OBJECT_HANDLE handle = 0;
            // Label and value both come from i, so a reader can tell if they belong together:
            // object 27 holds 300 times "b", since 27 % 26 = 1. Rounds where i % 4 is 3 keep their
            // object, 7 of them (3, 7, ... 27) when all 30 rounds run.
            if (Create(session, DataObject(label, std::string(300, char('a' + i % 26)), true, false), &handle)
                != CKR_OK)
                ++failures;
            else if (i % 4 != 3 && s_list->C_DestroyObject(session, handle) != CKR_OK)
                ++failures;
        }
        s_list->C_Finalize(nullptr);
        _exit(failures == 0 ? 0 : 1);
    }
    ASSERT_EQ(s_list->C_Initialize(nullptr), CKR_OK);
    CK_ULONG slots = 0;
    ASSERT_EQ(s_list->C_GetSlotList(CK_FALSE, nullptr, &slots), CKR_OK);
    // Read-only and without login, which is enough because the writer's objects are public.
    const CK_SESSION_HANDLE session = Open(CKF_SERIAL_SESSION);
    int searches = 0;
    int status = 0;
    // WNOHANG makes waitpid return 0 while the writer runs, so searches go on for its whole life;
    // the call that ends the loop also collects its exit status.
    while (waitpid(writer, &status, WNOHANG) == 0) {
        const auto found = Find(session, {Ulong(CKA_CLASS, CKO_DATA)});
        for (const CK_OBJECT_HANDLE handle : found) {
            const std::string label = Read(session, handle, CKA_LABEL);
            const std::string value = Read(session, handle, CKA_VALUE);
            // ASSERT, because std::stoi below would throw on a label without a number. The 7 is
            // the length of "object ".
            ASSERT_EQ(label.rfind("object ", 0), 0u) << label;
            const int i = std::stoi(label.substr(7));
            EXPECT_EQ(value, std::string(300, char('a' + i % 26))) << label;
        }
        ++searches;
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the writer's calls all succeeded";
    // More than one search is needed for the two processes to have really overlapped.
    EXPECT_GT(searches, 1);
    const auto survivors = Find(session, {Ulong(CKA_CLASS, CKO_DATA)});
    for (const CK_OBJECT_HANDLE handle : survivors)
        EXPECT_EQ(std::stoi(Read(session, handle, CKA_LABEL).substr(7)) % 4, 3) << "destroyed objects stay gone";
}

} // namespace
