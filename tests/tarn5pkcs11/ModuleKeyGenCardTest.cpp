// Secret-key generation and the vendor ECDH function through the loaded module against the
// simulated card: the template rules, the keys' history attributes, token keys on the card (their
// record flags, a failed creation leaving nothing behind), and shared secrets equal to libcrypto's.
#include "LibcryptoKeys.h"
#include "ModuleCard.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace {

using Blob = std::vector<uint8_t>;
const char kUserPin[] = "12345678";

// One template under construction; values live as long as the builder.
class Template {
public:
    Template& Bool(CK_ATTRIBUTE_TYPE type, bool value)
    {
        // PKCS#11 passes a CK_BBOOL as a single byte, so the value is exactly one byte long: 1 for
        // true, 0 for false.
        m_values.push_back(Blob{uint8_t(value ? 1 : 0)});
        return Add(type);
    }
    Template& Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value)
    {
        // The number is copied in the host's own size and byte order, since PKCS#11 attributes
        // carry a CK_ULONG as it lies in memory. A length of any other size would be a different,
        // malformed attribute.
        Blob bytes(sizeof value);
        std::memcpy(bytes.data(), &value, sizeof value);
        m_values.push_back(bytes);
        return Add(type);
    }
    Template& Bytes(CK_ATTRIBUTE_TYPE type, const Blob& value)
    {
        m_values.push_back(value);
        return Add(type);
    }
    // Rebuilds the array from the two parallel vectors on each call, so attributes added since the
    // last call are included and none appears twice. The entries point into m_values and the array
    // belongs to the builder: use the result before the next Data() and while the builder lives.
    CK_ATTRIBUTE* Data()
    {
        m_attributes.clear();
        for (size_t i = 0; i < m_types.size(); ++i)
            m_attributes.push_back({m_types[i], m_values[i].data(), m_values[i].size()});
        return m_attributes.data();
    }
    CK_ULONG Count() const { return m_types.size(); }

private:
    // Each setter pushes its value before it calls this, which keeps m_types[i] and m_values[i]
    // describing the same attribute. A type given twice is not merged but passed on twice.
    // Returning the builder lets calls be chained.
    Template& Add(CK_ATTRIBUTE_TYPE type)
    {
        m_types.push_back(type);
        return *this;
    }
    std::vector<CK_ATTRIBUTE_TYPE> m_types;
    std::vector<Blob> m_values;
    std::vector<CK_ATTRIBUTE> m_attributes;
};

Blob Aes192Ecb(const Blob& key, const Blob& data)
{
    // Expects a 24-byte key, because libcrypto takes the key without a length and reads what the
    // cipher needs, and data in whole 16-byte blocks, because padding is switched off.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Blob out(data.size() + 16);
    int n = 0, f = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_192_ecb(), nullptr, key.data(), nullptr);
    // With libcrypto's default padding, 32 bytes of data would give 48 bytes of output, and the
    // comparison with the module's unpadded CKM_AES_ECB would fail.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), int(data.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &f);
    EVP_CIPHER_CTX_free(ctx);
    // The buffer had one block to spare; only what was written is kept. For 32 bytes in, n is 32
    // and f is 0.
    out.resize(size_t(n + f));
    return out;
}

// Both curves are passed unchanged as CKA_EC_PARAMS, which names a curve by its DER-encoded object
// identifier.
const Blob kP256 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const Blob kP384 = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};

class Tarn5ModuleKeyGen : public Tarn5ModuleCard {
protected:
    void LoggedIn()
    {
        Start();
        m_session = Open();
        ASSERT_EQ(Login(m_session, CKU_USER, kUserPin), CKR_OK);
    }

    // A session of 0, which PKCS#11 reserves as the invalid handle, stands for the fixture's
    // logged-in session. Tests pass another one to try the same template where it must be refused.
    CK_RV Generate(CK_MECHANISM_TYPE type, Template& t, CK_OBJECT_HANDLE* key, CK_SESSION_HANDLE session = 0)
    {
        CK_MECHANISM mechanism{type, nullptr, 0};
        return s_list->C_GenerateKey(session != 0 ? session : m_session, &mechanism, t.Data(), t.Count(), key);
    }

