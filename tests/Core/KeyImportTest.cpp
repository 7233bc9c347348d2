// What the encoding and unpacking of keys leave in freed memory.
#include "Core/DerEncode.h"
#include "Core/KeyImportManager.h"
#include "support/FreedMemoryWatch.h"
#include "support/GeneratedCertificates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// An i2d function that encodes the marker, as libcrypto's do: the length alone without a buffer.
int encodeMarker(const int*, unsigned char** out)
{
    const std::string_view marker = kFreedMemoryMarker;
    if (out) {
        std::memcpy(*out, marker.data(), marker.size());
        *out += marker.size();
    }
    return int(marker.size());
}

TEST(DerEncode, EncodesStraightIntoItsResult)
{
    if (!FreedMemoryWatch::available())
        GTEST_SKIP() << "no hook on freed memory without AddressSanitizer";
    const int object = 0;
    FreedMemoryWatch watch;
    {
        const SecretBytes taken(derEncode(&object, encodeMarker)); // the encoding's own buffer, taken over
        EXPECT_EQ(taken.text(), kFreedMemoryMarker);
        const SecretBytes secret = derEncode<SecretBytes>(&object, encodeMarker);
        EXPECT_EQ(secret.text(), kFreedMemoryMarker);
    }
    EXPECT_EQ(watch.blocksHolding(), 0u);
}

// libcrypto's key encoder frees its own copy of the encoding as it is, once for the length and
// once for the bytes; our side leaves none.
constexpr size_t kLibcryptoEncoderCopies = 2;

TEST(KeyImport, AnUnpackedKeyLeavesNoCopyOfItsEncodingButLibcryptosOwn)
{
    if (!FreedMemoryWatch::available())
        GTEST_SKIP() << "no hook on freed memory without AddressSanitizer";
    GeneratedCertificates files;
    files.make("ec", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}, {"-subj", "/CN=Key", "-days", "10"});
    files.openssl({"x509", "-inform", "DER", "-in", "ec.der", "-out", "ec.pem"});
    files.openssl(
        {"pkcs12", "-export", "-inkey", "ec.key", "-in", "ec.pem", "-out", "ec.p12", "-passout", "pass:p12-secret"});
    const Bytes file = files.read("ec.p12");
    const SecretBytes password = SecretBytes::fromText("p12-secret");
    // The ECPrivateKey's first 64 bytes: its scalar and curve, in no other structure of the file.
    std::string marker;
    {
        const std::vector<KeyDerBytes> sets = KeyImportManager::parsePkcs12(file, password);
        ASSERT_EQ(sets.size(), 1u);
        ASSERT_EQ(sets[0].privateKeyDer.size(), 121u);
        marker.assign(sets[0].privateKeyDer.text().substr(0, 64));
    }
    FreedMemoryWatch watch(marker);
    EXPECT_EQ(KeyImportManager::parsePkcs12(file, password).size(), 1u);
    EXPECT_LE(watch.blocksHolding(), kLibcryptoEncoderCopies);
}

} // namespace
