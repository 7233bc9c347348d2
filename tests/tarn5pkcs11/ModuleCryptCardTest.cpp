// Encryption and decryption through the loaded module against the simulated card, checked by
// libcrypto on its own: RSA with a card key pair, AES with session and card keys, PKCS #7 padding,
// and the refusals that keep RSA decryption from answering for anything but a valid block.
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
const char kUserPin[] = "12345678";

// Computes the expected ciphertext with libcrypto, apart from the module. The key and the IV must
// have 16 bytes. With pad off, the data must be a multiple of 16 bytes, because
// EVP_EncryptFinal_ex fails on a partial block.
Blob Aes128Cbc(const Blob& key, const Blob& iv, const Blob& data, bool pad)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Padding adds 1 to 16 bytes, so one extra block is enough: 20 bytes become 32, and 32 become
    // 48. The resize at the end cuts the buffer to what was really written.
    Blob out(data.size() + 16);
    int n = 0, f = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
    EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), int(data.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &f);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + f));
    return out;
}

// Adds a logged-in session, an AES key maker and one-shot encrypt and decrypt helpers to the
// module fixture. A test calls LoggedIn first, because AesKey works on the session it opens and
// creates private keys, which need the user's login.
class Tarn5ModuleCrypt : public Tarn5ModuleCard {
protected:
    // A failed ASSERT leaves just this method, as GoogleTest does not stop the calling test.
    void LoggedIn()
    {
        Start();
        m_session = Open();
        ASSERT_EQ(Login(m_session, CKU_USER, kUserPin), CKR_OK);
    }

    // Creates a private, sensitive and non-extractable AES key, on the card if token is true and
    // otherwise as a session object. A refused creation is recorded as a test failure and normally
    // leaves the handle at 0, the invalid handle.
    CK_OBJECT_HANDLE AesKey(const Blob& value, bool token)
    {
        CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
        CK_KEY_TYPE aes = CKK_AES;
        CK_BBOOL yes = CK_TRUE, no = CK_FALSE, onToken = token ? CK_TRUE : CK_FALSE;
        CK_ATTRIBUTE t[]
            = {{CKA_CLASS, &secret, sizeof secret}, {CKA_KEY_TYPE, &aes, sizeof aes}, {CKA_TOKEN, &onToken, 1},
                {CKA_PRIVATE, &yes, 1}, {CKA_SENSITIVE, &yes, 1}, {CKA_EXTRACTABLE, &no, 1}, {CKA_ENCRYPT, &yes, 1},
                {CKA_DECRYPT, &yes, 1}, {CKA_VALUE, const_cast<uint8_t*>(value.data()), value.size()}};
        CK_OBJECT_HANDLE handle = 0;
        // The 9 is the number of entries in the template above and has to change with it.
        EXPECT_EQ(s_list->C_CreateObject(m_session, t, 9, &handle), CKR_OK);
        return handle;
    }

    // Runs a whole encryption in two calls: the first passes no buffer and learns the length, the
    // second encrypts. PKCS #11 keeps the operation active after a length query, so one
    // C_EncryptInit serves both. The mechanism is taken by value, which lets tests write it in
    // braces.
    static CK_RV Encrypt(
        CK_SESSION_HANDLE session, CK_MECHANISM mechanism, CK_OBJECT_HANDLE key, const Blob& in, Blob* out)
    {
        CK_RV rv = s_list->C_EncryptInit(session, &mechanism, key);
        if (rv != CKR_OK)
            return rv;
        CK_ULONG length = 0;
        rv = s_list->C_Encrypt(session, const_cast<uint8_t*>(in.data()), in.size(), nullptr, &length);
        if (rv != CKR_OK)
            return rv;
        out->resize(length);
        rv = s_list->C_Encrypt(session, const_cast<uint8_t*>(in.data()), in.size(), out->data(), &length);
        // The queried length may be larger than the real one, so the result is cut to what was
        // written. A failed encryption leaves it empty.
        out->resize(rv == CKR_OK ? length : 0);
        return rv;
    }