    // True only for an attribute of exactly one non-zero byte, so a true answer also vouches for
    // the attribute's length.
    bool Flag(CK_OBJECT_HANDLE key, CK_ATTRIBUTE_TYPE type)
    {
        const Blob value = ReadBytes(m_session, key, type);
        return value.size() == 1 && value[0] != 0;
    }

    // Gives 0 when the attribute does not have the size of a CK_ULONG, which no expected key
    // length equals.
    CK_ULONG Ulong(CK_OBJECT_HANDLE key, CK_ATTRIBUTE_TYPE type)
    {
        const Blob value = ReadBytes(m_session, key, type);
        CK_ULONG out = 0;
        if (value.size() == sizeof out)
            std::memcpy(&out, value.data(), sizeof out);
        return out;
    }

    // The token secret keys with this label.
    std::vector<CK_OBJECT_HANDLE> FindByLabel(const std::string& label)
    {
        CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
        CK_ATTRIBUTE t[]
            = {{CKA_CLASS, &secret, sizeof secret}, {CKA_LABEL, const_cast<char*>(label.data()), label.size()}};
        EXPECT_EQ(s_list->C_FindObjectsInit(m_session, t, 2), CKR_OK);
        // One call fetches at most 16 handles; count then says how many entries are real, and the
        // rest are cut off below.
        std::vector<CK_OBJECT_HANDLE> found(16);
        CK_ULONG count = 0;
        EXPECT_EQ(s_list->C_FindObjects(m_session, found.data(), found.size(), &count), CKR_OK);
        // A session holds one search at a time: without this call the next C_FindObjectsInit on it
        // would be refused as an operation still active.
        EXPECT_EQ(s_list->C_FindObjectsFinal(m_session), CKR_OK);
        found.resize(count);
        return found;
    }

    // Set by LoggedIn. C_Finalize ends the session, so a test that reloads the module must open
    // and store a new one before it uses the helpers again.
    CK_SESSION_HANDLE m_session = 0;
};

