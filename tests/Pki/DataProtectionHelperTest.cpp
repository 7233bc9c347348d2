/*
 * Tests the sealing of a PIN on two levels. The AES-GCM functions are held against a known answer,
 * and the helper is then checked with the same functions: a scripted random source hands it a
 * known key, additional data and nonce, so its output can be opened without it. The other tests
 * follow the life of the helper's keys through encryptPin and decryptPin: a seal makes them fresh,
 * and an attempt to open uses them up whether it succeeds or fails. A test that wants another open
 * therefore has to seal again first.
 */
#include "Pki/DataProtectionHelper.h"
#include "Pki/AesGcm.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <deque>
#include <functional>

namespace {

using KeyState = DataProtectionHelper::KeyState;

SecretBytes pinOf(const char* text)
{
    return SecretBytes::fromText(text);
}

// AES-256-GCM test case 16 of the GCM submission (NIST SP 800-38D): 20 bytes of additional data.
const char kKey[] = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
const char kNonce[] = "cafebabefacedbaddecaf888";
const char kAad[] = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
const char kPlain[] = "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
                      "b16aedf5aa0de657ba637b39";
const char kCipher[]
    = "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
      "c5f61e6393ba7a0abcc9f662";
const char kTag[] = "76fc6ece0f4e1768cddf8853bb2d551b";

TEST(AesGcm, KnownAnswerWithAdditionalData)
{
    const SecretBytes key(hexToBytes(kKey));
    // Arguments are key, additional data, nonce, then plaintext. The additional data is
    // authenticated but does not appear in the ciphertext, so a mix-up between it and the
    // plaintext would change both expected values.
    const std::optional<AesGcmSealed> sealed
        = aesGcmSeal(key, hexToBytes(kAad), hexToBytes(kNonce), SecretBytes(hexToBytes(kPlain)));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(hexString(sealed->ciphertext), hexString(hexToBytes(kCipher)));
    EXPECT_EQ(hexString(sealed->tag), hexString(hexToBytes(kTag)));

    const auto opened = aesGcmOpen(key, hexToBytes(kAad), hexToBytes(kNonce), hexToBytes(kCipher), hexToBytes(kTag));
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, SecretBytes(hexToBytes(kPlain)));
    Bytes otherAad = hexToBytes(kAad);
    // One flipped bit in the additional data must be enough to refuse the open, although key,
    // nonce, ciphertext and tag are all still right.
    otherAad[0] ^= 1;
    EXPECT_FALSE(aesGcmOpen(key, otherAad, hexToBytes(kNonce), hexToBytes(kCipher), hexToBytes(kTag)));
}

// The sealed text is nonce, ciphertext and tag, under the key and additional data that the random
// source gave, in the order it gave them.
TEST(DataProtectionHelper, SealedTextIsNonceCiphertextTagUnderTheGivenKey)
{
    const Bytes key = hexToBytes(kKey);
    const Bytes entropy(32, 0x5A);
    // The order is the contract under test: 32 bytes of key, 32 bytes of additional data, 12 bytes
    // of nonce. Each request takes the front entry, so a changed order of requests breaks the open
    // further down.
    std::deque<Bytes> randoms{key, entropy, hexToBytes(kNonce)};
    DataProtectionHelper helper([&](uint8_t* data, size_t size) {
        // The requested size is compared before the copy. The copy follows the length of the
        // queued entry, not the size asked for.
        EXPECT_EQ(randoms.front().size(), size);
        std::copy(randoms.front().begin(), randoms.front().end(), data);
        randoms.pop_front();
        return true;
    });
    const auto sealed = helper.encryptPin(pinOf("2468"));
    ASSERT_TRUE(sealed.ok()) << sealed.error.toStdString();
    const QByteArray box = QByteArray::fromBase64(sealed.text.toLatin1());
    // GCM keeps the length of the plaintext, so four digits give 12 + 4 + 16 = 32 bytes.
    ASSERT_EQ(box.size(), 12 + 4 + 16);
    const Bytes bytes(box.begin(), box.end());
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 12), hexToBytes(kNonce));
    // Opened without the helper: bytes 12 to 15 are the ciphertext and the last 16 are the tag.
    // This proves which key and additional data were used, which a round trip through decryptPin
    // could not show.
    const auto opened = aesGcmOpen(SecretBytes(Bytes(key)), entropy, hexToBytes(kNonce),
        Bytes(bytes.begin() + 12, bytes.end() - 16), Bytes(bytes.end() - 16, bytes.end()));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->text(), "2468");
}

