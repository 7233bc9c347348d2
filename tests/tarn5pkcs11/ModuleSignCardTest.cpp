// Digests, signatures and verification through the loaded module against the simulated card, each
// checked by libcrypto on its own: card digests against SHA-256, signatures of card keys and of
// session keys verified with the public key read from the token.
#include "LibcryptoKeys.h"
#include "ModuleCard.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Blob = std::vector<uint8_t>;
const char kUserPin[] = "12345678";

// Computes the expected value on the host, so a card digest is compared with a result the module
// had no part in.
Blob Sha256(const Blob& data)
{
    Blob out(32);
    SHA256(data.data(), data.size(), out.data());
    return out;
}

// Keeps one session, one key pair on the token and libcrypto's copy of the public key. LoggedIn()
// comes first, because RsaPair() and EcPair() generate in m_session; they then fill m_public,
// m_private and m_key. Both overwrite m_key, so a test that makes a second pair frees the first
// key itself. Sign() and Verify() are static and take the session as an argument, so a test can
// sign in a session other than m_session.
class Tarn5ModuleSign : public Tarn5ModuleCard {
protected:
    void LoggedIn()
    {
        Start();
        m_session = Open();
        ASSERT_EQ(Login(m_session, CKU_USER, kUserPin), CKR_OK);
    }

    void RsaPair(CK_ULONG bits = 1024)
    {
        CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE pub[]
            = {{CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_VERIFY, &yes, 1}, {CKA_VERIFY_RECOVER, &yes, 1}};
        CK_ATTRIBUTE pri[] = {{CKA_SIGN, &yes, 1}, {CKA_SIGN_RECOVER, &yes, 1}};
        ASSERT_EQ(s_list->C_GenerateKeyPair(m_session, &mechanism, pub, 3, pri, 2, &m_public, &m_private), CKR_OK);
        // The key is rebuilt from the modulus and exponent read back from the token, so a
        // signature that verifies also shows that the token published the matching public half.
        m_key = RsaPublic(
            ReadBytes(m_session, m_public, CKA_MODULUS), ReadBytes(m_session, m_public, CKA_PUBLIC_EXPONENT));
        ASSERT_NE(m_key, nullptr);
    }

    // params goes to the card and curve to libcrypto, so both must name the same curve; otherwise
    // the point read back does not fit the key built from it.
    void EcPair(const Blob& params, const char* curve)
    {
        CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE pub[]
            = {{CKA_EC_PARAMS, const_cast<uint8_t*>(params.data()), params.size()}, {CKA_VERIFY, &yes, 1}};
        CK_ATTRIBUTE pri[] = {{CKA_SIGN, &yes, 1}};
        ASSERT_EQ(s_list->C_GenerateKeyPair(m_session, &mechanism, pub, 2, pri, 1, &m_public, &m_private), CKR_OK);
        m_key = EcPublic(curve, RawPoint(ReadBytes(m_session, m_public, CKA_EC_POINT)));
        ASSERT_NE(m_key, nullptr);
    }

    // Runs a whole one-part signature: init, length query, then the signing call. Only the last
    // call's result goes to rv, so a test can expect a refusal there while the first two steps
    // must still succeed. Without rv, a failure is reported here. The result is empty after a
    // failure.
    static Blob Sign(
        CK_SESSION_HANDLE session, CK_MECHANISM mechanism, CK_OBJECT_HANDLE key, const Blob& data, CK_RV* rv = nullptr)
    {
        EXPECT_EQ(s_list->C_SignInit(session, &mechanism, key), CKR_OK);
        CK_ULONG length = 0;
        // A null output pointer asks for the length only. The operation stays active, which is why
        // the next call needs no new C_SignInit.
        EXPECT_EQ(s_list->C_Sign(session, const_cast<uint8_t*>(data.data()), data.size(), nullptr, &length), CKR_OK);
        Blob signature(length);
        const CK_RV result
            = s_list->C_Sign(session, const_cast<uint8_t*>(data.data()), data.size(), signature.data(), &length);
        if (rv != nullptr)
            *rv = result;
        else
            EXPECT_EQ(result, CKR_OK);
        // The signing call may report fewer bytes than the query did, so the buffer is cut to the
        // final length; after a failure that length is not used.
        signature.resize(result == CKR_OK ? length : 0);
        return signature;
    }

    // Returns the answer of C_Verify unchecked, so tests can expect a mismatch, but the init must
    // succeed. C_Verify ends the operation whatever it answers, so calls can follow one another in
    // the same session.
    static CK_RV Verify(CK_SESSION_HANDLE session, CK_MECHANISM mechanism, CK_OBJECT_HANDLE key, const Blob& data,
        const Blob& signature)
    {
        EXPECT_EQ(s_list->C_VerifyInit(session, &mechanism, key), CKR_OK);
        return s_list->C_Verify(session, const_cast<uint8_t*>(data.data()), data.size(),
            const_cast<uint8_t*>(signature.data()), signature.size());
    }

    void TearDown() override
    {
        // EVP_PKEY_free accepts null, so tests that made no key pass through here as well.
        EVP_PKEY_free(m_key);
        Tarn5ModuleCard::TearDown();
    }