TEST_F(Tarn5ModuleKeyGen, TemplateRulesOfSessionKeys)
{
    LoggedIn();
    struct Case {
        const char* name;
        CK_MECHANISM_TYPE mechanism;
        std::function<void(Template&)> fill;
        CK_RV expected;
        CK_ULONG length; // of a generated key
    };
    // An AES key needs a length from the template, one of 16, 24 or 32. The DES mechanisms fix it
    // themselves: DES2 gives 16 bytes without being told, accepts a stated 16 and refuses a stated
    // 8. A length of 0 in a refused row is not looked at.
    const Case cases[] = {
        {"AES without a length", CKM_AES_KEY_GEN, [](Template&) {}, CKR_TEMPLATE_INCOMPLETE, 0},
        {"AES of 20 bytes", CKM_AES_KEY_GEN, [](Template& t) { t.Ulong(CKA_VALUE_LEN, 20); },
            CKR_ATTRIBUTE_VALUE_INVALID, 0},
        {"AES of 32 bytes", CKM_AES_KEY_GEN, [](Template& t) { t.Ulong(CKA_VALUE_LEN, 32); }, CKR_OK, 32},
        {"DES2 without a length", CKM_DES2_KEY_GEN, [](Template&) {}, CKR_OK, 16},
        {"DES2 of 16 bytes", CKM_DES2_KEY_GEN, [](Template& t) { t.Ulong(CKA_VALUE_LEN, 16); }, CKR_OK, 16},
        {"DES2 of 8 bytes", CKM_DES2_KEY_GEN, [](Template& t) { t.Ulong(CKA_VALUE_LEN, 8); },
            CKR_ATTRIBUTE_VALUE_INVALID, 0},
        {"DES3", CKM_DES3_KEY_GEN, [](Template&) {}, CKR_OK, 24},
        {"DES", CKM_DES_KEY_GEN, [](Template&) {}, CKR_OK, 8},
        {"DES mechanism, AES key type", CKM_DES_KEY_GEN, [](Template& t) { t.Ulong(CKA_KEY_TYPE, CKK_AES); },
            CKR_TEMPLATE_INCONSISTENT, 0},
        {"RSA key type", CKM_DES_KEY_GEN, [](Template& t) { t.Ulong(CKA_KEY_TYPE, CKK_EC); },
            CKR_ATTRIBUTE_VALUE_INVALID, 0},
        {"only encrypt false", CKM_DES3_KEY_GEN, [](Template& t) { t.Bool(CKA_ENCRYPT, false); }, CKR_OK, 24},
        {"every usage false", CKM_DES3_KEY_GEN,
            [](Template& t) {
                // A single usage may be switched off, as the row before shows with encryption.
                // Switching off all seven leaves a key that can do nothing, and that is refused.
                for (CK_ATTRIBUTE_TYPE u :
                    {CKA_ENCRYPT, CKA_DECRYPT, CKA_SIGN, CKA_VERIFY, CKA_WRAP, CKA_UNWRAP, CKA_DERIVE})
                    t.Bool(u, false);
            },
            CKR_ATTRIBUTE_VALUE_INVALID, 0},
        {"not private", CKM_DES3_KEY_GEN, [](Template& t) { t.Bool(CKA_PRIVATE, false); }, CKR_ATTRIBUTE_VALUE_INVALID,
            0},
        {"CKA_LOCAL given", CKM_DES3_KEY_GEN, [](Template& t) { t.Bool(CKA_LOCAL, true); }, CKR_ATTRIBUTE_READ_ONLY, 0},
        {"not a secret key", CKM_DES3_KEY_GEN, [](Template& t) { t.Ulong(CKA_CLASS, CKO_DATA); },
            CKR_TEMPLATE_INCONSISTENT, 0},
        {"a digest mechanism", CKM_SHA256, [](Template&) {}, CKR_MECHANISM_INVALID, 0},
    };
    for (const Case& c : cases) {
        Template t;
        // Every case starts as a session key, so nothing here depends on the rules for keys on the
        // card. It also means that the template is never empty; that case is tried separately
        // after the loop.
        t.Bool(CKA_TOKEN, false);
        c.fill(t);
        CK_OBJECT_HANDLE key = 0;
        EXPECT_EQ(Generate(c.mechanism, t, &key), c.expected) << c.name;
        // A refused row has no key whose attributes could be read.
        if (c.expected == CKR_OK) {
            EXPECT_EQ(Ulong(key, CKA_VALUE_LEN), c.length) << c.name;
            EXPECT_TRUE(Flag(key, CKA_LOCAL)) << c.name;
            // No accepted row mentions CKA_DERIVE, so a true answer can only come from the
            // module's default.
            EXPECT_TRUE(Flag(key, CKA_DERIVE)) << c.name << ": derive by default";
        }
    }
    CK_MECHANISM mechanism{CKM_AES_KEY_GEN, nullptr, 0};
    CK_OBJECT_HANDLE key = 0;
    // The pointer is valid and only the count passed is 0, so the refusal is about the empty
    // template and not about a null argument.
    CK_ATTRIBUTE one{CKA_TOKEN, nullptr, 0};
    EXPECT_EQ(s_list->C_GenerateKey(m_session, &mechanism, &one, 0, &key), CKR_ARGUMENTS_BAD) << "empty template";
}

