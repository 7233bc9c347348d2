// The vendor queries, the ATS repair and the OTP frames and operations, as bytes on the wire of
// a scripted card (the NFC form of the vendor exchange: 80 40 00 00 + payload + Le).
#include "Communication/Ctap2.h"
#include "Communication/OtpFrames.h"
#include "Communication/VendorCommands.h"
#include "ScriptedCard.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// The status word is kept as plain bytes so that tests can append it to data with concat, or use
// it alone as an answer without data.
const Bytes kOk{0x90, 0x00};

// The vendor APDU that carries a payload.
Bytes vendorApdu(const Bytes& payload)
{
    // The length is one byte, so a payload must stay at or below 255 bytes or the cast would wrap
    // it. For the payload 37 00 the result is 80 40 00 00 02 37 00 00.
    return concat({{0x80, 0x40, 0x00, 0x00, static_cast<uint8_t>(payload.size())}, payload, {0x00}});
}

// The card is declared before the client that points to it, so it is destroyed after the client.
// Each test gets a new pair and starts with an empty log of sent APDUs.
class VendorTest : public ::testing::Test {
protected:
    VendorTest() { ctap2.pcscHelper = &card; }
    ScriptedCard card;
    Ctap2 ctap2;
};

TEST_F(VendorTest, TextQueriesReadTheAnswerBeforeTheStatusWord)
{
    struct Case {
        ScriptedCard::Answer answer;
        std::string text;
        IoReturn result;
    };
    // The last two bytes are cut off and the rest is the text: 31 2E 30 2E 35 90 00 gives "1.0.5".
    // FF and FE cannot occur in UTF-8, and that answer gives an empty text with success, not an
    // error. A transport failure passes through as the result.
    const Case cases[] = {
        {{{0x31, 0x2E, 0x30, 0x2E, 0x35, 0x90, 0x00}, 0}, "1.0.5", kIOReturnSuccess},
        {{kOk, 0}, "", kIOReturnSuccess},
        {{{0x41, 0x6A, 0x82}, 0}, "A", kIOReturnSuccess}, // the status word is not looked at
        {{{0xFF, 0xFE, 0x41, 0x90, 0x00}, 0}, "", kIOReturnSuccess},
        {{{}, kIOReturnTimeout}, "", kIOReturnTimeout},
    };
    for (const auto& c : cases) {
        card.answers = {c.answer};
        EXPECT_EQ(ctap2.getFirmwareVersion(true), std::make_pair(c.text, c.result));
    }
    // The log grows over the whole loop, so index 0 is the query of the first case. The later
    // checks use back() to look at the newest query.
    EXPECT_EQ(card.sent()[0], vendorApdu({0x14, 0x01, 0x00, 0x00}));
    card.answers = {{concat({text("KYV0024120017"), kOk}), 0}};
    EXPECT_EQ(ctap2.getSerialNumber(), std::make_pair(std::string("KYV0024120017"), kIOReturnSuccess));
    EXPECT_EQ(card.sent().back(), vendorApdu({0x14, 0x05, 0x00, 0x10}));
    card.answers = {{concat({text("2.1"), kOk}), 0}};
    EXPECT_EQ(ctap2.getFirmwareVersion(false).first, "2.1");
    EXPECT_EQ(card.sent().back(), vendorApdu({0x15, 0x00}));
}

TEST_F(VendorTest, FingerprintCounts)
{
    // Both counts start at 7, a value the answer does not contain, so the checks below prove that
    // both were written.
    uint8_t existing = 7;
    uint8_t maximum = 7;
    // The maximum comes first on the wire and the existing count second, the reverse of the
    // argument order: 0A 03 means 3 of 10.
    card.answers = {{{0x0A, 0x03, 0x90, 0x00}, 0}};
    EXPECT_EQ(ctap2.getFingerprintCounts(existing, maximum), kIOReturnSuccess);
    EXPECT_EQ(maximum, 10);
    EXPECT_EQ(existing, 3);
    EXPECT_EQ(card.sent().back(), vendorApdu({0x37, 0x00}));
    card.answers = {{{}, kIOReturnTimeout}};
    EXPECT_EQ(ctap2.getFingerprintCounts(existing, maximum), kIOReturnTimeout);
    // A failed query must leave the caller's value alone, so the 10 from the earlier answer is
    // still there.
    EXPECT_EQ(maximum, 10);
}

