// PIN/UV auth protocols one and two. The known answers were made by python3-fido2's platform side
// (PinProtocolV1/V2.encapsulate against the fixed authenticator key below); taking the other side
// of the same ECDH here must give the same shared secret, plaintexts and MACs.
#include "Communication/SSecret.h"

#include <gtest/gtest.h>

namespace {

// Its public point is the one authenticatorKey() returns; the first test checks that the X
// coordinates match.
const Bytes kAuthenticatorPrivateKey = hexToBytes("7B39663D3B6A0B142BED30EA4638B26B223FD990F63C46E02A065AE08BF49D6B");
const Bytes kSixteen = hexToBytes("000102030405060708090A0B0C0D0E0F");

// All values are hex. platformX and platformY are the peer's public point, enc16 and enc64 are the
// bytes 0 to 15 and 0 to 63 encrypted under the secret, and mac is taken over the test's message.
// For protocol two each ciphertext begins with its 16-byte IV, so enc16 holds 32 bytes and enc64
// holds 80.
struct Vector {
    PinProtocol protocol;
    const char* platformX;
    const char* platformY;
    const char* secret;
    const char* enc16;
    const char* enc64;
    const char* mac;
};

// In the first entry enc64 begins with the whole of enc16: the key, the fixed IV and the first
// plaintext block are the same. The second entry has a different IV for each ciphertext, so
// nothing repeats there.
const Vector kVectors[] = {
    {PinProtocol::one, "84511B2976AABC355DD8776FC4ED42508D15EBC520F67BA9EF29CEC4D5A9FC62",
        "9B35F07D42671ED01BEF7AE314FB5A7E76FEBB5F3CE8E0F6E7590D7AF7898926",
        "D4FEC19ED0C9530DCDB72013F07E4E1B717F7A47309C8F7F51BC0443DEAD41F0", "664D10995049AC619372736B6642933F",
        "664D10995049AC619372736B6642933FAB88B7735109CA24F8C53BE23CC2371E31652C84C2E045486488F1B1D0A0CD962E56741BE0D310"
        "2FEC4429FF28E5885D",
        "4BBCF9BEF023B6D38B17A4E61D817E14"},
    {PinProtocol::two, "D3AEB541FBF7F47897BBDE7454197F6099B88919A0A42CC2D84C4EDED58CAE3C",
        "B42F7BFA1189BAE44115E6B91C186C62BCC9DE6CA5EFF6D1923D6B0EA17720F9",
        "DC1F7EF3411DF8B8C147588CA766D871C7E6182D5EC0C2AF6C17DF96AF69B0F0B8215C848441BE059067ACD47EEEC2F92B011BD1F3F1E9"
        "1"
        "92D292F687AC8DA0F",
        "A8EC9D037B7DDE6AA9214064E144668CD9FBE491C1AE944DFAB8C68FACC56BEC",
        "7657BD6CFE37FEEB8D95989E1328958476DF3987CB0E77445651FBD45E5B81C8CA7FB481EC0554D598C730C2B5816581ADB9B39E17616D"
        "A1"
        "95F0479DDE484AE97A7323A14DE1DE268B8F67A7A19D1407",
        "55C7D0C6B4FD40ACC4D1B6D2F458E5E8DF488B2A92AC8380C0F0EAD7E54BE4B3"},
};

// Bytes counting up from 0. Any prefix of a longer range equals the shorter range, which the round
// trips below rely on; values would wrap after 255.
Bytes range(size_t n)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(i);
    return out;
}

SecretBytes secretOf(const Bytes& bytes)
{
    // Hands over a copy, so shared constants such as kSixteen keep their bytes.
    return SecretBytes(Bytes(bytes));
}

// A valid P-256 point that anyone may use as the authenticator's key.
KeyAgreement authenticatorKey()
{
    KeyAgreement key;
    key.keyX = hexToBytes("FFBCC4388111571AFFF30BB5D9A2392FB9298535A499601167A5CF2308123A84");
    key.keyY = hexToBytes("A25FD6A508E3B0409360E824DA16ECED5F6F85F0C9218150BC2129628CA2D687");
    return key;
}

} // namespace

TEST(SSecret, AgreesWithAnIndependentPlatformImplementation)
{
    const Bytes message = hexToBytes("010400010203040506070809");
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(static_cast<int>(v.protocol));
        KeyAgreement platform;
        platform.keyX = hexToBytes(v.platformX);
        platform.keyY = hexToBytes(v.platformY);
        // A fixed private key replaces the random one that create() would make; without it the
        // recorded answers could not be reproduced.
        const auto secret = SSecret::createWithPrivateKey(platform, v.protocol, secretOf(kAuthenticatorPrivateKey));
        ASSERT_TRUE(secret);
        EXPECT_EQ(hexString(secret->secret().bytes()), v.secret);
        EXPECT_EQ(secret->keyAgreement().keyX, authenticatorKey().keyX);
        EXPECT_EQ(secret->decrypt(hexToBytes(v.enc16)), secretOf(kSixteen));
        EXPECT_EQ(secret->decrypt(hexToBytes(v.enc64)), secretOf(range(64)));
        // The whole secret is passed as the key, which is 64 bytes for protocol two, although only
        // its first 32 count there.
        EXPECT_EQ(hexString(secret->authenticate(secret->secret(), message)), v.mac);
        // Only protocol one can be compared in this direction. Protocol two draws a new IV for
        // each encryption, so its recorded ciphertexts can be decrypted but not produced again.
        if (v.protocol == PinProtocol::one) {
            EXPECT_EQ(hexString(*secret->encrypt(secretOf(kSixteen), 16)), v.enc16);
        }
    }
}

