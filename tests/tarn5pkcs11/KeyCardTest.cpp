// Keys on the simulated card through the token class, with libcrypto as the independent checker:
// RSA and EC key files and objects, generation, on-card RSA, ECDSA, hashing and symmetric
// ciphers, secret-key records and deletion.
#include "Base/EccKeyData.h"
#include "CardFixture.h"
#include "KyvPkcs11.h"
#include "OpenSslChecks.h"
#include "Platform/Bytes.h"
#include "Store/KeyTemplate.h"
#include "Store/KeyValueProtection.h"
#include "Store/LibraryState.h"
#include "Store/Object.h"
#include "Store/SessionRecord.h"
#include "Token/Tarn5Factory.h"
#include "Token/TokenRecords.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>

namespace {

const uint8_t kUserPin[] = {'1', '2', '3', '4', '5', '6', '7', '8'};
// The curve in its encoded form, as CKA_EC_PARAMS takes it. Other templates name the same curve
// with the text "prime256v1", and a public key's directory record is expected to hold these bytes.
const uint8_t kP256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// The terminating NUL is left out, so the result compares directly with attribute values such as
// labels.
Bytes Text(const char* text)
{
    return Bytes(text, text + std::strlen(text));
}

// Takes its argument by value, so the caller's number keeps its byte order and both forms can be
// used side by side.
Bytes Reversed(Bytes bytes)
{
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// Each test calls Start first, creates keys through m_token, then checks them in two ways: through
// the PKCS#11 objects (Attribute) and through what the simulated card stores or receives
// (FileData, Record, Commands). Card operations pick their key from fields of m_session, so a test
// sets keyFileId or keyIndex and the mechanism before the call.
class Tarn5KeysOnCard : public Tarn5CardFixture {
protected:
    void Start(std::vector<std::string> options = {})
    {
        StartCard(std::move(options));
        m_factory = std::make_unique<Tarn5Factory>(m_pcsc.get(), &m_handle, &m_debug, &m_slot, 1, 0);
        // The factory keeps ownership of the token. The cast fails with null if the factory chose
        // another token class, and the assertion stops there before anything is called through it.
        m_token = dynamic_cast<Tarn5LyxToken*>(m_factory->Token());
        ASSERT_NE(m_token, nullptr);
        ASSERT_EQ(m_token->AuthenticateUser(kUserPin, sizeof kUserPin), 1);
        m_session.info.slotID = m_slot.slotID;
        // A fixed 24-byte key, 3 to 26, stands in the session before a session key is created,
        // because private values of session objects are encrypted under it. Tests use the same key
        // to open them again.
        uint8_t key[24];
        std::iota(key, key + sizeof key, uint8_t(3));
        m_session.protectionKey.Assign(sizeof key, key);
    }
    void TearDown() override
    {
        // The token goes with its factory, so m_token must not be used from here on. The object
        // lists are process-wide and indexed by slot; left filled, they would upset the counts of
        // the next test.
        m_factory.reset();
        m_session.DestroySessionObjects();
        for (auto* lists : {g_PubKeyObjectList, g_PriKeyObjectList})
            lists[m_slot.slotID].EmptyList();
        // There is no erase here: the loop ends because deleting an object also takes its entry
        // out of the map. Going through begin() each time avoids holding an iterator that the
        // deletion makes invalid.
        while (!CK_OBJECT_DUMP_MAP::m_ObjectDumpList.empty())
            delete CK_OBJECT_DUMP_MAP::m_ObjectDumpList.begin()->second;
    }

    // The bytes of a transparent file as the card holds them (trailing zeros left out).
    Bytes FileData(const std::string& fid)
    {
        const std::string lines = FileOf(m_sim->Dump([&] { m_token->Card()->SelectFileError(); }), fid);
        // The marker is seven characters long with its two leading spaces, hence the 7 in both
        // offsets. With the marker at 10 and the line end at 23, six hex digits remain, which is
        // three bytes. A missing file gives an empty result, which the tests use as proof that
        // nothing was written.
        const auto at = lines.find("  data=");
        return at == std::string::npos ? Bytes{} : hexToBytes(lines.substr(at + 7, lines.find('\n', at) - at - 7));
    }
    static Bytes Attribute(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE_TYPE type)
    {
        // The usual PKCS#11 two-step read: a null value pointer asks for the length, then the
        // second call fills a buffer of that size. An attribute that can't be read comes back
        // empty, so a comparison with a real value fails.
        CK_ATTRIBUTE entry{type, nullptr, 0};
        if (OBJECT_GetAttribute(handle, &entry, 1) != CKR_OK)
            return {};
        Bytes value(entry.ulValueLen);
        entry.pValue = value.data();
        OBJECT_GetAttribute(handle, &entry, 1);
        return value;
    }
    static uint16_t KeyFile(CK_OBJECT_HANDLE handle, uint16_t base)
    {
        // The low byte of the file identifier is the key's number: base 0x6200 with key id 2 gives
        // 0x6202. at(0) throws if the object has no CKA_KEY_ID, rather than quietly addressing
        // file 0x6200.
        return static_cast<uint16_t>(base | Attribute(handle, CKA_KEY_ID).at(0));
    }
    TokenKeyClass Record(uint16_t directory, uint8_t record)
    {
        // The identifier goes out high byte first, so 0x5152 becomes 51 52. Public keys are looked
        // up in directory 0x5151 and private keys in 0x5152.
        const uint8_t fid[] = {uint8_t(directory >> 8), uint8_t(directory)};
        TokenKeyClass entry(m_token->Card());
        // EXPECT rather than ASSERT, because the fatal form can't be used in a function that
        // returns a value. A caller looking for a record that should be gone has to load it
        // itself.
        EXPECT_EQ(entry.LoadFromCard(fid, record), 1);
        entry.recordNumber = record;
        return entry;
    }
    // The commands since the last call that begin with the prefix (hex).
    std::vector<std::string> Commands(const std::string& prefix)
    {
        // Taking the commands empties the simulator's log, so commands that don't match the prefix
        // are lost too. An empty prefix matches everything; calling it and ignoring the result
        // clears the log before a step whose commands are to be counted.
        std::vector<std::string> found;
        for (const std::string& command : m_sim->TakeCommands())
            if (command.rfind(prefix, 0) == 0)
                found.push_back(command);
        return found;
    }

    std::unique_ptr<Tarn5Factory> m_factory;
    // Borrowed from m_factory and valid from Start until TearDown resets the factory.
    Tarn5LyxToken* m_token = nullptr;
    CK_SESSION_OBJECT m_session;
};

// Token code takes the first entry of a type it finds, and this helper appends. A test that wants
// another value for a type, such as a reversed modulus, must add it before calling here.
void PublicTemplate(AttributeSet* a, const RsaFixture& key, const char* id, bool token = true)
{
    a->Bool(CKA_TOKEN, token);
    a->Bytes(CKA_MODULUS, key.n.data(), key.n.size());
    a->Bytes(CKA_PUBLIC_EXPONENT, key.e.data(), key.e.size());
    a->Bytes(CKA_ID, reinterpret_cast<const uint8_t*>(id), std::strlen(id));
}

// Gives the full set of CRT parts. With reversed set, each number is handed over in the opposite
// byte order while the id stays as it is, since the id has to match that of the public key.
// Overrides go in before the call, as with PublicTemplate.
void PrivateTemplate(AttributeSet* a, const RsaFixture& key, const char* id, bool reversed = false)
{
    auto put = [&](CK_ATTRIBUTE_TYPE type, const Bytes& value) {
        const Bytes bytes = reversed ? Reversed(value) : value;
        a->Bytes(type, bytes.data(), bytes.size());
    };
    a->Bool(CKA_TOKEN, true);
    put(CKA_MODULUS, key.n);
    put(CKA_PUBLIC_EXPONENT, key.e);
    put(CKA_PRIVATE_EXPONENT, key.d);
    put(CKA_PRIME_1, key.p);
    put(CKA_PRIME_2, key.q);
    put(CKA_EXPONENT_1, key.dp);
    put(CKA_EXPONENT_2, key.dq);
    put(CKA_COEFFICIENT, key.qinv);
    a->Bytes(CKA_ID, reinterpret_cast<const uint8_t*>(id), std::strlen(id));
}

TEST_F(Tarn5KeysOnCard, RsaPublicKeyFileRecordAndLoadedObject)
{
    Start();
    const RsaFixture key(2048);
    AttributeSet t;
    PublicTemplate(&t, key, "K1");
    t.Bytes(CKA_LABEL, reinterpret_cast<const uint8_t*>("pub"), 3);
    t.Bool(CKA_WRAP, false);
    CK_OBJECT_HANDLE handle = 0;
    ASSERT_EQ(m_token->CreateRsaPublicKeyObject(&m_session, t.Data(), t.Count(), &handle), CKR_OK);
    // The file is a 5-byte header, a 16-byte exponent field and the modulus. The exponent is
    // right-aligned: 26 zero digits are 13 bytes, and 01 00 01 makes 16. An RSA modulus is odd, so
    // its last byte is not zero and the dump can't cut it short.
    EXPECT_EQ(hexString(FileData("6101")), "0010000003" + std::string(26, '0') + "010001" + hexString(key.n));
    // The first public key gets number 1, which is also the low byte of its file 6101.
    EXPECT_EQ(Attribute(handle, CKA_KEY_ID), Bytes{1});
    EXPECT_EQ(g_PubKeyObjectList[m_slot.slotID].Count(), 1u);

    TokenKeyClass record = Record(0x5151, 1);
    EXPECT_EQ(Bytes(record.objectFlags, record.objectFlags + 2), (Bytes{0x06, 0x41}));
    EXPECT_EQ(Bytes(record.usage, record.usage + 2), (Bytes{0x00, 0x83}));
    // The length is kept in bits, high byte first: 08 00 is 2048.
    EXPECT_EQ(Bytes(record.keyLength, record.keyLength + 2), (Bytes{0x08, 0x00}));
    // Builds a second object from the card's record, as if the key had been found there. It must
    // agree with what was created: the exponent is back to three bytes without the field's
    // padding, and the label and the refused wrap usage have survived the trip.
    const CK_OBJECT_HANDLE loaded = m_token->CreateRsaPublicKeyAttributeList(record);
    ASSERT_NE(loaded, CK_INVALID_HANDLE);
    EXPECT_EQ(Attribute(loaded, CKA_PUBLIC_EXPONENT), (Bytes{0x01, 0x00, 0x01}));
    EXPECT_EQ(Attribute(loaded, CKA_MODULUS), key.n);
    EXPECT_EQ(Attribute(loaded, CKA_LABEL), Text("pub"));
    EXPECT_EQ(Attribute(loaded, CKA_WRAP), Bytes{0});

    // A session key never reaches the card.
    AttributeSet session;
    PublicTemplate(&session, key, "S", false);
    // Clears the log left by the token key above, so the empty log after the next call speaks for
    // the session key alone.
    m_sim->TakeCommands();
    ASSERT_EQ(m_token->CreateRsaPublicKeyObject(&m_session, session.Data(), session.Count(), &handle), CKR_OK);
    EXPECT_TRUE(m_sim->TakeCommands().empty());
    EXPECT_EQ(m_session.sessionObjects.Count(), 1u);
}

TEST_F(Tarn5KeysOnCard, RsaKeyTemplatesThatAreRefused)
{
    Start();
    const RsaFixture key(1024);
    // 65 characters is the label length refused below. Of the 17 exponent bytes the case passes 9,
    // one more than the 8 its name allows.
    const Bytes longText(65, 'x'), longExponent(17, 0x01);
    // One changed template each: change adds the entry under test, privateKey picks the kind of
    // key it is merged into, and expected is the exact error, so that a refusal for another reason
    // doesn't pass.
    struct Case {
        const char* what;
        bool privateKey;
        std::function<void(AttributeSet*)> change;
        CK_RV expected;
    };
    const Case cases[] = {
        {"bits given", false, [](AttributeSet* a) { a->Ulong(CKA_MODULUS_BITS, 1024); }, CKR_ATTRIBUTE_READ_ONLY},
        {"private public key", false, [](AttributeSet* a) { a->Bool(CKA_PRIVATE, true); }, CKR_ATTRIBUTE_VALUE_INVALID},
        {"label of 65", false, [&](AttributeSet* a) { a->Bytes(CKA_LABEL, longText.data(), 65); },
            CKR_ATTRIBUTE_VALUE_INVALID},
        {"no usage", false,
            [](AttributeSet* a) {
                // Switching off these three is enough to be refused as a key without a use, even
                // though the template says nothing about CKA_WRAP.
                for (CK_ATTRIBUTE_TYPE type : {CKA_ENCRYPT, CKA_VERIFY, CKA_VERIFY_RECOVER})
                    a->Bool(type, false);
            },
            CKR_ATTRIBUTE_VALUE_INVALID},
        {"never extractable given", true, [](AttributeSet* a) { a->Bool(CKA_NEVER_EXTRACTABLE, true); },
            CKR_ATTRIBUTE_READ_ONLY},
        {"extractable token key", true, [](AttributeSet* a) { a->Bool(CKA_EXTRACTABLE, true); },
            CKR_ATTRIBUTE_VALUE_INVALID},
        {"not private", true, [](AttributeSet* a) { a->Bool(CKA_PRIVATE, false); }, CKR_ATTRIBUTE_VALUE_INVALID},
        {"modulus shorter than d", true, [&](AttributeSet* a) { a->Bytes(CKA_MODULUS, key.n.data(), 64); },
            CKR_TEMPLATE_INCONSISTENT},
        {"exponent over 8 bytes", true, [&](AttributeSet* a) { a->Bytes(CKA_PUBLIC_EXPONENT, longExponent.data(), 9); },
            CKR_ATTRIBUTE_VALUE_INVALID},
    };
    for (const Case& c : cases) {
        // The changes come first, so they are the entries the template reading finds.
        AttributeSet t;
        c.change(&t);
        if (c.privateKey)
            PrivateTemplate(&t, key, "R");
        else
            PublicTemplate(&t, key, "R");
        CK_OBJECT_HANDLE handle = 0;
        const CK_RV rv = c.privateKey ? m_token->CreateRsaPrivateKeyObject(&m_session, t.Data(), t.Count(), &handle)
                                      : m_token->CreateRsaPublicKeyObject(&m_session, t.Data(), t.Count(), &handle);
        // A non-fatal check, so one wrong result doesn't hide the remaining cases; the text names
        // the case that failed.
        EXPECT_EQ(rv, c.expected) << c.what;
    }
    // Built by hand because PublicTemplate would add the exponent whose absence is being tested.
    AttributeSet noExponent;
    noExponent.Bytes(CKA_MODULUS, key.n.data(), key.n.size());
    CK_OBJECT_HANDLE handle = 0;
    EXPECT_EQ(m_token->CreateRsaPublicKeyObject(&m_session, noExponent.Data(), noExponent.Count(), &handle),
        CKR_TEMPLATE_INCOMPLETE);
    EXPECT_EQ(FileData("6101"), Bytes{}) << "nothing was written";
}

// An RSA key whose private exponent is exactly shortBy bytes shorter than its modulus: primes
// with p - 1 and q - 1 sharing a large factor make lambda(n), and so d, that much smaller.
EVP_PKEY* ShortExponentKey(int bits, size_t shortBy)
{
    // The numbers below are borrowed from the context between BN_CTX_start and BN_CTX_end and are
    // released together, so none is freed singly. The function returns null when no attempt
    // succeeds, which the caller has to check.
    BN_CTX* ctx = BN_CTX_new();
    BN_CTX_start(ctx);
    BIGNUM *g = BN_CTX_get(ctx), *add = BN_CTX_get(ctx), *one = BN_CTX_get(ctx), *p = BN_CTX_get(ctx),
           *q = BN_CTX_get(ctx), *n = BN_CTX_get(ctx), *e = BN_CTX_get(ctx), *p1 = BN_CTX_get(ctx),
           *q1 = BN_CTX_get(ctx), *gcd = BN_CTX_get(ctx), *lambda = BN_CTX_get(ctx), *d = BN_CTX_get(ctx),
           *dp = BN_CTX_get(ctx), *dq = BN_CTX_get(ctx), *qinv = BN_CTX_get(ctx);
    BN_one(one);
    BN_set_word(e, 65537);
    EVP_PKEY* key = nullptr;
    for (int attempt = 0; attempt < 200 && key == nullptr; ++attempt) {
        // For shortBy 4, g has exactly 31 bits and its double 32. Since both primes are 1 modulo
        // that double, it divides p - 1 and q - 1. Their least common multiple is then about 32
        // bits below the 1024-bit modulus, which puts d near 124 bytes.
        BN_rand(g, int(8 * shortBy) - 1, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
        // The step must be even: 1 plus a multiple of an even number is odd, as a prime candidate
        // has to be.
        BN_lshift1(add, g);
        if (!BN_generate_prime_ex2(p, bits / 2, 0, add, one, nullptr, ctx)
            || !BN_generate_prime_ex2(q, bits / 2, 0, add, one, nullptr, ctx))
            continue;
        BN_mul(n, p, q, ctx);
        BN_sub(p1, p, one);
        BN_sub(q1, q, one);
        BN_gcd(gcd, p1, q1, ctx);
        BN_mul(lambda, p1, q1, ctx);
        // lambda is the least common multiple of p - 1 and q - 1, their product divided by their
        // greatest common divisor. Working modulo the full product would lose the shortening.
        BN_div(lambda, nullptr, lambda, gcd, ctx);
        // Chance still decides the exact sizes, so an attempt is dropped when n misses its bit
        // length, when e has no inverse, or when d is not precisely shortBy bytes shorter. The
        // caller relies on the exact length.
        if (BN_num_bits(n) != bits || BN_mod_inverse(d, e, lambda, ctx) == nullptr
            || size_t(BN_num_bytes(d)) != size_t(bits / 8) - shortBy)
            continue;
        // lambda is a multiple of p - 1 and of q - 1, so reducing the short d still gives valid
        // CRT exponents, and libcrypto receives a consistent full key.
        BN_mod(dp, d, p1, ctx);
        BN_mod(dq, d, q1, ctx);
        BN_mod_inverse(qinv, q, p, ctx);
        OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_D, d);
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_FACTOR1, p);
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_FACTOR2, q);
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp);
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq);
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv);
        OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
        EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
        // A failed import leaves the key null, which sends the loop into another attempt instead
        // of returning something half built.
        if (EVP_PKEY_fromdata_init(from) != 1 || EVP_PKEY_fromdata(from, &key, EVP_PKEY_KEYPAIR, params) != 1)
            key = nullptr;
        EVP_PKEY_CTX_free(from);
        OSSL_PARAM_free(params);
        OSSL_PARAM_BLD_free(build);
    }
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
    return key;
}