// An NFC chip with two ATS areas and an unlock code, answering the raw chip APDUs.
struct Chip {
    // One byte 0C, twelve characters and three zeros make 16 bytes, the amount that a read APDU
    // ending in 10 asks for. 0C is also the number of characters that follow it.
    Bytes area14 = concat({{0x0C}, text("KYV VQD03PKI"), Bytes(3, 0)});
    Bytes area34 = concat({{0x0C}, text("KYV VQD03PKI"), Bytes(3, 0)});
    bool unlockAccepted = true;
    int writes = 0;
    Bytes lastWrite;

    // Sorts APDUs by their second byte and checks the size before it indexes. Writes are counted
    // and kept but do not change the areas, so a later read would still return the old content.
    // Whatever matches no branch, such as the closing DA 00 exchange, is accepted with 90 00.
    ScriptedCard::Answer answer(const Bytes& apdu)
    {
        if (apdu.size() >= 2 && apdu[0] == 0x80 && apdu[1] == 0x33)
            return {unlockAccepted ? kOk : Bytes{0x69, 0x82}, 0};
        // Byte 3 selects the area: 14 reads area14, and any other value reads area34.
        if (apdu.size() == 5 && apdu[1] == 0xF2)
            return {concat({apdu[3] == 0x14 ? area14 : area34, kOk}), 0};
        if (apdu.size() >= 2 && apdu[1] == 0xF1) {
            ++writes;
            lastWrite = apdu;
            return {kOk, 0};
        }
        return {kOk, 0};
    }
};

TEST_F(VendorTest, AtsRepair)
{
    struct Case {
        const char* name;
        bool area14Right;
        bool area34Right;
        bool unlock;
        int writes;
        IoReturn result;
        std::string printed;
    };
    // A refused unlock counts as success with no writes, even though both areas are wrong in that
    // case. With one wrong area exactly one write is expected, so the right area must be left
    // alone.
    const Case cases[] = {
        {"both right", true, true, true, 0, kIOReturnSuccess, "checkAndFixVQD0XAts: Successful.\n"},
        {"first wrong", false, true, true, 1, kIOReturnSuccess, "checkAndFixVQD0XAts: Successful.\n"},
        {"unlock refused", false, false, false, 0, kIOReturnSuccess, "checkAndFixVQD0XAts: Successful.\n"},
    };
    // Card, client and chip are built anew for each case, so the write count and the sent log
    // start from zero.
    for (const auto& c : cases) {
        ScriptedCard chipCard;
        Ctap2 client;
        client.pcscHelper = &chipCard;
        Chip chip;
        chip.unlockAccepted = c.unlock;
        if (!c.area14Right)
            chip.area14 = concat({{0x0C}, text("ABC DEF03PKI"), Bytes(3, 0)});
        if (!c.area34Right)
            chip.area34 = concat({{0x0C}, text("ABC DEF03PKI"), Bytes(3, 0)});
        // No answers are queued on this card; the chip's reply is worked out from each APDU, so
        // the test does not fix the order of the reads.
        chipCard.fallback = [&](const Bytes& apdu) { return chip.answer(apdu); };
        CaptureStdout();
        EXPECT_EQ(client.checkAndFixVQD0XAts(3), c.result) << c.name;
        EXPECT_EQ(GetCapturedStdout(), c.printed) << c.name;
        EXPECT_EQ(chip.writes, c.writes) << c.name;
        const auto sent = chipCard.sent();
        ASSERT_FALSE(sent.empty());
        // The DA 00 exchange must be the last one on every path, including the one where the
        // unlock was refused.
        EXPECT_EQ(sent.back(), vendorApdu({0xDA, 0x00})) << c.name;
        // The unlock code goes out first; after a refusal, nothing is read or written.
        EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 5), (Bytes{0x80, 0x33, 0x00, 0x00, 0x10}));
        // Five header bytes plus the 16 bytes announced by the 10 at the end of the header make
        // 21.
        EXPECT_EQ(sent[0].size(), 21u);
        // Two APDUs remain after a refusal: the unlock attempt and DA 00.
        if (!c.unlock) {
            EXPECT_EQ(sent.size(), 2u);
        }
        if (c.writes == 1) {
            // Written to area 14: the 16-byte prefix, then 0C "KYV VQD" "03" "PKI" 00.
            ASSERT_EQ(chip.lastWrite.size(), 35u);
            // 1E is 30: the 16-byte prefix plus 14 bytes of content (0C, twelve characters, 00).
            // With the five header bytes that makes the 35 checked above.
            EXPECT_EQ(Bytes(chip.lastWrite.begin(), chip.lastWrite.begin() + 5), (Bytes{0x80, 0xF1, 0x00, 0x14, 0x1E}));
            // The content starts at offset 21, after 5 header bytes and 16 prefix bytes. The
            // prefix itself is not compared here; AtsWriteApdu covers it with a known value.
            EXPECT_EQ(Bytes(chip.lastWrite.begin() + 21, chip.lastWrite.end()),
                concat({{0x0C}, text("KYV VQD03PKI"), {0x00}}));
        }
    }
}