    CK_SESSION_HANDLE m_session = 0;
    CK_OBJECT_HANDLE m_public = 0, m_private = 0;
    EVP_PKEY* m_key = nullptr;
};

// These are values for CKA_EC_PARAMS. Tests pair kP256 with libcrypto's "prime256v1" and kP384
// with "secp384r1".
const Blob kP256 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const Blob kP384 = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};

TEST_F(Tarn5ModuleSign, CardDigestsEqualSha256InOneAndManyParts)
{
    Start();
    // A read-only session without a login is enough, since hashing uses no key.
    const CK_SESSION_HANDLE session = Open(CKF_SERIAL_SESSION);
    CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
    Blob data(300);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    ASSERT_EQ(s_list->C_DigestInit(session, &sha256), CKR_OK);
    CK_ULONG length = 0;
    // The length query and the short buffer below both leave the operation active, so a single
    // init serves three calls: the query answers 32, a 31-byte buffer is refused, and the 32-byte
    // buffer gets the digest. Only that success ends the operation, as the fourth call shows.
    ASSERT_EQ(s_list->C_Digest(session, data.data(), data.size(), nullptr, &length), CKR_OK);
    ASSERT_EQ(length, 32u);
    Blob digest(31);
    length = 31;
    EXPECT_EQ(s_list->C_Digest(session, data.data(), data.size(), digest.data(), &length), CKR_BUFFER_TOO_SMALL);
    digest.resize(32);
    ASSERT_EQ(s_list->C_Digest(session, data.data(), data.size(), digest.data(), &length), CKR_OK);
    EXPECT_EQ(digest, Sha256(data));
    EXPECT_EQ(
        s_list->C_Digest(session, data.data(), data.size(), digest.data(), &length), CKR_OPERATION_NOT_INITIALIZED);

    ASSERT_EQ(s_list->C_DigestInit(session, &sha256), CKR_OK);
    uint8_t abc[] = {'a', 'b', 'c'};
    ASSERT_EQ(s_list->C_DigestUpdate(session, abc, 2), CKR_OK);
    // Once a part has been given, the one-part call is refused, and so is a second init. Neither
    // may disturb the collected "ab": the digest checked below is that of "abc", so no byte of the
    // refused call was added.
    EXPECT_EQ(s_list->C_Digest(session, abc, 3, digest.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(s_list->C_DigestInit(session, &sha256), CKR_OPERATION_ACTIVE) << "the multi-part digest goes on";
    ASSERT_EQ(s_list->C_DigestUpdate(session, abc + 2, 1), CKR_OK);
    ASSERT_EQ(s_list->C_DigestFinal(session, digest.data(), &length), CKR_OK);
    EXPECT_EQ(digest, Sha256(Blob(abc, abc + 3)));

    // The card hashes no empty message: a final over nothing is refused as an empty C_Digest is,
    // without a card command, and the operation ends.
    ASSERT_EQ(s_list->C_DigestInit(session, &sha256), CKR_OK);
    length = 32;
    // The refusal also ends the operation, or the next C_DigestInit would answer
    // CKR_OPERATION_ACTIVE.
    EXPECT_EQ(s_list->C_Digest(session, abc, 0, digest.data(), &length), CKR_ARGUMENTS_BAD);
    ASSERT_EQ(s_list->C_DigestInit(session, &sha256), CKR_OK);
    m_card->TakeCommands();
    // Asking for the length works even with no data collected and keeps the operation. The call
    // with a real buffer is the one that is refused and ends it.
    ASSERT_EQ(s_list->C_DigestFinal(session, nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(s_list->C_DigestFinal(session, digest.data(), &length), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(s_list->C_DigestFinal(session, digest.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), "002A90"), 0u);

    CK_MECHANISM notDigest{CKM_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(s_list->C_DigestInit(session, &notDigest), CKR_MECHANISM_INVALID);
    EXPECT_EQ(s_list->C_DigestKey(session, 1), CKR_FUNCTION_NOT_SUPPORTED);
}

TEST_F(Tarn5ModuleSign, CardRsaSignaturesVerifyWithLibcrypto)
{
    LoggedIn();
    RsaPair();
    const Blob message = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
    const Blob hash = Sha256(message);

    const Blob hashed = Sign(m_session, {CKM_SHA256_RSA_PKCS, nullptr, 0}, m_private, message);
    EXPECT_TRUE(LibcryptoVerify(m_key, EVP_sha256(), false, hash, hashed));
    EXPECT_EQ(Verify(m_session, {CKM_SHA256_RSA_PKCS, nullptr, 0}, m_public, message, hashed), CKR_OK);

    // A SHA-1 DigestInfo signed as given.
    Blob digestInfo = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
    // The 15 header bytes are filled up with twenty bytes of 0x5A to 35 in total; the header's
    // last byte, 0x14, announces those twenty. Any filler will do, because the card signs the
    // block without hashing anything.
    digestInfo.resize(35, 0x5A);
    const Blob raw = Sign(m_session, {CKM_RSA_PKCS, nullptr, 0}, m_private, digestInfo);
    // No digest is passed, since the data already carries its own DigestInfo.
    EXPECT_TRUE(LibcryptoVerify(m_key, nullptr, false, digestInfo, raw));

    // The salt is 32 bytes, as long as the SHA-256 hash. This mechanism signs a finished hash, so
    // the calls below pass hash and not message.
    CK_RSA_PKCS_PSS_PARAMS pss{CKM_SHA256, CKG_MGF1_SHA256, 32};
    const CK_MECHANISM pssMechanism{CKM_RSA_PKCS_PSS, &pss, sizeof pss};
    const Blob pssSignature = Sign(m_session, pssMechanism, m_private, hash);
    EXPECT_TRUE(LibcryptoVerify(m_key, EVP_sha256(), true, hash, pssSignature));
    EXPECT_FALSE(LibcryptoVerify(m_key, EVP_sha256(), false, hash, pssSignature)) << "PSS, not PKCS #1 v1.5";
    EXPECT_EQ(Verify(m_session, pssMechanism, m_public, hash, pssSignature), CKR_OK);
    Blob otherHash = hash;
    // One changed bit in the hash must make the untouched signature invalid.
    otherHash[0] ^= 1;
    EXPECT_EQ(Verify(m_session, pssMechanism, m_public, otherHash, pssSignature), CKR_SIGNATURE_INVALID);

    // Multi-part: the same signature as one part.
    CK_MECHANISM sha256Rsa{CKM_SHA256_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(s_list->C_SignInit(m_session, &sha256Rsa, m_private), CKR_OK);
    ASSERT_EQ(s_list->C_SignUpdate(m_session, const_cast<uint8_t*>(message.data()), 3), CKR_OK);
    ASSERT_EQ(s_list->C_SignUpdate(m_session, const_cast<uint8_t*>(message.data()) + 3, message.size() - 3), CKR_OK);
    Blob multi(128);
    CK_ULONG length = multi.size();
    ASSERT_EQ(s_list->C_SignFinal(m_session, multi.data(), &length), CKR_OK);
    // PKCS #1 v1.5 signatures are deterministic, so the same message in parts of 3 and 4 bytes
    // must give identical bytes. A PSS signature could not be compared like this because of its
    // random salt.
    EXPECT_EQ(multi, hashed);
}

TEST_F(Tarn5ModuleSign, RefusedSignaturesAndVerifications)
{
    LoggedIn();
    RsaPair();
    const Blob hash = Sha256({'x'});
    CK_RV rv = CKR_OK;
    // 21 bytes are one more than a SHA-1 hash. Sign() expects the init and the length query to
    // succeed, so the refusal has to come from the signing call itself.
    Sign(m_session, {CKM_RSA_PKCS, nullptr, 0}, m_private, Blob(21, 1), &rv);
    EXPECT_EQ(rv, CKR_DATA_INVALID) << "not a hash length";

    CK_RSA_PKCS_PSS_PARAMS badHash{CKM_MD5, CKG_MGF1_SHA256, 32};
    CK_MECHANISM pssNoParams{CKM_RSA_PKCS_PSS, nullptr, 0}, pssBad{CKM_RSA_PKCS_PSS, &badHash, sizeof badHash};
    // Both bad parameter sets are refused at the init, so no operation is left active and the
    // inits that follow are judged on their own.
    EXPECT_EQ(s_list->C_SignInit(m_session, &pssNoParams, m_private), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(s_list->C_SignInit(m_session, &pssBad, m_private), CKR_MECHANISM_PARAM_INVALID);
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0}, ecdsa{CKM_ECDSA, nullptr, 0};
    // Three mismatches of key and use: signing with a public key, ECDSA with an RSA key, and
    // verifying with a private key.
    EXPECT_EQ(s_list->C_SignInit(m_session, &rsa, m_public), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(s_list->C_SignInit(m_session, &ecdsa, m_private), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(s_list->C_VerifyInit(m_session, &rsa, m_private), CKR_KEY_TYPE_INCONSISTENT);
    ASSERT_EQ(s_list->C_SignInit(m_session, &rsa, m_private), CKR_OK);
    // Plain CKM_RSA_PKCS takes its data in one part. The refused update ends the operation too,
    // since the next C_SignInit must succeed.
    EXPECT_EQ(s_list->C_SignUpdate(m_session, const_cast<uint8_t*>(hash.data()), hash.size()), CKR_FUNCTION_FAILED);

    CK_MECHANISM sha1Rsa{CKM_SHA1_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(s_list->C_SignInit(m_session, &sha1Rsa, m_private), CKR_OK);
    // One byte over the 2048 the card signs, given in a single part. The final call then finds no
    // operation, because the refusal ended it.
    Blob big(2049, 7);
    EXPECT_EQ(s_list->C_SignUpdate(m_session, big.data(), big.size()), CKR_DATA_LEN_RANGE);
    Blob signature(128);
    CK_ULONG length = signature.size();
    EXPECT_EQ(s_list->C_SignFinal(m_session, signature.data(), &length), CKR_OPERATION_NOT_INITIALIZED);

    const Blob good = Sign(m_session, {CKM_RSA_PKCS, nullptr, 0}, m_private, hash);
    m_card->TakeCommands();
    // A signature for this 1024-bit key has 128 bytes; this one has 127, so its length alone rules
    // it out.
    EXPECT_EQ(Verify(m_session, rsa, m_public, hash, Blob(good.begin(), good.end() - 1)), CKR_SIGNATURE_LEN_RANGE);
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), "002A"), 0u) << "refused before the card is asked";
    Blob bad = good;
    // The length stays right, so this signature gets past the length check and fails on its
    // content.
    bad[10] ^= 0x40;
    EXPECT_EQ(Verify(m_session, rsa, m_public, hash, bad), CKR_SIGNATURE_INVALID);
    EXPECT_EQ(s_list->C_VerifyUpdate(m_session, bad.data(), bad.size()), CKR_FUNCTION_NOT_SUPPORTED);

    // With recovery: up to k - 11 bytes, and the data comes back.
    CK_MECHANISM recover{CKM_RSA_PKCS, nullptr, 0};
    // PKCS #1 v1.5 padding takes at least 11 bytes, so a 128-byte modulus leaves 128 - 11 = 117
    // for the data. This is the largest input that fits.
    Blob data(117, 0x33);
    ASSERT_EQ(s_list->C_SignRecoverInit(m_session, &recover, m_private), CKR_OK);
    length = signature.size();
    EXPECT_EQ(s_list->C_SignRecover(m_session, data.data(), 118, signature.data(), &length), CKR_DATA_LEN_RANGE);
    // The refused call ended its operation, so a new init is needed.
    ASSERT_EQ(s_list->C_SignRecoverInit(m_session, &recover, m_private), CKR_OK);
    ASSERT_EQ(s_list->C_SignRecover(m_session, data.data(), data.size(), signature.data(), &length), CKR_OK);
    EXPECT_TRUE(LibcryptoVerify(m_key, nullptr, false, data, signature));
    ASSERT_EQ(s_list->C_VerifyRecoverInit(m_session, &recover, m_public), CKR_OK);
    CK_ULONG recoveredLength = 0;
    // As with signing, the null buffer asks for the length and keeps the operation for the call
    // that returns the data.
    ASSERT_EQ(s_list->C_VerifyRecover(m_session, signature.data(), length, nullptr, &recoveredLength), CKR_OK);
    EXPECT_EQ(recoveredLength, data.size());
    Blob recovered(recoveredLength);
    ASSERT_EQ(s_list->C_VerifyRecover(m_session, signature.data(), length, recovered.data(), &recoveredLength), CKR_OK);
    EXPECT_EQ(recovered, data);
}

TEST_F(Tarn5ModuleSign, AnInitOnARunningOperationAnswersOperationActiveAndKeepsIt)
{
    LoggedIn();
    EcPair(kP256, "prime256v1");
    CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
    CK_KEY_TYPE aesType = CKK_AES;
    CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
    // Sixteen bytes make an AES-128 key. CKA_TOKEN is false, so it is a session object and is not
    // stored on the card.
    Blob value(16, 0x42);
    CK_ATTRIBUTE aesTemplate[]
        = {{CKA_CLASS, &secretClass, sizeof secretClass}, {CKA_KEY_TYPE, &aesType, sizeof aesType}, {CKA_TOKEN, &no, 1},
            {CKA_ENCRYPT, &yes, 1}, {CKA_DECRYPT, &yes, 1}, {CKA_VALUE, value.data(), value.size()}};
    CK_OBJECT_HANDLE aes = 0;
    ASSERT_EQ(s_list->C_CreateObject(m_session, aesTemplate, 6, &aes), CKR_OK);
    CK_MECHANISM ecdsa{CKM_ECDSA_SHA1, nullptr, 0}, sha{CKM_SHA256, nullptr, 0}, ecb{CKM_AES_ECB, nullptr, 0};
    Blob message = {'r', 'u', 'n'};
    Blob sha1(20);
    SHA1(message.data(), message.size(), sha1.data());

    // A signature and a digest keep the data they were given before the second Init.
    ASSERT_EQ(s_list->C_SignInit(m_session, &ecdsa, m_private), CKR_OK);
    ASSERT_EQ(s_list->C_SignUpdate(m_session, message.data(), message.size()), CKR_OK);
    // The second init must neither drop the collected message nor start afresh. If it did, the
    // final signature would not cover "run" and the check against its SHA-1 hash would fail.
    EXPECT_EQ(s_list->C_SignInit(m_session, &ecdsa, m_private), CKR_OPERATION_ACTIVE);
    Blob signature(64);
    CK_ULONG length = signature.size();
    ASSERT_EQ(s_list->C_SignFinal(m_session, signature.data(), &length), CKR_OK);
    signature.resize(length);
    // CKM_ECDSA_SHA1 hashes the message inside the module, so libcrypto is given the finished
    // SHA-1 hash and no digest to apply.
    EXPECT_TRUE(LibcryptoVerify(m_key, nullptr, false, sha1, signature));
    ASSERT_EQ(s_list->C_DigestInit(m_session, &sha), CKR_OK);
    ASSERT_EQ(s_list->C_DigestUpdate(m_session, message.data(), message.size()), CKR_OK);
    EXPECT_EQ(s_list->C_DigestInit(m_session, &sha), CKR_OPERATION_ACTIVE);
    Blob digest(32);
    length = digest.size();
    ASSERT_EQ(s_list->C_DigestFinal(m_session, digest.data(), &length), CKR_OK);
    EXPECT_EQ(digest, Sha256(message));

    ASSERT_EQ(s_list->C_VerifyInit(m_session, &ecdsa, m_public), CKR_OK);
    EXPECT_EQ(s_list->C_VerifyInit(m_session, &ecdsa, m_public), CKR_OPERATION_ACTIVE);
    // The verification started first still runs with its key and mechanism, and accepts the
    // signature made above.
    EXPECT_EQ(s_list->C_Verify(m_session, message.data(), message.size(), signature.data(), signature.size()), CKR_OK);

    // ECB adds no padding, so one 16-byte block encrypts to 16 bytes. Getting the block back shows
    // that both operations outlived their refused second init.
    Blob block(16, 0x17), encrypted(16), decrypted(16);
    ASSERT_EQ(s_list->C_EncryptInit(m_session, &ecb, aes), CKR_OK);
    EXPECT_EQ(s_list->C_EncryptInit(m_session, &ecb, aes), CKR_OPERATION_ACTIVE);
    length = encrypted.size();
    ASSERT_EQ(s_list->C_Encrypt(m_session, block.data(), block.size(), encrypted.data(), &length), CKR_OK);
    ASSERT_EQ(s_list->C_DecryptInit(m_session, &ecb, aes), CKR_OK);
    EXPECT_EQ(s_list->C_DecryptInit(m_session, &ecb, aes), CKR_OPERATION_ACTIVE);
    length = decrypted.size();
    ASSERT_EQ(s_list->C_Decrypt(m_session, encrypted.data(), encrypted.size(), decrypted.data(), &length), CKR_OK);
    EXPECT_EQ(decrypted, block);

    // A search keeps its template: the second Init looks for nothing else.
    CK_ATTRIBUTE privateKeys[] = {{CKA_CLASS, &secretClass, sizeof secretClass}};
    // Despite its name, the template asks for secret keys, which only the AES key matches. Had the
    // empty template of the refused init taken over, the EC key pair would be found as well and
    // the count would exceed 1.
    ASSERT_EQ(s_list->C_FindObjectsInit(m_session, privateKeys, 1), CKR_OK);
    EXPECT_EQ(s_list->C_FindObjectsInit(m_session, nullptr, 0), CKR_OPERATION_ACTIVE);
    CK_OBJECT_HANDLE found[8];
    CK_ULONG count = 0;
    ASSERT_EQ(s_list->C_FindObjects(m_session, found, 8, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(found[0], aes);
    EXPECT_EQ(s_list->C_FindObjectsFinal(m_session), CKR_OK);
    EXPECT_EQ(s_list->C_FindObjectsInit(m_session, nullptr, 0), CKR_OK) << "a new search once the last one ended";
}

// The card signs at most 2048 bytes of collected data: more is refused when it is given.
TEST_F(Tarn5ModuleSign, MultiPartSigningRefusesDataPastItsLimitAtTheUpdate)
{
    LoggedIn();
    EcPair(kP256, "prime256v1");
    CK_MECHANISM ecdsa{CKM_ECDSA_SHA1, nullptr, 0};
    // 2000 + 48 = 2048 bytes fill the limit exactly, and the single extra byte goes past it.
    Blob first(2000, 0x31), rest(48, 0x32), extra(1, 0x33);
    ASSERT_EQ(s_list->C_SignInit(m_session, &ecdsa, m_private), CKR_OK);
    ASSERT_EQ(s_list->C_SignUpdate(m_session, first.data(), first.size()), CKR_OK);
    ASSERT_EQ(s_list->C_SignUpdate(m_session, rest.data(), rest.size()), CKR_OK);
    EXPECT_EQ(s_list->C_SignUpdate(m_session, extra.data(), extra.size()), CKR_DATA_LEN_RANGE);
    Blob signature(64);
    CK_ULONG length = signature.size();
    EXPECT_EQ(s_list->C_SignFinal(m_session, signature.data(), &length), CKR_OPERATION_NOT_INITIALIZED)
        << "the refused update ended the operation";

    // The same two parts without the extra byte must be signed, which places the limit at 2048
    // inclusive. The hash is taken over both parts joined, so a lost or reordered part would show.
    ASSERT_EQ(s_list->C_SignInit(m_session, &ecdsa, m_private), CKR_OK);
    ASSERT_EQ(s_list->C_SignUpdate(m_session, first.data(), first.size()), CKR_OK);
    ASSERT_EQ(s_list->C_SignUpdate(m_session, rest.data(), rest.size()), CKR_OK);
    ASSERT_EQ(s_list->C_SignFinal(m_session, signature.data(), &length), CKR_OK);
    Blob message = first;
    message.insert(message.end(), rest.begin(), rest.end());
    Blob sha1(20);
    SHA1(message.data(), message.size(), sha1.data());
    signature.resize(length);
    EXPECT_TRUE(LibcryptoVerify(m_key, nullptr, false, sha1, signature)) << "exactly 2048 bytes are signed";
}

// Multi-part digesting collects the data until the final call: at most 64 KiB of it, and more is
// refused when it is given.
TEST_F(Tarn5ModuleSign, MultiPartDigestRefusesDataPastItsLimitAtTheUpdate)
{
    Start();
    const CK_SESSION_HANDLE session = Open(CKF_SERIAL_SESSION);
    CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
    // 65436 + 100 = 65536 bytes fill the 64 KiB exactly, and the last byte is one too many.
    Blob first(65536 - 100, 0x41), rest(100, 0x42), extra(1, 0x43);
    ASSERT_EQ(s_list->C_DigestInit(session, &sha256), CKR_OK);
    ASSERT_EQ(s_list->C_DigestUpdate(session, first.data(), first.size()), CKR_OK);
    ASSERT_EQ(s_list->C_DigestUpdate(session, rest.data(), rest.size()), CKR_OK);
    EXPECT_EQ(s_list->C_DigestUpdate(session, extra.data(), extra.size()), CKR_DATA_LEN_RANGE);
    Blob digest(32);
    CK_ULONG length = digest.size();
    EXPECT_EQ(s_list->C_DigestFinal(session, digest.data(), &length), CKR_OPERATION_NOT_INITIALIZED)
        << "the refused update ended the operation";

    // One part past the limit at once, as a consumer feeding a large file would give it.
    Blob huge(1 << 20, 0x44);
    ASSERT_EQ(s_list->C_DigestInit(session, &sha256), CKR_OK);
    // 1 << 20 is 1 MiB, sixteen times the limit, refused on the very first update. The one-byte
    // update after it finds no operation, so a caller that ignores the refusal cannot end up with
    // the digest of only part of its data.
    EXPECT_EQ(s_list->C_DigestUpdate(session, huge.data(), huge.size()), CKR_DATA_LEN_RANGE);
    EXPECT_EQ(s_list->C_DigestUpdate(session, extra.data(), extra.size()), CKR_OPERATION_NOT_INITIALIZED);

    ASSERT_EQ(s_list->C_DigestInit(session, &sha256), CKR_OK);
    ASSERT_EQ(s_list->C_DigestUpdate(session, first.data(), first.size()), CKR_OK);
    ASSERT_EQ(s_list->C_DigestUpdate(session, rest.data(), rest.size()), CKR_OK);
    ASSERT_EQ(s_list->C_DigestFinal(session, digest.data(), &length), CKR_OK);
    Blob message = first;
    message.insert(message.end(), rest.begin(), rest.end());
    EXPECT_EQ(digest, Sha256(message)) << "exactly 64 KiB are digested";
}

TEST_F(Tarn5ModuleSign, EcdsaOnBothCurvesInAnySessionOfTheSlot)
{
    LoggedIn();
    // signatureLength is that of the two signature numbers side by side, each as wide as the
    // curve: 2 * 32 = 64 bytes for P-256 and 2 * 48 = 96 for P-384.
    struct Curve {
        Blob params;
        const char* name;
        size_t signatureLength;
    };
    for (const Curve& curve : {Curve{kP256, "prime256v1", 64}, Curve{kP384, "secp384r1", 96}}) {
        EcPair(curve.params, curve.name);
        const Blob hash = Sha256({'e', 'c'});
        const Blob signature = Sign(m_session, {CKM_ECDSA, nullptr, 0}, m_private, hash);
        ASSERT_EQ(signature.size(), curve.signatureLength) << curve.name;
        EXPECT_TRUE(LibcryptoVerify(m_key, nullptr, false, hash, signature)) << curve.name;
        EXPECT_EQ(Verify(m_session, {CKM_ECDSA, nullptr, 0}, m_public, hash, signature), CKR_OK) << curve.name;
        // EcPair() overwrites m_key, so the old key is freed first. Setting it to null keeps
        // TearDown() from freeing it again if the next generation fails before a new key is
        // stored.
        EVP_PKEY_free(m_key);
        m_key = nullptr;
    }
    // A session that did not log in itself signs too: the login belongs to the slot.
    EcPair(kP256, "prime256v1");
    const CK_SESSION_HANDLE other = Open(CKF_SERIAL_SESSION);
    const Blob message = {'o', 't', 'h', 'e', 'r'};
    // The private key's handle came from m_session but is used in the other session, which is
    // read-only: signing changes nothing on the token.
    const Blob signature = Sign(other, {CKM_ECDSA_SHA1, nullptr, 0}, m_private, message);
    Blob sha1(20);
    SHA1(message.data(), message.size(), sha1.data());
    EXPECT_TRUE(LibcryptoVerify(m_key, nullptr, false, sha1, signature));
}

TEST_F(Tarn5ModuleSign, DigestAndSignatureCollectedAtOnceKeepTheirOwnData)
{
    LoggedIn();
    RsaPair();
    CK_MECHANISM sha256{CKM_SHA256, nullptr, 0}, sha256Rsa{CKM_SHA256_RSA_PKCS, nullptr, 0};
    Blob digested = {'d', 'i', 'g'}, signedData = {'s', 'i', 'g', 'n'};
    // Both operations collect data in the same session, and their updates alternate. They end in
    // the opposite order to their start, so a shared buffer, or one final call clearing the
    // other's data, would spoil at least one of the two results.
    ASSERT_EQ(s_list->C_DigestInit(m_session, &sha256), CKR_OK);
    ASSERT_EQ(s_list->C_SignInit(m_session, &sha256Rsa, m_private), CKR_OK);
    ASSERT_EQ(s_list->C_DigestUpdate(m_session, digested.data(), digested.size()), CKR_OK);
    ASSERT_EQ(s_list->C_SignUpdate(m_session, signedData.data(), signedData.size()), CKR_OK);
    Blob digest(32), signature(128);
    CK_ULONG digestLength = 32, signatureLength = 128;
    ASSERT_EQ(s_list->C_SignFinal(m_session, signature.data(), &signatureLength), CKR_OK);
    ASSERT_EQ(s_list->C_DigestFinal(m_session, digest.data(), &digestLength), CKR_OK);
    EXPECT_EQ(digest, Sha256(digested));
    EXPECT_TRUE(LibcryptoVerify(m_key, EVP_sha256(), false, Sha256(signedData), signature));
}

// Another program logs in and out (its logout resets the card, so our verification is gone): the
// next signature verifies the PIN again and sends its whole command chain again.
TEST_F(Tarn5ModuleSign, AnotherProgramsLoginLeavesTheNextRsaSignatureWhole)
{
    LoggedIn();
    // A 2048-bit key makes the padded block 256 bytes long, one more than the 255 a short card
    // command can carry; hence the chain.
    RsaPair(2048);
    const Blob message(300, 0x4D);
    // A SHA-256 DigestInfo, signed as given: 256 bytes go to the card in a chain of two commands.
    Blob digestInfo = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05,
        0x00, 0x04, 0x20};
    const Blob hash = Sha256(message);
    digestInfo.insert(digestInfo.end(), hash.begin(), hash.end());
    // The tool runs as its own process with its own copy of the module, so this module sees the
    // login and logout only through their effect on the card.
    const std::string otherProgram = std::string(TARN5_CONSUMER_ENV) + " " + PKCS11_TOOL_PATH + " --module "
        + TARN5_MODULE_PATH + " --login --pin " + kUserPin + " -O >/dev/null 2>&1";
    struct Case {
        // data is what the module signs, and checked is what libcrypto compares it with. They
        // differ when the module does the hashing: the second case signs the 300-byte message, but
        // libcrypto is given its hash.
        CK_MECHANISM_TYPE mechanism;
        Blob data;
        const EVP_MD* hash; // of the data, for libcrypto's check
        Blob checked;
    };
    const Case cases[]
        = {{CKM_RSA_PKCS, digestInfo, nullptr, digestInfo}, {CKM_SHA256_RSA_PKCS, message, EVP_sha256(), hash}};
    for (const Case& c : cases) {
        // The program runs again for each case, because the signature before it has already
        // verified the PIN anew.
        ASSERT_EQ(std::system(otherProgram.c_str()), 0) << c.mechanism;
        // The log is emptied after the other program has ended, so its own PIN verification is not
        // counted as ours.
        m_card->TakeCommands();
        CK_RV rv = CKR_OK;
        const Blob signature = Sign(m_session, {c.mechanism, nullptr, 0}, m_private, c.data, &rv);
        ASSERT_EQ(rv, CKR_OK) << c.mechanism;
        EXPECT_TRUE(LibcryptoVerify(m_key, c.hash, false, c.checked, signature)) << c.mechanism;
        EXPECT_GE(CountCommands(m_card->TakeCommands(), "00200081"), 1u)
            << c.mechanism << ": the PIN is verified again";
    }
}

// Session keys made from libcrypto keys: signed on the host, verified by libcrypto.
TEST_F(Tarn5ModuleSign, SessionKeysSignOnTheHost)
{
    // The keys below are created with CKA_PRIVATE set, which requires a logged-in user.
    LoggedIn();
    EVP_PKEY* rsa = EVP_RSA_gen(1024);
    ASSERT_NE(rsa, nullptr);
    // Reads one number of the key and writes it big-endian at a fixed width, with zeros in front:
    // a 63-byte prime exponent still fills 64 bytes. libcrypto allocates bn, so it is freed here.
    const auto component = [&](const char* name, size_t width) {
        BIGNUM* bn = nullptr;
        EVP_PKEY_get_bn_param(rsa, name, &bn);
        Blob out(width);
        BN_bn2binpad(bn, out.data(), int(width));
        BN_free(bn);
        return out;
    };
    // For 1024 bits the modulus and private exponent take 128 bytes, and the primes and the values
    // derived from them take half of that. The public exponent is 65537, which fits in 3 bytes.
    Blob n = component(OSSL_PKEY_PARAM_RSA_N, 128), e = component(OSSL_PKEY_PARAM_RSA_E, 3),
         d = component(OSSL_PKEY_PARAM_RSA_D, 128), p = component(OSSL_PKEY_PARAM_RSA_FACTOR1, 64),
         q = component(OSSL_PKEY_PARAM_RSA_FACTOR2, 64), dp = component(OSSL_PKEY_PARAM_RSA_EXPONENT1, 64),
         dq = component(OSSL_PKEY_PARAM_RSA_EXPONENT2, 64), qi = component(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, 64);
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY, publicClass = CKO_PUBLIC_KEY;
    CK_KEY_TYPE rsaType = CKK_RSA, ecType = CKK_EC;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    // The attributes only point at the vectors above, which must live until C_CreateObject has
    // returned. The count of 13 passed there has to follow any change to this list.
    CK_ATTRIBUTE rsaTemplate[] = {{CKA_CLASS, &privateClass, sizeof privateClass},
        {CKA_KEY_TYPE, &rsaType, sizeof rsaType}, {CKA_TOKEN, &no, 1}, {CKA_PRIVATE, &yes, 1}, {CKA_SIGN, &yes, 1},
        {CKA_MODULUS, n.data(), n.size()}, {CKA_PUBLIC_EXPONENT, e.data(), e.size()},
        {CKA_PRIVATE_EXPONENT, d.data(), d.size()}, {CKA_PRIME_1, p.data(), p.size()},
        {CKA_PRIME_2, q.data(), q.size()}, {CKA_EXPONENT_1, dp.data(), dp.size()},
        {CKA_EXPONENT_2, dq.data(), dq.size()}, {CKA_COEFFICIENT, qi.data(), qi.size()}};
    CK_OBJECT_HANDLE rsaKey = 0;
    ASSERT_EQ(s_list->C_CreateObject(m_session, rsaTemplate, 13, &rsaKey), CKR_OK);
    const Blob message = {'h', 'o', 's', 't'};
    EXPECT_TRUE(LibcryptoVerify(rsa, EVP_sha256(), false, Sha256(message),
        Sign(m_session, {CKM_SHA256_RSA_PKCS, nullptr, 0}, rsaKey, message)));
    CK_RSA_PKCS_PSS_PARAMS pss{CKM_SHA256, CKG_MGF1_SHA256, 32};
    EXPECT_TRUE(LibcryptoVerify(rsa, EVP_sha256(), true, Sha256(message),
        Sign(m_session, {CKM_RSA_PKCS_PSS, &pss, sizeof pss}, rsaKey, Sha256(message))));
    CK_MECHANISM sha512Rsa{CKM_SHA512_RSA_PKCS, nullptr, 0};
    // SHA-512 is refused at the init although this key may sign and accepts the SHA-256 mechanisms
    // above.
    EXPECT_EQ(s_list->C_SignInit(m_session, &sha512Rsa, rsaKey), CKR_KEY_FUNCTION_NOT_PERMITTED);
    EVP_PKEY_free(rsa);

    // EC: the private value signs, and a public key whose point is DER-wrapped verifies.
    EVP_PKEY* ec = EVP_EC_gen("prime256v1");
    ASSERT_NE(ec, nullptr);
    BIGNUM* priv = nullptr;
    EVP_PKEY_get_bn_param(ec, OSSL_PKEY_PARAM_PRIV_KEY, &priv);
    Blob value(32);
    // A private value can be shorter than the curve's 32 bytes; padding at the front keeps the
    // number the same.
    BN_bn2binpad(priv, value.data(), 32);
    BN_free(priv);
    // An uncompressed point is one marker byte and two 32-byte coordinates, 65 in all.
    Blob point(65);
    size_t pointLength = 0;
    EVP_PKEY_get_octet_string_param(ec, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &pointLength);
    // The wrapping is an OCTET STRING: tag 0x04, then the length 0x41, which is 65.
    Blob derPoint = {0x04, 0x41};
    derPoint.insert(derPoint.end(), point.begin(), point.end());
    Blob params = kP256;
    CK_ATTRIBUTE ecPrivate[] = {{CKA_CLASS, &privateClass, sizeof privateClass}, {CKA_KEY_TYPE, &ecType, sizeof ecType},
        {CKA_TOKEN, &no, 1}, {CKA_PRIVATE, &yes, 1}, {CKA_SIGN, &yes, 1}, {CKA_EC_PARAMS, params.data(), params.size()},
        {CKA_VALUE, value.data(), value.size()}};
    CK_ATTRIBUTE ecPublic[] = {{CKA_CLASS, &publicClass, sizeof publicClass}, {CKA_KEY_TYPE, &ecType, sizeof ecType},
        {CKA_TOKEN, &no, 1}, {CKA_VERIFY, &yes, 1}, {CKA_EC_PARAMS, params.data(), params.size()},
        {CKA_EC_POINT, derPoint.data(), derPoint.size()}};
    CK_OBJECT_HANDLE ecKey = 0, ecPublicKey = 0;
    ASSERT_EQ(s_list->C_CreateObject(m_session, ecPrivate, 7, &ecKey), CKR_OK);
    ASSERT_EQ(s_list->C_CreateObject(m_session, ecPublic, 6, &ecPublicKey), CKR_OK);
    const Blob hash = Sha256(message);
    // The signature is checked by libcrypto with the original key and by the module with the
    // imported public key, so an error shared by the module's signing and verifying would still
    // show.
    const Blob signature = Sign(m_session, {CKM_ECDSA, nullptr, 0}, ecKey, hash);
    EXPECT_TRUE(LibcryptoVerify(ec, nullptr, false, hash, signature));
    EXPECT_EQ(Verify(m_session, {CKM_ECDSA, nullptr, 0}, ecPublicKey, hash, signature), CKR_OK);
    EVP_PKEY_free(ec);
}

} // namespace