TEST_F(Tarn5KeysOnCard, PrivateExponentsShorterThanTheModulusAreRightAligned)
{
    Start();
    struct Case {
        const char* what;
        // The number of bytes by which d falls short of the 128-byte modulus. For 0 an ordinary
        // key is generated and the test itself lengthens its exponent.
        size_t shortBy; // 0: one byte longer than the modulus
        CK_RV rv;
    };
    const Case cases[] = {{"one byte short", 1, CKR_OK}, {"several bytes short", 4, CKR_OK},
        {"longer than the modulus", 0, CKR_TEMPLATE_INCONSISTENT}};
    // Follows the card's key numbers. It moves on after an accepted key, so the refused case comes
    // last: its public key is number 3, and 6203 is the private file that must stay empty.
    uint8_t record = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EVP_PKEY* made = c.shortBy == 0 ? EVP_RSA_gen(1024) : ShortExponentKey(1024, c.shortBy);
        ASSERT_NE(made, nullptr);
        const RsaFixture key(made, 128);
        // d as a big integer: no leading zero bytes, or one byte more than the modulus (a 1 before
        // the whole field, since a generated d may itself begin with a zero byte).
        Bytes d(std::find_if(key.d.begin(), key.d.end(), [](uint8_t b) { return b != 0; }), key.d.end());
        if (c.shortBy == 0) {
            // The result is 129 bytes: 01 followed by the full 128-byte field. The extra byte is
            // not zero, so stripping leading zeros can't bring it back to the modulus length.
            d.assign(key.d.begin(), key.d.end());
            d.insert(d.begin(), 0x01);
        }
        ASSERT_EQ(d.size(), c.shortBy == 0 ? 129u : 128u - c.shortBy);
        // Without the CRT parts the card works with d itself, and the modulus of its public key.
        AttributeSet pub;
        // The shared CKA_ID is what ties the private key to its public key, so both templates of a
        // round use the same text and no other round does.
        const std::string id(1, char('0' + record));
        PublicTemplate(&pub, key, id.c_str());
        CK_OBJECT_HANDLE publicHandle = 0;
        ASSERT_EQ(m_token->CreateRsaPublicKeyObject(&m_session, pub.Data(), pub.Count(), &publicHandle), CKR_OK);
        AttributeSet pri;
        // PrivateTemplate is not used because it would add the primes and CRT values, and then the
        // card would not have to work with d.
        pri.Bool(CKA_TOKEN, true);
        pri.Bytes(CKA_MODULUS, key.n.data(), key.n.size());
        pri.Bytes(CKA_PUBLIC_EXPONENT, key.e.data(), key.e.size());
        pri.Bytes(CKA_PRIVATE_EXPONENT, d.data(), d.size());
        pri.Bytes(CKA_ID, reinterpret_cast<const uint8_t*>(id.data()), id.size());
        CK_OBJECT_HANDLE handle = 0;
        ASSERT_EQ(m_token->CreateRsaPrivateKeyObject(&m_session, pri.Data(), pri.Count(), &handle), c.rv);
        const std::string file = "620" + std::to_string(record);
        if (c.rv != CKR_OK) {
            EXPECT_EQ(FileData(file), Bytes{}) << "nothing was written";
            continue;
        }
        const Bytes stored = FileData(file);
        // Five header bytes come before the 128-byte exponent field. d is odd, being invertible
        // modulo the even lambda, so the field doesn't end in a zero byte that the dump would
        // drop.
        ASSERT_GE(stored.size(), 5u + 128);
        // key.d is the fixed-width form. For the key that is 4 bytes short, the field must
        // therefore begin with four zero bytes and end with the 124 given ones. Left-aligned
        // storage would give the card a different, far larger exponent.
        EXPECT_EQ(Bytes(stored.begin() + 5, stored.begin() + 5 + 128), key.d) << "d right-aligned";

        m_session.keyFileId = KeyFile(handle, 0x6200);
        m_session.decryptSignMechanism = CKM_RSA_X_509;
        // Raw RSA works on a number below the modulus. A zero first byte guarantees that, as a
        // 1024-bit modulus has its top bit set. The marks near both ends would show a reversed or
        // shifted result.
        Bytes block(128, 0x00);
        block[1] = 0x42;
        block[127] = 0x17;
        Bytes signature(128);
        size_t length = 0;
        ASSERT_EQ(m_token->AsymmetricDecrypt(&m_session, block.data(), block.size(), signature.data(), &length), 1);
        EXPECT_EQ(key.Open(signature), block) << "the card's signature opens with libcrypto";
        ++record;
    }
}

