// Wrapping, unwrapping and derivation through the loaded module against the simulated card,
// checked by libcrypto: wrapped keys decrypt to the key, keys libcrypto wrapped come back whole and
// decrypt what libcrypto encrypted, derived keys are the encryption of the data; and the refusals
// of bad lengths, templates and sessions.
#include "LibcryptoKeys.h"
#include "ModuleCard.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Blob = std::vector<uint8_t>;
// LoggedIn and ReloadedTokenKey both log in with this PIN, so the simulated card must start out
// with it as the user PIN.
const char kUserPin[] = "12345678";

// The reference the module is measured against: one libcrypto pass that encrypts or decrypts the
// whole buffer. With pad false the data must be whole blocks of the cipher, since nothing fills up
// the last one. An empty iv is passed as null, which is what the ECB callers want.
Blob Cipher(const EVP_CIPHER* cipher, const Blob& key, const Blob& iv, const Blob& data, bool encrypt, bool pad)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Padding adds at most one block, and 16 is the largest block used here: a 32-byte key padded
    // for CBC grows to 48.
    Blob out(data.size() + 16);
    int n = 0, f = 0;
    EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0);
    // libcrypto pads unless told otherwise, so this has to come after the init and before the
    // first data. Without it an aligned key would come out one block too long.
    EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
    EVP_CipherUpdate(ctx, out.data(), &n, data.data(), int(data.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &f);
    EVP_CIPHER_CTX_free(ctx);
    // Cuts the spare room off. Decrypting 32 padded bytes that hold a 16-byte key gives n = 16 and
    // f = 0, as the last block was nothing but padding.
    out.resize(size_t(n + f));
    return out;
}

// Repeatable test bytes: each is 13 more than the one before, modulo 256, so Counting(16, 1)
// starts 1, 14, 27. As 13 is odd, no value repeats within 256 bytes, and a dropped, shifted or
// swapped byte shows in a comparison.
Blob Counting(size_t length, uint8_t first)
{
    Blob out(length);
    for (size_t i = 0; i < length; ++i)
        out[i] = uint8_t(first + i * 13);
    return out;
}

// A template of the new key: the class and key type given, the rest as the test adds.
struct NewKey {
    CK_OBJECT_CLASS objectClass = CKO_SECRET_KEY;
    CK_KEY_TYPE keyType = CKK_AES;
    CK_BBOOL token = CK_FALSE, yes = CK_TRUE, no = CK_FALSE;
    CK_ULONG length = 0;
    // The entries point into this very object (objectClass, keyType, yes, no, length). A copied
    // NewKey would still point at the fields of the one it came from, so pass it by reference and
    // keep it alive until the module call returns.
    std::vector<CK_ATTRIBUTE> attributes;

    NewKey& Class() { return Add({CKA_CLASS, &objectClass, sizeof objectClass}); }
    // The value goes into the member first because the attribute holds its address, not the value.
    // A second call would therefore change what the earlier entry says too.
    NewKey& Type(CK_KEY_TYPE type)
    {
        keyType = type;
        return Add({CKA_KEY_TYPE, &keyType, sizeof keyType});
    }
    NewKey& Private() { return Add({CKA_PRIVATE, &yes, 1}); }
    NewKey& Token() { return Add({CKA_TOKEN, &yes, 1}); }
    NewKey& Sealed() { return Add({CKA_SENSITIVE, &yes, 1}).Add({CKA_EXTRACTABLE, &no, 1}); }
    NewKey& Readable() { return Add({CKA_SENSITIVE, &no, 1}).Add({CKA_EXTRACTABLE, &yes, 1}); }
    NewKey& Length(CK_ULONG value)
    {
        length = value;
        return Add({CKA_VALUE_LEN, &length, sizeof length});
    }
    NewKey& Add(CK_ATTRIBUTE a)
    {
        attributes.push_back(a);
        return *this;
    }
    CK_ATTRIBUTE* Data() { return attributes.data(); }
    CK_ULONG Count() const { return attributes.size(); }
};

