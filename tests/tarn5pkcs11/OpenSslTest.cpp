// Host cryptography checked against libcrypto used directly and independently (EVP sign/verify,
// derive), NIST SP 800-38A vectors, and the edge cases: short padding, missing exponents, points off the curve.
#include "Store/OpenSsl.h"
#include "Base/Debug.h"
#include "OpenSslChecks.h"
#include "Platform/Bytes.h"
#include "Store/SessionRecord.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// These 15 bytes go before the 20-byte SHA-1 hash, which makes the 35-byte input used below.
const Bytes kSha1Prefix = hexToBytes("3021300906052b0e03021a05000414");

// One RSA key serves the whole suite because generating it is slow; the tests only read it. The
// session record is new for each test, so mechanisms, lengths and chaining values set by one test
// don't reach the next.
class Tarn5HostCrypto : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_rsa = new RsaFixture(2048); }
    static void TearDownTestSuite() { delete s_rsa; }

    Debug m_debug{2};
    // Keeps the address of m_debug, which is therefore declared first: members are built in order
    // and destroyed in reverse.
    OpenSsl m_ssl{&m_debug};
    CK_SESSION_OBJECT m_session;
    static RsaFixture* s_rsa;
};
RsaFixture* Tarn5HostCrypto::s_rsa = nullptr;

TEST_F(Tarn5HostCrypto, RsaSignOfADigestInfoBuildsTheFullBlock)
{
    s_rsa->Load(m_session, true);
    // With this mechanism the caller hands over prefix and hash ready-made, and signing adds only
    // the padding around them.
    m_session.decryptSignMechanism = CKM_RSA_PKCS;
    const Bytes hash = Digest(EVP_sha1(), Bytes{'a', 'b', 'c'});
    Bytes input = kSha1Prefix;
    input.insert(input.end(), hash.begin(), hash.end());
    ASSERT_EQ(input.size(), 35u);
    Bytes signature(256);
    size_t length = 0;
    ASSERT_EQ(m_ssl.RsaSign(&m_session, input.data(), input.size(), signature.data(), &length), 1);
    ASSERT_EQ(length, 256u);
    const Bytes block = s_rsa->Open(signature);
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x01);
    // The padding fills 256 - 3 - 35 = 218 bytes, indices 2 to 219, which puts the separator at
    // 220 and the input at 221.
    for (size_t i = 2; i < 2 + 218; ++i)
        ASSERT_EQ(block[i], 0xFF) << i;
    EXPECT_EQ(block[220], 0x00);
    EXPECT_EQ(Bytes(block.begin() + 221, block.end()), input);
    EXPECT_TRUE(s_rsa->Verify(EVP_sha1(), RSA_PKCS1_PADDING, hash, signature));
}

TEST_F(Tarn5HostCrypto, HashAndSignMechanismsUseTheirOwnDigest)
{
    struct Case {
        CK_MECHANISM_TYPE mechanism;
        const EVP_MD* md;
    };
    const Bytes data(100000, 0x5A);
    for (const Case& c : {Case{CKM_SHA1_RSA_PKCS, EVP_sha1()}, Case{CKM_SHA256_RSA_PKCS, EVP_sha256()},
             Case{CKM_SHA384_RSA_PKCS, EVP_sha384()}, Case{CKM_SHA512_RSA_PKCS, EVP_sha512()}}) {
        // SHA-1 runs without the CRT components and the other three with them, so both forms of
        // the private key are exercised.
        s_rsa->Load(m_session, c.mechanism != CKM_SHA1_RSA_PKCS);
        m_session.decryptSignMechanism = c.mechanism;
        m_session.encryptVerifyMechanism = c.mechanism;
        Bytes signature(256);
        size_t length = 0;
        ASSERT_EQ(m_ssl.RsaSign(&m_session, data.data(), data.size(), signature.data(), &length), 1);
        // libcrypto judges the signature before the library's own RsaVerify does; a mistake shared
        // by RsaSign and RsaVerify would pass the second check but not this one.
        EXPECT_TRUE(s_rsa->Verify(c.md, RSA_PKCS1_PADDING, Digest(c.md, data), signature)) << c.mechanism;
        EXPECT_EQ(m_ssl.RsaVerify(&m_session, data.data(), data.size(), signature.data(), length), 1);
    }
}