TEST_F(Tarn5KeysOnCard, RsaPrivateKeysLinkToTheirPublicKeyAndWorkOnTheCard)
{
    Start();
    // Three separate keys, so a private key can't seem to work by being linked to the public key
    // of another case.
    const RsaFixture crtKey(1024), exponentKey(1024), reversedKey(1024);
    struct Case {
        const char* what;
        const RsaFixture& key;
        bool reversed;
        bool shortPrime;
        // The first byte expected in the private key file. 0x06 marks the cases where the file
        // begins with prime p, 0x03 the one where it begins with d.
        uint8_t type;
    };
    const Case cases[] = {{"CRT", crtKey, false, false, 0x06}, {"prime one byte short", exponentKey, false, true, 0x03},
        {"byte-reversed", reversedKey, true, false, 0x06}};
    // Numbers both files of a pair. Each round creates one public and one private key, so the
    // numbers stay in step: 6101 with 6201, 6102 with 6202.
    uint8_t n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "P" + std::to_string(n);
        AttributeSet pub;
        const Bytes modulus = c.reversed ? Reversed(c.key.n) : c.key.n;
        // Placed ahead of the template's own modulus so that the reversed form is the one read.
        // The exponent needs no such treatment, as 01 00 01 reads the same both ways.
        pub.Bytes(CKA_MODULUS, modulus.data(), modulus.size());
        PublicTemplate(&pub, c.key, id.c_str());
        CK_OBJECT_HANDLE publicHandle = 0, privateHandle = 0;
        ASSERT_EQ(m_token->CreateRsaPublicKeyObject(&m_session, pub.Data(), pub.Count(), &publicHandle), CKR_OK);
        AttributeSet pri;
        if (c.shortPrime)
            pri.Bytes(CKA_PRIME_1, c.key.p.data() + 1, c.key.p.size() - 1);
        PrivateTemplate(&pri, c.key, id.c_str(), c.reversed);
        ASSERT_EQ(m_token->CreateRsaPrivateKeyObject(&m_session, pri.Data(), pri.Count(), &privateHandle), CKR_OK);

        const std::string publicFile = "610" + std::to_string(n), privateFile = "620" + std::to_string(n);
        const Bytes stored = FileData(privateFile);
        ASSERT_GT(stored.size(), 5u + 64);
        // Bytes 3 and 4 of the header name the partner file: for the second pair 61 02, the public
        // key 6102.
        EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 5), (Bytes{c.type, 0x08, 0x61, n, 0x03}));
        const Bytes& first = c.type == 0x06 ? c.key.p : c.key.d;
        EXPECT_EQ(Bytes(stored.begin() + 5, stored.begin() + 5 + long(first.size())), first) << "big-endian";
        const Bytes publicStored = FileData(publicFile);
        // Creating the private key also rewrote the public key's header, which now names 62 and
        // the same number. In the test of a lone public key those two bytes were zero.
        EXPECT_EQ(Bytes(publicStored.begin(), publicStored.begin() + 5), (Bytes{0x00, 0x08, 0x62, n, 0x03}));
        // The modulus starts at 21, after the 5-byte header and the 16-byte exponent field.
        EXPECT_EQ(Bytes(publicStored.begin() + 21, publicStored.end()), c.key.n) << "the public key is big-endian too";

        // The card's private operation is the key's: libcrypto's raw public operation undoes it.
        m_session.keyFileId = KeyFile(privateHandle, 0x6200);
        m_session.decryptSignMechanism = CKM_RSA_X_509;
        Bytes block(128, 0x00);
        block[1] = 0x42;
        block[127] = 0x17;
        Bytes signature(128);
        size_t length = 0;
        ASSERT_EQ(m_token->AsymmetricDecrypt(&m_session, block.data(), block.size(), signature.data(), &length), 1);
        EXPECT_EQ(c.key.Open(signature), block);
        ++n;
    }

    // A private key whose parts do not make the matched public key's pair: the card refuses it.
    const RsaFixture broken(1024);
    AttributeSet pub;
    PublicTemplate(&pub, broken, "B");
    CK_OBJECT_HANDLE handle = 0;
    ASSERT_EQ(m_token->CreateRsaPublicKeyObject(&m_session, pub.Data(), pub.Count(), &handle), CKR_OK);
    // One flipped bit in one CRT exponent. The sizes and the other parts still fit, so the
    // template passes the host's checks and the error expected is the device error from the card.
    Bytes wrongExponent = broken.dp;
    wrongExponent[10] ^= 0x01;
    AttributeSet pri;
    pri.Bytes(CKA_EXPONENT_1, wrongExponent.data(), wrongExponent.size());
    PrivateTemplate(&pri, broken, "B");
    m_sim->TakeCommands();
    EXPECT_EQ(m_token->CreateRsaPrivateKeyObject(&m_session, pri.Data(), pri.Count(), &handle), CKR_DEVICE_ERROR);
}