// Each test starts with LoggedIn, which opens the session that the other helpers use. Keys made
// outside the module go in through SecretKey, Wrap and Unwrap move them under another key, Derive
// makes new ones, and Flag and ReloadedTokenKey look at what became of them.
class Tarn5ModuleWrap : public Tarn5ModuleCard {
protected:
    // Has to return void, because a failing ASSERT_EQ leaves the function with a plain return.
    void LoggedIn()
    {
        Start();
        m_session = Open();
        ASSERT_EQ(Login(m_session, CKU_USER, kUserPin), CKR_OK);
    }

    // A secret key made with C_CreateObject: extractable and readable unless sealed.
    CK_OBJECT_HANDLE SecretKey(CK_KEY_TYPE type, const Blob& value, bool token = false, bool sealed = false)
    {
        CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
        // Asking for a token key also makes it sensitive and unextractable, whatever sealed says.
        // So SecretKey(type, value, true) gives a key that can be used but not read back, and a
        // readable key is always a session key.
        CK_BBOOL yes = CK_TRUE, onToken = token ? CK_TRUE : CK_FALSE, sensitive = sealed || token ? CK_TRUE : CK_FALSE,
                 extractable = sealed || token ? CK_FALSE : CK_TRUE;
        // Wrap, unwrap and derive are all granted, so a refusal in the tests below does not come
        // from a missing usage flag. The count of 10 passed to C_CreateObject must follow this
        // list.
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &secret, sizeof secret}, {CKA_KEY_TYPE, &type, sizeof type},
            {CKA_TOKEN, &onToken, 1}, {CKA_PRIVATE, &yes, 1}, {CKA_SENSITIVE, &sensitive, 1},
            {CKA_EXTRACTABLE, &extractable, 1}, {CKA_WRAP, &yes, 1}, {CKA_UNWRAP, &yes, 1}, {CKA_DERIVE, &yes, 1},
            {CKA_VALUE, const_cast<uint8_t*>(value.data()), value.size()}};
        CK_OBJECT_HANDLE handle = 0;
        EXPECT_EQ(s_list->C_CreateObject(m_session, t, 10, &handle), CKR_OK);
        return handle;
    }

    // Follows the two-call convention: a null buffer asks for the length, then the real call fills
    // it. A refusal may come from either call; one from the first leaves out untouched, one from
    // the second empties it. The mechanism is taken by value, so a const one can be passed
    // although C_WrapKey wants a plain pointer.
    CK_RV Wrap(CK_MECHANISM mechanism, CK_OBJECT_HANDLE wrapping, CK_OBJECT_HANDLE key, Blob* out)
    {
        CK_ULONG length = 0;
        CK_RV rv = s_list->C_WrapKey(m_session, &mechanism, wrapping, key, nullptr, &length);
        if (rv != CKR_OK)
            return rv;
        out->resize(length);
        rv = s_list->C_WrapKey(m_session, &mechanism, wrapping, key, out->data(), &length);
        // The second call reports what it really wrote, which may be less than the length first
        // announced, so the buffer is cut to that.
        out->resize(rv == CKR_OK ? length : 0);
        return rv;
    }

    // A session of 0 stands for m_session, as 0 is never a valid session handle; the tests name
    // another one to try a read-only session.
    CK_RV Unwrap(CK_MECHANISM mechanism, CK_OBJECT_HANDLE unwrapping, const Blob& wrapped, NewKey& t,
        CK_OBJECT_HANDLE* key, CK_SESSION_HANDLE session = 0)
    {
        return s_list->C_UnwrapKey(session != 0 ? session : m_session, &mechanism, unwrapping,
            const_cast<uint8_t*>(wrapped.data()), wrapped.size(), t.Data(), t.Count(), key);
    }

    CK_RV Derive(
        CK_MECHANISM mechanism, CK_OBJECT_HANDLE base, NewKey& t, CK_OBJECT_HANDLE* key, CK_SESSION_HANDLE session = 0)
    {
        return s_list->C_DeriveKey(session != 0 ? session : m_session, &mechanism, base, t.Data(), t.Count(), key);
    }

    // Anything but a value of exactly one byte counts as false.
    bool Flag(CK_OBJECT_HANDLE key, CK_ATTRIBUTE_TYPE type)
    {
        const Blob value = ReadBytes(m_session, key, type);
        return value.size() == 1 && value[0] != 0;
    }

    // After the library starts again: the one token secret key, loaded from the card.
    CK_OBJECT_HANDLE ReloadedTokenKey()
    {
        // Finalizing ends the sessions and drops the session objects, so whatever is found
        // afterwards was read from the card. Handles taken before this call are no longer good,
        // and m_session is replaced.
        EXPECT_EQ(s_list->C_Finalize(nullptr), CKR_OK);
        EXPECT_EQ(s_list->C_Initialize(nullptr), CKR_OK);
        m_session = Open();
        EXPECT_EQ(Login(m_session, CKU_USER, kUserPin), CKR_OK);
        CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &secret, sizeof secret}, {CKA_TOKEN, &yes, 1}};
        // Room for four although one is expected, so that a surplus key shows in the count. The
        // zeros make the result an invalid handle when nothing is found.
        CK_OBJECT_HANDLE found[4] = {};
        CK_ULONG count = 0;
        EXPECT_EQ(s_list->C_FindObjectsInit(m_session, t, 2), CKR_OK);
        EXPECT_EQ(s_list->C_FindObjects(m_session, found, 4, &count), CKR_OK);
        EXPECT_EQ(s_list->C_FindObjectsFinal(m_session), CKR_OK);
        EXPECT_EQ(count, 1u);
        return found[0];
    }

    CK_SESSION_HANDLE m_session = 0;
};