TEST(VendorCommands, AtsWriteApdu)
{
    const SecretBytes prefix(Bytes(16, 0xC3));
    const SecretBytes apdu = Vendor::buildAtsWriteApdu(0x34, 10, prefix);
    // The number is written as two upper-case hex digits, so 10 becomes "0A", where decimal
    // formatting would give "10".
    EXPECT_EQ(
        apdu.bytes(), concat({{0x80, 0xF1, 0x00, 0x34, 0x1E}, prefix.bytes(), {0x0C}, text("KYV VQD0APKI"), {0x00}}));
    EXPECT_EQ(Vendor::buildAtsReadApdu(0x14), (Bytes{0x80, 0xF2, 0x00, 0x14, 0x10}));
}

TEST_F(VendorTest, AtsRepairStopsAtAShortOrFailedRead)
{
    Chip chip;
    card.fallback = [&](const Bytes& apdu) {
        // Only the reads are intercepted. The unlock still goes to the chip and succeeds, so the
        // run gets as far as the first read, which returns two data bytes where 16 were asked for.
        if (apdu.size() == 5 && apdu[1] == 0xF2)
            return ScriptedCard::Answer{{0x01, 0x02, 0x90, 0x00}, 0};
        return chip.answer(apdu);
    };
    CaptureStdout();
    EXPECT_EQ(ctap2.checkAndFixVQD0XAts(2), kIOReturnError);
    // On failure the result code is printed as a decimal number in the place where "Successful."
    // would stand.
    EXPECT_EQ(GetCapturedStdout(), "checkAndFixVQD0XAts: " + std::to_string(kIOReturnError) + "\n");
    const auto sent = card.sent();
    ASSERT_EQ(sent.size(), 3u); // unlock, one read, DA 00
    EXPECT_EQ(sent[1], (Bytes{0x80, 0xF2, 0x00, 0x14, 0x10}));
}

TEST(OtpFrames, Goldens)
{
    // Byte 3 counts the data after the four-byte header: one byte here, the slot.
    EXPECT_EQ(buildReadOtpSlotFrame(0xFF), (Bytes{0xD9, 0x03, 0x00, 0x01, 0xFF}));
    EXPECT_EQ(buildOtpFrame(7, {2}), (Bytes{0xD9, 0x07, 0x00, 0x01, 0x02}));

    OtpSetting totp;
    totp.type = OtpType::totp;
    totp.numDigits = 6;
    totp.timePeriod = 30;
    totp.algorithm = HashAlgorithm::sha256;
    totp.secretCodeBaseX = SecretBytes::fromText("GEZDGNBVGY3TQOJQ"); // Base32 of "1234567890": 10 bytes
    // The length 10 is 16: six setting bytes and the ten decoded key bytes. The 30-second period
    // travels as 03, and the key goes out decoded, not as Base32 text.
    EXPECT_EQ(buildWriteOtpSlotFrame(1, totp).bytes(),
        concat({{0xD9, 0x01, 0x00, 0x10, 0x01, 0x01, 0x01, 0x06, 0x03, 0x01}, text("1234567890")}));
    OtpSetting hotp = std::move(*totp.copy());
    hotp.type = OtpType::hotp;
    // Index 8 held the period in the TOTP frame; for HOTP, which has no period, it is FF.
    EXPECT_EQ(buildWriteOtpSlotFrame(1, hotp)[8], 0xFF);
    // A key text that cannot be decoded must give an empty frame, not one with a missing or
    // partial key.
    hotp.secretCodeBaseX = SecretBytes::fromText("not a secret!");
    EXPECT_TRUE(buildWriteOtpSlotFrame(1, hotp).empty());

    const auto init = buildInitOtpPinFrame(SecretBytes::fromText("12345678"), 8);
    ASSERT_TRUE(std::holds_alternative<SecretBytes>(init));
    // 0A is 10: the two bytes 08 08 and the eight PIN characters.
    EXPECT_EQ(std::get<SecretBytes>(init).bytes(), concat({{0xD9, 0x00, 0x00, 0x0A, 0x08, 0x08}, text("12345678")}));
    // These PINs have 1 and 17 characters, just outside the accepted range of 2 to 16.
    for (const char* pin : {"1", "12345678901234567"})
        EXPECT_EQ(std::get<KyvOtp::KyvOtpError>(buildInitOtpPinFrame(SecretBytes::fromText(pin), 8)),
            KyvOtp::KyvOtpError::invalidPinLength(2, 16));

    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    // 1700000000 is 0x6553F100, sent with the highest byte first.
    EXPECT_EQ(totpTimeBytes(at), (Bytes{0x65, 0x53, 0xF1, 0x00}));
    // The extra 999 ms must be cut off, not rounded up, or the time would end in 01. The length 05
    // is the slot plus four time bytes; without the time it drops to 01.
    EXPECT_EQ(buildCalculateOtpFrame(3, true, at + std::chrono::milliseconds(999)),
        (Bytes{0xD9, 0x04, 0x00, 0x05, 0x03, 0x65, 0x53, 0xF1, 0x00}));
    EXPECT_EQ(buildCalculateOtpFrame(3, false, at), (Bytes{0xD9, 0x04, 0x00, 0x01, 0x03}));
    EXPECT_EQ(buildRenameOtpSlotFrame(2, "Mail"), concat({{0xD9, 0x02, 0x00, 0x05, 0x02}, text("Mail")}));
}