TEST_F(Tarn5ModuleKeyGen, HistoryFollowsTheKeyAndTheValueWorksWithLibcrypto)
{
    LoggedIn();
    // A key made readable keeps no claim to have always been sensitive or never extractable.
    Template open;
    // CKA_VALUE can be read only from a key that is both not sensitive and extractable, so both
    // are set. The length of 24 matches the AES-192 helper used for the comparison.
    open.Ulong(CKA_VALUE_LEN, 24).Bool(CKA_SENSITIVE, false).Bool(CKA_EXTRACTABLE, true);
    CK_OBJECT_HANDLE readable = 0;
    ASSERT_EQ(Generate(CKM_AES_KEY_GEN, open, &readable), CKR_OK);
    EXPECT_FALSE(Flag(readable, CKA_ALWAYS_SENSITIVE));
    EXPECT_FALSE(Flag(readable, CKA_NEVER_EXTRACTABLE));
    const Blob value = ReadBytes(m_session, readable, CKA_VALUE);
    ASSERT_EQ(value.size(), 24u);
    const Blob data(32, 0x5A);
    CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
    ASSERT_EQ(s_list->C_EncryptInit(m_session, &ecb, readable), CKR_OK);
    Blob cipher(32);
    CK_ULONG length = cipher.size();
    ASSERT_EQ(
        s_list->C_Encrypt(m_session, const_cast<uint8_t*>(data.data()), data.size(), cipher.data(), &length), CKR_OK);
    // The value read out, used by libcrypto on the same data, must give the module's cipher text.
    // That shows that CKA_VALUE is the key the module really encrypts with, not merely 24 bytes of
    // the right length.
    EXPECT_EQ(cipher, Aes192Ecb(value, data));

    Template closed;
    // Sensitivity and extractability are left out on purpose: the checks below then show what a
    // key gets by default.
    closed.Ulong(CKA_VALUE_LEN, 16);
    CK_OBJECT_HANDLE sealed = 0;
    ASSERT_EQ(Generate(CKM_AES_KEY_GEN, closed, &sealed), CKR_OK);
    EXPECT_TRUE(Flag(sealed, CKA_ALWAYS_SENSITIVE));
    EXPECT_TRUE(Flag(sealed, CKA_NEVER_EXTRACTABLE));
    CK_ATTRIBUTE secret{CKA_VALUE, nullptr, 0};
    // The null pointer asks for the length alone, and even that is refused for a sensitive key.
    EXPECT_EQ(s_list->C_GetAttributeValue(m_session, sealed, &secret, 1), CKR_ATTRIBUTE_SENSITIVE);
}