    // Needs no length query: plaintext is no longer than its ciphertext for the mechanisms used
    // here. If C_DecryptInit is refused, out keeps its earlier content, whereas a failed C_Decrypt
    // empties it.
    static CK_RV Decrypt(
        CK_SESSION_HANDLE session, CK_MECHANISM mechanism, CK_OBJECT_HANDLE key, const Blob& in, Blob* out)
    {
        CK_RV rv = s_list->C_DecryptInit(session, &mechanism, key);
        if (rv != CKR_OK)
            return rv;
        CK_ULONG length = in.size();
        out->resize(length);
        rv = s_list->C_Decrypt(session, const_cast<uint8_t*>(in.data()), in.size(), out->data(), &length);
        out->resize(rv == CKR_OK ? length : 0);
        return rv;
    }

    CK_SESSION_HANDLE m_session = 0;
};

TEST_F(Tarn5ModuleCrypt, RsaCardKeyDecryptsWhatLibcryptoEncryptsAndNothingElse)
{
    LoggedIn();
    CK_MECHANISM generate{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    // The sizes below follow from this value: 1024 bits make blocks of 128 bytes.
    CK_ULONG bits = 1024;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE pub[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_ENCRYPT, &yes, 1}};
    CK_ATTRIBUTE pri[] = {{CKA_DECRYPT, &yes, 1}};
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    ASSERT_EQ(s_list->C_GenerateKeyPair(m_session, &generate, pub, 2, pri, 1, &publicKey, &privateKey), CKR_OK);
    // libcrypto gets the public key from the module's own attributes, so a wrong modulus or
    // exponent would make the decryption below fail.
    const Blob n = ReadBytes(m_session, publicKey, CKA_MODULUS),
               e = ReadBytes(m_session, publicKey, CKA_PUBLIC_EXPONENT);
    EVP_PKEY* key = RsaPublic(n, e);
    ASSERT_NE(key, nullptr);

    const Blob secret = {'a', ' ', 's', 'e', 'c', 'r', 'e', 't'};
    Blob plain;
    ASSERT_EQ(Decrypt(m_session, {CKM_RSA_PKCS, nullptr, 0}, privateKey,
                  LibcryptoEncrypt(key, secret, RSA_PKCS1_PADDING), &plain),
        CKR_OK);
    EXPECT_EQ(plain, secret);

    // A block that is not 00 02 ...: refused after one card decryption, never returned.
    Blob raw(128, 0x42);
    // The leading zero keeps the block numerically below the modulus, which raw RSA requires. The
    // second byte stays 0x42 where PKCS #1 encryption padding needs 02.
    raw[0] = 0;
    m_card->TakeCommands();
    EXPECT_EQ(
        Decrypt(m_session, {CKM_RSA_PKCS, nullptr, 0}, privateKey, LibcryptoEncrypt(key, raw, RSA_NO_PADDING), &plain),
        CKR_ENCRYPTED_DATA_INVALID);
    EXPECT_TRUE(plain.empty());
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), "002A80"), 1u) << "one PSO, no retries";
    // The same ciphertext decrypts without a padding check, which shows that the refusal above
    // came from the block's form and not from the key or the card.
    ASSERT_EQ(
        Decrypt(m_session, {CKM_RSA_X_509, nullptr, 0}, privateKey, LibcryptoEncrypt(key, raw, RSA_NO_PADDING), &plain),
        CKR_OK);
    EXPECT_EQ(plain, raw);
    // 127 bytes are one short of the modulus length.
    EXPECT_EQ(Decrypt(m_session, {CKM_RSA_X_509, nullptr, 0}, privateKey, Blob(127, 1), &plain),
        CKR_ENCRYPTED_DATA_LEN_RANGE);

    // The module's own encryption: k - 11 bytes at most, and the card gets them back.
    Blob cipher;
    // PKCS #1 v1.5 padding takes 11 of the 128 bytes, so 117 fit and 118 do not.
    EXPECT_EQ(Encrypt(m_session, {CKM_RSA_PKCS, nullptr, 0}, publicKey, Blob(118, 7), &cipher), CKR_DATA_LEN_RANGE);
    ASSERT_EQ(Encrypt(m_session, {CKM_RSA_PKCS, nullptr, 0}, publicKey, Blob(117, 7), &cipher), CKR_OK);
    ASSERT_EQ(cipher.size(), 128u);
    ASSERT_EQ(Decrypt(m_session, {CKM_RSA_PKCS, nullptr, 0}, privateKey, cipher, &plain), CKR_OK);
    EXPECT_EQ(plain, Blob(117, 7));
    EVP_PKEY_free(key);
}

