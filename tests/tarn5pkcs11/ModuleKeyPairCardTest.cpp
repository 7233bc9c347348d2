// C_GenerateKeyPair through the loaded module: what it refuses before the card is asked, the
// user's login and a read-write session that a token key pair needs, and the public key's point as
// consumers read it.
#include "ModuleCard.h"

#include <openssl/asn1.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

class Tarn5ModuleKeyPair : public Tarn5ModuleCard { };

TEST_F(Tarn5ModuleKeyPair, TemplatesAndSessionsThatGetNoKeyPair)
{
    Start();
    // Not logged in until the table is done. The rows that expect another error thereby also show
    // that arguments and templates are judged before the login is.
    const CK_SESSION_HANDLE session = Open();
    CK_MECHANISM rsa{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0}, ec{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    // A mechanism for signing and encryption, which generates no keys.
    CK_MECHANISM sign{CKM_RSA_PKCS, nullptr, 0};
    CK_ULONG bits = 1024;
    CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_KEY_TYPE rsaType = CKK_RSA;
    CK_ATTRIBUTE pub[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}};
    CK_ATTRIBUTE pri[] = {{CKA_SIGN, &yes, 1}};
    CK_ATTRIBUTE sessionPair[] = {{CKA_TOKEN, &no, 1}};
    CK_ATTRIBUTE wrongClass[] = {{CKA_CLASS, &secret, sizeof secret}};
    CK_ATTRIBUTE rsaKey[] = {{CKA_KEY_TYPE, &rsaType, sizeof rsaType}};
    CK_OBJECT_HANDLE a = 0, b = 0;
    struct Case {
        const char* name;
        std::function<CK_RV()> call;
        CK_RV expected;
    };
    // The last row has the same arguments as the successful call at the end of the test, so only
    // the missing login stands in its way. The calls capture the handles and templates by
    // reference and must run while those locals exist.
    const std::vector<Case> cases = {
        {"no mechanism", [&] { return s_list->C_GenerateKeyPair(session, nullptr, pub, 1, pri, 1, &a, &b); },
            CKR_ARGUMENTS_BAD},
        {"no handle out", [&] { return s_list->C_GenerateKeyPair(session, &rsa, pub, 1, pri, 1, &a, nullptr); },
            CKR_ARGUMENTS_BAD},
        {"not a pair mechanism", [&] { return s_list->C_GenerateKeyPair(session, &sign, pub, 1, pri, 1, &a, &b); },
            CKR_MECHANISM_INVALID},
        {"session pair", [&] { return s_list->C_GenerateKeyPair(session, &rsa, sessionPair, 1, pri, 1, &a, &b); },
            CKR_ATTRIBUTE_VALUE_INVALID},
        {"wrong class", [&] { return s_list->C_GenerateKeyPair(session, &rsa, pub, 1, wrongClass, 1, &a, &b); },
            CKR_TEMPLATE_INCONSISTENT},
        {"not logged in", [&] { return s_list->C_GenerateKeyPair(session, &rsa, pub, 1, pri, 1, &a, &b); },
            CKR_USER_NOT_LOGGED_IN},
    };
    for (const Case& c : cases) {
        // Empties the command log, so the count after the call covers this call alone. The
        // commands starting with 0046 are counted because a successful generation sends one, as
        // the end of the test shows.
        m_card->TakeCommands();
        EXPECT_EQ(c.call(), c.expected) << c.name;
        EXPECT_EQ(CountCommands(m_card->TakeCommands(), "0046"), 0u) << c.name;
    }
    ASSERT_EQ(Login(session, CKU_USER, "12345678"), CKR_OK);
    // This template also lacks the curve, but the RSA key type under an EC mechanism is what gets
    // reported: inconsistent, not incomplete.
    EXPECT_EQ(s_list->C_GenerateKeyPair(session, &ec, rsaKey, 1, pri, 1, &a, &b), CKR_TEMPLATE_INCONSISTENT);
    // A public exponent no RSA key can have (even, or 1) is the template's fault, found before the card works.
    for (uint8_t exponent : {uint8_t(0x04), uint8_t(0x01)}) {
        CK_ATTRIBUTE unusable[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_PUBLIC_EXPONENT, &exponent, 1}};
        m_card->TakeCommands();
        EXPECT_EQ(s_list->C_GenerateKeyPair(session, &rsa, unusable, 2, pri, 1, &a, &b), CKR_TEMPLATE_INCONSISTENT)
            << int(exponent);
        EXPECT_EQ(CountCommands(m_card->TakeCommands(), "0046"), 0u) << int(exponent);
    }
    const CK_SESSION_HANDLE readOnly = Open(CKF_SERIAL_SESSION);
    // The templates do not mention CKA_TOKEN and still need a read-write session: a pair goes to
    // the token by default, and the table above shows that a session pair is refused.
    EXPECT_EQ(s_list->C_GenerateKeyPair(readOnly, &rsa, pub, 1, pri, 1, &a, &b), CKR_SESSION_READ_ONLY);
    m_card->TakeCommands();
    ASSERT_EQ(s_list->C_GenerateKeyPair(session, &rsa, pub, 1, pri, 1, &a, &b), CKR_OK);
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), "0046000012"), 1u);
    EXPECT_NE(a, b);
}