TEST(SSecret, CipherAndMacShapes)
{
    const auto one = SSecret::create(authenticatorKey(), PinProtocol::one);
    const auto two = SSecret::create(authenticatorKey(), PinProtocol::two);
    const auto none = SSecret::create(authenticatorKey(), PinProtocol::none);
    ASSERT_TRUE(one && two && none);
    EXPECT_EQ(one->secret().size(), 32u);
    EXPECT_EQ(two->secret().size(), 64u);
    // PinProtocol::none takes the same shape as protocol two: a 64-byte secret here and an IV in
    // front of the ciphertext below.
    EXPECT_EQ(none->secret().size(), 64u);
    for (const auto& s : {one, two, none}) {
        EXPECT_EQ(s->keyAgreement().keyX.size(), 32u);
        EXPECT_EQ(s->keyAgreement().keyY.size(), 32u);
        EXPECT_EQ(s->keyAgreement().algorithm, -25);
    }

    // Protocol one is deterministic; protocol two puts a fresh IV in front.
    EXPECT_EQ(one->encrypt(secretOf(kSixteen), 16), one->encrypt(secretOf(kSixteen), 16));
    const Bytes a = *two->encrypt(secretOf(kSixteen), 16);
    const Bytes b = *two->encrypt(secretOf(kSixteen), 16);
    // 16 bytes of IV and 16 of ciphertext.
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(Bytes(a.begin(), a.begin() + 16), Bytes(b.begin(), b.begin() + 16));
    // The plaintext is the same both times; the ciphertext differs because the IV is mixed into
    // the first block.
    EXPECT_NE(Bytes(a.begin() + 16, a.end()), Bytes(b.begin() + 16, b.end()));
    // Only 64 of the 80 input bytes are encrypted, and the IV adds 16. That the result is again 80
    // is a coincidence of these sizes.
    EXPECT_EQ(none->encrypt(secretOf(range(80)), 64)->size(), 80u);

    // Round trips, counting only the first count bytes.
    for (const auto& s : {one, two, none}) {
        EXPECT_EQ(s->decrypt(*s->encrypt(secretOf(range(80)), 64)), secretOf(range(64)));
        // 20 bytes go in with a count of 16, so the last 4 are dropped and do not come back.
        EXPECT_EQ(s->decrypt(*s->encrypt(secretOf(range(20)), 16)), secretOf(range(16)));
    }

    // MAC lengths whatever the key's length; protocol two keys with bytes 0-31 only.
    for (size_t keyLength : {16u, 32u, 64u}) {
        EXPECT_EQ(one->authenticate(secretOf(range(keyLength)), kSixteen).size(), 16u);
        EXPECT_EQ(two->authenticate(secretOf(range(keyLength)), kSixteen).size(), 32u);
    }
    EXPECT_EQ(
        two->authenticate(two->secret(), kSixteen), two->authenticate(SecretBytes(two->secret().data(), 32), kSixteen));
}

TEST(SSecret, MalformedCiphertextIsAFailureNeverAZeroToken)
{
    const auto one = SSecret::create(authenticatorKey(), PinProtocol::one);
    const auto two = SSecret::create(authenticatorKey(), PinProtocol::two);
    EXPECT_FALSE(one->decrypt(Bytes(15, 1)));
    EXPECT_FALSE(one->decrypt({}));
    EXPECT_FALSE(two->decrypt(Bytes(15, 1))); // shorter than the IV
    // 33 bytes in all: after the 16-byte IV, 17 remain, one more than a block.
    EXPECT_FALSE(two->decrypt(Bytes(16 + 17, 1))); // not whole blocks after the IV
    // An empty plaintext counts as a failure too, so a caller never receives a token of no length.
    EXPECT_FALSE(two->decrypt(Bytes(16, 1))); // an IV and nothing else
}

TEST(SSecret, PeerKeyChecks)
{
    KeyAgreement key = authenticatorKey();
    key.type = 7;
    key.algorithm = -7;
    key.curve = 9;
    EXPECT_TRUE(SSecret::create(key, PinProtocol::two)); // only the point counts

    KeyAgreement offCurve = authenticatorKey();
    // For a given X just two Y values lie on the curve. Changing the last byte from 87 to 86 gives
    // neither, so the point must be refused although both lengths are right.
    offCurve.keyY.back() ^= 0x01;
    EXPECT_FALSE(SSecret::create(offCurve, PinProtocol::two));

    KeyAgreement shortKey = authenticatorKey();
    // A 31-byte coordinate is refused, not padded to 32.
    shortKey.keyX.pop_back();
    EXPECT_FALSE(SSecret::create(shortKey, PinProtocol::one));
    EXPECT_FALSE(SSecret::create(KeyAgreement{}, PinProtocol::one));
}