TEST_F(Tarn5HostCrypto, RsaVerifyComparesTheWholeEncoding)
{
    s_rsa->Load(m_session, false);
    m_session.encryptVerifyMechanism = CKM_SHA1_RSA_PKCS;
    const Bytes data{'m', 's', 'g'};
    const Bytes hash = Digest(EVP_sha1(), data);
    // Builds 00 01, the FF run, 00, prefix and value, then fills up to 256 bytes. With full
    // padding and a 20-byte hash the sum is 2 + 218 + 1 + 15 + 20 = 256, so no garbage is added.
    auto block = [&](size_t ffCount, const Bytes& prefix, const Bytes& value) {
        Bytes b{0x00, 0x01};
        b.insert(b.end(), ffCount, 0xFF);
        b.push_back(0x00);
        b.insert(b.end(), prefix.begin(), prefix.end());
        b.insert(b.end(), value.begin(), value.end());
        b.resize(256, 0xAB); // garbage after the value, as a forger would put it
        return b;
    };
    const size_t fullPadding = 256 - 3 - 35;
    // The well-formed block goes through the same RawSign path as the forged ones. Its acceptance
    // shows that the refusals below come from the block contents and not from the way the
    // signatures are made.
    const Bytes good = s_rsa->RawSign(block(fullPadding, kSha1Prefix, hash));
    EXPECT_EQ(m_ssl.RsaVerify(&m_session, data.data(), data.size(), good.data(), good.size()), 1);
    Bytes wrongHash = hash;
    // A single flipped bit in the last byte, so a comparison that stops early would miss it.
    wrongHash.back() ^= 1;
    const Bytes forged[] = {
        s_rsa->RawSign(block(fullPadding, kSha1Prefix, wrongHash)),
        // another DigestInfo before the right hash
        s_rsa->RawSign(block(fullPadding, hexToBytes("3021300906052b0e03021b05000414"), hash)),
        // short padding, the hash placed at the end of garbage
        [&] {
            // The header takes 2 + 8 + 1 + 15 = 26 bytes and garbage the other 230, of which the
            // hash then overwrites the last 20. A check that looked only at the prefix and the
            // tail of the block would accept this.
            Bytes b = block(8, kSha1Prefix, {});
            std::copy(hash.begin(), hash.end(), b.end() - 20);
            return s_rsa->RawSign(b);
        }(),
    };
    for (const Bytes& signature : forged)
        EXPECT_EQ(m_ssl.RsaVerify(&m_session, data.data(), data.size(), signature.data(), signature.size()), 0);
}

TEST_F(Tarn5HostCrypto, SignRecoverRoundTripsAndVerifyRecoverNeedsEightPaddingBytes)
{
    s_rsa->Load(m_session, true);
    const Bytes message{'h', 'e', 'l', 'l', 'o'};
    Bytes signature(256), recovered(256);
    size_t length = 0, recoveredLength = 0;
    ASSERT_EQ(m_ssl.RsaSignRecover(&m_session, message.data(), message.size(), signature.data(), &length), 1);
    ASSERT_EQ(m_ssl.RsaVerifyRecover(&m_session, signature.data(), length, recovered.data(), &recoveredLength), 1);
    EXPECT_EQ(Bytes(recovered.begin(), recovered.begin() + long(recoveredLength)), message);
    Bytes shortPadding{0x00, 0x01};
    // Seven bytes, one fewer than the PKCS #1 v1.5 minimum of eight; the rest of the block is well
    // formed.
    shortPadding.insert(shortPadding.end(), 7, 0xFF);
    shortPadding.push_back(0x00);
    shortPadding.resize(256, 0x42);
    const Bytes forged = s_rsa->RawSign(shortPadding);
    EXPECT_EQ(m_ssl.RsaVerifyRecover(&m_session, forged.data(), forged.size(), recovered.data(), &recoveredLength), 0);
    // The successful call above left 5 here, so a failure must reset the length and not just
    // return 0.
    EXPECT_EQ(recoveredLength, 0u);
}

TEST_F(Tarn5HostCrypto, PssIsARealPssSignature)
{
    s_rsa->Load(m_session, true);
    m_session.decryptSignMechanism = CKM_RSA_PKCS_PSS;
    m_session.encryptVerifyMechanism = CKM_RSA_PKCS_PSS;
    const Bytes hash = Digest(EVP_sha256(), Bytes{'x'});
    Bytes signature(256);
    size_t length = 0;
    ASSERT_EQ(m_ssl.RsaSign(&m_session, hash.data(), hash.size(), signature.data(), &length), 1);
    // Verify insists on a salt of the hash's length, so RsaSign has to use 32 bytes of salt for
    // this 32-byte hash.
    EXPECT_TRUE(s_rsa->Verify(EVP_sha256(), RSA_PKCS1_PSS_PADDING, hash, signature));
    // The same signature must fail as PKCS #1 v1.5, which rules out a fallback to the older
    // padding.
    EXPECT_FALSE(s_rsa->Verify(EVP_sha256(), RSA_PKCS1_PADDING, hash, signature));
    EXPECT_EQ(m_ssl.RsaVerify(&m_session, hash.data(), hash.size(), signature.data(), length), 1);
}