TEST_F(Tarn5ModuleKeyGen, TokenKeysOnTheCard)
{
    LoggedIn();
    struct Refusal {
        const char* name;
        std::function<void(Template&)> fill;
        CK_RV expected;
    };
    for (const Refusal& r :
        {Refusal{"extractable", [](Template& t) { t.Bool(CKA_EXTRACTABLE, true); }, CKR_ATTRIBUTE_VALUE_INVALID},
            Refusal{"not sensitive", [](Template& t) { t.Bool(CKA_SENSITIVE, false); }, CKR_ATTRIBUTE_VALUE_INVALID},
            Refusal{"33-byte label", [](Template& t) { t.Bytes(CKA_LABEL, Blob(33, 'L')); },
                CKR_ATTRIBUTE_VALUE_INVALID}}) {
        // Token storage and a 16-byte length are acceptable, as the successful creation below
        // shows, so the one attribute added by the row is what gets refused.
        Template t;
        t.Bool(CKA_TOKEN, true).Ulong(CKA_VALUE_LEN, 16);
        r.fill(t);
        CK_OBJECT_HANDLE key = 0;
        EXPECT_EQ(Generate(CKM_AES_KEY_GEN, t, &key), r.expected) << r.name;
    }
    const CK_SESSION_HANDLE readOnly = Open(CKF_SERIAL_SESSION);
    Template t;
    t.Bool(CKA_TOKEN, true)
        .Ulong(CKA_VALUE_LEN, 16)
        .Bytes(CKA_LABEL, Blob{'f', 'i', 'x', 'e', 'd'})
        .Bool(CKA_MODIFIABLE, false);
    CK_OBJECT_HANDLE key = 0;
    // The next call repeats this with the same template in the read-write session and succeeds, so
    // the kind of session alone decides here. CKA_TOKEN true is what makes a read-write session
    // necessary.
    EXPECT_EQ(Generate(CKM_AES_KEY_GEN, t, &key, readOnly), CKR_SESSION_READ_ONLY);
    ASSERT_EQ(Generate(CKM_AES_KEY_GEN, t, &key), CKR_OK);

    // The record says private, local, never extractable, sensitive, always sensitive; not modifiable.
    EXPECT_NE(FileOf(CardDump(), "5154").find("03020697"), std::string::npos);
    // The card key works on the card, and reads back with the same history after a reload.
    const Blob iv(16, 3), data(32, 0x11);
    // Used for both directions: decryption needs the IV of the encryption, or the first block
    // would come back wrong.
    CK_MECHANISM cbc{CKM_AES_CBC, const_cast<uint8_t*>(iv.data()), iv.size()};
    Blob cipher(32), plain(32);
    // Goes in as the buffer's size and comes out as the bytes written. Unpadded CBC turns 32 bytes
    // into 32, so the value left by the encryption is also the right size of the buffer for
    // decryption.
    CK_ULONG length = 32;
    ASSERT_EQ(s_list->C_EncryptInit(m_session, &cbc, key), CKR_OK);
    ASSERT_EQ(
        s_list->C_Encrypt(m_session, const_cast<uint8_t*>(data.data()), data.size(), cipher.data(), &length), CKR_OK);
    ASSERT_EQ(s_list->C_DecryptInit(m_session, &cbc, key), CKR_OK);
    ASSERT_EQ(s_list->C_Decrypt(m_session, cipher.data(), cipher.size(), plain.data(), &length), CKR_OK);
    EXPECT_EQ(plain, data);
    // Finalizing ends all sessions and makes the old handles worthless. The key must therefore be
    // found again by its label, and its attributes can no longer come from the objects created
    // above.
    ASSERT_EQ(s_list->C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(s_list->C_Initialize(nullptr), CKR_OK);
    m_session = Open();
    ASSERT_EQ(Login(m_session, CKU_USER, kUserPin), CKR_OK);
    const auto found = FindByLabel("fixed");
    ASSERT_EQ(found.size(), 1u);
    for (CK_ATTRIBUTE_TYPE type : {CKA_LOCAL, CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE, CKA_SENSITIVE})
        EXPECT_TRUE(Flag(found[0], type)) << type;
    EXPECT_FALSE(Flag(found[0], CKA_MODIFIABLE));
}

TEST_F(Tarn5ModuleKeyGen, AFailedTokenKeyLeavesNothingBehind)
{
    LoggedIn();
    Template t;
    t.Bool(CKA_TOKEN, true).Ulong(CKA_VALUE_LEN, 32).Bytes(CKA_LABEL, Blob{'l', 'o', 's', 't'});
    CK_OBJECT_HANDLE key = 0;
    // The card refuses the key's directory record.
    m_card->Control("fault 00DCXXXX 6A84");
    EXPECT_EQ(Generate(CKM_AES_KEY_GEN, t, &key), CKR_DEVICE_ERROR);
    // Taken once, before the retry, so that both checks look at the card as the failed attempt
    // left it.
    const std::string dump = CardDump();
    EXPECT_EQ(FileOf(dump, "6401").find("03FFFFFF28"), std::string::npos) << "the key value is erased";
    // The text searched for is the label in hex as the dump shows it: l is 6C, o is 6F, s is 73, t
    // is 74.
    EXPECT_EQ(FileOf(dump, "5154").find("6C6F7374"), std::string::npos) << "no directory record";
    EXPECT_TRUE(FindByLabel("lost").empty());
    // The record is free again.
    ASSERT_EQ(Generate(CKM_AES_KEY_GEN, t, &key), CKR_OK);
    // Exactly one match: the retry worked, and the failed attempt did not come back as a second
    // object.
    EXPECT_EQ(FindByLabel("lost").size(), 1u);
}

class Tarn5ModuleSharedSecret : public Tarn5ModuleKeyGen {
protected:
    using SharedSecret = CK_C_KYV_GenerateSharedSecret;

    // The session must be logged in already. The private key is requested for signing only, and
    // the tests below derive with it all the same. A failed assertion ends just this helper and
    // returns to the test.
    void EcPair(const Blob& params, CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey)
    {
        CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE pub[]
            = {{CKA_EC_PARAMS, const_cast<uint8_t*>(params.data()), params.size()}, {CKA_VERIFY, &yes, 1}};
        CK_ATTRIBUTE pri[] = {{CKA_SIGN, &yes, 1}};
        ASSERT_EQ(s_list->C_GenerateKeyPair(m_session, &mechanism, pub, 2, pri, 1, publicKey, privateKey), CKR_OK);
    }

    // The symbol is looked up by its mangled C++ name, which includes the parameter types: 26 is
    // the length of the name, m an unsigned long, Ph a pointer to unsigned char, and S_ that
    // pointer type again. Changing the function's parameters changes the symbol, and this lookup
    // no longer finds it.
    static SharedSecret Function() { return Symbol<SharedSecret>("_Z26C_KYV_GenerateSharedSecretmmPhmS_"); }
};

// libcrypto's ECDH of its own key with the token's public point.
Blob LibcryptoEcdh(EVP_PKEY* mine, EVP_PKEY* peer)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(mine, nullptr);
    size_t length = 0;
    Blob out;
    // The first derive call has no buffer and only reports the length, 32 for P-256. If a step up
    // to there fails, the result stays empty and cannot equal a shared secret. Both keys remain
    // the caller's to free.
    if (EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_derive_set_peer(ctx, peer) > 0
        && EVP_PKEY_derive(ctx, nullptr, &length) > 0) {
        out.resize(length);
        EVP_PKEY_derive(ctx, out.data(), &length);
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

// X || Y of a libcrypto key, without the leading 04.
Blob Coordinates(EVP_PKEY* key)
{
    size_t length = 0;
    // Asks for the length first. An uncompressed P-256 point has 65 bytes, so 64 remain once the
    // leading byte is dropped, the form in which the vendor function takes the peer's point.
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length);
    Blob point(length);
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length);
    return Blob(point.begin() + 1, point.end());
}