TEST(OtpFrames, DataTooLongForTheLengthByteGiveNoFrame)
{
    // 255 data bytes are the most that one length byte can describe, and the header brings the
    // frame to 259.
    EXPECT_EQ(buildOtpFrame(kOtpRenameSlot, Bytes(255, 0x41)).size(), 259u);
    EXPECT_TRUE(buildOtpFrame(kOtpRenameSlot, Bytes(256, 0x41)).empty());
    // The slot byte counts as data too, so a name of 255 letters makes 256 bytes, one too many.
    EXPECT_TRUE(buildRenameOtpSlotFrame(1, QString(255, 'n')).empty());
    EXPECT_TRUE(buildOtpFrame(8, {}).empty());
}

TEST(OtpFrames, SlotAnswerTable)
{
    struct Case {
        Bytes answer;
        IoReturn result;
    };
    // The two-byte answers carry a status and no slot data, so even 90 00 is not a success. The
    // last two rows are 14 bytes without 90 00 at the end, and a full 13-byte header followed by
    // an error status.
    const Case cases[] = {
        {{0x6A, 0x83}, kIOReturnNotFound},
        {{0x6A, 0x80}, kIOReturnOverrun},
        {{0x90, 0x00}, kIOReturnOverrun},
        {{0x90, 0x01}, kIOReturnOverrun},
        {{0x6A, 0x82}, kIOReturnError},
        {{}, kIOReturnError},
        {Bytes(14, 0x00), kIOReturnError},
        {concat({Bytes(13, 0x00), {0x6A, 0x82}}), kIOReturnError},
    };
    for (const auto& c : cases) {
        OtpSetting setting;
        // The old name must be gone after each failure: the parser resets the setting before it
        // reports an error, so no stale slot data is left to show.
        setting.name = "old";
        EXPECT_EQ(parseOtpSlotAnswer(c.answer, setting), c.result) << hexString(c.answer);
        EXPECT_EQ(setting.name, "");
        EXPECT_EQ(setting.type, OtpType::totp);
    }
    OtpSetting setting;
    // Slot 1, HOTP, 8 digits, SHA-512 (the period byte is not read), named "Bank".
    const Bytes answer = concat({{0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0, 0x08, 0, 0x02}, text("Bank"), kOk});
    // Byte 8 gives the type, byte 10 the digits and byte 12 the algorithm. The name runs from byte
    // 13 up to the status word.
    EXPECT_EQ(parseOtpSlotAnswer(answer, setting), kIOReturnSuccess);
    EXPECT_EQ(setting.type, OtpType::hotp);
    EXPECT_EQ(setting.numDigits, 8);
    EXPECT_EQ(setting.algorithm, HashAlgorithm::sha512);
    EXPECT_EQ(setting.name, "Bank");
    // Byte 11 is 0 in the answer, yet the period keeps its default of 30.
    EXPECT_EQ(setting.timePeriod, 30);
    // The same object is parsed into again, with nothing between byte 12 and the status word, so
    // "Bank" must give way to an empty name.
    EXPECT_EQ(
        parseOtpSlotAnswer(concat({{0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0x06, 0, 0x01}, kOk}), setting), kIOReturnSuccess);
    EXPECT_EQ(setting.name, "");
    EXPECT_EQ(setting.algorithm, HashAlgorithm::sha256);
}