TEST_F(Tarn5HostCrypto, RawRsaNeedsTheFullLengthAndAPublicExponent)
{
    s_rsa->Load(m_session, false);
    // A 2048-bit modulus has its top bit set, so a block starting with 0x11 is below it and valid
    // as raw input.
    Bytes in(256, 0x11), out(256);
    size_t length = 0;
    // One byte short of the modulus: raw RSA has no padding to make up the difference, so the call
    // is refused.
    EXPECT_EQ(m_ssl.RsaEncrypt(&m_session, in.data(), 255, out.data(), &length), 0);
    // Decrypting first and encrypting after works because the raw operations are inverses; the
    // result must be the starting block.
    ASSERT_EQ(m_ssl.RsaDecrypt(&m_session, in.data(), in.size(), out.data(), &length), 1);
    Bytes back(256);
    ASSERT_EQ(m_ssl.RsaEncrypt(&m_session, out.data(), length, back.data(), &length), 1);
    EXPECT_EQ(back, in);
    // Without the public exponent there is no blinding, so no private operation either.
    m_session.publicExponentLength = 0;
    EXPECT_EQ(m_ssl.RsaDecrypt(&m_session, in.data(), in.size(), out.data(), &length), 0);
}

TEST_F(Tarn5HostCrypto, EncryptDecryptTestTellsTheByteOrder)
{
    for (const bool crt : {false, true}) {
        RsaKeyData key;
        key.modulus = SecretBytes(s_rsa->n.data(), s_rsa->k);
        key.privateExponent = SecretBytes(s_rsa->d.data(), s_rsa->k);
        Bytes crtBlock;
        // The order matters: Crt(i) addresses the parts by index, each k / 2 = 128 bytes long in
        // one block of 640.
        for (const Bytes* part : {&s_rsa->p, &s_rsa->q, &s_rsa->dp, &s_rsa->dq, &s_rsa->qinv})
            crtBlock.insert(crtBlock.end(), part->begin(), part->end());
        key.crt = SecretBytes(std::move(crtBlock));
        std::memcpy(key.exponent + 13, s_rsa->e.data(), 3);
        // libcrypto's numbers are big-endian, and the test operation must answer 0 for them. After
        // the swaps below the same key is little-endian and must give 1.
        EXPECT_EQ(m_ssl.EncryptDecryptTest(crt, 3, &key), 0) << crt;
        GlobalClass::SwapEndian(key.modulus.data(), key.modulus.size());
        GlobalClass::SwapEndian(key.privateExponent.data(), key.privateExponent.size());
        // Each part is reversed on its own. Reversing the whole block would also put the five
        // parts in the opposite order.
        for (int i = 0; i < 5; ++i)
            GlobalClass::SwapEndian(key.Crt(i), s_rsa->k / 2);
        // For 65537 the bytes 01 00 01 read the same both ways, so this swap changes nothing for
        // the suite's key.
        GlobalClass::SwapEndian(key.exponent + 13, 3);
        EXPECT_EQ(m_ssl.EncryptDecryptTest(crt, 3, &key), 1) << crt;
    }
}

// An EC key with its private scalar padded to the coordinate width and its public point in
// uncompressed form: a format byte, X, then Y. For P-256 that makes 1 + 2 * 32 = 65 bytes, for
// P-384 97.
struct EcFixture {
    EVP_PKEY* key;
    Bytes d, point;
    explicit EcFixture(const char* curve, size_t coordinate)
    {
        key = EVP_EC_gen(curve);
        d = BnParam(key, OSSL_PKEY_PARAM_PRIV_KEY, coordinate);
        point.resize(1 + 2 * coordinate);
        size_t length = 0;
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length);
    }
    ~EcFixture() { EVP_PKEY_free(key); }
};