// GnuTLS and OpenSC read CKA_EC_POINT as the DER OCTET STRING around the point (a bare point fails
// their public key import): so it reads after generation and after the key is loaded from the card.
TEST_F(Tarn5ModuleKeyPair, EcPublicKeysShowTheirPointAsAnOctetString)
{
    Start();
    CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, "12345678"), CKR_OK);
    struct Curve {
        std::vector<uint8_t> params;
        int nid;
        size_t header; // 04 L, or 04 81 L for the 133 bytes of a P-521 point
    };
    // The map's key is also written to each pair as its CKA_ID. After the reload it links a found
    // key to its curve, whatever order the search returns them in.
    const std::map<uint8_t, Curve> curves = {
        {0x31, {{0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}, NID_X9_62_prime256v1, 2}},
        {0x32, {{0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23}, NID_secp521r1, 3}},
    };
    const auto checkPoint = [](const std::vector<uint8_t>& der, const Curve& curve) {
        // The decoder moves this pointer past what it has read. Ending exactly at the end of the
        // data shows that nothing trails the OCTET STRING.
        const unsigned char* cursor = der.data();
        ASN1_OCTET_STRING* octets = d2i_ASN1_OCTET_STRING(nullptr, &cursor, long(der.size()));
        ASSERT_NE(octets, nullptr) << "not an OCTET STRING";
        EXPECT_EQ(cursor, der.data() + der.size());
        // What remains beside the content is the DER header. A P-256 point has 65 bytes in a value
        // of 67, so 2; a P-521 point has 133 in 136, so 3, because DER needs an extra length byte
        // from 128 on.
        EXPECT_EQ(der.size() - size_t(ASN1_STRING_length(octets)), curve.header);
        EC_GROUP* group = EC_GROUP_new_by_curve_name(curve.nid);
        EC_POINT* point = EC_POINT_new(group);
        // Decoding into the group also checks the curve equation, so bytes of the right length
        // that are no point of this curve fail here.
        EXPECT_EQ(EC_POINT_oct2point(
                      group, point, ASN1_STRING_get0_data(octets), size_t(ASN1_STRING_length(octets)), nullptr),
            1)
            << "not a point of the curve";
        EC_POINT_free(point);
        EC_GROUP_free(group);
        ASN1_OCTET_STRING_free(octets);
    };
    CK_MECHANISM ec{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    std::map<uint8_t, std::vector<uint8_t>> generated;
    for (const auto& [id, curve] : curves) {
        // A copy, because the map's key is const and a CK_ATTRIBUTE takes a pointer to writable
        // memory.
        uint8_t keyId = id;
        CK_ATTRIBUTE pub[]
            = {{CKA_EC_PARAMS, const_cast<uint8_t*>(curve.params.data()), curve.params.size()}, {CKA_ID, &keyId, 1}};
        CK_ATTRIBUTE pri[] = {{CKA_ID, &keyId, 1}};
        CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
        ASSERT_EQ(s_list->C_GenerateKeyPair(session, &ec, pub, 2, pri, 1, &publicKey, &privateKey), CKR_OK);
        generated[id] = ReadBytes(session, publicKey, CKA_EC_POINT);
        checkPoint(generated[id], curve);
    }

    // The same bytes once the library reads the keys from the card again.
    s_list->C_Finalize(nullptr);
    ASSERT_EQ(s_list->C_Initialize(nullptr), CKR_OK);
    // No login follows: public keys are found without one, and the search asks for nothing else.
    session = Open();
    CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
    CK_KEY_TYPE ecType = CKK_EC;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &publicClass, sizeof publicClass}, {CKA_KEY_TYPE, &ecType, sizeof ecType}};
    ASSERT_EQ(s_list->C_FindObjectsInit(session, search, 2), CKR_OK);
    // Room for more than the two keys expected, so that a surplus key shows up in the count
    // instead of being cut off.
    CK_OBJECT_HANDLE found[4];
    CK_ULONG count = 0;
    ASSERT_EQ(s_list->C_FindObjects(session, found, 4, &count), CKR_OK);
    s_list->C_FindObjectsFinal(session);
    ASSERT_EQ(count, curves.size());
    for (CK_ULONG i = 0; i < count; ++i) {
        const std::vector<uint8_t> id = ReadBytes(session, found[i], CKA_ID);
        // Must be fatal, since the next line uses the first byte. An unknown id would then get an
        // empty vector from the map, which does not match a point.
        ASSERT_EQ(id.size(), 1u);
        EXPECT_EQ(ReadBytes(session, found[i], CKA_EC_POINT), generated[id[0]]);
    }
}

