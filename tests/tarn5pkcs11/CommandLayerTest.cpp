// The PC/SC layer and the card command layer against a scripted PC/SC service: exact command
// sequences, the re-transmission table, the repair path and what a virtual reader cannot show.
#include "Base/Debug.h"
#include "Base/Pcsc.h"
#include "Base/PinCache.h"
#include "Base/Token.h"
#include "Card/Tarn5Lyx.h"
#include "FakeSCard.h"
#include "Platform/Bytes.h"
#include "Token/Tarn5Factory.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Answers from a queue of status words or full answers in order; 9000 once the queue is empty.
struct Script {
    // The queue lives in the copy handed to the fake card, so each call of Answer starts a new one
    // at its first entry.
    std::vector<Bytes> answers;
    size_t next = 0;
    // As further commands succeed by themselves, a test need list only the answers up to the last
    // one that matters.
    Bytes operator()(const Bytes&) { return next < answers.size() ? answers[next++] : Bytes{0x90, 0x00}; }
};

// Drives the card class directly, with no factory and so no version probe, flags record or
// transaction. The commands seen are those of the method under test and of its repairs.
class Tarn5CommandLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake service is one object shared by all tests, so leftovers of an earlier test have
        // to go before anything connects.
        fake().Reset();
        m_pcsc = std::make_unique<Pcsc>(&m_debug, &FakeSCard::Api());
        m_pcsc->ListReaders();
        ASSERT_EQ(m_pcsc->Connect(0), 1);
        m_slot.slotID = 0;
        m_slot.pinCache = &m_pin;
        m_card.Attach(m_pcsc.get(), m_pcsc->CardHandle(0), &m_debug, &m_slot);
        // Whatever connecting and attaching sent is dropped, so Sent() begins with the test's own
        // first command.
        fake().sent.clear();
    }

    static FakeSCard& fake() { return FakeSCard::Get(); }
    void Answer(std::vector<Bytes> answers) { fake().card = Script{std::move(answers)}; }
    std::vector<std::string> Sent() const
    {
        std::vector<std::string> out;
        for (const auto& apdu : fake().sent)
            out.push_back(hexString(apdu));
        return out;
    }
    // Sets only the library's side of a login, the cached PIN and the flag, and sends nothing.
    // What the card thinks of the PIN is up to the scripted answers.
    void LogIn(const std::string& pin)
    {
        m_pin.Assign(pin.size(), reinterpret_cast<const uint8_t*>(pin.data()));
        m_slot.userLoggedIn = 1;
    }

    // Members are destroyed in reverse order, so the card object goes before the connection and
    // slot it is attached to, and the connection layer before its log.
    Debug m_debug{2};
    CTokenInfo m_slot;
    CPinCache m_pin;
    std::unique_ptr<Pcsc> m_pcsc;
    Tarn5Lyx m_card{kCardOsLyx};
};

TEST_F(Tarn5CommandLayer, TransfersSplitIntoBlocksOf255)
{
    fake().card = [](const Bytes& apdu) {
        // READ BINARY is answered with exactly as many bytes as its length byte asks for, other
        // commands with the status alone.
        Bytes answer(apdu[1] == 0xB0 ? apdu[4] : 0, 0x11);
        answer.insert(answer.end(), {0x90, 0x00});
        return answer;
    };
    Bytes data(600);
    ASSERT_EQ(m_card.ReadBinary(uint16_t(0x0100), data.size(), data.data()), 1);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"00B00100FF", "00B001FFFF", "00B002FE5A"}));

    fake().sent.clear();
    Bytes key(256, 0x22);
    // 255 bytes fit one command and 256 need two, three in all. The second block carries one byte
    // at offset 00FF. The last argument shows in the class byte: 80 for 0, 90 for 1.
    ASSERT_EQ(m_card.PutKey(uint16_t(0), 255, key.data(), 0), 1);
    ASSERT_EQ(m_card.PutKey(uint16_t(0), 256, key.data(), 1), 1);
    ASSERT_EQ(fake().sent.size(), 3u);
    EXPECT_EQ(hexString(Bytes(fake().sent[0].begin(), fake().sent[0].begin() + 5)), "80DA0000FF");
    EXPECT_EQ(hexString(Bytes(fake().sent[1].begin(), fake().sent[1].begin() + 5)), "90DA0000FF");
    EXPECT_EQ(hexString(fake().sent[2]), "90DA00FF0122");
    EXPECT_EQ(m_card.ReadBinary(uint16_t(0), 0, data.data()), 1) << "nothing to read needs no command";
}