TEST_F(Tarn5ModuleCrypt, AesWithPkcs7PaddingMatchesLibcrypto)
{
    LoggedIn();
    const Blob value(16, 0x2B), iv(16, 0x0F);
    const CK_OBJECT_HANDLE key = AesKey(value, false);
    CK_MECHANISM pad{CKM_AES_CBC_PAD, const_cast<uint8_t*>(iv.data()), iv.size()};
    struct Case {
        const char* name;
        Blob data;
    };
    // The data fills two blocks and ends in 01, which looks like one byte of padding. Correct
    // padding adds a third block, giving 48 bytes. Without it, decryption would strip the last
    // data byte.
    Blob endsInOne(32, 0x55);
    endsInOne.back() = 0x01;
    for (const Case& c : {Case{"20 bytes", Blob(20, 0x11)}, Case{"aligned, ending in 01", endsInOne}}) {
        Blob cipher, plain;
        ASSERT_EQ(Encrypt(m_session, pad, key, c.data, &cipher), CKR_OK) << c.name;
        EXPECT_EQ(cipher, Aes128Cbc(value, iv, c.data, true)) << c.name;
        ASSERT_EQ(Decrypt(m_session, pad, key, cipher, &plain), CKR_OK) << c.name;
        EXPECT_EQ(plain, c.data) << c.name;
    }
    // A bad pad is an error, not data.
    Blob plain;
    // Encrypted without padding, the last plaintext byte is 0x11, or 17. A pad is 1 to 16 bytes
    // long, so this cannot be one.
    EXPECT_EQ(
        Decrypt(m_session, pad, key, Aes128Cbc(value, iv, Blob(32, 0x11), false), &plain), CKR_ENCRYPTED_DATA_INVALID);

    // CBC needs an IV of one block, 16 bytes: one mechanism has none, the other just 8.
    CK_MECHANISM noIv{CKM_AES_CBC, nullptr, 0}, shortIv{CKM_AES_CBC, const_cast<uint8_t*>(iv.data()), 8};
    EXPECT_EQ(s_list->C_EncryptInit(m_session, &noIv, key), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(s_list->C_EncryptInit(m_session, &shortIv, key), CKR_MECHANISM_PARAM_INVALID);
    ASSERT_EQ(s_list->C_EncryptInit(m_session, &pad, key), CKR_OK);
    CK_ULONG length = 64;
    Blob out(64);
    // The failed update also ends the operation, so the final call finds nothing to finish and a
    // caller has to begin again with C_EncryptInit.
    EXPECT_EQ(s_list->C_EncryptUpdate(m_session, out.data(), 16, out.data(), &length), CKR_FUNCTION_FAILED);
    EXPECT_EQ(s_list->C_EncryptFinal(m_session, out.data(), &length), CKR_OPERATION_NOT_INITIALIZED);

    // The session key was private: it belonged to the login and ends with it.
    const CK_SESSION_HANDLE readOnly = Open(CKF_SERIAL_SESSION);
    ASSERT_EQ(s_list->C_Logout(m_session), CKR_OK);
    // The handle is tried on a session that stayed open through the logout, so the missing key,
    // and not a closed session, is the cause.
    EXPECT_EQ(s_list->C_EncryptInit(readOnly, &pad, key), CKR_KEY_HANDLE_INVALID);
}

// A running operation whose session key ended (destroyed by another session, or with the login)
// answers that the key is gone, and the operation is over.
TEST_F(Tarn5ModuleCrypt, AnOperationWhoseSessionKeyEndedAnswersKeyHandleInvalid)
{
    LoggedIn();
    const Blob value(16, 0x5D), iv(16, 0x02), data(32, 0x66);
    CK_MECHANISM cbc{CKM_AES_CBC, const_cast<uint8_t*>(iv.data()), iv.size()};
    const CK_SESSION_HANDLE other = Open();
    Blob out(32);
    CK_ULONG length = 0;
    // One way for the keys to end: the name appears in failure messages, and the function receives
    // both key handles.
    struct Ending {
        const char* name;
        std::function<void(CK_OBJECT_HANDLE, CK_OBJECT_HANDLE)> end;
    };
    const Ending endings[] = {
        {"destroyed by another session",
            [&](CK_OBJECT_HANDLE first, CK_OBJECT_HANDLE second) {
                ASSERT_EQ(s_list->C_DestroyObject(other, first), CKR_OK);
                ASSERT_EQ(s_list->C_DestroyObject(other, second), CKR_OK);
            }},
        {"ended by the logout",
            [&](CK_OBJECT_HANDLE, CK_OBJECT_HANDLE) { ASSERT_EQ(s_list->C_Logout(m_session), CKR_OK); }},
    };
    for (const Ending& ending : endings) {
        CK_SESSION_INFO info{};
        ASSERT_EQ(s_list->C_GetSessionInfo(m_session, &info), CKR_OK);
        // A second login would answer CKR_USER_ALREADY_LOGGED_IN and fail the assertion, so the
        // state is checked first. This lets a case follow one that logged out.
        if (info.state != CKS_RW_USER_FUNCTIONS) {
            ASSERT_EQ(Login(m_session, CKU_USER, kUserPin), CKR_OK);
        }
        // Encryption and decryption each get their own key, and both operations are active on one
        // session. The encryption is just initialised, while the decryption has already taken a
        // block, so the loop covers both stages.
        const CK_OBJECT_HANDLE single = AesKey(value, false);
        const CK_OBJECT_HANDLE multi = AesKey(value, false);
        ASSERT_EQ(s_list->C_EncryptInit(m_session, &cbc, single), CKR_OK);
        ASSERT_EQ(s_list->C_DecryptInit(m_session, &cbc, multi), CKR_OK);
        length = 16;
        ASSERT_EQ(
            s_list->C_DecryptUpdate(m_session, const_cast<uint8_t*>(data.data()), 16, out.data(), &length), CKR_OK);
        ending.end(single, multi);
        // The length is both input and output, so it is set again with the room available before
        // the calls that follow.
        length = out.size();
        EXPECT_EQ(s_list->C_Encrypt(m_session, const_cast<uint8_t*>(data.data()), 32, out.data(), &length),
            CKR_KEY_HANDLE_INVALID)
            << ending.name;
        // The first call reports the missing key and ends the operation. Repeating it shows that
        // the operation does not linger.
        EXPECT_EQ(s_list->C_Encrypt(m_session, const_cast<uint8_t*>(data.data()), 32, out.data(), &length),
            CKR_OPERATION_NOT_INITIALIZED)
            << ending.name;
        length = 16;
        EXPECT_EQ(s_list->C_DecryptUpdate(m_session, const_cast<uint8_t*>(data.data()), 16, out.data(), &length),
            CKR_KEY_HANDLE_INVALID)
            << ending.name;
        EXPECT_EQ(s_list->C_DecryptFinal(m_session, nullptr, &length), CKR_OPERATION_NOT_INITIALIZED) << ending.name;
    }
}

TEST_F(Tarn5ModuleCrypt, CardAesKeyChainsAcrossParts)
{
    LoggedIn();
    const Blob value(16, 0x3C), iv(16, 0x01);
    const CK_OBJECT_HANDLE key = AesKey(value, true);
    CK_MECHANISM cbc{CKM_AES_CBC, const_cast<uint8_t*>(iv.data()), iv.size()};
    // Each byte differs from the others, so swapped or repeated blocks would show in the result.
    Blob data(32);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    Blob whole;
    ASSERT_EQ(Encrypt(m_session, cbc, key, data, &whole), CKR_OK);
    EXPECT_EQ(whole, Aes128Cbc(value, iv, data, false));
    ASSERT_EQ(s_list->C_EncryptInit(m_session, &cbc, key), CKR_OK);
    Blob parts(32);
    CK_ULONG length = 16;
    ASSERT_EQ(s_list->C_EncryptUpdate(m_session, data.data(), 16, parts.data(), &length), CKR_OK);
    // The second part has to continue from the last ciphertext block of the first, not from the
    // IV. The length still holds the 16 bytes reported by the first part, which is the room this
    // one needs.
    ASSERT_EQ(s_list->C_EncryptUpdate(m_session, data.data() + 16, 16, parts.data() + 16, &length), CKR_OK);
    // Without padding, and with whole blocks given, nothing is left to return. No buffer is
    // passed, and the length has to drop from 16 to 0.
    ASSERT_EQ(s_list->C_EncryptFinal(m_session, nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(parts, whole);
    Blob plain;
    ASSERT_EQ(Decrypt(m_session, cbc, key, whole, &plain), CKR_OK);
    EXPECT_EQ(plain, data);
}

} // namespace