TEST_F(Tarn5ModuleWrap, WrapsSessionKeysAsLibcryptoDecryptsThem)
{
    LoggedIn();
    const Blob kek = Counting(16, 1);
    const CK_OBJECT_HANDLE wrapping = SecretKey(CKK_AES, kek);
    const CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
    const Blob key16 = Counting(16, 7), key24 = Counting(24, 9);
    Blob wrapped;
    ASSERT_EQ(Wrap(ecb, wrapping, SecretKey(CKK_AES, key16), &wrapped), CKR_OK);
    // 16 bytes are one whole block, so the wrapped key is 16 bytes long as well.
    EXPECT_EQ(wrapped, Cipher(EVP_aes_128_ecb(), kek, {}, key16, true, false)) << "an aligned key gets no fill";
    const CK_OBJECT_HANDLE long24 = SecretKey(CKK_AES, key24);
    ASSERT_EQ(Wrap(ecb, wrapping, long24, &wrapped), CKR_OK);
    Blob filled = key24;
    // A 24-byte key lacks 8 bytes of its second block, so eight bytes of value 8 follow it and the
    // result is 32 long. This is the fill of PKCS #7 padding, except that an aligned key gets
    // none.
    filled.insert(filled.end(), 8, 0x08);
    EXPECT_EQ(wrapped, Cipher(EVP_aes_128_ecb(), kek, {}, filled, true, false));
    CK_MECHANISM m = ecb;
    // 24 bytes would hold the bare key but not the 32 bytes of its wrapped form. The refusal must
    // still report the needed length, so that a caller can try again.
    Blob small(24);
    CK_ULONG length = small.size();
    EXPECT_EQ(s_list->C_WrapKey(m_session, &m, wrapping, long24, small.data(), &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 32u);

    // CBC_PAD pads as its encryption does: a whole block for an aligned key.
    const Blob iv = Counting(16, 0x40);
    ASSERT_EQ(Wrap({CKM_AES_CBC_PAD, const_cast<uint8_t*>(iv.data()), iv.size()}, wrapping, SecretKey(CKK_AES, key16),
                  &wrapped),
        CKR_OK);
    EXPECT_EQ(Cipher(EVP_aes_128_cbc(), kek, iv, wrapped, false, true), key16);

    // A wrapping key on the card wraps as well.
    ASSERT_EQ(Wrap(ecb, SecretKey(CKK_AES, kek, true), long24, &wrapped), CKR_OK);
    EXPECT_EQ(wrapped, Cipher(EVP_aes_128_ecb(), kek, {}, filled, true, false));

    // Only extractable session secret keys leave.
    EXPECT_EQ(Wrap(ecb, wrapping, SecretKey(CKK_AES, key16, true), &wrapped), CKR_KEY_NOT_WRAPPABLE);
    // SecretKey makes both this key and the token key above unextractable, yet the codes differ:
    // lying on the token is judged before extractability.
    EXPECT_EQ(Wrap(ecb, wrapping, SecretKey(CKK_AES, key16, false, true), &wrapped), CKR_KEY_UNEXTRACTABLE);
    EXPECT_EQ(
        Wrap({CKM_AES_CBC, nullptr, 0}, wrapping, SecretKey(CKK_AES, key16), &wrapped), CKR_MECHANISM_PARAM_INVALID);
    // An AES wrapping key cannot serve a triple-DES mechanism, although the key to be wrapped is a
    // proper one.
    EXPECT_EQ(Wrap({CKM_DES3_ECB, nullptr, 0}, wrapping, SecretKey(CKK_AES, key16), &wrapped),
        CKR_WRAPPING_KEY_TYPE_INCONSISTENT);
}

TEST_F(Tarn5ModuleWrap, UnwrapsWhatLibcryptoWrappedWithoutLosingAByte)
{
    LoggedIn();
    const Blob kek = Counting(32, 3);
    // The unwrapping key is on the card, while most keys it unwraps here become session objects.
    const CK_OBJECT_HANDLE unwrapping = SecretKey(CKK_AES, kek, true);
    const Blob iv = Counting(16, 0x21);
    const CK_MECHANISM cbc{CKM_AES_CBC, const_cast<uint8_t*>(iv.data()), iv.size()};
    Blob endsInOne = Counting(16, 5);
    // A last byte of 01 looks like one byte of valid padding. An unwrap that stripped padding
    // under plain CBC would return 15 bytes, so the comparison of the value below catches it.
    endsInOne.back() = 0x01;
    // A 16-byte key ending in 01 under CBC without padding: all 16 bytes come back.
    NewKey readable;
    readable.Class().Type(CKK_AES).Readable();
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(
        Unwrap(cbc, unwrapping, Cipher(EVP_aes_256_cbc(), kek, iv, endsInOne, true, false), readable, &key), CKR_OK);
    EXPECT_EQ(ReadBytes(m_session, key, CKA_VALUE), endsInOne);
    // An unwrapped key was not generated on the token and existed outside before, so it may claim
    // neither to be local nor to have always been sensitive.
    EXPECT_FALSE(Flag(key, CKA_LOCAL));
    EXPECT_FALSE(Flag(key, CKA_ALWAYS_SENSITIVE));

    // A sealed unwrapped key decrypts what libcrypto encrypted with the same key.
    const Blob key32 = Counting(32, 0x77);
    NewKey sealed;
    // Being sealed, this key cannot be read back for comparison, so it is proved by use instead.
    // The template does not mention CKA_DECRYPT, and the decryption below relies on the key
    // allowing it all the same.
    sealed.Class().Type(CKK_AES).Sealed();
    const CK_MECHANISM pad{CKM_AES_CBC_PAD, const_cast<uint8_t*>(iv.data()), iv.size()};
    ASSERT_EQ(Unwrap(pad, unwrapping, Cipher(EVP_aes_256_cbc(), kek, iv, key32, true, true), sealed, &key), CKR_OK);
    const Blob message = Counting(48, 0x10);
    CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
    Blob cipher = Cipher(EVP_aes_256_ecb(), key32, {}, message, true, false), plain(48);
    CK_ULONG length = plain.size();
    ASSERT_EQ(s_list->C_DecryptInit(m_session, &ecb, key), CKR_OK);
    ASSERT_EQ(s_list->C_Decrypt(m_session, cipher.data(), cipher.size(), plain.data(), &length), CKR_OK);
    EXPECT_EQ(plain, message);

    // Each row carries a function that fills a template rather than a finished NewKey, because a
    // NewKey copied into the table would point at the fields of another object.
    struct Refusal {
        const char* name;
        CK_MECHANISM mechanism;
        Blob wrapped;
        std::function<void(NewKey&)> fill;
        CK_RV expected;
    };
    // Two whole blocks, a length that fits an AES-256 key, so the rows using it are refused for
    // their parameter or template and not for the length.
    const Blob block32(32, 0x42);
    // The lengths are picked around the block size: 20 is no multiple of 16, while 64 is one but
    // exceeds the longest key plus a block, 32 + 16 = 48. The triple-DES row has whole blocks too,
    // but yields 16 bytes where such a key takes 24.
    const Refusal refusals[] = {
        {"CBC of 20 bytes", cbc, Blob(20, 1), [](NewKey& t) { t.Class().Type(CKK_AES); }, CKR_WRAPPED_KEY_LEN_RANGE},
        {"ECB of 20 bytes", {CKM_AES_ECB, nullptr, 0}, Blob(20, 1), [](NewKey& t) { t.Class().Type(CKK_AES); },
            CKR_WRAPPED_KEY_LEN_RANGE},
        {"longer than a key and a block", cbc, Blob(64, 1), [](NewKey& t) { t.Class().Type(CKK_AES); },
            CKR_WRAPPED_KEY_LEN_RANGE},
        {"CBC without an IV", {CKM_AES_CBC, nullptr, 0}, block32, [](NewKey& t) { t.Class().Type(CKK_AES); },
            CKR_MECHANISM_PARAM_INVALID},
        {"no class", cbc, block32, [](NewKey& t) { t.Type(CKK_AES); }, CKR_ATTRIBUTE_VALUE_INVALID},
        {"a value length", cbc, block32, [](NewKey& t) { t.Class().Type(CKK_AES).Length(32); },
            CKR_ATTRIBUTE_READ_ONLY},
        {"no key type", cbc, block32, [](NewKey& t) { t.Class(); }, CKR_TEMPLATE_INCONSISTENT},
        {"16 bytes for a triple-DES key", cbc, Cipher(EVP_aes_256_cbc(), kek, iv, Counting(16, 1), true, false),
            [](NewKey& t) { t.Class().Type(CKK_DES3); }, CKR_WRAPPED_KEY_LEN_RANGE},
        {"an extractable token key", cbc, block32, [](NewKey& t) { t.Class().Type(CKK_AES).Token().Readable(); },
            CKR_ATTRIBUTE_VALUE_INVALID},
    };
    for (const Refusal& r : refusals) {
        NewKey t;
        r.fill(t);
        EXPECT_EQ(Unwrap(r.mechanism, unwrapping, r.wrapped, t, &key), r.expected) << r.name;
    }
    // A read-only session writes no token key, whatever the unwrapping key allows.
    NewKey onCard;
    onCard.Class().Type(CKK_AES).Token().Sealed();
    const Blob wrapped = Cipher(EVP_aes_256_cbc(), kek, iv, key32, true, false);
    // Without CKF_RW_SESSION the new session is read-only. The login holds for all sessions of the
    // application, so the user is logged in here as well and the code returned is about writing
    // alone.
    EXPECT_EQ(Unwrap(cbc, unwrapping, wrapped, onCard, &key, Open(CKF_SERIAL_SESSION)), CKR_SESSION_READ_ONLY);
}

TEST_F(Tarn5ModuleWrap, UnwrappedTokenKeyKeepsItsHistoryOnTheCard)
{
    LoggedIn();
    // 16 bytes make a two-key triple-DES key, and the 24-byte value is three whole DES blocks, so
    // ECB needs no fill.
    const Blob kek = Counting(16, 0x31), value = Counting(24, 0x55);
    const CK_OBJECT_HANDLE unwrapping = SecretKey(CKK_DES2, kek);
    NewKey onCard;
    onCard.Class().Type(CKK_DES3).Token().Sealed();
    CK_OBJECT_HANDLE key = 0;
    // EVP_des_ede_ecb is the two-key form that matches the CKK_DES2 unwrapping key; the value
    // itself is later used with the three-key EVP_des_ede3_ecb.
    ASSERT_EQ(Unwrap({CKM_DES3_ECB, nullptr, 0}, unwrapping, Cipher(EVP_des_ede_ecb(), kek, {}, value, true, false),
                  onCard, &key),
        CKR_OK);
    // Private, modifiable, sensitive: never claimed always sensitive or never extractable.
    EXPECT_NE(FileOf(CardDump(), "5154").find("030206C2"), std::string::npos);
    // Restarting the library makes the flags below come from the card's record and not from the
    // object left in memory by the unwrap.
    const CK_OBJECT_HANDLE loaded = ReloadedTokenKey();
    EXPECT_FALSE(Flag(loaded, CKA_ALWAYS_SENSITIVE));
    EXPECT_FALSE(Flag(loaded, CKA_NEVER_EXTRACTABLE));
    // The card key encrypts as libcrypto does with the value.
    CK_MECHANISM ecb{CKM_DES3_ECB, nullptr, 0};
    const Blob message = Counting(16, 2);
    Blob cipher(16);
    CK_ULONG length = cipher.size();
    ASSERT_EQ(s_list->C_EncryptInit(m_session, &ecb, loaded), CKR_OK);
    ASSERT_EQ(
        s_list->C_Encrypt(m_session, const_cast<uint8_t*>(message.data()), message.size(), cipher.data(), &length),
        CKR_OK);
    EXPECT_EQ(cipher, Cipher(EVP_des_ede3_ecb(), value, {}, message, true, false));
}

TEST_F(Tarn5ModuleWrap, RsaWrapAndUnwrapWithACardKeyPair)
{
    LoggedIn();
    CK_MECHANISM generate{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    // 1024 bits give a modulus of 128 bytes, the number that the block and length checks further
    // down depend on.
    CK_ULONG bits = 1024;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE pub[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_ENCRYPT, &yes, 1}, {CKA_WRAP, &yes, 1}};
    CK_ATTRIBUTE pri[] = {{CKA_DECRYPT, &yes, 1}, {CKA_UNWRAP, &yes, 1}};
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    ASSERT_EQ(s_list->C_GenerateKeyPair(m_session, &generate, pub, 3, pri, 2, &publicKey, &privateKey), CKR_OK);
    // libcrypto gets just the public half, read from the module's own attributes. What it encrypts
    // can then be opened only by the private key behind privateKey.
    EVP_PKEY* rsa
        = RsaPublic(ReadBytes(m_session, publicKey, CKA_MODULUS), ReadBytes(m_session, publicKey, CKA_PUBLIC_EXPONENT));
    ASSERT_NE(rsa, nullptr);
    NewKey readable;
    readable.Class().Type(CKK_AES).Readable();
    const Blob value = Counting(32, 0x90);
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(
        Unwrap({CKM_RSA_PKCS, nullptr, 0}, privateKey, LibcryptoEncrypt(rsa, value, RSA_PKCS1_PADDING), readable, &key),
        CKR_OK);
    EXPECT_EQ(ReadBytes(m_session, key, CKA_VALUE), value);
    // A raw block whose key begins with a zero byte keeps it.
    Blob leadingZero = Counting(16, 0);
    // A raw block must be as long as the modulus: here 112 zero bytes and then the key. As
    // Counting(16, 0) itself starts with zero, cutting at the first non-zero byte would leave 15
    // bytes, which is no AES key.
    Blob block(128, 0);
    std::copy(leadingZero.begin(), leadingZero.end(), block.end() - 16);
    ASSERT_EQ(
        Unwrap({CKM_RSA_X_509, nullptr, 0}, privateKey, LibcryptoEncrypt(rsa, block, RSA_NO_PADDING), readable, &key),
        CKR_OK);
    EXPECT_EQ(ReadBytes(m_session, key, CKA_VALUE), leadingZero);
    // One byte short of the modulus. The case after it has the right length and valid padding, as
    // PKCS #1 v1.5 carries up to 128 - 11 = 117 bytes, and is refused because 64 bytes are too
    // many for a key.
    EXPECT_EQ(Unwrap({CKM_RSA_PKCS, nullptr, 0}, privateKey, Blob(127, 1), readable, &key), CKR_WRAPPED_KEY_LEN_RANGE);
    // A PKCS #1 message longer than any secret key.
    EXPECT_EQ(Unwrap({CKM_RSA_PKCS, nullptr, 0}, privateKey, LibcryptoEncrypt(rsa, Blob(64, 7), RSA_PKCS1_PADDING),
                  readable, &key),
        CKR_WRAPPED_KEY_LEN_RANGE);

    // The module's own wrap comes back through the card.
    const CK_OBJECT_HANDLE sessionKey = SecretKey(CKK_AES, value);
    CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
    CK_ULONG length = 0;
    ASSERT_EQ(s_list->C_WrapKey(m_session, &pkcs, publicKey, sessionKey, nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 128u);
    Blob wrapped;
    // PKCS #1 v1.5 encryption pads with random bytes, so two wraps of one key differ and cannot be
    // compared byte for byte. The check goes through an unwrap with the private key instead.
    ASSERT_EQ(Wrap(pkcs, publicKey, sessionKey, &wrapped), CKR_OK);
    ASSERT_EQ(Unwrap(pkcs, privateKey, wrapped, readable, &key), CKR_OK);
    EXPECT_EQ(ReadBytes(m_session, key, CKA_VALUE), value);
    EVP_PKEY_free(rsa);
}

TEST_F(Tarn5ModuleWrap, DerivesTheEncryptionOfTheData)
{
    LoggedIn();
    const Blob baseValue = Counting(16, 0x61);
    const CK_OBJECT_HANDLE base = SecretKey(CKK_AES, baseValue);
    const Blob data = Counting(32, 0x03);
    // The mechanism points at this structure and the structure at data, so both must outlive each
    // derivation that uses ecb.
    CK_KEY_DERIVATION_STRING_DATA string{const_cast<uint8_t*>(data.data()), data.size()};
    const CK_MECHANISM ecb{CKM_AES_ECB_ENCRYPT_DATA, &string, sizeof string};
    const Blob encrypted = Cipher(EVP_aes_128_ecb(), baseValue, {}, data, true, false);

    // No key type and 8 bytes: a DES key of the first 8 bytes.
    NewKey des;
    des.Private().Readable().Length(8);
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(Derive(ecb, base, des, &key), CKR_OK);
    EXPECT_EQ(ReadBytes(m_session, key, CKA_VALUE), Blob(encrypted.begin(), encrypted.begin() + 8));
    const Blob type = ReadBytes(m_session, key, CKA_KEY_TYPE);
    CK_KEY_TYPE keyType = 0;
    // The attribute comes back as the raw bytes of a CK_KEY_TYPE; copying them avoids reading the
    // number through a byte pointer.
    std::memcpy(&keyType, type.data(), sizeof keyType);
    EXPECT_EQ(keyType, CKK_DES);

    // A base key on the card derives the same key.
    ASSERT_EQ(Derive(ecb, SecretKey(CKK_AES, baseValue, true), des, &key), CKR_OK);
    // The base on the card is sealed by SecretKey, yet the derived value can be read, because the
    // template asked for a readable key.
    EXPECT_EQ(ReadBytes(m_session, key, CKA_VALUE), Blob(encrypted.begin(), encrypted.begin() + 8));

    const Blob iv = Counting(16, 0xA0);
    CK_AES_CBC_ENCRYPT_DATA_PARAMS params{};
    std::memcpy(params.iv, iv.data(), 16);
    params.data_params = const_cast<uint8_t*>(data.data());
    params.length = data.size();
    NewKey aes;
    // 32 bytes take the encryption of both data blocks whole, whereas the DES key above used just
    // its first 8 bytes.
    aes.Private().Readable().Type(CKK_AES).Length(32);
    ASSERT_EQ(Derive({CKM_AES_CBC_ENCRYPT_DATA, &params, sizeof params}, base, aes, &key), CKR_OK);
    EXPECT_EQ(ReadBytes(m_session, key, CKA_VALUE), Cipher(EVP_aes_128_cbc(), baseValue, iv, data, true, false));

    // 144 bytes are nine whole AES blocks, so that row is refused for the amount of data and not
    // for a broken block. The 8 bytes are one whole DES block, but encrypt to less than the
    // 16-byte key asked for.
    const Blob des3Value = Counting(24, 0x11), eight = Counting(8, 1), big(144, 1);
    const CK_OBJECT_HANDLE des3 = SecretKey(CKK_DES3, des3Value);
    CK_KEY_DERIVATION_STRING_DATA shortData{const_cast<uint8_t*>(eight.data()), eight.size()};
    CK_KEY_DERIVATION_STRING_DATA longData{const_cast<uint8_t*>(big.data()), big.size()};
    struct Refusal {
        const char* name;
        CK_MECHANISM mechanism;
        CK_OBJECT_HANDLE base;
        std::function<void(NewKey&)> fill;
        CK_RV expected;
    };
    // Apart from its one wrong point each row is complete; all but one set CKA_PRIVATE, since
    // leaving it out is a refusal of its own. The 20-byte row names no key type: its length fits
    // neither a DES nor an AES key. A DES2 key has 16 bytes, so 24 contradicts the type.
    const Refusal refusals[] = {
        {"8 bytes of data for 16", {CKM_DES3_ECB_ENCRYPT_DATA, &shortData, sizeof shortData}, des3,
            [](NewKey& t) { t.Private().Length(16); }, CKR_MECHANISM_PARAM_INVALID},
        {"no CKA_PRIVATE", ecb, base, [](NewKey& t) { t.Readable(); }, CKR_ATTRIBUTE_VALUE_INVALID},
        {"AES of 20 bytes", ecb, base, [](NewKey& t) { t.Private().Length(20); }, CKR_TEMPLATE_INCONSISTENT},
        {"an RSA key type", ecb, base, [](NewKey& t) { t.Private().Type(CKK_RSA); }, CKR_TEMPLATE_INCONSISTENT},
        {"DES2 of 24 bytes", ecb, base, [](NewKey& t) { t.Private().Type(CKK_DES2).Length(24); },
            CKR_TEMPLATE_INCONSISTENT},
        {"more data than a derivation takes", {CKM_AES_ECB_ENCRYPT_DATA, &longData, sizeof longData}, base,
            [](NewKey& t) { t.Private(); }, CKR_MECHANISM_PARAM_INVALID},
        {"no parameter", {CKM_AES_ECB_ENCRYPT_DATA, nullptr, 0}, base, [](NewKey& t) { t.Private(); },
            CKR_MECHANISM_PARAM_INVALID},
        {"a DES3 base for AES", ecb, des3, [](NewKey& t) { t.Private(); }, CKR_FUNCTION_FAILED},
    };
    for (const Refusal& r : refusals) {
        NewKey t;
        r.fill(t);
        EXPECT_EQ(Derive(r.mechanism, r.base, t, &key), r.expected) << r.name;
    }
    NewKey onCard;
    onCard.Private().Token();
    EXPECT_EQ(Derive(ecb, base, onCard, &key, Open(CKF_SERIAL_SESSION)), CKR_SESSION_READ_ONLY);
}

TEST_F(Tarn5ModuleWrap, DerivedTokenKeyRecordMatchesItsAttributes)
{
    LoggedIn();
    // A base that was readable: the derived key was never always sensitive nor never extractable.
    const CK_OBJECT_HANDLE base = SecretKey(CKK_AES, Counting(16, 0x19));
    const Blob data = Counting(16, 0x44);
    CK_KEY_DERIVATION_STRING_DATA string{const_cast<uint8_t*>(data.data()), data.size()};
    NewKey onCard;
    onCard.Private().Token();
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(Derive({CKM_AES_ECB_ENCRYPT_DATA, &string, sizeof string}, base, onCard, &key), CKR_OK);
    // The flags are checked twice, here on the object in memory and below on the one loaded from
    // the card, so that the two cannot drift apart.
    EXPECT_FALSE(Flag(key, CKA_ALWAYS_SENSITIVE));
    EXPECT_FALSE(Flag(key, CKA_NEVER_EXTRACTABLE));
    // Private and sensitive only: not modifiable by default, no history bits.
    EXPECT_NE(FileOf(CardDump(), "5154").find("03020682"), std::string::npos);
    const CK_OBJECT_HANDLE loaded = ReloadedTokenKey();
    EXPECT_FALSE(Flag(loaded, CKA_ALWAYS_SENSITIVE));
    EXPECT_FALSE(Flag(loaded, CKA_NEVER_EXTRACTABLE));
    // The template asked for nothing but private and token, so being sensitive is the module's
    // default for a derived token key.
    EXPECT_TRUE(Flag(loaded, CKA_SENSITIVE));
}

} // namespace
