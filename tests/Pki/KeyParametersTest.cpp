/*
 * Checks how key numbers are taken out of a DER private key for both EC and RSA. OpenSSL generates
 * real keys, privateDer encodes them, and the parsers' results are compared by size and by fixed
 * leading bytes. A key of the wrong kind or unreadable input must give empty fields. The helpers
 * for curve names and modulus bits are tested on the parsed values and on hand-made ones.
 */
#include "Pki/KeyParameters.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <memory>

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

SecretBytes privateDer(EVP_PKEY* key)
{
    // With a null output pointer OpenSSL only returns the length, which sizes the buffer for the
    // second call.
    const int length = i2d_PrivateKey(key, nullptr);
    SecretBytes der;
    der.resize(size_t(length));
    // i2d_PrivateKey moves the pointer it is given past the written bytes, so it gets a copy and
    // not the buffer's own pointer.
    unsigned char* out = der.data();
    i2d_PrivateKey(key, &out);
    return der;
}

// Length of the private scalar without leading zero bytes, since BN_num_bytes counts only
// significant ones. A P-256 result below 32 therefore marks a scalar that needs padding.
int scalarBytes(EVP_PKEY* key)
{
    BIGNUM* scalar = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &scalar);
    const int bytes = BN_num_bytes(scalar);
    BN_clear_free(scalar);
    return bytes;
}

TEST(KeyParameters, EcScalarIsPaddedToTheFieldAndThePointIsUncompressed)
{
    // A P-256 key whose scalar has a leading zero byte: about one in 256.
    Key key(nullptr, &EVP_PKEY_free);
    // The null test comes first so that scalarBytes is not called before there is a key. With odds
    // of one in 256 per key, 5000 tries miss about three times in a billion runs.
    for (int i = 0; i < 5000 && (!key || scalarBytes(key.get()) == 32); ++i)
        key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    ASSERT_LT(scalarBytes(key.get()), 32);
    const EcKeyParameters p256 = ecKeyParameters(privateDer(key.get()));
    ASSERT_EQ(p256.scalar.size(), 32u);
    EXPECT_EQ(p256.scalar[0], 0);
    // An uncompressed point is the byte 0x04 and two coordinates of field size: 1 + 32 + 32 = 65.
    EXPECT_EQ(p256.point.size(), 65u);
    EXPECT_EQ(p256.point[0], 0x04);
    EXPECT_EQ(curveName(p256.curveOid), "P-256");

    // Sizes follow the field, rounded up to whole bytes: 521 bits need 66 bytes, and the point 1 +
    // 2 * 66 = 133.
    const struct {
        const char* curve;
        size_t scalar;
        size_t point;
    } curves[] = {{"P-384", 48, 97}, {"P-521", 66, 133}};
    for (const auto& c : curves) {
        Key other(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", c.curve), &EVP_PKEY_free);
        const EcKeyParameters parameters = ecKeyParameters(privateDer(other.get()));
        EXPECT_EQ(parameters.scalar.size(), c.scalar) << c.curve;
        EXPECT_EQ(parameters.point.size(), c.point) << c.curve;
        EXPECT_EQ(curveName(parameters.curveOid), c.curve);
    }
    EXPECT_TRUE(ecKeyParameters(SecretBytes::fromText("not a key")).scalar.empty());
}

TEST(KeyParameters, RsaNumbersAndModulusBits)
{
    // The bit count is read from variable arguments as a size_t, so a plain int literal would have
    // the wrong type.
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048)), &EVP_PKEY_free);
    const RsaParameters rsa = rsaKeyParameters(privateDer(key.get()));
    EXPECT_EQ(rsa.modulus.size(), 256u);
    EXPECT_EQ(rsa.exponent, (Bytes{0x01, 0x00, 0x01}));
    EXPECT_EQ(rsa.p1.size(), 128u);
    EXPECT_FALSE(rsa.coef.empty());
    EXPECT_EQ(modulusBits(rsa.modulus), 2048u);
    EXPECT_TRUE(rsaKeyParameters(SecretBytes()).modulus.empty());
    EXPECT_TRUE(ecKeyParameters(privateDer(key.get())).scalar.empty()) << "an RSA key is no EC key";

    // Bits are counted in whole bytes after leading zeros are dropped. 256 bytes of 0x7F give 2048
    // although the top bit is clear, 00 00 80 gives 8, and a modulus of nothing but zeros gives 0.
    const struct {
        Bytes modulus;
        CK_ULONG bits;
    } cases[] = {{Bytes(256, 0x7F), 2048}, {Bytes{0x00, 0x00, 0x80}, 8}, {Bytes{}, 0}, {Bytes{0x00}, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(modulusBits(c.modulus), c.bits) << c.modulus.size();
    // An OID without a known name is shown as the hex of its full DER encoding, tag and length
    // included.
    EXPECT_EQ(curveName(Bytes{0x06, 0x03, 0x2B, 0x65, 0x70}), "Unknown (06032b6570)");
}

} // namespace