// An answer shorter than asked is damaged, never data: the read fails and leaves zeros behind it,
// never bytes of an earlier answer.
TEST_F(Tarn5CommandLayer, ShortAnswersFailAndLeaveNoStaleBytes)
{
    // One answer for each call below, all with the success status 9000 but with too little data,
    // so only the length can make the call fail.
    Answer(
        {hexToBytes("AABB9000"), hexToBytes("CC9000"), hexToBytes("DD9000"), hexToBytes("9000"), hexToBytes("EE9000")});
    // The buffers start as EE, so a byte the call left untouched would differ from both the data
    // received and the zeros expected behind it.
    uint8_t record[4] = {0xEE, 0xEE, 0xEE, 0xEE}, binary[4] = {0xEE, 0xEE, 0xEE, 0xEE},
            response[4] = {0xEE, 0xEE, 0xEE, 0xEE}, key[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(m_card.ReadRecord(1, sizeof record, record), 0);
    EXPECT_EQ(m_card.ReadBinary(uint8_t(0), uint8_t(0), sizeof binary, binary), 0);
    EXPECT_EQ(m_card.GetResponse(sizeof response, response, 0), 0);
    EXPECT_EQ(m_card.GetKey(uint8_t(0), uint8_t(0), sizeof key, key), 0) << "9000 without data";
    uint8_t challenge[8] = {};
    EXPECT_EQ(m_card.GetChallenge(sizeof challenge, challenge), 0);
    EXPECT_EQ(hexString(Bytes(record, record + 4)), "AABB0000");
    EXPECT_EQ(hexString(Bytes(binary, binary + 4)), "CC000000");
    EXPECT_EQ(hexString(Bytes(response, response + 4)), "DD000000");
    EXPECT_EQ(hexString(Bytes(key, key + 4)), "00000000");
}

TEST_F(Tarn5CommandLayer, VerifyResultsAndTheClearingSelect)
{
    struct Case {
        const char* sw;
        int result;
    };
    // 63Cx gives minus the number of tries left, so 63C2 becomes -2. No tries left (63C0) and a
    // blocked PIN (6983) both become -100, and another error becomes 0.
    const Case cases[] = {{"9000", 1}, {"63C2", -2}, {"63C0", -100}, {"6983", -100}, {"6700", 0}};
    for (const auto& c : cases) {
        fake().sent.clear();
        // The second answer belongs to the clearing SELECT, which is expected to fail. Its 6A82
        // must neither start a repair nor replace the status of the VERIFY.
        Answer({hexToBytes(c.sw), hexToBytes("6A82")});
        EXPECT_EQ(m_card.VerifyPin(0x81, reinterpret_cast<const uint8_t*>("1234"), 4), c.result) << c.sw;
        EXPECT_EQ(Sent(),
            (std::vector<std::string>{"0020008104" + hexString({'1', '2', '3', '4'}),
                "00A4000008"
                "41024102"
                "41024102"}))
            << c.sw;
        EXPECT_EQ(m_pcsc->LastStatusWord(), hexToBytes(c.sw)[0] << 8 | hexToBytes(c.sw)[1])
            << "the PIN status survives";
    }
    fake().sent.clear();
    const std::string longPin(17, '9');
    // The qualified call bypasses the override in Tarn5Lyx and runs the base class's rule for long
    // PINs.
    m_card.Tarn5::VerifyPin(0x81, reinterpret_cast<const uint8_t*>(longPin.data()), longPin.size());
    EXPECT_EQ(Sent()[0], "002000810120") << "an overlong PIN goes as one byte";
    fake().sent.clear();
    m_card.VerifyPin(0x81, reinterpret_cast<const uint8_t*>(longPin.data()), longPin.size());
    // The derived class sends the same PIN in full: 0x11 is its length, 17.
    EXPECT_EQ(Sent()[0].substr(0, 10), "0020008111");
}

TEST_F(Tarn5CommandLayer, RetransmissionReasonTable)
{
    struct Case {
        const char* command;
        const char* answer;
        LONG transmitResult;
        int reason;
    };
    // The reason depends on the command as well as the status. 6A83 after VERIFY is 4 and worth a
    // repair, while after READ RECORD it only says that there is no such record, hence 0. In the
    // same way 6A82 counts for SELECT but not for READ BINARY.
    const Case cases[] = {
        {"00B0000010", "9000", LONG(SCARD_W_RESET_CARD), 1},
        {"00B0000010", "9000", LONG(SCARD_W_REMOVED_CARD), 1},
        {"00B0000010", "6A80", SCARD_S_SUCCESS, 2},
        {"00B0000010", "6982", SCARD_S_SUCCESS, 3},
        {"0020008100", "6A83", SCARD_S_SUCCESS, 4},
        {"00B2010410", "6A83", SCARD_S_SUCCESS, 0},
        {"00A40000024100", "6A82", SCARD_S_SUCCESS, 4},
        {"00B0000010", "6A82", SCARD_S_SUCCESS, 0},
        {"00B0000010", "6700", SCARD_S_SUCCESS, 0},
    };
    for (const auto& c : cases) {
        Answer({hexToBytes(c.answer)});
        // A queued result makes the next transmission itself fail, before any status word of the
        // card comes into play.
        if (c.transmitResult != SCARD_S_SUCCESS)
            fake().transmitResults.push_back(c.transmitResult);
        const Bytes command = hexToBytes(c.command);
        EXPECT_EQ(m_pcsc->Transmit(command.data(), command.size(), nullptr, nullptr, &m_slot, 0, 0), c.reason)
            << c.command << " " << c.answer;
    }
    Answer({hexToBytes("9000")});
    // An error other than a reset or a removed card is no reason to send again, but a failure of
    // its own.
    fake().transmitResults.push_back(LONG(SCARD_E_NOT_TRANSACTED));
    const Bytes read = hexToBytes("00B0000010");
    EXPECT_EQ(m_pcsc->Transmit(read.data(), read.size(), nullptr, nullptr, &m_slot, 0, 0), Pcsc::kTransmitFailed);
    EXPECT_EQ(m_pcsc->LastStatusWord(), 0) << "a failed exchange leaves no status word";
}

TEST_F(Tarn5CommandLayer, OversizedCommandAndAnswerAreRefused)
{
    const Bytes command(261, 0x00);
    EXPECT_EQ(m_pcsc->Transmit(command.data(), command.size(), nullptr, nullptr, &m_slot, 0, 0), 5);
    EXPECT_TRUE(fake().sent.empty());

    // Six data bytes and the status make eight bytes, too many for the buffer of four whose size
    // is passed in capacity.
    Answer({hexToBytes("0102030405069000")});
    const Bytes read = hexToBytes("00B0000006");
    uint8_t small[4];
    size_t capacity = sizeof small;
    EXPECT_EQ(m_pcsc->Transmit(read.data(), read.size(), small, &capacity, &m_slot, 0, 0), 5);
}

TEST_F(Tarn5CommandLayer, SelectTracksWhetherTheCardLeftDf4100)
{
    const struct {
        const char* fid;
        uint8_t outside;
    } cases[] = {{"3F00", 1}, {"4100", 0}, {"0001", 1}, {"5031", 0}, {"2F00", 1}};
    // The cases share one slot and the expected value flips each time, so a SELECT that left the
    // field alone would be noticed. 5031 gives 0 straight after 0001 gave 1: that selection alone
    // marks the card as inside.
    for (const auto& c : cases) {
        Answer({hexToBytes("6120")});
        const Bytes select = hexToBytes(std::string("00A4000002") + c.fid);
        ASSERT_EQ(m_pcsc->Transmit(select.data(), select.size(), nullptr, nullptr, &m_slot, 0, 0), 0);
        EXPECT_EQ(m_slot.outsideDf4100, c.outside) << c.fid;
    }
}

TEST_F(Tarn5CommandLayer, SelectNeedsWaitingFcpAndParsesPastUnknownTags)
{
    Answer({hexToBytes("9000")});
    EXPECT_EQ(m_card.SelectFile(hexToBytes("4129").data(), nullptr), 0) << "9000 to SELECT is a failure";

    // 6115 announces 21 bytes: the tag 62, its length 13 and 19 bytes of content. The entry with
    // tag 81 has to be skipped by its own length to reach the ones behind it.
    Answer({hexToBytes("6115"),
        hexToBytes("6213"
                   "81020010"
                   "82060200009D0001"
                   "83024129"
                   "8A0105"
                   "9000")});
    Tarn5::FileInfoType info;
    ASSERT_EQ(m_card.SelectFile(hexToBytes("4129").data(), &info), 1);
    EXPECT_EQ(info.fdb, 0x02);
    // In tag 82 the file type 02 is followed by the record length 009D and the record count 0001,
    // which end up in size[0] and size[1].
    EXPECT_EQ(info.size[0], 0x9D);
    EXPECT_EQ(info.size[1], 0x01);
    EXPECT_EQ(info.fid[0], 0x41);
    EXPECT_EQ(info.lcsi, 0x05);
}

TEST_F(Tarn5CommandLayer, FcpBuildsAndReadsBack)
{
    Tarn5::FileInfoType df;
    df.fdb = 0x38;
    df.fid[0] = 0x41;
    df.seFid[0] = 0x41;
    df.seFid[1] = 0x03;
    df.lcsi = 1;
    df.sacLength = 8;
    const uint8_t sac[] = {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x03, 0x03};
    std::memcpy(df.sac, sac, 8);
    df.nameLength = 16;
    std::memcpy(df.name, "TARNPKCS-15v1.00", 16);
    uint8_t fcp[Tarn5::kMaxFcp];
    const size_t length = Tarn5::BuildFcp(df, fcp);
    // 2E is the length of everything behind it: 4 + 3 + 3 + 10 + 4 + 4 + 18 = 46 bytes, in the
    // order of the lines below.
    EXPECT_EQ(hexString(Bytes(fcp, fcp + length)),
        "622E"
        "83024100"
        "880100"
        "8A0101"
        "8C087FFFFF0101010303"
        "82023800"
        "8D024103"
        "8410"
            + hexString(Bytes(df.name, df.name + 16)));
    Tarn5::FileInfoType back;
    // The parser expects the content only, so the outer tag 62 and its length byte are left out at
    // the front and in the count.
    Tarn5::GetFileInfo(&back, fcp + 2, length - 2);
    EXPECT_EQ(back.fdb, 0x38);
    EXPECT_EQ(back.nameLength, 16);
    EXPECT_EQ(back.seFid[1], 0x03);

    Tarn5::FileInfoType records;
    records.fdb = 0x04;
    records.size[0] = 164;
    records.size[1] = 10;
    // BuildFcp fills the buffer while the arguments are evaluated, before Bytes copies from it.
    // Record files need the long form of tag 82, with 164 as 00A4 and 10 as 000A. An empty access
    // list still appears, as 8C00.
    EXPECT_EQ(hexString(Bytes(fcp, fcp + Tarn5::BuildFcp(records, fcp))),
        "6214"
        "83020000"
        "880100"
        "8A0100"
        "8C00"
        "82060400"
        "00A4000A");

    // The expanded access list comes on top of the name of 16 bytes and the access list of 8 set
    // above.
    df.expandedSacLength = 64;
    EXPECT_EQ(Tarn5::BuildFcp(df, fcp), Tarn5::kMaxFcp) << "the largest FCP fits its buffer";

    // The length byte promises eight bytes but only two follow. No value is checked afterwards:
    // the parser has to stop at the size it was given.
    const Bytes truncated = hexToBytes("8C087FFF");
    Tarn5::GetFileInfo(&back, truncated.data(), truncated.size());
}

TEST_F(Tarn5CommandLayer, Verify6A80ReselectsAndVerifiesAgain)
{
    // In order, the answers go to the first VERIFY, the SELECT of DF 4100, the repeated VERIFY and
    // the clearing SELECT.
    Answer({hexToBytes("6A80"), hexToBytes("6120"), hexToBytes("9000"), hexToBytes("6A82")});
    EXPECT_EQ(m_card.VerifyPin(0x81, reinterpret_cast<const uint8_t*>("1234"), 4), 1);
    EXPECT_EQ(Sent(),
        (std::vector<std::string>{
            "002000810431323334", "00A40000024100", "002000810431323334", "00A40000084102410241024102"}));
}

TEST_F(Tarn5CommandLayer, SecurityLossReverifiesTheCachedPinOnce)
{
    LogIn("1234");
    // The read is refused, the cached PIN is accepted, the clearing SELECT fails as usual, and the
    // repeated read returns the data.
    Answer({hexToBytes("6982"), hexToBytes("9000"), hexToBytes("6A82"), hexToBytes("AABB9000")});
    uint8_t record[2];
    EXPECT_EQ(m_card.ReadRecord(1, 2, record), 1);
    EXPECT_EQ(Sent(),
        (std::vector<std::string>{"00B2010402", "002000810431323334", "00A40000084102410241024102", "00B2010402"}));
    EXPECT_EQ(record[0], 0xAA);

    // Not logged in: read again at once, and a second refusal is a failure.
    fake().sent.clear();
    // The cache still holds the PIN, so this shows that the login flag, not a filled cache,
    // decides whether the repair verifies it.
    m_slot.userLoggedIn = 0;
    Answer({hexToBytes("6982"), hexToBytes("6982")});
    EXPECT_EQ(m_card.ReadRecord(1, 2, record), 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"00B2010402", "00B2010402"}));
}