TEST_F(Tarn5KeysOnCard, SessionRsaPrivateKeyKeepsItsPartsProtected)
{
    Start();
    const RsaFixture key(1024);
    AttributeSet session; // the first entry of a type counts
    // These two come before the template's CKA_TOKEN true and so turn it into a request for an
    // extractable session key, a combination that is refused for a token key.
    session.Bool(CKA_TOKEN, false);
    session.Bool(CKA_EXTRACTABLE, true);
    PrivateTemplate(&session, key, "S");
    CK_OBJECT_HANDLE handle = 0;
    m_sim->TakeCommands();
    ASSERT_EQ(m_token->CreateRsaPrivateKeyObject(&m_session, session.Data(), session.Count(), &handle), CKR_OK);
    EXPECT_TRUE(m_sim->TakeCommands().empty());
    EXPECT_EQ(Attribute(handle, CKA_NEVER_EXTRACTABLE), Bytes{0}) << "an extractable key was never non-extractable";
    EXPECT_EQ(Attribute(handle, CKA_ALWAYS_SENSITIVE), Bytes{1});
    const Bytes prime = Attribute(handle, CKA_PRIME_1);
    // Encryption keeps the length of an RSA part: 64 bytes go in and 64 come out. The size thus
    // says nothing about protection, which is why the bytes are compared with the plain prime
    // next.
    ASSERT_EQ(prime.size(), 64u);
    EXPECT_NE(prime, key.p);
    Bytes opened = prime;
    // Decrypts in place, so it works on a copy and the attribute's value stays available for
    // comparison.
    KeyValueProtection::DecryptBlocks(m_session.protectionKey, opened.data(), opened.size());
    EXPECT_EQ(opened, key.p);
    // Key creation uses fields of the session as working space. They must be cleared again
    // afterwards, or the plain private exponent would stay in memory beside the protected object.
    EXPECT_EQ(m_session.keyLength, 0u);
    EXPECT_EQ(std::count(m_session.privateExponent.data(), m_session.privateExponent.data() + 512, 0), 512);
}

struct GeneratedPair {
    // Starts as an error so that a pair nobody filled in can't be taken for a success.
    CK_RV rv = CKR_GENERAL_ERROR;
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
};

// Both templates carry the id "G1", which links the two keys. The label goes into the private
// template alone, so a test can see where a public key without one gets its label from.
GeneratedPair GenerateRsa(
    Tarn5LyxToken* token, CK_SESSION_OBJECT* session, CK_ULONG bits, const char* privateLabel, bool reverseBits = false)
{
    AttributeSet pub, pri;
    if (reverseBits) {
        // Turns the number's bytes around as a caller with the other byte order would pass them.
        // With an eight-byte CK_ULONG on a little-endian host, 2048 is 00 08 followed by six zeros
        // and becomes six zeros followed by 08 00.
        Bytes value(reinterpret_cast<uint8_t*>(&bits), reinterpret_cast<uint8_t*>(&bits) + sizeof bits);
        std::reverse(value.begin(), value.end());
        pub.Bytes(CKA_MODULUS_BITS, value.data(), value.size());
    } else {
        pub.Ulong(CKA_MODULUS_BITS, bits);
    }
    pub.Bytes(CKA_ID, reinterpret_cast<const uint8_t*>("G1"), 2);
    pri.Bytes(CKA_ID, reinterpret_cast<const uint8_t*>("G1"), 2);
    if (privateLabel != nullptr)
        pri.Bytes(CKA_LABEL, reinterpret_cast<const uint8_t*>(privateLabel), std::strlen(privateLabel));
    GeneratedPair pair;
    pair.rv = token->GenerateRsaKeyPair(
        session, pub.Data(), pub.Count(), pri.Data(), pri.Count(), &pair.publicKey, &pair.privateKey);
    return pair;
}