TEST_F(Tarn5HostCrypto, EcdsaSignaturesAreFixedWidthAndVerifyBothPointForms)
{
    EcFixture ec("P-256", 32);
    // Signing takes the length of both coordinates, 64, while the verifier below takes the length
    // of the encoded point, 65 or 33.
    m_session.keyLength = 64;
    std::memcpy(m_session.ecPrivateValue.data(), ec.d.data(), 32);
    m_session.decryptSignMechanism = CKM_ECDSA;
    const Bytes hash = Digest(EVP_sha256(), Bytes{'e', 'c'});
    bool sawLeadingZero = false;
    // Looks for a signature whose r or s starts with a zero byte, since such a value must still
    // fill its 32 bytes. Each has a chance of about 1 in 256, so roughly one signature in 128
    // qualifies and 3000 rounds all but guarantee one. It relies on signatures of the same hash
    // differing from round to round.
    for (int round = 0; round < 3000 && !sawLeadingZero; ++round) {
        Bytes signature(64);
        size_t length = 0;
        ASSERT_EQ(m_ssl.EccSign(&m_session, hash.data(), hash.size(), signature.data(), &length), 1);
        ASSERT_EQ(length, 64u);
        sawLeadingZero = signature[0] == 0 || signature[32] == 0;
        // Verifying the first signature and the one with the leading zero is enough; the rounds
        // between only search.
        if (round == 0 || sawLeadingZero) {
            CK_SESSION_OBJECT verifier;
            verifier.encryptVerifyMechanism = CKM_ECDSA;
            verifier.keyLength = 65;
            std::memcpy(verifier.ecPoint, ec.point.data(), 65);
            EXPECT_EQ(m_ssl.EccVerify(&verifier, hash.data(), hash.size(), signature.data(), 64), 1);
            verifier.keyLength = 33;
            // The compressed form keeps X and only the parity of Y: 02 for even, 03 for odd. Byte
            // 64 is the last of Y, so its low bit decides.
            verifier.ecPoint[0] = uint8_t(0x02 | (ec.point[64] & 1));
            std::memcpy(verifier.ecPoint + 1, ec.point.data() + 1, 32);
            EXPECT_EQ(m_ssl.EccVerify(&verifier, hash.data(), hash.size(), signature.data(), 64), 1);
            Bytes wrong = hash;
            wrong[0] ^= 1;
            EXPECT_EQ(m_ssl.EccVerify(&verifier, wrong.data(), wrong.size(), signature.data(), 64), 0);
        }
    }
    EXPECT_TRUE(sawLeadingZero);
}

TEST_F(Tarn5HostCrypto, APointThatDoesNotDecompressFailsVerification)
{
    m_session.encryptVerifyMechanism = CKM_ECDSA;
    m_session.keyLength = 33;
    m_session.ecPoint[0] = 0x02;
    // The first small x for which x^3 - 3x + b has no square root on P-256.
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    EC_POINT* probe = EC_POINT_new(group);
    std::memset(m_session.ecPoint + 1, 0, 32);
    // Byte 32 is the lowest byte of the big-endian X. The loop stops at the first value libcrypto
    // can't decompress and leaves it in the session for the checks below. About half of all x
    // values have no point, so the bound isn't reached in practice.
    for (uint8_t x = 1; x < 100; ++x) {
        m_session.ecPoint[32] = x;
        if (EC_POINT_oct2point(group, probe, m_session.ecPoint, 33, nullptr) != 1)
            break;
    }
    EC_POINT_free(probe);
    EC_GROUP_free(group);
    Bytes hash(32, 1), signature(64, 1);
    uint8_t out[65];
    EXPECT_FALSE(m_ssl.GetUncompressedPoint(m_session.ecPoint, 33, out));
    EXPECT_EQ(m_ssl.EccVerify(&m_session, hash.data(), hash.size(), signature.data(), 64), 0);
    // GetNid goes by the length of the two coordinates without the format byte: 96 = 2 * 48 is
    // P-384, whereas 65 matches no curve.
    EXPECT_EQ(OpenSsl::GetNid(65), 0);
    EXPECT_EQ(OpenSsl::GetNid(96), NID_secp384r1);
}

TEST_F(Tarn5HostCrypto, SharedSecretIsTheXCoordinate)
{
    EcFixture mine("P-384", 48), peer("P-384", 48);
    Bytes secret(48);
    // The peer's point goes in without its format byte, hence the + 1 and 96 bytes instead of 97.
    ASSERT_EQ(m_ssl.DeriveSharedSecret(mine.d.data(), peer.point.data() + 1, 96, secret.data()), 1);
    // Here the roles are exchanged: the peer's private key with my public one. Both sides of the
    // agreement reach the same point, so the secrets must match.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(peer.key, nullptr);
    Bytes expected(48);
    size_t length = expected.size();
    ASSERT_GT(EVP_PKEY_derive_init(ctx), 0);
    ASSERT_GT(EVP_PKEY_derive_set_peer(ctx, mine.key), 0);
    ASSERT_GT(EVP_PKEY_derive(ctx, expected.data(), &length), 0);
    EVP_PKEY_CTX_free(ctx);
    EXPECT_EQ(secret, expected);
}