TEST_F(Tarn5CommandLayer, StaleCachedPinEndsTheLoginInsteadOfBurningTries)
{
    LogIn("0000");
    // The repair's VERIFY is rejected with two tries left, and the third answer goes to the
    // clearing SELECT. The read is not repeated, since it could only be refused again.
    Answer({hexToBytes("6982"), hexToBytes("63C2"), hexToBytes("6A82")});
    uint8_t record[2];
    EXPECT_EQ(m_card.ReadRecord(1, 2, record), 0);
    EXPECT_EQ(m_slot.userLoggedIn, 0);
    EXPECT_EQ(m_pin.GetLength(), 0u);
    EXPECT_EQ(fake().sent.size(), 3u) << "one try, no resend";
}

TEST_F(Tarn5CommandLayer, NestedRepairIsBounded)
{
    LogIn("1234");
    // The re-verification inside the repair meets 6982 again: no second repair.
    Answer({hexToBytes("6982"), hexToBytes("6982"), hexToBytes("6982"), hexToBytes("6982")});
    uint8_t record[2];
    EXPECT_EQ(m_card.ReadRecord(1, 2, record), 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"00B2010402", "002000810431323334"}));
}

TEST_F(Tarn5CommandLayer, DecipherAfterRepairSetsTheEnvironmentAgain)
{
    LogIn("1234");
    // B8 is the tag and 0A the length of the ten bytes behind it. Only a pointer is passed, so the
    // template has to carry its own length.
    const Bytes tmpl = hexToBytes("B80A800124810262019501C0");
    ASSERT_EQ(m_card.SetSecurityEnvironment(tmpl.data()), 1);
    fake().sent.clear();
    // The answers go to the first decipher, the SELECT of DF 4100, VERIFY, the clearing SELECT,
    // the environment and the second decipher.
    Answer({hexToBytes("6A80"), hexToBytes("6120"), hexToBytes("9000"), hexToBytes("6A82"), hexToBytes("9000"),
        hexToBytes("6100")});
    const Bytes cipher(16, 0x33);
    size_t waiting = 0;
    // Decrypt takes the template as well as the cipher text, because after a repair it has to set
    // the environment again before it repeats the command.
    ASSERT_EQ(m_card.Decrypt(tmpl.data(), cipher.data(), cipher.size(), &waiting, 0), 1);
    // The last answer, 6100, stands for 256 bytes waiting and not for none.
    EXPECT_EQ(waiting, 256u);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0].substr(0, 8), "002A8084");
    EXPECT_EQ(sent[1], "00A40000024100");
    EXPECT_EQ(sent[2], "002000810431323334");
    // The template goes out unchanged behind 002201: its tag serves as the second parameter and
    // its length as the command's length byte.
    EXPECT_EQ(sent[4],
        "0022"
        "01"
        "B80A800124810262019501C0");
    EXPECT_EQ(sent[5].substr(0, 8), "002A8084");
}