TEST_F(Tarn5KeysOnCard, GeneratedRsaPairSignsAndVerifiesOnTheCard)
{
    Start();
    const GeneratedPair pair = GenerateRsa(m_token, &m_session, 1024, "Gen");
    ASSERT_EQ(pair.rv, CKR_OK);
    EXPECT_EQ(Attribute(pair.publicKey, CKA_LABEL), Text("Gen")) << "one label serves both keys";
    EXPECT_EQ(Attribute(pair.privateKey, CKA_LABEL), Text("Gen"));
    EXPECT_EQ(Attribute(pair.publicKey, CKA_PUBLIC_EXPONENT), (Bytes{0x01, 0x00, 0x01}));
    for (CK_ATTRIBUTE_TYPE type : {CKA_NEVER_EXTRACTABLE, CKA_ALWAYS_SENSITIVE, CKA_LOCAL})
        EXPECT_EQ(Attribute(pair.privateKey, type), Bytes{1});
    const Bytes modulus = Attribute(pair.publicKey, CKA_MODULUS);
    ASSERT_EQ(modulus.size(), 128u);
    const TokenKeyClass privateRecord = Record(0x5152, 1);
    EXPECT_EQ(Bytes(privateRecord.objectFlags, privateRecord.objectFlags + 2), (Bytes{0x06, 0xD7}));

    // libcrypto checks the card's signatures with the public key the card gave.
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    // The private key can't leave the card, so the checker is built from the modulus in the public
    // object and the exponent confirmed above. A card signature that verifies under it proves that
    // the object describes the key on the card.
    BIGNUM* n = BN_bin2bn(modulus.data(), int(modulus.size()), nullptr);
    BIGNUM* e = BN_new();
    BN_set_word(e, 65537);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    RsaFixture checker(512); // its key is replaced by the card's public key
    // The fixture's methods are wanted, not its key. The old key is freed before the pointer is
    // cleared for the import, and k must follow as the new modulus length in bytes, 128 for 1024
    // bits.
    EVP_PKEY_free(checker.key);
    checker.key = nullptr;
    checker.k = 128;
    ASSERT_EQ(EVP_PKEY_fromdata_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_fromdata(ctx, &checker.key, EVP_PKEY_PUBLIC_KEY, params), 1);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_free(n);
    BN_free(e);

    const Bytes data = Text("the message signed on the card");
    // Signing reads the private file 0x6201 and decryptSignMechanism; verifying further down reads
    // the public file 0x6101 and encryptVerifyMechanism. Both pairs of fields have to be set anew
    // when changing direction.
    m_session.keyFileId = KeyFile(pair.privateKey, 0x6200);
    m_session.decryptSignMechanism = CKM_SHA256_RSA_PKCS;
    Bytes signature(128);
    // Holds the buffer's capacity going in and the signature's length coming out.
    size_t length = signature.size();
    ASSERT_EQ(m_token->AsymmetricSignHash(&m_session, data.data(), data.size(), signature.data(), &length), 1);
    ASSERT_EQ(length, 128u);
    EXPECT_TRUE(checker.Verify(EVP_sha256(), RSA_PKCS1_PADDING, Digest(EVP_sha256(), data), signature));
    m_session.keyFileId = KeyFile(pair.publicKey, 0x6100);
    m_session.encryptVerifyMechanism = CKM_SHA256_RSA_PKCS;
    EXPECT_EQ(m_token->AsymmetricVerify(&m_session, data.data(), data.size(), signature.data(), signature.size()), 1);
    // A single changed bit must give 0, which shows that the 1 above was a real verdict.
    signature[5] ^= 0x01;
    EXPECT_EQ(m_token->AsymmetricVerify(&m_session, data.data(), data.size(), signature.data(), signature.size()), 0);

    // A bare MD5 value under CKM_RSA_PKCS is signed inside its DigestInfo.
    const Bytes md5(16, 0xA5);
    m_session.keyFileId = KeyFile(pair.privateKey, 0x6200);
    m_session.decryptSignMechanism = CKM_RSA_PKCS;
    length = signature.size();
    ASSERT_EQ(m_token->AsymmetricSignHash(&m_session, md5.data(), md5.size(), signature.data(), &length), 1);
    const Bytes opened = checker.Open(signature);
    // The last 34 bytes are the 18-byte DigestInfo prefix followed by the 16-byte MD5 value. What
    // comes before them is the PKCS #1 padding, left out of this comparison.
    EXPECT_EQ(
        hexString(Bytes(opened.end() - 34, opened.end())), "3020300C06082A864886F70D020505000410" + hexString(md5));
    m_session.keyFileId = KeyFile(pair.publicKey, 0x6100);
    m_session.encryptVerifyMechanism = CKM_RSA_PKCS;
    EXPECT_EQ(m_token->AsymmetricVerify(&m_session, md5.data(), md5.size(), signature.data(), length), 1);

    // The loaded private key reads its modulus from its public partner.
    const CK_OBJECT_HANDLE loaded = m_token->CreateRsaPrivateKeyAttributeList(Record(0x5152, 1));
    EXPECT_EQ(Attribute(loaded, CKA_MODULUS), modulus);
    EXPECT_EQ(Attribute(loaded, CKA_NEVER_EXTRACTABLE), Bytes{1});
    EXPECT_EQ(Attribute(loaded, CKA_ALWAYS_SENSITIVE), Bytes{1});

    // Deleting takes the key file and its record.
    ASSERT_EQ(m_token->DeletePrivateKeyObject(1), 1);
    EXPECT_EQ(FileOf(m_sim->Dump([&] { m_token->Card()->SelectFileError(); }), "6201"), "");
    const uint8_t directory[] = {0x51, 0x52};
    TokenKeyClass gone(m_token->Card());
    EXPECT_EQ(gone.LoadFromCard(directory, 1), -1);
}

TEST_F(Tarn5KeysOnCard, GenerationRepeatsWhileTheModulusComesBackShortAndGivesUp)
{
    Start();
    // The simulator returns a short modulus twice, so the third generation succeeds. That is the
    // count of three commands expected below.
    m_sim->Control("rsa-short-modulus 2");
    const GeneratedPair pair = GenerateRsa(m_token, &m_session, 2048, nullptr, true);
    ASSERT_EQ(pair.rv, CKR_OK);
    EXPECT_EQ(Commands("0046000012").size(), 3u);
    const Bytes modulus = Attribute(pair.publicKey, CKA_MODULUS);
    ASSERT_EQ(modulus.size(), 256u) << "the reversed bit count still means 2048";
    // The top bit is set, so the modulus has its full 2048 bits and is not merely padded to 256
    // bytes.
    EXPECT_GE(modulus[0], 0x80);
    EXPECT_EQ(Attribute(pair.publicKey, CKA_LABEL), Text("G1")) << "without labels each key takes its id";

    // Raw RSA through the card: 256 bytes go as 255 chained and 1; 255 bytes as one block.
    m_session.keyFileId = KeyFile(pair.publicKey, 0x6100);
    m_session.encryptVerifyMechanism = CKM_RSA_X_509;
    // The leading zero keeps the 256-byte block below the modulus, whose first byte was just found
    // to be at least 0x80.
    Bytes block(256, 0x11), out(256);
    block[0] = 0x00;
    size_t length = 0;
    ASSERT_EQ(m_token->AsymmetricEncrypt(&m_session, block.data(), block.size(), out.data(), &length), 1);
    EXPECT_EQ(length, 256u);
    auto pso = Commands("");
    // Compares from the second byte on and so ignores the class byte, which differs between a
    // chained command (10) and the last one (00). Both parts of one operation are found this way.
    const auto encipher = [](const std::string& command) { return command.substr(2, 6) == "2A8480"; };
    std::vector<std::string> blocks;
    std::copy_if(pso.begin(), pso.end(), std::back_inserter(blocks), encipher);
    ASSERT_EQ(blocks.size(), 2u);
    // FF is the data length, 255 bytes in the chained command. The second command carries the one
    // byte left, hence 01.
    EXPECT_EQ(blocks[0].substr(0, 10), "102A8480FF");
    EXPECT_EQ(blocks[1].substr(0, 10), "002A848001");
    // The card takes only whole-modulus blocks, but the short one still went as one block.
    EXPECT_EQ(m_token->AsymmetricEncrypt(&m_session, block.data() + 1, 255, out.data(), &length), 0);
    EXPECT_EQ(length, 0u);
    pso = Commands("");
    blocks.clear();
    std::copy_if(pso.begin(), pso.end(), std::back_inserter(blocks), encipher);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].substr(0, 10), "002A8480FF");

    // A 2048-bit signature goes to VERIFY DIGITAL SIGNATURE as 160 bytes chained, then 96 and the hash.
    m_session.keyFileId = KeyFile(pair.privateKey, 0x6200);
    m_session.decryptSignMechanism = CKM_SHA256_RSA_PKCS;
    Bytes signature(256);
    length = signature.size();
    const Bytes data = Text("abc");
    ASSERT_EQ(m_token->AsymmetricSignHash(&m_session, data.data(), data.size(), signature.data(), &length), 1);
    m_session.keyFileId = KeyFile(pair.publicKey, 0x6100);
    m_session.encryptVerifyMechanism = CKM_SHA256_RSA_PKCS;
    // Drops the commands of the signing step, so the log taken after the verification holds that
    // operation alone.
    Commands("");
    EXPECT_EQ(m_token->AsymmetricVerify(&m_session, data.data(), data.size(), signature.data(), signature.size()), 1);
    const auto verify = Commands("");
    std::vector<std::string> vds;
    std::copy_if(verify.begin(), verify.end(), std::back_inserter(vds),
        [](const std::string& command) { return command.substr(2, 6) == "2A00A8"; });
    ASSERT_EQ(vds.size(), 2u);
    // A2 is 162 data bytes: the tag 9E, its length A0 and 160 bytes of signature. The second
    // command has 84, which is 132: 2 and 96 for the rest of the signature, then 2 and 32 for the
    // hash.
    EXPECT_EQ(vds[0].substr(0, 14), "102A00A8A29EA0");
    EXPECT_EQ(vds[1].substr(0, 14), "002A00A8849E60");
    // Skips ten digits of command header and the 98 bytes of the signature part, to land on the
    // tag 9A with its length 20, the 32 bytes of a SHA-256 hash.
    EXPECT_EQ(vds[1].substr(10 + 2 * 98, 4), "9A20");

    // Five short results use up the attempts allowed, so a sixth, which would have succeeded, must
    // not be asked for.
    m_sim->Control("rsa-short-modulus 5");
    EXPECT_EQ(GenerateRsa(m_token, &m_session, 1024, nullptr).rv, CKR_DEVICE_ERROR);
    EXPECT_EQ(Commands("0046000012").size(), 5u) << "the generation gives up after five tries";
}