TEST_F(VendorTest, OtpSlotOperations)
{
    auto setting = std::make_shared<OtpSetting>();
    setting->name = "kept?";
    // Holding the old object keeps its address in use, so the new one cannot land there and make
    // the pointer comparison below fail by chance.
    const auto previous = setting;
    card.answers = {{{0x6A, 0x83}, 0}};
    EXPECT_EQ(ctap2.getOtpSlot(4, setting), kIOReturnNotFound);
    // The caller's pointer gets a new object even when the slot is not found; other holders of the
    // old object see no change.
    EXPECT_NE(setting, previous);
    EXPECT_EQ(setting->name, "");
    EXPECT_EQ(card.sent().back(), vendorApdu({0xD9, 0x03, 0x00, 0x01, 0x04}));

    card.answers = {{kOk, kIOReturnSuccess}};
    EXPECT_EQ(ctap2.deleteOtpSlot(2), kIOReturnSuccess);
    EXPECT_EQ(card.sent().back(), vendorApdu({0xD9, 0x07, 0x00, 0x01, 0x02}));
    // A delete succeeds when the answer is exactly 90 00. One more byte makes it an error,
    // although the answer begins with 90 00.
    card.answers = {{{0x90, 0x00, 0x01}, 0}};
    EXPECT_EQ(ctap2.deleteOtpSlot(2), kIOReturnError);
}

TEST_F(VendorTest, ResetOtp)
{
    const SecretBytes adminKey(Bytes(16, 0x5A));
    card.answers = {{{0x69, 0x82}, 0}};
    EXPECT_EQ(ctap2.resetOtp(adminKey), kIOReturnNotPrivileged);
    ASSERT_EQ(card.sent().size(), 1u) << "a wrong administrator key sends nothing more";
    EXPECT_EQ(card.sent()[0], vendorApdu(concat({{0x20, 0x00, 0x00, 0x10}, adminKey.bytes()})));

    // Nothing is queued on this card, so every step is accepted and the whole sequence shows:
    // administrator key, PIN setup, PIN check, then the delete with FF.
    ScriptedCard good;
    Ctap2 client;
    client.pcscHelper = &good;
    EXPECT_EQ(client.resetOtp(adminKey), kIOReturnSuccess);
    const auto sent = good.sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1], vendorApdu(concat({{0xD9, 0x00, 0x00, 0x0A, 0x08, 0x08}, text("47158293")})));
    EXPECT_EQ(sent[2], vendorApdu(concat({{0xD9, 0x05, 0x00, 0x08}, text("47158293")})));
    EXPECT_EQ(sent[3], vendorApdu({0xD9, 0x07, 0x00, 0x01, 0xFF}));

    struct Step {
        size_t failing;
        IoReturn result;
    };
    // The number is how many commands succeed before the refusal. The same status 69 85 gives a
    // general error at the PIN setup (1) but not-permitted at the two later steps (2 and 3).
    // Nothing may be sent after the refused command, hence one more APDU than successes.
    for (const Step step : {Step{1, kIOReturnError}, Step{2, kIOReturnNotPermitted}, Step{3, kIOReturnNotPermitted}}) {
        ScriptedCard refusing;
        Ctap2 c;
        c.pcscHelper = &refusing;
        for (size_t i = 0; i < step.failing; ++i)
            refusing.answers.push_back({kOk, 0});
        refusing.answers.push_back({{0x69, 0x85}, 0});
        EXPECT_EQ(c.resetOtp(adminKey), step.result) << step.failing;
        EXPECT_EQ(refusing.sent().size(), step.failing + 1);
    }
}

TEST(VendorSettings, TheDefaultOtpPinIsASetting)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName("VarnelTests");
    QCoreApplication::setApplicationName("vendor_otp_tests");
    // A default QSettings takes its file from the organisation and application names, so they must
    // be set before it is created.
    QSettings settings;
    settings.setValue("otp/defaultOtpPin", "11223344");
    settings.sync();
    ScriptedCard card;
    Ctap2 ctap2;
    ctap2.pcscHelper = &card;
    CaptureStdout();
    EXPECT_EQ(ctap2.resetOtp(SecretBytes(Bytes(16, 0x5A))), kIOReturnSuccess);
    EXPECT_EQ(GetCapturedStdout(), "") << "the PIN is never printed";
    // Removed before the ASSERT below, which can leave the test early. A value left behind would
    // change the PIN that ResetOtp expects.
    settings.remove("otp/defaultOtpPin");
    const auto sent = card.sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1], vendorApdu(concat({{0xD9, 0x00, 0x00, 0x0A, 0x08, 0x08}, text("11223344")})));
}

} // namespace