TEST_F(Tarn5CommandLayer, ResetCardIsReconnectedAndTheCommandSentAgain)
{
    LogIn("1234");
    // The failed transmission shows up in Sent() but takes no answer from the queue, which
    // therefore begins with the reply to the SELECT of DF 4100.
    fake().transmitResults.push_back(LONG(SCARD_W_RESET_CARD));
    Answer({hexToBytes("6120"), hexToBytes("9000"), hexToBytes("6A82"), hexToBytes("AABB9000")});
    uint8_t record[2];
    EXPECT_EQ(m_card.ReadRecord(1, 2, record), 1);
    EXPECT_EQ(Sent(),
        (std::vector<std::string>{
            "00B2010402", "00A40000024100", "002000810431323334", "00A40000084102410241024102", "00B2010402"}))
        << "one re-verification, by the re-selection of DF 4100";
}

TEST_F(Tarn5CommandLayer, PrivateObjectValuesStayOutOfTheLog)
{
    // The process number keeps test runs that go on at the same time from writing to one file.
    const std::string path = ::testing::TempDir() + "tarn5-private-" + std::to_string(getpid()) + ".log";
    m_debug.SetEnable(1, path.c_str());
    Answer({hexToBytes("6110"), hexToBytes("01020304050607089000"), hexToBytes("9000")});
    ASSERT_EQ(m_card.SelectFile(hexToBytes("6601").data(), nullptr), 1);
    uint8_t value[8];
    ASSERT_EQ(m_card.ReadBinary(uint16_t(0), sizeof value, value), 1);
    ASSERT_EQ(m_card.WriteBinary(uint16_t(0), sizeof value, value), 1);
    // Logging ends before the file is read and removed, so no later line can be missed.
    m_debug.SetEnable(0, nullptr);
    const std::string log = readFile(path);
    std::remove(path.c_str());
    // The first five bytes of a message stay readable and the rest is masked. For the write these
    // are the header, so all the data is hidden. For the read they are data, and the mask covers
    // the last three values and the status.
    EXPECT_NE(log.find("Recv:\t01 02 03 04 05 XX XX XX XX XX \n"), std::string::npos) << log;
    EXPECT_NE(log.find("Send:\t00 D6 00 00 08 XX XX XX XX XX XX XX XX \n"), std::string::npos) << log;
    // Searches the whole log, so the hidden values may not turn up in another line either.
    EXPECT_EQ(log.find("06 07 08"), std::string::npos);
}

