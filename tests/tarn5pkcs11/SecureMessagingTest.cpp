// Secure messaging byte for byte against a scripted card that checks and answers with libcrypto's
// own AES and CMAC: the wire format of secured commands and answers, answer MAC before inner status,
// the CMAC goldens of NIST SP 800-38B and the helper arithmetic.
#include "Base/Debug.h"
#include "Base/Pcsc.h"
#include "Base/PinCache.h"
#include "Base/Token.h"
#include "Card/Tarn5Helper.h"
#include "Card/Tarn5LyxFips.h"
#include "FakeSCard.h"
#include "Platform/Bytes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

namespace {

// libcrypto's own AES-192 CMAC in one call: the reference, independent of the code under test.
Bytes Cmac(const Bytes& key, const Bytes& message)
{
    Bytes tag(16);
    size_t length = 0;
    // libcrypto's CMAC takes the name of a CBC cipher. The call returns null on failure, so a key
    // of the wrong length is reported here and not just as a tag that differs later.
    EXPECT_NE(EVP_Q_mac(nullptr, "CMAC", nullptr, "AES-192-CBC", nullptr, key.data(), key.size(), message.data(),
                  message.size(), tag.data(), tag.size(), &length),
        nullptr);
    EXPECT_EQ(length, tag.size());
    return tag;
}

// One AES-192-CBC pass in either direction with the cipher's own padding switched off. The data
// must therefore be whole 16-byte blocks; callers that encrypt run it through PadIso first, and
// callers that decrypt strip the padding themselves.
Bytes AesCbc(const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt)
{
    // EVP may ask for up to one block more than the input. The surplus is cut off below, once both
    // calls have said how much they wrote.
    Bytes out(data.size() + 16);
    int a = 0, b = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_192_cbc(), nullptr, key.data(), iv.data(), encrypt);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &a, data.data(), int(data.size()));
    EVP_CipherFinal_ex(ctx, out.data() + a, &b);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(a + b));
    return out;
}

// Appends 80 and then zeros up to the next 16-byte boundary, but leaves data that already ends on
// one alone, empty data included. A 4-byte PIN becomes 31 32 33 34 80 and eleven zeros, while a
// 32-byte record stays 32 bytes. The same rule serves plaintext and MAC input.
Bytes PadIso(Bytes data)
{
    if (data.size() % 16 == 0)
        return data;
    data.push_back(0x80);
    while (data.size() % 16)
        data.push_back(0);
    return data;
}

// Secure messaging carries only the leading four bytes of the 16-byte CMAC, in the 8E object.
Bytes First4(const Bytes& tag)
{
    return Bytes(tag.begin(), tag.begin() + 4);
}