// What consumers read from generated keys: the private parts of a sensitive key are sensitive though
// the card alone holds them, a buffer too small answers no length, and CKA_DERIVE has its answer.
TEST_F(Tarn5ModuleKeyPair, KeyAttributesAnswerAsConsumersReadThem)
{
    Start();
    const CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, "12345678"), CKR_OK);
    CK_MECHANISM rsa{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0}, ec{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_ULONG bits = 1024;
    std::vector<uint8_t> p256 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    CK_ATTRIBUTE rsaPublic[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}};
    CK_ATTRIBUTE ecPublic[] = {{CKA_EC_PARAMS, p256.data(), p256.size()}};
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE signing[] = {{CKA_SIGN, &yes, 1}};
    CK_OBJECT_HANDLE rsaPub = 0, rsaPri = 0, ecPub = 0, ecPri = 0;
    ASSERT_EQ(s_list->C_GenerateKeyPair(session, &rsa, rsaPublic, 1, signing, 1, &rsaPub, &rsaPri), CKR_OK);
    ASSERT_EQ(s_list->C_GenerateKeyPair(session, &ec, ecPublic, 1, signing, 1, &ecPub, &ecPri), CKR_OK);

    for (const CK_ATTRIBUTE_TYPE part :
        {CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT}) {
        // Only the length is asked for, and the answer withholds that too: the error comes with
        // the marker for unavailable information in place of a length.
        CK_ATTRIBUTE entry{part, nullptr, 0};
        EXPECT_EQ(s_list->C_GetAttributeValue(session, rsaPri, &entry, 1), CKR_ATTRIBUTE_SENSITIVE) << part;
        EXPECT_EQ(entry.ulValueLen, CK_UNAVAILABLE_INFORMATION) << part;
    }
    CK_ATTRIBUTE ecValue{CKA_VALUE, nullptr, 0};
    EXPECT_EQ(s_list->C_GetAttributeValue(session, ecPri, &ecValue, 1), CKR_ATTRIBUTE_SENSITIVE);
    CK_ATTRIBUTE exponentOfPublic{CKA_PRIVATE_EXPONENT, nullptr, 0};
    // The same attribute on the public key gets another error: the object has no such attribute,
    // rather than one it keeps secret.
    EXPECT_EQ(s_list->C_GetAttributeValue(session, rsaPub, &exponentOfPublic, 1), CKR_ATTRIBUTE_TYPE_INVALID);

    // A short buffer: its length is unavailable, the entry that fits is filled.
    uint8_t small[4] = {}, big[256] = {};
    // A 1024-bit modulus takes 128 bytes and cannot fit in 4, while the exponent has ample room.
    // Despite the error for the whole call, the second entry must be answered in full.
    CK_ATTRIBUTE both[] = {{CKA_MODULUS, small, sizeof small}, {CKA_PUBLIC_EXPONENT, big, sizeof big}};
    EXPECT_EQ(s_list->C_GetAttributeValue(session, rsaPub, both, 2), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(both[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    // The length shrinks from the 256 bytes offered to the 3 used. The exponent is 65537, or 01 00
    // 01, which the module chose itself because the template named none.
    EXPECT_EQ(both[1].ulValueLen, 3u);
    EXPECT_EQ(std::vector<uint8_t>(big, big + 3), (std::vector<uint8_t>{0x01, 0x00, 0x01}));

    struct Derive {
        CK_OBJECT_HANDLE key;
        CK_BBOOL expected;
    };
    // Of the four keys only the EC private key can derive, although its template asked for signing
    // alone.
    for (const Derive& d :
        {Derive{rsaPub, CK_FALSE}, Derive{rsaPri, CK_FALSE}, Derive{ecPub, CK_FALSE}, Derive{ecPri, CK_TRUE}}) {
        // Neither CK_TRUE nor CK_FALSE, so a call that reports success without writing the value
        // fails the comparison for every key.
        CK_BBOOL derive = 0xFF;
        CK_ATTRIBUTE entry{CKA_DERIVE, &derive, 1};
        EXPECT_EQ(s_list->C_GetAttributeValue(session, d.key, &entry, 1), CKR_OK);
        EXPECT_EQ(entry.ulValueLen, 1u);
        EXPECT_EQ(derive, d.expected);
    }
}

} // namespace