TEST_F(Tarn5CommandLayer, SecuredCommandIsNeverResentUnchanged)
{
    // The first answer refuses the secured command, the second accepts the SELECT of DF 4100 that
    // repairs the state.
    Answer({hexToBytes("6A80"), hexToBytes("6120")});
    const Bytes secured = hexToBytes("0C2000811987110100112233445566778899AABBCCDDEEFF8E0401020304");
    // The 1 reports that a repair took place and not that the card accepted the command. The
    // caller has to build the secured command anew before it tries again.
    EXPECT_EQ(m_card.SendApdu(secured.data(), secured.size(), nullptr, nullptr, 1), 1);
    EXPECT_EQ(Sent().size(), 2u) << "repaired, left to the caller to rebuild";
}

TEST_F(Tarn5CommandLayer, ClearCardAndOperationMode)
{
    // A card that does not know the first wipe command answers 6E00, and ClearCard then tries the
    // second.
    Answer({hexToBytes("6E00"), hexToBytes("9000")});
    EXPECT_EQ(m_card.ClearCard(), 1);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"8030000000", "80CAFF0000"}));
    Answer({hexToBytes("6A80"), hexToBytes("6120"), hexToBytes("9000")});
    EXPECT_EQ(m_card.ClearCard(), 1) << "6A80 is repaired, then the wipe counts as done";
    for (const char* refusal : {"6982", "6D00", "6F00"}) {
        // Three equal answers leave no way out through a repeat or the second command. Missing
        // rights (6982) give 0, and a card that cannot carry out the wipe gives -1.
        Answer({hexToBytes(refusal), hexToBytes(refusal), hexToBytes(refusal)});
        EXPECT_EQ(m_card.ClearCard(), refusal == std::string("6982") ? 0 : -1) << refusal;
    }

    // One data byte, 01, followed by the status 9001, which is accepted here as in a normal read.
    Answer({hexToBytes("019001")});
    EXPECT_EQ(m_card.GetOperationMode(), 1);
    Answer({hexToBytes("6A82")});
    // 255 tells that the mode could not be read, so it cannot be confused with the mode 1 above.
    EXPECT_EQ(m_card.GetOperationMode(), 255);
}