TEST_F(Tarn5ModuleSharedSecret, EqualsLibcryptoOnEachCurveAndWritesOnlyTheCoordinate)
{
    LoggedIn();
    const SharedSecret derive = Function();
    // Has to be fatal, because the test calls through this pointer.
    ASSERT_NE(derive, nullptr);
    EXPECT_EQ(dlsym(s_handle, "C_KYV_GenerateSharedSecret"), nullptr) << "exported under its C++ name only";
    struct Curve {
        const Blob& params;
        const char* name;
        size_t coordinate;
    };
    for (const Curve& c : {Curve{kP256, "P-256", 32}, Curve{kP384, "P-384", 48}}) {
        CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
        EcPair(c.params, &publicKey, &privateKey);
        // The two sides work from opposite halves: the module combines the token's private key
        // with the public point of mine, libcrypto the private key of mine with the token's public
        // point. ECDH gives both the same coordinate.
        EVP_PKEY* token = EcPublic(c.name, RawPoint(ReadBytes(m_session, publicKey, CKA_EC_POINT)));
        EVP_PKEY* mine = EVP_EC_gen(c.name);
        ASSERT_TRUE(token != nullptr && mine != nullptr);
        Blob peer = Coordinates(mine);
        // The function is told no output size, so the buffer is larger than needed and filled with
        // a marker. For P-256 the 48 bytes after the first 32 must still be 0xEE, for P-384 the 32
        // bytes after the first 48.
        Blob secret(80, 0xEE);
        ASSERT_EQ(derive(m_session, privateKey, peer.data(), peer.size(), secret.data()), CKR_OK) << c.name;
        EXPECT_EQ(Blob(secret.begin(), secret.begin() + long(c.coordinate)), LibcryptoEcdh(mine, token)) << c.name;
        EXPECT_EQ(Blob(secret.begin() + long(c.coordinate), secret.end()), Blob(80 - c.coordinate, 0xEE))
            << c.name << ": nothing written past the coordinate";

        // A point of another curve, and a point off the curve.
        Blob other(c.coordinate == 32 ? 96 : 64, 0x01);
        EXPECT_EQ(
            derive(m_session, privateKey, other.data(), other.size(), secret.data()), CKR_ATTRIBUTE_VALUE_INVALID);
        // Changing one bit of Y takes the point off the curve while its length stays right, so a
        // check of the length alone would not catch it.
        peer.back() ^= 0x01;
        EXPECT_EQ(derive(m_session, privateKey, peer.data(), peer.size(), secret.data()), CKR_ATTRIBUTE_VALUE_INVALID);
        // Only the private key of the pair.
        peer.back() ^= 0x01;
        // The second flip has restored the valid point, so this refusal is about the key handle.
        EXPECT_EQ(derive(m_session, publicKey, peer.data(), peer.size(), secret.data()), CKR_KEY_TYPE_INCONSISTENT);
        EVP_PKEY_free(token);
        EVP_PKEY_free(mine);
    }
}