TEST(DataProtectionHelper, EachSealOpensOnceAndOnlyTheLatest)
{
    DataProtectionHelper helper;
    const auto first = helper.encryptPin(pinOf("12345678"));
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(helper.keyState(), KeyState::fresh);
    const auto opened = helper.decryptPin(first.text);
    ASSERT_TRUE(opened.ok()) << opened.error.toStdString();
    EXPECT_EQ(opened.pin.text(), "12345678");
    EXPECT_EQ(helper.keyState(), KeyState::wiped);
    // The text is the one that opened a moment ago. Only the keys have changed: the first open
    // wiped them.
    EXPECT_EQ(helper.decryptPin(first.text).error, "Authentication failure");

    // The second seal replaces the keys of the first, so the older text no longer opens. That
    // failed attempt also wipes the keys of the newer text, which is why the order of the two
    // opens below matters.
    const auto older = helper.encryptPin(pinOf("1111"));
    const auto newer = helper.encryptPin(pinOf("2222"));
    EXPECT_NE(older.text, newer.text);
    EXPECT_FALSE(helper.decryptPin(older.text).ok());
    EXPECT_FALSE(helper.decryptPin(newer.text).ok()) << "the failed open used the key up";

    const auto empty = helper.encryptPin(SecretBytes());
    ASSERT_TRUE(empty.ok());
    // An empty PIN still carries nonce and tag, 12 + 0 + 16 = 28 bytes. Base64 turns each started
    // group of three bytes into four characters: 10 groups, 40 characters.
    EXPECT_EQ(empty.text.size(), 40); // 28 bytes
    const auto openedEmpty = helper.decryptPin(empty.text);
    ASSERT_TRUE(openedEmpty.ok());
    EXPECT_TRUE(openedEmpty.pin.empty());
}

TEST(DataProtectionHelper, DamagedTextsFailAndWipeTheKeys)
{
    // Each case turns a good sealed text into a bad one and names the exact error, so that a
    // decoding error, a length error and a failed tag stay distinguishable.
    struct Case {
        const char* name;
        std::function<QString(QString)> damage;
        const char* error;
    };
    // The last case is one byte short of the smallest possible box, 28 bytes of nonce and tag
    // around an empty PIN.
    const std::vector<Case> cases = {
        {"one character changed",
            [](QString t) {
                // The replacement depends on the old character so that the text is sure to change.
                // Characters 4 to 7 hold bytes 3 to 5, so the damage lands in the nonce and the
                // base64 stays valid.
                t[5] = t[5] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
                return t;
            },
            "Authentication failure"},
        {"a character outside the alphabet", [](QString t) { return t.replace(3, 1, QLatin1Char('*')); },
            "Invalid base64"},
        {"a character outside Latin-1", [](QString t) { return t.replace(3, 1, QChar(0x263A)); }, "Invalid base64"},
        {"27 bytes", [](QString) { return QString::fromLatin1(QByteArray(27, '\1').toBase64()); },
            "Invalid ciphertext"},
    };
    DataProtectionHelper helper;
    for (const Case& c : cases) {
        // A new seal for each case, because the failure in the round before wiped the keys.
        const auto sealed = helper.encryptPin(pinOf("123456"));
        const auto opened = helper.decryptPin(c.damage(sealed.text));
        EXPECT_EQ(opened.error, c.error) << c.name;
        EXPECT_EQ(helper.keyState(), KeyState::wiped) << c.name;
    }
}

TEST(DataProtectionHelper, BeforeAnySealNothingOpensAndNothingIsFilled)
{
    DataProtectionHelper helper;
    // Forty bytes are more than the minimum of 28, so the text is not refused for its length. The
    // state must stay empty and not become wiped, since there were no keys to wipe.
    EXPECT_FALSE(helper.decryptPin(QString::fromLatin1(QByteArray(40, '\1').toBase64())).ok());
    EXPECT_EQ(helper.keyState(), KeyState::empty);
}

TEST(DataProtectionHelper, AFailedRandomSourceFailsTheSeal)
{
    int calls = 0;
    // One seal asks the source three times, for the key, the additional data and the nonce. Each
    // of the three is made to fail in turn.
    for (int failing : {1, 2, 3}) {
        calls = 0;
        // The buffer is filled even on the failing call, so the return value is the only sign of
        // failure the helper gets.
        DataProtectionHelper helper([&](uint8_t* data, size_t size) {
            std::fill(data, data + size, 7);
            return ++calls != failing;
        });
        const auto sealed = helper.encryptPin(pinOf("123456"));
        EXPECT_FALSE(sealed.ok()) << "call " << failing;
        EXPECT_TRUE(sealed.text.isEmpty());
    }
}

} // namespace