TEST(Tarn5PcscReaders, ListsAtMost128AndSurvivesAServiceRestart)
{
    auto& fake = FakeSCard::Get();
    fake.Reset();
    // The fake already has one reader after Reset, so 131 are offered and the list stops at 128.
    for (int i = 0; i < 130; ++i)
        fake.readers.push_back("Reader " + std::to_string(i));
    Debug debug(2);
    Pcsc pcsc(&debug, &FakeSCard::Api());
    pcsc.ListReaders();
    EXPECT_EQ(pcsc.NumReaders(), 128u);

    // The first attempt to list fails because the service is gone. ListReaders then gets a new
    // context and lists again within the same call.
    fake.listResults.push_back(LONG(SCARD_E_NO_SERVICE));
    pcsc.ListReaders();
    EXPECT_EQ(pcsc.NumReaders(), 128u);
    EXPECT_EQ(fake.contextsEstablished, 2);
    EXPECT_EQ(fake.contextsReleased, 1) << "the replaced context is released";

    fake.readers.clear();
    pcsc.ListReaders();
    EXPECT_EQ(pcsc.NumReaders(), 0u);
    // Index 0 now lies beyond the end of the list. The queries have to answer as for an empty
    // reader and not look up an entry.
    EXPECT_EQ(pcsc.IsCardPresent(0), 0);
    uint32_t events = 0;
    EXPECT_EQ(pcsc.CardEvents(0, &events), Pcsc::kCardOut);
}

TEST(Tarn5PcscReaders, RepeatedInitialisationKeepsAWorkingContext)
{
    auto& fake = FakeSCard::Get();
    fake.Reset();
    Debug debug(2);
    Pcsc pcsc(&debug, &FakeSCard::Api());
    pcsc.EnsureContext();
    EXPECT_EQ(fake.contextsEstablished, 1);
    // While the context is valid a repeated call keeps it. Once it is invalid, the call sets up a
    // second and releases the first.
    fake.contextValid = false;
    pcsc.EnsureContext();
    EXPECT_EQ(fake.contextsEstablished, 2);
    EXPECT_EQ(fake.contextsReleased, 1);
}