TEST_F(Tarn5KeysOnCard, RsaGenerationTemplatesThatAreRefused)
{
    Start();
    // 1000 bits lies near a supported size but is not one, so it must be refused, not rounded.
    const CK_ULONG bits = 1024, odd = 1000;
    struct Case {
        const char* what;
        std::function<void(AttributeSet*, AttributeSet*)> fill;
        CK_RV expected;
    };
    const Case cases[] = {
        {"no bits", [](AttributeSet*, AttributeSet*) {}, CKR_TEMPLATE_INCOMPLETE},
        {"unsupported size", [&](AttributeSet* p, AttributeSet*) { p->Ulong(CKA_MODULUS_BITS, odd); },
            CKR_ATTRIBUTE_VALUE_INVALID},
        {"extractable private key",
            [&](AttributeSet* p, AttributeSet* q) {
                p->Ulong(CKA_MODULUS_BITS, bits);
                q->Bool(CKA_EXTRACTABLE, true);
            },
            CKR_ATTRIBUTE_VALUE_INVALID},
        {"private key value given",
            [&](AttributeSet* p, AttributeSet* q) {
                p->Ulong(CKA_MODULUS_BITS, bits);
                q->Bytes(CKA_PRIVATE_EXPONENT, reinterpret_cast<const uint8_t*>("x"), 1);
            },
            CKR_ATTRIBUTE_READ_ONLY},
    };
    for (const Case& c : cases) {
        AttributeSet pub, pri;
        c.fill(&pub, &pri);
        CK_OBJECT_HANDLE a = 0, b = 0;
        EXPECT_EQ(m_token->GenerateRsaKeyPair(&m_session, pub.Data(), pub.Count(), pri.Data(), pri.Count(), &a, &b),
            c.expected)
            << c.what;
    }
    // The templates are refused while being read: no generation command may reach the card for a
    // pair that can't be created.
    EXPECT_TRUE(Commands("0046").empty());
}

// libcrypto's verdict on an r || s signature with the point given.
bool EcdsaValid(const char* curve, const Bytes& point, const Bytes& hash, const Bytes& signature)
{
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, curve, 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    const bool built
        = EVP_PKEY_fromdata_init(ctx) == 1 && EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    // A point that doesn't lie on the named curve fails the import and counts as an invalid
    // signature.
    if (!built)
        return false;
    const size_t half = signature.size() / 2;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // The card gives r and s as two halves of fixed width while libcrypto verifies a DER
    // structure, so the signature is rebuilt here. ECDSA_SIG_set0 takes over both numbers, and
    // freeing the structure frees them as well.
    ECDSA_SIG_set0(
        sig, BN_bin2bn(signature.data(), int(half), nullptr), BN_bin2bn(signature.data() + half, int(half), nullptr));
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    EVP_PKEY_CTX* verify = EVP_PKEY_CTX_new(key, nullptr);
    // The hash goes in as it is; EVP_PKEY_verify does no hashing of its own, which matches
    // CKM_ECDSA on the card.
    const bool ok = EVP_PKEY_verify_init(verify) == 1
        && EVP_PKEY_verify(verify, der, size_t(length), hash.data(), hash.size()) == 1;
    EVP_PKEY_CTX_free(verify);
    EVP_PKEY_free(key);
    OPENSSL_free(der);
    return ok;
}

// d x G on P-256, uncompressed.
Bytes PublicPointOf(const Bytes& privateValue)
{
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    EC_POINT* point = EC_POINT_new(group);
    BIGNUM* d = BN_bin2bn(privateValue.data(), int(privateValue.size()), nullptr);
    // One format byte and two coordinates of 32 bytes.
    Bytes out(65);
    // The scalar in this position multiplies the curve's generator. The two nulls after it mean
    // that no second point is added.
    EC_POINT_mul(group, point, d, nullptr, nullptr, nullptr);
    EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr);
    BN_clear_free(d);
    EC_POINT_free(point);
    EC_GROUP_free(group);
    return out;
}

// A P-256 key from libcrypto: its private value and uncompressed point.
void NewP256(Bytes* privateValue, Bytes* point)
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    *privateValue = BnParam(key, OSSL_PKEY_PARAM_PRIV_KEY, 32);
    point->assign(65, 0);
    size_t length = 0;
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point->data(), point->size(), &length);
    EVP_PKEY_free(key);
}

TEST_F(Tarn5KeysOnCard, GeneratedEcPairsSignOnTheCardOnEveryCurve)
{
    Start();
    struct Case {
        Bytes params;
        const char* name;
        // The number expected as the second byte of the key files on this curve.
        uint8_t curve;
        // Bytes in one coordinate, rounded up: 521 bits need 66. Point, hash and signature sizes
        // below are derived from it.
        size_t coordinate;
    };
    // The curves are given as encoded parameters, except P-256, which is named as text, so both
    // forms are covered.
    const Case cases[] = {{hexToBytes("06052B81040021"), "P-224", 1, 28}, {Text("prime256v1"), "P-256", 2, 32},
        {hexToBytes("06052B81040022"), "P-384", 3, 48}, {hexToBytes("06052B81040023"), "P-521", 4, 66}};
    uint8_t record = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AttributeSet pub, pri;
        pub.Bytes(CKA_EC_PARAMS, c.params.data(), c.params.size());
        // The id is the single byte of the record number. That byte is also what the label falls
        // back to, since neither template has one.
        pub.Bytes(CKA_ID, &record, 1);
        pri.Bytes(CKA_ID, &record, 1);
        CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
        ASSERT_EQ(m_token->GenerateEccKeyPair(
                      &m_session, pub.Data(), pub.Count(), pri.Data(), pri.Count(), &publicKey, &privateKey),
            CKR_OK);
        // The attribute is the DER OCTET STRING around the uncompressed point.
        const Bytes attribute = Attribute(publicKey, CKA_EC_POINT);
        // The lengths are 57, 65, 97 and 133. The first three fit the one-byte DER form, while 133
        // is past 127 and needs the long form 04 81 85.
        const size_t pointLength = 1 + 2 * c.coordinate;
        const Bytes header
            = pointLength < 0x80 ? Bytes{0x04, uint8_t(pointLength)} : Bytes{0x04, 0x81, uint8_t(pointLength)};
        ASSERT_EQ(attribute.size(), header.size() + pointLength);
        EXPECT_EQ(Bytes(attribute.begin(), attribute.begin() + long(header.size())), header);
        const Bytes point(attribute.begin() + long(header.size()), attribute.end());
        EXPECT_EQ(point[0], 0x04);
        EXPECT_EQ(Attribute(privateKey, CKA_LABEL), Bytes{record}) << "labelled with its id";
        const Bytes file = FileData("620" + std::to_string(record));
        // The private file names its public partner, 61 and the same number. The two kinds of file
        // are numbered together, as each round makes one pair.
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 5), (Bytes{0x01, c.curve, 0x61, record, 0x03}));

        // A hash as long as a coordinate. On P-521 that is 528 bits, more than the order has, so
        // the lowest bits take no part in the signature.
        Bytes hash(c.coordinate);
        std::iota(hash.begin(), hash.end(), uint8_t(9));
        m_session.keyFileId = KeyFile(privateKey, 0x6200);
        m_session.decryptSignMechanism = CKM_ECDSA;
        Bytes signature(2 * c.coordinate);
        size_t length = signature.size();
        ASSERT_EQ(m_token->AsymmetricSignHash(&m_session, hash.data(), hash.size(), signature.data(), &length), 1);
        EXPECT_TRUE(EcdsaValid(c.name, point, hash, signature));
        m_session.keyFileId = KeyFile(publicKey, 0x6100);
        m_session.encryptVerifyMechanism = CKM_ECDSA;
        EXPECT_EQ(m_token->AsymmetricVerify(&m_session, hash.data(), hash.size(), signature.data(), length), 1);
        // Changes the topmost bit, which counts on each of the curves. A change in the last byte
        // could be lost on P-521, where the hash is cut to 521 bits.
        hash[0] ^= 0x80;
        EXPECT_EQ(m_token->AsymmetricVerify(&m_session, hash.data(), hash.size(), signature.data(), length), 0);
        if (c.curve == 2) {
            // Host-side key agreement reads the private value, under secure messaging only.
            Bytes value(32);
            // The value is checked by recomputing the public point from it, so the private key
            // itself needn't be known to the test. PublicPointOf handles P-256, hence the
            // condition on the curve.
            ASSERT_EQ(m_token->GetPrivateKey(record, value.size(), value.data()), 1);
            EXPECT_EQ(PublicPointOf(value), point);
            // The same value is now asked for directly: the file is selected and read at 5, where
            // its header ends. The card must answer with a refusal.
            const uint8_t fid[] = {0x62, record};
            ASSERT_EQ(m_token->Card()->SelectFile(fid, nullptr), 1);
            EXPECT_EQ(m_token->Card()->GetKey(uint16_t(5), value.size(), value.data()), 0);
        }
        ++record;
    }
    // ECDSA takes no DigestInfo.
    const Bytes digestInfo(51, 0x30);
    Bytes signature(64);
    size_t length = signature.size();
    // Number 2 is the P-256 key made in the loop. The key is usable, so the refusal is due to the
    // 51-byte input.
    m_session.keyFileId = 0x6202;
    m_session.decryptSignMechanism = CKM_ECDSA;
    EXPECT_EQ(m_token->AsymmetricSignHash(&m_session, digestInfo.data(), 51, signature.data(), &length), 0);

    AttributeSet pub, pri;
    // Four characters of a curve name match no known curve, and the template is refused as an
    // invalid value.
    pub.Bytes(CKA_EC_PARAMS, reinterpret_cast<const uint8_t*>("P-25"), 4);
    CK_OBJECT_HANDLE a = 0, b = 0;
    EXPECT_EQ(m_token->GenerateEccKeyPair(&m_session, pub.Data(), pub.Count(), pri.Data(), pri.Count(), &a, &b),
        CKR_ATTRIBUTE_VALUE_INVALID);
}