TEST_F(Tarn5HostCrypto, SymmetricCiphersCarryTheChainingValue)
{
    const Bytes k1 = hexToBytes("0123456789abcdef"), k2 = hexToBytes("23456789abcdef01");
    const Bytes data(32, 0x37);
    Bytes out16(32), out24(32);
    size_t length = 0;
    m_session.encryptVerifyMechanism = CKM_DES3_CBC_PAD;
    m_session.keyLength = 16;
    std::memcpy(m_session.keyValue.data(), k1.data(), 8);
    std::memcpy(m_session.keyValue.data() + 8, k2.data(), 8);
    ASSERT_EQ(m_ssl.SessionEncipher(&m_session, data.data(), data.size(), out16.data(), &length), 1);
    // The IV now holds the last ciphertext block, ready for a following call to continue the
    // chain. It is the end of the 32 output bytes, so no padding block was added in spite of the
    // mechanism.
    EXPECT_EQ(Bytes(m_session.iv.data(), m_session.iv.data() + 8), Bytes(out16.end() - 8, out16.end()));
    // Without this the second run would start from the chained value and its output would differ
    // for that reason alone.
    m_session.iv.Wipe();
    m_session.keyLength = 24;
    // A 16-byte key means K1, K2, K1. Spelling out the third part as K1 must therefore give the
    // same ciphertext.
    std::memcpy(m_session.keyValue.data() + 16, k1.data(), 8);
    ASSERT_EQ(m_ssl.SessionEncipher(&m_session, data.data(), data.size(), out24.data(), &length), 1);
    EXPECT_EQ(out16, out24);

    // NIST SP 800-38A F.2.3/F.2.4, CBC-AES192.
    const Bytes key = hexToBytes("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b");
    const Bytes iv = hexToBytes("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = hexToBytes("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    const Bytes cipher = hexToBytes("4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a");
    Bytes out(32);
    m_ssl.AesEncrypt(plain.data(), 32, out.data(), iv.data(), key.data());
    EXPECT_EQ(out, cipher);
    m_ssl.AesDecrypt(cipher.data(), 32, out.data(), iv.data(), key.data());
    EXPECT_EQ(out, plain);
    m_session.decryptSignMechanism = CKM_AES_CBC;
    m_session.keyLength = 24;
    std::memcpy(m_session.keyValue.data(), key.data(), 24);
    // AES needs a 16-byte IV, and the session still holds the chaining value of the triple DES
    // run.
    std::memcpy(m_session.iv.data(), iv.data(), 16);
    ASSERT_EQ(m_ssl.SessionDecipher(&m_session, cipher.data(), 32, out.data(), &length), 1);
    EXPECT_EQ(out, plain);
    // In CBC decryption the next block is chained to the ciphertext just read, so the second input
    // block is kept, not the plaintext.
    EXPECT_EQ(Bytes(m_session.iv.data(), m_session.iv.data() + 16), Bytes(cipher.begin() + 16, cipher.end()));
    // A digest mechanism names no cipher, so deciphering must be refused.
    m_session.decryptSignMechanism = CKM_SHA_1;
    EXPECT_EQ(m_ssl.SessionDecipher(&m_session, cipher.data(), 32, out.data(), &length), 0);
}

TEST_F(Tarn5HostCrypto, DataHashFeedsLongInputInPieces)
{
    const Bytes data(200000, 0xC3);
    Bytes out(32);
    m_session.digestMechanism = CKM_SHA256;
    ASSERT_EQ(m_ssl.GetDataHash(&m_session, data.data(), data.size(), out.data()), 1);
    // GetDataHash records the digest's size in the session as well as writing the hash.
    EXPECT_EQ(m_session.digestLength, 32u);
    EXPECT_EQ(out, Digest(EVP_sha256(), data));
    // SHA-224 is not accepted here and returns 0, even though libcrypto itself offers it.
    m_session.digestMechanism = CKM_SHA224;
    EXPECT_EQ(m_ssl.GetDataHash(&m_session, data.data(), data.size(), out.data()), 0);
}

} // namespace