TEST(Tarn5PcscHandles, ATakenConnectionBelongsToItsTaker)
{
    auto& fake = FakeSCard::Get();
    fake.Reset();
    Debug debug(2);
    Pcsc pcsc(&debug, &FakeSCard::Api());
    pcsc.ListReaders();
    ASSERT_EQ(pcsc.Connect(0), 1);
    // Taking the handle moves its ownership: the reader's entry becomes 0, and the later calls of
    // Connect have nothing to release for it.
    const SCARDHANDLE taken = pcsc.TakeWorkingHandle(0);
    EXPECT_NE(taken, 0u);
    EXPECT_EQ(pcsc.CardHandle(0), 0u);
    ASSERT_EQ(pcsc.Connect(0), 1);
    // The connection made one line above is the working one, and replacing it accounts for the
    // single disconnect.
    ASSERT_EQ(pcsc.Connect(0), 1);
    EXPECT_EQ(fake.disconnects, 1) << "only the replaced working connection is released, never the taken one";
    const SCARDHANDLE working = pcsc.CardHandle(0);
    EXPECT_EQ(pcsc.DisconnectCard(working), SCARD_S_SUCCESS);
    EXPECT_EQ(pcsc.CardHandle(0), 0u) << "a released working connection is not handed out again";

    fake.connectResults.push_back(LONG(SCARD_E_SHARING_VIOLATION));
    // The result 1 does not promise a connection: a card held by another program is present but
    // gives no handle. Callers have to look at CardHandle too, and only a missing card gives 0.
    EXPECT_EQ(pcsc.Connect(0), 1);
    EXPECT_EQ(pcsc.CardHandle(0), 0u) << "no stale handle for a refused connection";
    ASSERT_EQ(pcsc.Connect(0), 1);
    // Counted relative to this point, because the explicit DisconnectCard above has already
    // changed the total.
    const int before = fake.disconnects;
    ASSERT_EQ(pcsc.Connect(0), 1);
    EXPECT_EQ(fake.disconnects, before + 1) << "the replaced working connection is released";
    fake.connectResults.push_back(LONG(SCARD_E_NO_SMARTCARD));
    EXPECT_EQ(pcsc.Connect(0), 0);
}

// A LYX card with an empty flags record that accepts every PIN.
Bytes AcceptingCard(const Bytes& apdu)
{
    // Checked first with both class and instruction, so the version query gets its two bytes. They
    // stand where a status word would be and have no 9000 behind them.
    if (apdu[0] == 0x80 && apdu[1] == 0x14)
        return Bytes{0x95, 0xC0};
    if (apdu[1] == 0xA4)
        return Bytes{0x61, 0x10};
    if (apdu[1] == 0x20)
        return Bytes{0x90, 0x00};
    // Every other command, the read of the flags record included, gets 25 zero bytes and 9000.
    Bytes flags(25, 0);
    flags.insert(flags.end(), {0x90, 0x00});
    return flags;
}

// The factory on the scripted service with the accepting card.
class Tarn5FactoryOnFake : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake().Reset();
        fake().card = AcceptingCard;
        // No connection is opened here, unlike in the fixture above: m_handle starts at 0 and the
        // factory makes the connection.
        m_pcsc = std::make_unique<Pcsc>(&m_debug, &FakeSCard::Api());
        m_pcsc->ListReaders();
    }
    static FakeSCard& fake() { return FakeSCard::Get(); }
    std::unique_ptr<Tarn5Factory> Factory(unsigned char flags)
    {
        return std::make_unique<Tarn5Factory>(m_pcsc.get(), &m_handle, &m_debug, &m_slot, flags, 0);
    }

    Debug m_debug{2};
    std::unique_ptr<Pcsc> m_pcsc;
    CTokenInfo m_slot;
    SCARDHANDLE m_handle = 0;
};

TEST_F(Tarn5FactoryOnFake, TransactionAndDisconnectFollowTheFlags)
{
    {
        // 3 sets both the transaction and the disconnect flag. The inner block ends the call
        // before the disconnects are counted.
        auto factory = Factory(3);
        EXPECT_TRUE(factory->TransactionHeld());
        ASSERT_NE(factory->Card(), nullptr);
    }
    EXPECT_EQ(fake().disconnects, 1);
    // This factory lives only for the one statement, and without the disconnect flag it leaves the
    // count at 1.
    EXPECT_FALSE(Factory(0)->TransactionHeld());
    EXPECT_EQ(fake().disconnects, 1);
}