TEST_F(Tarn5KeysOnCard, EcKeysFromTemplatesLinkBothFilesAndTakeADerPoint)
{
    Start();
    Bytes value, point, otherValue, otherPoint;
    NewP256(&value, &point);
    NewP256(&otherValue, &otherPoint);
    // Passes the curve as text, where publicKey below passes the encoded parameters. The two keys
    // still have to be recognised as a pair on the same curve.
    auto privateKey = [&](const Bytes& d, const char* id, bool token) {
        AttributeSet t;
        t.Bool(CKA_TOKEN, token);
        t.Bytes(CKA_EC_PARAMS, reinterpret_cast<const uint8_t*>("prime256v1"), 10);
        t.Bytes(CKA_VALUE, d.data(), d.size());
        t.Bytes(CKA_ID, reinterpret_cast<const uint8_t*>(id), std::strlen(id));
        CK_OBJECT_HANDLE handle = 0;
        const CK_RV rv = m_token->CreateEccPrivateKeyObject(&m_session, t.Data(), t.Count(), &handle);
        return std::make_pair(rv, handle);
    };
    auto publicKey = [&](const Bytes& p, const char* id) {
        // As standard callers pass it: a DER OCTET STRING around the point.
        Bytes der{0x04, uint8_t(p.size())};
        der.insert(der.end(), p.begin(), p.end());
        AttributeSet t;
        t.Bool(CKA_TOKEN, true);
        t.Bytes(CKA_EC_PARAMS, kP256, sizeof kP256);
        t.Bytes(CKA_EC_POINT, der.data(), der.size());
        t.Bytes(CKA_ID, reinterpret_cast<const uint8_t*>(id), std::strlen(id));
        CK_OBJECT_HANDLE handle = 0;
        const CK_RV rv = m_token->CreateEccPublicKeyObject(&m_session, t.Data(), t.Count(), &handle);
        return std::make_pair(rv, handle);
    };
    // The private key goes in first, so it is the later public key that finds its partner and has
    // to write both links.
    ASSERT_EQ(privateKey(value, "E1", true).first, CKR_OK);
    const auto created = publicKey(point, "E1");
    ASSERT_EQ(created.first, CKR_OK);
    Bytes wrapped{0x04, uint8_t(point.size())};
    wrapped.insert(wrapped.end(), point.begin(), point.end());
    EXPECT_EQ(Attribute(created.second, CKA_EC_POINT), wrapped) << "the point as consumers read it";
    // The header of a public key on curve 2 whose partner is 62 01, followed directly by the bare
    // point. The DER wrapper of the attribute is not stored.
    Bytes expected{0x00, 0x02, 0x62, 0x01, 0x00};
    expected.insert(expected.end(), point.begin(), point.end());
    // The card's dump leaves out trailing zeros, and a point's last byte may be one.
    while (expected.back() == 0)
        expected.pop_back();
    EXPECT_EQ(FileData("6101"), expected);
    const Bytes privateFile = FileData("6201");
    EXPECT_EQ(Bytes(privateFile.begin(), privateFile.begin() + 5), (Bytes{0x01, 0x02, 0x61, 0x01, 0x03}))
        << "linked, and still a private key";
    const TokenKeyClass record = Record(0x5151, 1);
    EXPECT_EQ(Bytes(record.ecParameters.Data(), record.ecParameters.Data() + record.ecParameters.Length()),
        Bytes(kP256, kP256 + sizeof kP256));

    // A public key file holding a compressed point reads back uncompressed.
    Bytes compressed(point.begin(), point.begin() + 33);
    // A compressed point is the x coordinate behind 02 for an even y or 03 for an odd one. The
    // last bit of the uncompressed point is y's parity, so a final byte of 0x7B gives 03.
    compressed[0] = uint8_t(0x02 | (point.back() & 0x01));
    const uint8_t fid[] = {0x61, 0x01};
    ASSERT_EQ(m_token->Card()->SelectFile(fid, nullptr), 1);
    // Writes from 5 on, past the header, so the link to 6201 is untouched and is expected back
    // below along with the point.
    ASSERT_EQ(m_token->Card()->PutKey(uint16_t(5), compressed.size(), compressed.data(), 0), 1);
    EccKeyData read;
    ASSERT_EQ(m_token->ReadEccKeyRecord(0x6101, &read), 1);
    EXPECT_EQ(read.point.bytes(), point);
    EXPECT_EQ(read.partner, 0x6201);

    // The card refuses a public key that is not the private key's partner.
    ASSERT_EQ(privateKey(otherValue, "E2", true).first, CKR_OK);
    // The point belongs to the key under "E1", while the id leads to the other private key. The
    // ids match and the keys don't, and it is the card that notices.
    EXPECT_EQ(publicKey(point, "E2").first, CKR_DEVICE_ERROR);

    // A session key keeps its value protected in CKA_VALUE.
    const auto session = privateKey(value, "S", false);
    ASSERT_EQ(session.first, CKR_OK);
    const Bytes stored = Attribute(session.second, CKA_VALUE);
    // The protected form of the 32-byte value is 48 bytes, unlike the RSA parts, which keep their
    // length. It is therefore opened with Reveal and not with DecryptBlocks.
    ASSERT_EQ(stored.size(), 48u);
    EXPECT_EQ(KeyValueProtection::Reveal(m_session.protectionKey, stored.data(), stored.size()).bytes(), value);
    EXPECT_EQ(Attribute(session.second, CKA_NEVER_EXTRACTABLE), Bytes{1});
}