TEST_F(Tarn5ModuleSharedSecret, RefusesOtherObjectsAndSessions)
{
    LoggedIn();
    const SharedSecret derive = Function();
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    EcPair(kP256, &publicKey, &privateKey);
    EVP_PKEY* mine = EVP_EC_gen("P-256");
    Blob peer = Coordinates(mine);
    Blob secret(32);
    // An AES key on the card, an RSA key, a session key: none selects an EC private key file.
    Template aes;
    aes.Bool(CKA_TOKEN, true).Ulong(CKA_VALUE_LEN, 16);
    CK_OBJECT_HANDLE secretKey = 0;
    ASSERT_EQ(Generate(CKM_AES_KEY_GEN, aes, &secretKey), CKR_OK);
    EXPECT_EQ(derive(m_session, secretKey, peer.data(), peer.size(), secret.data()), CKR_KEY_TYPE_INCONSISTENT);
    // A data object that is really on the token, so its handle is valid and the refusal must come
    // from the object's class.
    CK_OBJECT_CLASS data = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    uint8_t oid[] = {0x06, 0x01, 0x01}, value[] = {1, 2, 3};
    CK_ATTRIBUTE object[] = {{CKA_CLASS, &data, sizeof data}, {CKA_TOKEN, &yes, 1}, {CKA_OBJECT_ID, oid, sizeof oid},
        {CKA_VALUE, value, sizeof value}};
    CK_OBJECT_HANDLE dataObject = 0;
    ASSERT_EQ(s_list->C_CreateObject(m_session, object, 4, &dataObject), CKR_OK);
    EXPECT_EQ(derive(m_session, dataObject, peer.data(), peer.size(), secret.data()), CKR_KEY_TYPE_INCONSISTENT)
        << "a data object's record number names no key";
    // A handle that names no object gets a different answer from one that names an object of the
    // wrong kind.
    EXPECT_EQ(derive(m_session, 0x12345, peer.data(), peer.size(), secret.data()), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(derive(m_session, privateKey, nullptr, peer.size(), secret.data()), CKR_ARGUMENTS_BAD);
    const CK_SESSION_HANDLE readOnly = Open(CKF_SERIAL_SESSION);
    // The user is logged in through m_session at this moment, yet a read-only session is answered
    // as if nobody were.
    EXPECT_EQ(derive(readOnly, privateKey, peer.data(), peer.size(), secret.data()), CKR_USER_NOT_LOGGED_IN);
    // The success just before the logout shows that key, point and buffer are in order, so the
    // login alone explains the refusal that follows.
    ASSERT_EQ(derive(m_session, privateKey, peer.data(), peer.size(), secret.data()), CKR_OK);
    ASSERT_EQ(s_list->C_Logout(m_session), CKR_OK);
    EXPECT_EQ(derive(m_session, privateKey, peer.data(), peer.size(), secret.data()), CKR_USER_NOT_LOGGED_IN);
    EVP_PKEY_free(mine);
}

} // namespace