// Another program reset the card (its logout does): the start of the call's transaction answers that
// the card was reset. The call takes its connection up again, begins the transaction anew and, while
// the user is logged in, verifies the cached PIN again before anything else. A card that cannot be
// held gives no card object, and no command ever leaves outside the transaction.
TEST_F(Tarn5FactoryOnFake, ACardResetByAnotherProgramIsHeldAgainBeforeAnyCommand)
{
    CPinCache pin;
    m_slot.pinCache = &pin;
    // A first complete call makes the card and its connection known. Without it the next call
    // would take the card for a new one and clear the login itself.
    ASSERT_NE(Factory(Tarn5Factory::kTransaction)->Card(), nullptr);
    pin.Assign(8, reinterpret_cast<const uint8_t*>("12345678"));
    m_slot.userLoggedIn = 1;

    fake().sent.clear();
    // Only the first attempt to begin the transaction fails, so the second one, after the
    // reconnect, succeeds.
    fake().beginResults = {LONG(SCARD_W_RESET_CARD)};
    {
        auto factory = Factory(Tarn5Factory::kTransaction);
        EXPECT_TRUE(factory->TransactionHeld());
        ASSERT_NE(factory->Card(), nullptr);
        EXPECT_EQ(m_slot.userLoggedIn, 1) << "the reset took the card's verification, not this program's login";
        size_t verified = 0;
        for (const Bytes& apdu : fake().sent)
            verified += apdu.size() > 4 && apdu[1] == 0x20 && apdu[3] == 0x81 ? 1 : 0;
        EXPECT_EQ(verified, 1u) << "the cached PIN is verified again";
    }
    EXPECT_EQ(fake().transactionDepth, 0) << "the transaction ends with the call";

    struct Refusal {
        const char* what;
        std::deque<LONG> begin;
    };
    const Refusal refusals[] = {
        {"reset again at every start", std::deque<LONG>(16, LONG(SCARD_W_RESET_CARD))},
        {"no reader any more", std::deque<LONG>(16, LONG(SCARD_E_READER_UNAVAILABLE))},
    };
    for (const Refusal& r : refusals) {
        fake().beginResults = r.begin;
        fake().sent.clear();
        auto factory = Factory(Tarn5Factory::kTransaction);
        EXPECT_FALSE(factory->TransactionHeld()) << r.what;
        EXPECT_EQ(factory->Card(), nullptr) << r.what;
        EXPECT_EQ(factory->Token(), nullptr) << r.what;
        EXPECT_TRUE(fake().sent.empty()) << r.what;
        // Unused refusals are removed so that they cannot reach a later transaction.
        fake().beginResults.clear();
    }
    // Covers the whole test, including the calls that succeeded.
    EXPECT_EQ(fake().sentOutsideTransaction, 0u);
}

TEST(Tarn5Factory, ReaderCountChangeResetsTheSlotRecord)
{
    auto& fake = FakeSCard::Get();
    fake.Reset();
    fake.card = [](const Bytes& apdu) {
        if (apdu[0] == 0x80 && apdu[1] == 0x14)
            return Bytes{0x95, 0xC0};
        // Apart from the version and SELECT everything gets 6A83, so no flags record can be read.
        // The slot handling checked here does not depend on one.
        return apdu[1] == 0xA4 ? Bytes{0x61, 0x10} : Bytes{0x6A, 0x83};
    };
    Debug debug(2);
    Pcsc pcsc(&debug, &FakeSCard::Api());
    pcsc.ListReaders();
    CTokenInfo slot;
    SCARDHANDLE handle = 0;
    {
        // The inner blocks end one call before the next begins, and only the slot and the handle
        // carry over between them.
        Tarn5Factory first(&pcsc, &handle, &debug, &slot, 1, 0);
    }
    slot.userLoggedIn = 1;
    {
        Tarn5Factory same(&pcsc, &handle, &debug, &slot, 1, 0);
    }
    EXPECT_EQ(slot.userLoggedIn, 1);
    fake.readers.push_back("Another reader");
    // Adding a reader to the fake is not enough: the factory sees the new count only after the
    // list has been read again.
    pcsc.ListReaders();
    {
        Tarn5Factory changed(&pcsc, &handle, &debug, &slot, 1, 0);
    }
    EXPECT_EQ(slot.userLoggedIn, 0);
    // One reader is there after Reset and one was added. The new count is stored, so the next call
    // has something to compare with.
    EXPECT_EQ(slot.readerCount, 2u);
}

TEST(Tarn5Factory, StaleFipsFlagsOfAnEarlierCardDoNotCount)
{
    auto& fake = FakeSCard::Get();
    fake.Reset();
    fake.card = [](const Bytes& apdu) {
        if (apdu[0] == 0x80 && apdu[1] == 0x14)
            return Bytes{0x95, 0xC0};
        // Only the SELECT of DF 4100 succeeds. File 4129 with the flags is not found, so nothing
        // overwrites the flag set in the slot below.
        return apdu[1] == 0xA4 && apdu[5] == 0x41 && apdu[6] == 0x00 ? Bytes{0x61, 0x10} : Bytes{0x6A, 0x82};
    };
    Debug debug(2);
    Pcsc pcsc(&debug, &FakeSCard::Api());
    pcsc.ListReaders();
    CTokenInfo slot;
    slot.tokenFlags[TokenFlagsByte::kFips] = 1; // left by a FIPS card; this blank card has no flags file
    SCARDHANDLE handle = 0;
    Tarn5Factory factory(&pcsc, &handle, &debug, &slot, 1, 0);
    ASSERT_NE(factory.Card(), nullptr);
    EXPECT_EQ(dynamic_cast<Tarn5LyxFips*>(factory.Card()), nullptr);
    // With no flags read the mode is unknown, neither the old 1 nor a plain 0, and the factory
    // falls back to the ordinary card class.
    EXPECT_EQ(slot.fipsMode, kFipsModeUnknown);
}

} // namespace