// A key the card refuses part way is not created at all: an error, no handle, no object, no file,
// no directory record, and its partner as it was. The same key goes in afterwards.
TEST_F(Tarn5KeysOnCard, KeysTheCardRefusesPartWayLeaveNothingBehind)
{
    Start();
    Bytes value, point;
    NewP256(&value, &point);
    AttributeSet ecPrivate;
    ecPrivate.Bool(CKA_TOKEN, true);
    ecPrivate.Bytes(CKA_EC_PARAMS, kP256, sizeof kP256);
    ecPrivate.Bytes(CKA_VALUE, value.data(), value.size());
    ecPrivate.Bytes(CKA_ID, reinterpret_cast<const uint8_t*>("E"), 1);
    CK_OBJECT_HANDLE handle = 0;
    // Created before the cases run, so the EC public keys below find a partner in 6201 and have
    // something to put back when they fail.
    ASSERT_EQ(m_token->CreateEccPrivateKeyObject(&m_session, ecPrivate.Data(), ecPrivate.Count(), &handle), CKR_OK);
    AttributeSet ecPublic;
    ecPublic.Bool(CKA_TOKEN, true);
    ecPublic.Bytes(CKA_EC_PARAMS, kP256, sizeof kP256);
    // The bare point, without the DER wrapper that the test above passes. It is accepted in this
    // form too.
    ecPublic.Bytes(CKA_EC_POINT, point.data(), point.size());
    ecPublic.Bytes(CKA_ID, reinterpret_cast<const uint8_t*>("E"), 1);

    const RsaFixture rsa(1024);
    AttributeSet rsaPublic, rsaPrivate;
    PublicTemplate(&rsaPublic, rsa, "R");
    PrivateTemplate(&rsaPrivate, rsa, "R");
    // The creations are kept as closures over unchanged templates, so the attempt that succeeds at
    // the end uses exactly the key that was refused before.
    auto createEcPublic = [&](CK_OBJECT_HANDLE* h) {
        return m_token->CreateEccPublicKeyObject(&m_session, ecPublic.Data(), ecPublic.Count(), h);
    };
    auto createRsaPublic = [&](CK_OBJECT_HANDLE* h) {
        return m_token->CreateRsaPublicKeyObject(&m_session, rsaPublic.Data(), rsaPublic.Count(), h);
    };
    auto createRsaPrivate = [&](CK_OBJECT_HANDLE* h) {
        return m_token->CreateRsaPrivateKeyObject(&m_session, rsaPrivate.Data(), rsaPrivate.Count(), h);
    };
    struct Case {
        const char* what;
        std::function<CK_RV(CK_OBJECT_HANDLE*)> create;
        // A command pattern, in which X stands for any digit, and the status to answer with. A
        // final 1 lets one matching command pass first: for an EC public key the second PUT KEY is
        // the partner's link, for the RSA private key it is its own header.
        const char* fault;
        const char* file; // the new key's file
        const char* directory;
        const char* partner; // its partner's file, "" for none
    };
    // A refused key leaves its record free: every public key tried takes 6101.
    const Case cases[] = {
        {"EC public: its PUT KEY refused", createEcPublic, "fault 80DA0000 6A84", "6101", "5151", "6201"},
        {"EC public: ACTIVATE FILE refused", createEcPublic, "fault 0044XXXX 6985", "6101", "5151", "6201"},
        {"EC public: the partner's link refused", createEcPublic, "fault 80DA0000 6A84 1", "6101", "5151", "6201"},
        {"EC public: its directory record refused", createEcPublic, "fault 00DCXXXX 6581", "6101", "5151", "6201"},
        {"RSA public: ACTIVATE FILE refused", createRsaPublic, "fault 0044XXXX 6985", "6101", "5151", ""},
        // After its public key went in cleanly as 6101, which the private key relinks first.
        {"RSA private: its header refused", createRsaPrivate, "fault 80DA0000 6A84 1", "6202", "5152", "6101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The private key becomes 6202 because the EC private key already holds 6201. Its public
        // partner has to be on the card before the fault is set, or the fault would strike that
        // creation instead.
        if (std::string(c.file) == "6202") {
            CK_OBJECT_HANDLE partner = 0;
            ASSERT_EQ(createRsaPublic(&partner), CKR_OK);
        }
        // Read before the fault is set, so the comparison afterwards shows a link that was written
        // and not taken back.
        const Bytes partnerBefore = *c.partner ? FileData(c.partner) : Bytes{};
        const size_t objects = CK_OBJECT_DUMP_MAP::m_ObjectDumpList.size();
        m_sim->Control(c.fault);
        // A value that is neither zero nor a handle in use, so the check below shows that the
        // failed call itself resets the handle.
        CK_OBJECT_HANDLE created = 77;
        EXPECT_EQ(c.create(&created), CKR_DEVICE_ERROR);
        EXPECT_EQ(created, CK_INVALID_HANDLE);
        EXPECT_EQ(CK_OBJECT_DUMP_MAP::m_ObjectDumpList.size(), objects) << "no object left";
        const std::string dump = m_sim->Dump([&] { m_token->Card()->SelectFileError(); });
        EXPECT_EQ(FileOf(dump, c.file), "") << "no key file left";
        // The directory record has the number of the key file: "6202" gives "02", read as hex 2,
        // and the text searched for is "rec2=".
        const std::string record = "rec" + std::to_string(std::stoi(std::string(c.file).substr(2), nullptr, 16)) + "=";
        EXPECT_EQ(FileOf(dump, c.directory).find(record), std::string::npos) << "no directory record left";
        if (*c.partner) {
            EXPECT_EQ(FileData(c.partner), partnerBefore) << "the partner as it was";
        }
    }
    // Without a fault each goes in, and links its partner.
    auto header = [&](const char* file) {
        const Bytes data = FileData(file);
        // The dump drops trailing zeros, so a file may show fewer than five bytes. The limit keeps
        // the range inside the data, and an absent file gives an empty header.
        return Bytes(data.begin(), data.begin() + std::min<long>(5, long(data.size())));
    };
    CK_OBJECT_HANDLE created = 0;
    // RSA public key 6101 was left by the last case and is now linked to 6202. With 6101 taken,
    // the EC public key becomes 6102, which is why 6201 names 61 02.
    ASSERT_EQ(createRsaPrivate(&created), CKR_OK);
    EXPECT_EQ(header("6101"), (Bytes{0x00, 0x08, 0x62, 0x02, 0x03}));
    ASSERT_EQ(createEcPublic(&created), CKR_OK);
    EXPECT_EQ(header("6201"), (Bytes{0x01, 0x02, 0x61, 0x02, 0x03}));
}

TEST_F(Tarn5KeysOnCard, SecretKeyRecordsCipherAndHashOnTheCard)
{
    Start();
    Bytes key(24);
    std::iota(key.begin(), key.end(), uint8_t(0x40));
    uint8_t algorithm = 0;
    // The algorithm byte is an output. For this 24-byte AES key it is 0x24, and the same byte is
    // found in front of the key in the record below.
    ASSERT_EQ(m_token->WriteKeyRecord(CKK_AES, &algorithm, key.data(), key.size()), 1);
    EXPECT_EQ(algorithm, 0x24);
    EXPECT_EQ(m_token->WriteKeyRecord(CKK_RSA, &algorithm, key.data(), key.size()), 0);
    const std::string records = FileOf(m_sim->Dump([&] { m_token->Card()->SelectFileError(); }), "6401");
    EXPECT_NE(records.find("rec1=8103FFFFFF24" + hexString(key)), std::string::npos) << records;

    // 480 bytes are two command payloads of 240. The length is a multiple of the 16-byte block, so
    // no padding is needed.
    Bytes plain(480);
    std::iota(plain.begin(), plain.end(), uint8_t(1));
    // Secret keys are chosen by record number, not by key file as in the asymmetric operations.
    m_session.keyIndex = 1;
    m_session.encryptVerifyMechanism = m_session.decryptSignMechanism = CKM_AES_CBC;
    std::iota(m_session.iv.data(), m_session.iv.data() + 16, uint8_t(0xA0));
    m_session.ivLength = 16;
    Bytes cipher(480);
    size_t length = 0;
    Commands("");
    ASSERT_EQ(m_token->SymmetricEncrypt(&m_session, plain.data(), plain.size(), cipher.data(), &length), 1);
    ASSERT_EQ(length, 480u);
    // F0 is 240. One chained command carries the first half; the second half goes in the last
    // command, whose class byte is 00 and so doesn't match this prefix.
    EXPECT_EQ(Commands("102A8480F0").size(), 1u);
    Bytes expected(480 + 16);
    int produced = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Takes the session's IV after the card has encrypted. The encryption must therefore leave it
    // unchanged, which the decryption below also depends on.
    EVP_EncryptInit_ex(ctx, EVP_aes_192_cbc(), nullptr, key.data(), m_session.iv.data());
    // With padding on, libcrypto would hold back or add a block, and the result could not equal
    // the card's.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, expected.data(), &produced, plain.data(), int(plain.size()));
    EVP_CIPHER_CTX_free(ctx);
    expected.resize(size_t(produced));
    EXPECT_EQ(cipher, expected);
    Bytes back(480);
    ASSERT_EQ(m_token->SymmetricDecrypt(&m_session, cipher.data(), cipher.size(), back.data(), &length), 1);
    EXPECT_EQ(back, plain);

    // An erased record keeps its identifier but no longer works as a key.
    ASSERT_EQ(m_token->EraseKeyRecord(1), 1);
    const std::string erased = FileOf(m_sim->Dump([&] { m_token->Card()->SelectFileError(); }), "6401");
    // The line end is part of the text searched for: nothing may follow the identifier, neither
    // the algorithm byte nor the key.
    EXPECT_NE(erased.find("rec1=8103FFFFFF\n"), std::string::npos) << erased;
    EXPECT_EQ(m_token->SymmetricEncrypt(&m_session, plain.data(), 16, cipher.data(), &length), 0);

    m_session.digestMechanism = CKM_SHA256;
    // Looks at digestMechanism and fills in digestLength, so it comes before the hashing call. For
    // MD5, which is not offered here, it returns 0.
    ASSERT_EQ(m_token->GetHashLength(&m_session), 1);
    EXPECT_EQ(m_session.digestLength, 32u);
    Bytes digest(32);
    ASSERT_EQ(m_token->GetDataHash(&m_session, plain.data(), plain.size(), digest.data(), &length), 1);
    EXPECT_EQ(digest, Digest(EVP_sha256(), plain));
    m_session.digestMechanism = CKM_MD5;
    EXPECT_EQ(m_token->GetHashLength(&m_session), 0);
}

} // namespace