// The lengths cover both ways CMAC ends a message: 16 and 64 bytes finish on a full block and use
// the first subkey, while 0 and 40 bytes need padding and use the second.
TEST(Tarn5SecureMessagingHelpers, CmacMatchesTheNistAes192Examples)
{
    const Bytes key = hexToBytes("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b");
    const Bytes message = hexToBytes("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                     "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const struct {
        size_t length;
        const char* tag;
    } examples[] = {{0, "d17ddf46adaacde531cac483de7a9367"}, {16, "9e99a7bf31e710900662f65e617c5184"},
        {40, "8a1de5be2eb31aad089a82e6ee908b0e"}, {64, "a1d5df0eed790f794d77589659f39a11"}};
    for (const auto& example : examples) {
        const Bytes part(message.begin(), message.begin() + long(example.length));
        uint8_t mac[4];
        Tarn5Lyx::ComputeMac(part.data(), part.size(), mac, key.data());
        EXPECT_EQ(Bytes(mac, mac + 4), First4(hexToBytes(example.tag))) << example.length;
        // The reference itself is held to the same golden, so a failure here points at Cmac above
        // and not at ComputeMac.
        EXPECT_EQ(First4(Cmac(key, part)), First4(hexToBytes(example.tag))) << example.length;
    }
    // The subkeys of the standard's example.
    uint8_t subKeys[32];
    Tarn5Lyx::GenerateSubKeys(key.data(), 32, subKeys);
    EXPECT_EQ(Bytes(subKeys, subKeys + 16), hexToBytes("448a5b1c93514b273ee6439dd4daa296"));
    // The second subkey is the first shifted left by one bit: 448a5b1c... gives 8914b639.... The
    // top bit of 44 is clear, so nothing is folded into the last byte.
    EXPECT_EQ(Bytes(subKeys + 16, subKeys + 32), hexToBytes("8914b63926a2964e7dcc873ba9b5452c"));
}

// The vector is a big-endian counter: the last byte is raised first and a carry runs towards the
// front. A vector of all FF wraps to zero without an error.
TEST(Tarn5SecureMessagingHelpers, VectorIncrementAndShift)
{
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {Case{"000000000000000000000000000000FF", "00000000000000000000000000000100"},
             Case{"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "00000000000000000000000000000000"},
             Case{"00000000000000000000000000000000", "00000000000000000000000000000001"},
             Case{"0000000000000000000000000000FFFF", "00000000000000000000000000010000"}}) {
        Bytes v = hexToBytes(c.in);
        Tarn5Helper::IncrementInitialVectorForSecureMessaging(v.data(), v.size());
        EXPECT_EQ(v, hexToBytes(c.out)) << c.in;
    }
    // The array shifts as one big-endian number. The top bit of 80 drops out, the top bit of FF
    // moves into the first byte as 01, FF becomes FE because 01 has no top bit to pass on, and 01
    // becomes 02.
    Bytes shift = hexToBytes("80FF01");
    Tarn5Helper::LeftShiftByOne(shift.data(), shift.size());
    EXPECT_EQ(shift, hexToBytes("01FE02"));
}

// The 24-byte key must change when a value is mixed in and when a single bit of the serial flips.
// The value is optional, so null is a valid argument, but a serial length of 6 is refused with 0.
TEST(Tarn5SecureMessagingHelpers, DiversifiedKeysDependOnSerialAndValue)
{
    const Bytes serial = hexToBytes("4B59560000001234");
    uint8_t a[24], b[24], c[24];
    ASSERT_EQ(Tarn5Helper::GenerateDiversifiedKey(serial.data(), 8, nullptr, a), 1);
    const Bytes value = hexToBytes("3132333435363738");
    ASSERT_EQ(Tarn5Helper::GenerateDiversifiedKey(serial.data(), 8, value.data(), b), 1);
    Bytes other = serial;
    other[0] ^= 1;
    ASSERT_EQ(Tarn5Helper::GenerateDiversifiedKey(other.data(), 8, nullptr, c), 1);
    EXPECT_NE(Bytes(a, a + 24), Bytes(b, b + 24));
    EXPECT_NE(Bytes(a, a + 24), Bytes(c, c + 24));
    EXPECT_EQ(Tarn5Helper::GenerateDiversifiedKey(serial.data(), 6, nullptr, a), 0);
}

TEST(Tarn5SecureMessagingHelpers, AnswerParserTakesBothLengthFormsAndRefusesOverruns)
{
    Bytes crypt(240, 0x11);
    // F1 is 241: the padding indicator plus 240 bytes of cryptogram. The parser must take it as a
    // plain length byte although its top bit is set, and must also take the form with 81 in front.
    Bytes shortForm{0x87, 0xF1, 0x01};
    shortForm.insert(shortForm.end(), crypt.begin(), crypt.end());
    Bytes longForm{0x87, 0x81, 0xF1, 0x01};
    longForm.insert(longForm.end(), crypt.begin(), crypt.end());
    for (Bytes* answer : {&shortForm, &longForm}) {
        answer->insert(answer->end(), {0x99, 0x02, 0x90, 0x00, 0x8E, 0x04, 1, 2, 3, 4});
        Tarn5Helper::SecuredAnswer parsed;
        ASSERT_TRUE(Tarn5Helper::ParseSecuredAnswer(answer->data(), answer->size(), &parsed));
        EXPECT_EQ(parsed.cryptogramLength, 240u);
        EXPECT_EQ(parsed.paddingIndicator, 1);
        EXPECT_EQ(parsed.status, 0x9000);
        // The MAC covers everything before its own object, which is six bytes long (8E 04 and four
        // bytes of MAC). That is 247 of the 253 bytes in the short form and 248 of 254 in the long
        // one.
        EXPECT_EQ(parsed.macInputLength, answer->size() - 6);
    }
    const Bytes overrun = hexToBytes("8710019902900080E04010203");
    Tarn5Helper::SecuredAnswer parsed;
    EXPECT_FALSE(Tarn5Helper::ParseSecuredAnswer(overrun.data(), overrun.size(), &parsed));
    // An answer with only a MAC object still parses. The missing 99 object shows up in the status
    // helper, which reports 6F00 in place of an inner status.
    const Bytes noStatus = hexToBytes("8E0401020304");
    ASSERT_TRUE(Tarn5Helper::ParseSecuredAnswer(noStatus.data(), noStatus.size(), &parsed));
    EXPECT_EQ(Tarn5Lyx::GetSecureMessagingCommandStatus(noStatus.data(), noStatus.size()), 0x6F00);
}

// A card that speaks secure messaging with libcrypto's AES and CMAC, written from the wire format.
class Tarn5SecureMessagingWire : public ::testing::Test {
protected:
    // Readers are listed before connecting, and the card is attached only once there is a handle
    // to give it. The test derives the key from the same serial that Answer hands out, so both
    // ends of the wire arrive at one key without exchanging it.
    void SetUp() override
    {
        FakeSCard::Get().Reset();
        m_pcsc = std::make_unique<Pcsc>(&m_debug, &FakeSCard::Api());
        m_pcsc->ListReaders();
        ASSERT_EQ(m_pcsc->Connect(0), 1);
        m_slot.pinCache = &m_pin;
        m_card.Attach(m_pcsc.get(), m_pcsc->CardHandle(0), &m_debug, &m_slot);
        uint8_t key[24];
        ASSERT_EQ(Tarn5Helper::GenerateDiversifiedKey(m_serial.data(), 8, nullptr, key), 1);
        m_key.assign(key, key + 24);
        FakeSCard::Get().card = [this](const Bytes& apdu) { return Answer(apdu); };
    }

    // Plays the card's side of an exchange: serial, challenge, secured command, GET RESPONSE. The
    // first two are matched as whole commands, so a changed length byte would fall through to
    // 6D00.
    Bytes Answer(const Bytes& apdu)
    {
        if (apdu == hexToBytes("8014000008")) {
            Bytes out = m_serial;
            out.insert(out.end(), {0x90, 0x00});
            return out;
        }
        if (apdu == hexToBytes("0084000010")) {
            Bytes out = m_challenge;
            out.insert(out.end(), {0x90, 0x00});
            return out;
        }
        // Both bits of 0C in the class byte mark a secured command, which covers 0C, 8C and 9C.
        // Only the latest one is kept, so after a chained transfer the tests look at its last
        // block.
        if ((apdu[0] & 0x0C) == 0x0C) {
            m_secured = apdu;
            // The body is not sent at once: 61 and its length tell the host to fetch it. The
            // length has one byte, which is enough for the longest body used here, 254 bytes.
            return {0x61, uint8_t(m_body.size())};
        }
        // The outer status is 9000 whatever the inner one says, so a refusal can reach the host
        // only through the 99 object.
        if (apdu[1] == 0xC0) {
            Bytes out = m_body;
            out.insert(out.end(), {0x90, 0x00});
            return out;
        }
        return {0x6D, 0x00};
    }

    // The answer body the card sends: optional data encrypted under challenge + 2, inner status, MAC.
    void PrepareAnswer(const Bytes& data, uint16_t inner, bool spoilMac = false, bool longLength = false)
    {
        // The command is encrypted under challenge + 1 and the answer under challenge + 2. From a
        // challenge ending in EE FF the command's vector ends in EF 00 and the answer's in EF 01.
        Bytes iv = m_challenge;
        Tarn5Helper::IncrementInitialVectorForSecureMessaging(iv.data(), 16);
        Tarn5Helper::IncrementInitialVectorForSecureMessaging(iv.data(), 16);
        m_body.clear();
        if (!data.empty()) {
            const Bytes padded = PadIso(data);
            const Bytes crypt = AesCbc(m_key, iv, padded, true);
            m_body = {0x87};
            if (longLength)
                m_body.push_back(0x81);
            m_body.push_back(uint8_t(crypt.size() + 1));
            // The indicator tells the receiver whether to strip padding: 01 when PadIso added
            // some, 00 when the data was whole blocks already.
            m_body.push_back(padded.size() != data.size() ? 0x01 : 0x00);
            m_body.insert(m_body.end(), crypt.begin(), crypt.end());
        }
        m_body.insert(m_body.end(), {0x99, 0x02, uint8_t(inner >> 8), uint8_t(inner)});
        // The MAC is taken before the 8E object is appended, over the 87 object, if there is one,
        // and the 99 object, padded as a whole.
        Bytes mac = First4(Cmac(m_key, PadIso(m_body)));
        // One flipped bit in the last MAC byte leaves data and status intact, so a refusal can
        // only come from the MAC comparison.
        if (spoilMac)
            mac[3] ^= 0x40;
        m_body.insert(m_body.end(), {0x8E, 0x04});
        m_body.insert(m_body.end(), mac.begin(), mac.end());
    }

    // Checks the secured command's MAC and returns its decrypted data (padding removed).
    Bytes OpenCommand(size_t headerMacLength)
    {
        const Bytes& c = m_secured;
        // The first MAC block binds the command header: 89 04, the four header bytes, then 80 and
        // zeros up to 16.
        Bytes macInput{0x89, 0x04, c[0], c[1], c[2], c[3], 0x80};
        macInput.resize(16, 0);
        // The last six bytes are the MAC object. The data objects run from offset 5, after the
        // header and the length byte, up to here.
        const size_t body = c.size() - 6;
        // A length of 32 stands for a read command, whose only object is the three-byte 97 with
        // the wanted length. It gets a padded block of its own, and there is no data to decrypt.
        if (headerMacLength == 32) {
            macInput.insert(macInput.end(), c.begin() + 5, c.begin() + 8);
            macInput.push_back(0x80);
            macInput.resize(32, 0);
        } else {
            const Bytes object(c.begin() + 5, c.begin() + long(body));
            const Bytes padded = PadIso(object);
            macInput.insert(macInput.end(), padded.begin(), padded.end());
        }
        EXPECT_EQ(Bytes(c.end() - 6, c.end() - 4), hexToBytes("8E04"));
        EXPECT_EQ(Bytes(c.end() - 4, c.end()), First4(Cmac(m_key, macInput)));
        if (headerMacLength == 32)
            return {};
        Bytes iv = m_challenge;
        Tarn5Helper::IncrementInitialVectorForSecureMessaging(iv.data(), 16);
        // Offset 8 skips header, length byte, 87, its one-byte length and the indicator, so the 87
        // object must use the short length form.
        Bytes plain = AesCbc(m_key, iv, Bytes(c.begin() + 8, c.begin() + long(body)), false);
        if (c[7] == 0x01) {
            // Zeros go first and then the 80. Zeros that belong to the data sit before the 80 and
            // survive.
            while (plain.back() == 0)
                plain.pop_back();
            EXPECT_EQ(plain.back(), 0x80);
            plain.pop_back();
        }
        return plain;
    }

    // Members are destroyed in reverse order, so the card goes before the Pcsc, slot and debug
    // objects it was attached to.
    Debug m_debug{2};
    CTokenInfo m_slot;
    CPinCache m_pin;
    std::unique_ptr<Pcsc> m_pcsc;
    Tarn5LyxFips m_card{0x95C0};
    const Bytes m_serial = hexToBytes("4B59560000001234");
    // Ending in FF makes the very first increment carry into the next byte.
    const Bytes m_challenge = hexToBytes("00112233445566778899AABBCCDDEEFF");
    Bytes m_key;
    Bytes m_secured;
    Bytes m_body;
};

TEST_F(Tarn5SecureMessagingWire, SecuredVerifyOfAnEightBytePin)
{
    const Bytes pin{'1', '2', '3', '4', '5', '6', '7', '8'};
    // The answer has to be ready before the command is sent, since the scripted card replies
    // during the call.
    PrepareAnswer({}, 0x9000);
    EXPECT_EQ(m_card.VerifyPin(0x81, pin.data(), pin.size()), 1);
    ASSERT_EQ(m_secured.size(), 30u);
    // Eight PIN bytes pad to 16, so the 87 object holds 0x11 = 17 bytes with its indicator. Its 19
    // bytes and the six of the MAC object give the command length 0x19 = 25.
    EXPECT_EQ(Bytes(m_secured.begin(), m_secured.begin() + 8), hexToBytes("0C20008119871101"));
    EXPECT_EQ(OpenCommand(0), pin);
    // No clearing SELECT after a secured PIN command: the last command was GET RESPONSE.
    EXPECT_EQ(FakeSCard::Get().sent.back()[1], 0xC0);
}

// An inner 63Cx is returned as minus the tries left, and 63C0 as -100 for a blocked PIN.
TEST_F(Tarn5SecureMessagingWire, InnerPinStatusIsBelievedOnlyUnderAValidMac)
{
    const Bytes pin{'1', '2', '3', '4'};
    PrepareAnswer({}, 0x63C1);
    EXPECT_EQ(m_card.SM_VerifyPin(0x81, pin.data(), pin.size()), -1);
    EXPECT_EQ(m_pcsc->LastStatusWord(), 0x63C1);
    PrepareAnswer({}, 0x63C0);
    EXPECT_EQ(m_card.SM_VerifyPin(0x81, pin.data(), pin.size()), -100);
    // With a spoilt MAC neither success nor a try count may be reported, so both inner statuses
    // come back as a plain 0.
    PrepareAnswer({}, 0x9000, true);
    EXPECT_EQ(m_card.SM_VerifyPin(0x81, pin.data(), pin.size()), 0);
    PrepareAnswer({}, 0x63C1, true);
    EXPECT_EQ(m_card.SM_VerifyPin(0x81, pin.data(), pin.size()), 0);
}

TEST_F(Tarn5SecureMessagingWire, SecuredUpdateRecordOfWholeBlocksHasNoPadding)
{
    const Bytes record(32, 0x5C);
    PrepareAnswer({}, 0x9000);
    EXPECT_EQ(m_card.SM_WriteRecord(3, record.size(), record.data(), 0), 1);
    // Two whole blocks plus the indicator make 0x21 = 33 bytes, and 00 says that nothing was
    // padded. The command length is 35 + 6 = 0x29.
    EXPECT_EQ(Bytes(m_secured.begin(), m_secured.begin() + 8), hexToBytes("0CDC030429872100"));
    EXPECT_EQ(OpenCommand(0), record);
    PrepareAnswer({}, 0x6A83);
    EXPECT_EQ(m_card.SM_WriteRecord(3, record.size(), record.data(), 0), 0);
}

// 300 bytes go out as 232 and 68. Each block is answered with the same prepared body. The calls
// pass 1 and 0 as last argument, and the class byte follows with 9C and 8C, which differ in the
// chaining bit.
TEST_F(Tarn5SecureMessagingWire, SecuredPutKeyChainsAndReportsThePairwiseCheck)
{
    const Bytes block(300, 0x42);
    PrepareAnswer({}, 0x9000);
    EXPECT_EQ(m_card.SM_PutKey(uint16_t(0x0005), block.size(), block.data(), 1), 1);
    EXPECT_EQ(m_secured[0], 0x9C);
    EXPECT_EQ(Bytes(m_secured.begin() + 2, m_secured.begin() + 4), hexToBytes("00ED")); // second block at 5 + 232
    EXPECT_EQ(OpenCommand(0), Bytes(block.begin() + 232, block.end()));
    EXPECT_TRUE(m_card.PairwiseCheckPassed());
    // 6301 still counts as a stored key, so the call returns 1; only the pairwise flag tells it
    // from a full success.
    PrepareAnswer({}, 0x6301);
    EXPECT_EQ(m_card.SM_PutKey(uint8_t(0), uint8_t(5), 16, block.data(), 0), 1);
    EXPECT_EQ(m_secured[0], 0x8C);
    EXPECT_FALSE(m_card.PairwiseCheckPassed());
}

TEST_F(Tarn5SecureMessagingWire, SecuredGetKeyOf232Bytes)
{
    Bytes key(232);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = uint8_t(i * 7);
    for (const bool longLength : {false, true}) {
        PrepareAnswer(key, 0x9000, false, longLength);
        // 232 bytes pad to 240. With 87, F1 and 01 in front, four bytes of status and six of MAC,
        // that is 253, and the extra 81 makes 254.
        ASSERT_EQ(m_body.size(), longLength ? 254u : 253u);
        Bytes out(232);
        ASSERT_EQ(m_card.SM_GetKey(uint8_t(0x01), uint8_t(0x05), out.size(), out.data()), 1);
        EXPECT_EQ(out, key);
        // Four header bytes, the length byte, the three-byte 97 object asking for E8 = 232 bytes,
        // and the six-byte MAC object.
        ASSERT_EQ(m_secured.size(), 14u);
        EXPECT_EQ(Bytes(m_secured.begin(), m_secured.begin() + 8),
            hexToBytes("8CCA010509"
                       "9701E8"));
        OpenCommand(32);
    }
    // Key material in a plain 81 object is refused.
    PrepareAnswer({}, 0x9000);
    Bytes plain{0x81, 0x04, 1, 2, 3, 4, 0x99, 0x02, 0x90, 0x00};
    m_body = plain;
    // The MAC is computed over the replaced body and is valid, so the refusal must come from the
    // missing 87 object.
    const Bytes mac = First4(Cmac(m_key, PadIso(m_body)));
    m_body.insert(m_body.end(), {0x8E, 0x04});
    m_body.insert(m_body.end(), mac.begin(), mac.end());
    Bytes out(4);
    EXPECT_EQ(m_card.SM_GetKey(uint8_t(0), uint8_t(0), out.size(), out.data()), 0);
}

TEST_F(Tarn5SecureMessagingWire, NoChallengeNoCommand)
{
    // Everything except the challenge is answered with the serial and 9000, so a secured command
    // sent anyway would not stand out by a failure. The loop over the sent commands is what rules
    // it out.
    FakeSCard::Get().card = [](const Bytes& apdu) {
        return apdu[1] == 0x84 ? Bytes{0x6A, 0x81} : hexToBytes("4B595600000012349000");
    };
    const Bytes pin{'1', '2', '3', '4'};
    EXPECT_EQ(m_card.SM_VerifyPin(0x81, pin.data(), pin.size()), 0);
    for (const Bytes& sent : FakeSCard::Get().sent)
        EXPECT_NE(sent[0] & 0x0C, 0x0C);
}

} // namespace
