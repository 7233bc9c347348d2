// The PC/SC layer, the factory and the command layer against the private pcscd and the simulated
// TARN5 card, checked through the card's own APDU trace.
#include "Base/Debug.h"
#include "Base/Pcsc.h"
#include "Base/PinCache.h"
#include "Base/Token.h"
#include "CardFixture.h"
#include "Token/Tarn5Factory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

using Strings = std::vector<std::string>;

// The user PIN is verified under reference 0x81 and the security officer's under 0x01. The third
// value matches neither, so each VERIFY with it costs a try.
const uint8_t kUserPin[] = {'1', '2', '3', '4', '5', '6', '7', '8'};
const uint8_t kSoPin[] = {'8', '7', '6', '5', '4', '3', '2', '1'};
const uint8_t kWrongPin[] = {'0', '0', '0', '0', '0', '0', '0', '0'};

// Starts the card without opening a connection: m_handle is still 0 when the first factory gets
// its address, so the factory under test has to connect by itself.
class Tarn5CardAccess : public Tarn5CardFixture {
protected:
    void Start(std::vector<std::string> options = {}) { StartCard(std::move(options), false); }

    // One factory stands for one library call, which ends when the factory is destroyed. m_slot,
    // m_handle and m_pcsc outlive it, so factories built one after another act as successive calls
    // on the same slot.
    std::unique_ptr<Tarn5Factory> Factory(unsigned char flags = Tarn5Factory::kTransaction)
    {
        return std::make_unique<Tarn5Factory>(m_pcsc.get(), &m_handle, &m_debug, &m_slot, flags, 0);
    }
};

TEST_F(Tarn5CardAccess, FirstAccessProbesSelectsAndReadsTheWholeFlagsRecord)
{
    Start();
    auto factory = Factory();
    ASSERT_NE(factory->Card(), nullptr);
    EXPECT_EQ(m_slot.cardOsVersion, kCardOsLyx);
    // The version probe comes first, then DF 4100, then file 4129 and its record 1. The last byte,
    // 9D, asks for all 157 bytes at once. TakeCommands also empties the trace, so each later check
    // sees only what was sent since.
    EXPECT_EQ(m_sim->TakeCommands(), (Strings{"8014050000", "00A40000024100", "00A40000024129", "00B201049D"}));
    EXPECT_EQ(factory->Token()->FlagsRead(), 1);
    EXPECT_TRUE(factory->Token()->FlagsRecordKept()) << "the whole record, in one read";
    EXPECT_EQ(m_slot.objectFlagsRead, 1);
    EXPECT_EQ(m_slot.tokenFlags[0], 0x01);
    EXPECT_EQ(m_slot.tokenFlags[12], 8);
    EXPECT_EQ(m_slot.fipsMode, 0);
    EXPECT_EQ(dynamic_cast<Tarn5LyxFips*>(factory->Card()), nullptr);
    // The first call has to end here. A plain assignment would build the second factory while the
    // first was still alive, and the two calls would overlap.
    factory.reset();

    // The same card at the next call: no probe, no reset of the record.
    m_slot.userLoggedIn = 1;
    factory = Factory();
    EXPECT_EQ(m_sim->TakeCommands(), (Strings{"00A40000024100", "00A40000024129", "00B201049D"}));
    EXPECT_EQ(m_slot.userLoggedIn, 1);
}

TEST_F(Tarn5CardAccess, FipsByteSelectsTheFipsClasses)
{
    Start({"--fips"});
    auto factory = Factory();
    ASSERT_NE(factory->Card(), nullptr);
    // Card() and Token() return base pointers, so only a cast shows which classes the factory
    // chose.
    EXPECT_NE(dynamic_cast<Tarn5LyxFips*>(factory->Card()), nullptr);
    EXPECT_NE(dynamic_cast<Tarn5LyxTokenFips*>(factory->Token()), nullptr);
}

TEST_F(Tarn5CardAccess, OlderAndUnknownCardsGetNoCardObject)
{
    Start();
    const struct {
        const char* answer;
        uint16_t version;
        const char* serialCommand;
    } cases[] = {{"9540", 0x9540, "8014000006"}, {"9520", 0x9520, "8014000006"}, {"9530", 0x9530, "8014000006"},
        {"6D00", kCardOsUnreadable, "8014000008"}};
    for (const auto& c : cases) {
        m_sim->Control(std::string("version ") + c.answer);
        // A used slot record would make the factory take the card for the one it already knows and
        // skip the version probe. Clearing it also loses the slot number, which the loop below
        // looks up again.
        m_slot = CTokenInfo{};
        m_slot.slotID = 0;
        for (unsigned long i = 0; i < m_pcsc->NumReaders(); ++i) {
            if (SimCard::ReaderName() == m_pcsc->ReaderName(i))
                m_slot.slotID = i;
        }
        auto factory = Factory();
        EXPECT_EQ(m_slot.cardOsVersion, c.version) << c.answer;
        EXPECT_EQ(factory->Card(), nullptr) << c.answer;
        m_sim->TakeCommands();
        // There is no card object to ask, so the serial number is read through the base factory,
        // over the handle that the factory above has just filled.
        TarnFactory probe(m_pcsc.get(), m_handle, &m_debug, &m_slot);
        uint8_t serial[8];
        const int read = probe.GetSerialNumber(c.version, serial);
        EXPECT_EQ(m_sim->TakeCommands(), Strings{c.serialCommand}) << c.answer;
        EXPECT_EQ(read, c.version == kCardOsUnreadable ? 0 : 1) << c.answer;
    }
}

TEST_F(Tarn5CardAccess, UserPinChangedElsewhereDropsTheLogin)
{
    Start();
    // The unnamed factory dies at the semicolon, so each of these lines is one complete call.
    Factory();
    Factory();
    // Set only after the card is known to the slot, because the first sight of a card clears the
    // login too and would hide the effect tested here.
    m_slot.userLoggedIn = 1;
    // Changes the counter in the card's flags record. The next call reads it, ends the login
    // because it moved, and keeps the new value 5 in seenPinCounter.
    m_sim->Control("flag 22 05");
    Factory();
    EXPECT_EQ(m_slot.userLoggedIn, 0);
    EXPECT_EQ(m_slot.seenPinCounter, 5);
}

TEST_F(Tarn5CardAccess, FlagsThreeHoldTheCardForTheCallAndDropTheHandle)
{
    Start();
    // A context and connection apart from those of m_pcsc play the other program. Both sides
    // connect in shared mode, otherwise the second connection would be refused.
    SCARDCONTEXT context = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), SCARD_S_SUCCESS);
    SCARDHANDLE other = 0;
    DWORD protocol = 0;
    ASSERT_EQ(SCardConnect(context, SimCard::ReaderName().c_str(), SCARD_SHARE_SHARED,
                  SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &other, &protocol),
        SCARD_S_SUCCESS);
    auto factory = Factory(Tarn5Factory::kTransaction | Tarn5Factory::kDisconnectAtEnd);
    ASSERT_TRUE(factory->TransactionHeld());

    // Another program waits for the card while the call holds it.
    std::chrono::steady_clock::time_point acquired;
    // The thread writes acquired and the test reads it only after join, so the two never touch it
    // at the same time.
    std::thread otherProgram([other, &acquired] {
        EXPECT_EQ(SCardBeginTransaction(other), SCARD_S_SUCCESS);
        acquired = std::chrono::steady_clock::now();
        SCardEndTransaction(other, SCARD_LEAVE_CARD);
    });
    // Gives the thread time to block in SCardBeginTransaction. A thread that started after the
    // release would pass the check whether or not the factory had held the card.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Taken before the factory ends: a time taken afterwards could be later than a correct
    // acquisition and fail the check.
    const auto released = std::chrono::steady_clock::now();
    factory.reset();
    otherProgram.join();
    EXPECT_GE(acquired, released) << "the other program got the card only after the call";
    EXPECT_FALSE(m_pcsc->IsCardHandleValid(m_handle)) << "the call's handle is disconnected";
    SCardDisconnect(other, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);
}

TEST_F(Tarn5CardAccess, ResetByAnotherProgramKeepsTheCardAndTheHandle)
{
    Start();
    Factory();
    const SCARDHANDLE before = m_handle;
    SCARDCONTEXT context = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), SCARD_S_SUCCESS);
    SCARDHANDLE other = 0;
    DWORD protocol = 0;
    ASSERT_EQ(SCardConnect(context, SimCard::ReaderName().c_str(), SCARD_SHARE_SHARED,
                  SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &other, &protocol),
        SCARD_S_SUCCESS);
    // Unpowering resets the card without taking it out, so the library's own connection next meets
    // SCARD_W_RESET_CARD and not a removal.
    ASSERT_EQ(
        SCardReconnect(other, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, SCARD_UNPOWER_CARD, &protocol),
        SCARD_S_SUCCESS);
    SCardDisconnect(other, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);
    // Drops the commands of the first call, whose version probe would otherwise appear in the
    // comparison below.
    m_sim->TakeCommands();

    auto factory = Factory();
    ASSERT_NE(factory->Card(), nullptr);
    EXPECT_EQ(m_handle, before) << "the reset is acknowledged on the same connection";
    EXPECT_EQ(m_sim->TakeCommands(), (Strings{"00A40000024100", "00A40000024129", "00B201049D"}))
        << "a reset card is the same card: no new probe";
}

TEST_F(Tarn5CardAccess, ReinsertedCardIsProbedAgain)
{
    Start();
    Factory();
    m_slot.userLoggedIn = 1;
    m_sim->Reinsert();
    m_sim->TakeCommands();
    auto factory = Factory();
    ASSERT_NE(factory->Card(), nullptr);
    EXPECT_EQ(m_slot.userLoggedIn, 0);
    const Strings commands = m_sim->TakeCommands();
    ASSERT_FALSE(commands.empty());
    // The version probe leads only when the factory takes the card for a new one, so the first
    // command is enough to tell.
    EXPECT_EQ(commands.front(), "8014050000");
}

TEST_F(Tarn5CardAccess, VerifyResultsFromTheCard)
{
    Start();
    auto factory = Factory();
    Tarn5* card = factory->Card();
    ASSERT_NE(card, nullptr);
    // A negative result is the number of tries left: -2, then -1. The correct PIN restores the
    // counter, so the next wrong one gives -2 again.
    EXPECT_EQ(card->VerifyPin(0x81, kWrongPin, sizeof kWrongPin), -2);
    EXPECT_EQ(card->VerifyPin(0x81, kWrongPin, sizeof kWrongPin), -1);
    EXPECT_EQ(card->VerifyPin(0x81, kUserPin, sizeof kUserPin), 1);
    m_sim->TakeCommands();
    EXPECT_EQ(card->VerifyPin(0x81, kWrongPin, sizeof kWrongPin), -2);
    EXPECT_EQ(m_sim->TakeCommands(), (Strings{"0020008108XXXXXXXXXXXXXXXX", "00A40000084102410241024102"}))
        << "the PIN never reaches the trace; the clearing SELECT follows";
    EXPECT_EQ(card->VerifyPin(0x81, kWrongPin, sizeof kWrongPin), -1);
    EXPECT_EQ(card->VerifyPin(0x81, kWrongPin, sizeof kWrongPin), -100);
    // Once the tries are used up even the correct PIN gets -100, the result for a blocked PIN.
    EXPECT_EQ(card->VerifyPin(0x81, kUserPin, sizeof kUserPin), -100);
}

TEST_F(Tarn5CardAccess, InjectedStatusWordsAreRepaired)
{
    Start();
    auto factory = Factory();
    Tarn5* card = factory->Card();
    ASSERT_NE(card, nullptr);
    m_sim->TakeCommands();

    // The card gives this status to the next command that matches, with XXXX standing for any
    // parameters, and then behaves normally. That is why the second VERIFY succeeds.
    m_sim->Control("fault 0020XXXX 6A83");
    EXPECT_EQ(card->VerifyPin(0x81, kUserPin, sizeof kUserPin), 1);
    EXPECT_EQ(m_sim->TakeCommands(),
        (Strings{"0020008108XXXXXXXXXXXXXXXX", "00A40000024100", "0020008108XXXXXXXXXXXXXXXX",
            "00A40000084102410241024102"}));

    // A file not found while the card may have left DF 4100: DF 4100 is selected and the file asked again.
    m_sim->Control("fault 00A4XXXX 6A82");
    const uint8_t odf[] = {0x50, 0x31};
    // Set by hand while the card has not moved: the repair goes by this field and not by the
    // card's real position.
    m_slot.outsideDf4100 = 1;
    EXPECT_EQ(card->SelectFile(odf, nullptr), 1);
    EXPECT_EQ(m_sim->TakeCommands(), (Strings{"00A40000025031", "00A40000024100", "00A40000025031"}));
    // Inside DF 4100 the answer stands: asking again would only repeat it.
    m_sim->Control("fault 00A4XXXX 6A82");
    // The repair above selected DF 4100, which set outsideDf4100 back to 0. The same status now
    // ends the call after one command.
    EXPECT_EQ(card->SelectFile(odf, nullptr), 0);
    EXPECT_EQ(m_sim->TakeCommands(), (Strings{"00A40000025031"}));

    // 9001 arrives in place of the usual 9000 and still counts as success. The injected status is
    // spent on the first call, so the second gives its 1 without it.
    m_sim->Control("fault 00B0C191 9001");
    EXPECT_EQ(card->GetOperationMode(), 1);
    EXPECT_EQ(card->GetOperationMode(), 1);
}

TEST_F(Tarn5CardAccess, StaleCachedPinCostsOneTryAndEndsTheLogin)
{
    Start();
    auto factory = Factory();
    Tarn5* card = factory->Card();
    ASSERT_NE(card, nullptr);
    // A wrong PIN in the cache together with a login makes the repair of the coming 6982 verify a
    // PIN that the card rejects.
    m_pin.Assign(sizeof kWrongPin, kWrongPin);
    m_slot.userLoggedIn = 1;
    m_sim->Control("fault 00B2XXXX 6982");
    uint8_t flags[25];
    EXPECT_EQ(card->ReadRecord(1, sizeof flags, flags), 0);
    // The rejected PIN is dropped with the login, so a later refusal cannot spend another try on
    // it.
    EXPECT_EQ(m_slot.userLoggedIn, 0);
    EXPECT_EQ(m_pin.GetLength(), 0u);
    // A VERIFY without data asks for the tries left and uses none. 63C2 means two of three remain,
    // so the repair cost exactly one.
    const uint8_t query[] = {0x00, 0x20, 0x00, 0x81, 0x00};
    card->RunAPDU(query, sizeof query);
    EXPECT_EQ(m_pcsc->LastStatusWord(), 0x63C2);
}

TEST_F(Tarn5CardAccess, LongTransfersAgainstAFileOfTheCard)
{
    Start();
    auto factory = Factory();
    Tarn5* card = factory->Card();
    ASSERT_NE(card, nullptr);
    ASSERT_EQ(card->VerifyPin(0x81, kUserPin, sizeof kUserPin), 1);
    const uint8_t df[] = {0x41, 0x00};
    ASSERT_EQ(card->SelectFile(df, nullptr), 1);
    Tarn5::FileInfoType file;
    file.fdb = 0x01;
    file.fid[0] = 0x65;
    file.fid[1] = 0x01;
    file.size[0] = 0x04;
    file.sfi = 1;
    file.lcsi = 1;
    file.sacLength = 8;
    const uint8_t sac[] = {0x7F, 0x00, 0xFF, 0x01, 0x01, 0x00, 0x00, 0x00};
    std::memcpy(file.sac, sac, sizeof sac);
    ASSERT_EQ(card->CreateFile(file), 1);
    std::vector<uint8_t> data(600);
    // Multiplying by 7 repeats only every 256 bytes, while blocks are 255 long, so a swapped,
    // repeated or shifted block would show in the comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(card->WriteBinary(uint16_t(0x0100), data.size(), data.data()), 1);
    m_sim->TakeCommands();
    std::vector<uint8_t> back(600);
    ASSERT_EQ(card->ReadBinary(uint16_t(0x0100), back.size(), back.data()), 1);
    EXPECT_EQ(back, data);
    // The offset grows by 255 with each block: 0x0100, 0x01FF, 0x02FE. The last one asks for the
    // remaining 90 bytes (5A), as 255 + 255 + 90 = 600.
    EXPECT_EQ(m_sim->TakeCommands(), (Strings{"00B00100FF", "00B001FFFF", "00B002FE5A"}));

    Tarn5::FileInfoType info;
    const uint8_t fid[] = {0x65, 0x01};
    ASSERT_EQ(card->SelectFile(fid, &info), 1);
    EXPECT_EQ(info.fdb, 0x01);
    EXPECT_EQ(info.size[0], 0x04);
    EXPECT_EQ(info.lcsi, 0x01);
    EXPECT_EQ(card->ActivateFile(fid), 1);
    EXPECT_EQ(card->CreateFile(file), 0);
    EXPECT_EQ(m_pcsc->LastStatusWord(), 0x6A89) << "the file exists";
}

TEST_F(Tarn5CardAccess, LostUserVerificationIsRestoredFromTheCache)
{
    // This card forgets the user PIN's verification when its current DF leaves DF 4100.
    Start({"--strict"});
    auto factory = Factory();
    Tarn5* card = factory->Card();
    ASSERT_NE(card, nullptr);
    ASSERT_EQ(card->VerifyPin(0x81, kUserPin, sizeof kUserPin), 1);
    m_pin.Assign(sizeof kUserPin, kUserPin);
    m_slot.userLoggedIn = 1;
    const uint8_t mf[] = {0x3F, 0x00};
    const uint8_t directory[] = {0x51, 0x51};
    ASSERT_EQ(card->SelectFile(mf, nullptr), 1);
    EXPECT_EQ(m_slot.outsideDf4100, 1);
    // Selects DF 4100 and also verifies the cached PIN again, so the write below goes through with
    // a single command.
    ASSERT_EQ(card->ReselectFile4100(false), 1);
    ASSERT_EQ(card->SelectFile(directory, nullptr), 1);
    m_sim->TakeCommands();
    const uint8_t record[] = {0x30, 0x00};
    EXPECT_EQ(card->WriteRecord(1, sizeof record, record, 0), 1);
    EXPECT_EQ(m_sim->TakeCommands(), (Strings{"00DC0104023000"}));

    // Status lost behind the library's back: the card refuses, the cached PIN restores it.
    ASSERT_EQ(card->SelectFile(mf, nullptr), 1);
    const uint8_t df[] = {0x41, 0x00};
    // A plain SelectFile returns to DF 4100 without verifying the PIN. The slot then looks as if
    // nothing were lost, and only the refused write reveals it.
    ASSERT_EQ(card->SelectFile(df, nullptr), 1);
    ASSERT_EQ(card->SelectFile(directory, nullptr), 1);
    m_sim->TakeCommands();
    EXPECT_EQ(card->WriteRecord(1, sizeof record, record, 0), 1);
    EXPECT_EQ(m_sim->TakeCommands(),
        (Strings{"00DC0104023000", "0020008108XXXXXXXXXXXXXXXX", "00A40000084102410241024102", "00DC0104023000"}));
}

TEST_F(Tarn5CardAccess, OverlongCommandNeverReachesTheCard)
{
    Start();
    auto factory = Factory();
    m_sim->TakeCommands();
    // A header of five bytes and 255 bytes of data make 260, so 261 is the first length that is
    // refused.
    std::vector<uint8_t> command(261, 0x00);
    command[1] = 0xD6;
    command[4] = 0xFF;
    EXPECT_EQ(m_pcsc->Transmit(command.data(), command.size(), nullptr, nullptr, &m_slot, m_handle, 0),
        Pcsc::kTransmitFailed);
    EXPECT_TRUE(m_sim->TakeCommands().empty());
}

TEST_F(Tarn5CardAccess, CardPulledWithinACallFailsAndIsNoticedNextCall)
{
    // Out long enough for the service to see the reader empty: a card back within one of its
    // polls would count as never removed.
    Start({"--reinsert-ms", "1000"});
    auto factory = Factory();
    Tarn5* card = factory->Card();
    ASSERT_NE(card, nullptr);
    // Counted from here, the first read is answered and the second finds no card.
    m_sim->Control("remove-at 2");
    uint8_t flags[25];
    EXPECT_EQ(card->ReadRecord(1, sizeof flags, flags), 1);
    EXPECT_NE(card->ReadRecord(1, sizeof flags, flags), 1) << "the card left before answering";
    factory.reset();
    // The empty reader is awaited before the card's return. Waiting for a card at once could be
    // satisfied by a state from before the removal.
    ASSERT_TRUE(waitForCardState(SimCard::ReaderName(), false));
    ASSERT_TRUE(waitForCardState(SimCard::ReaderName(), true));
    m_sim->TakeCommands();
    factory = Factory();
    ASSERT_NE(factory->Card(), nullptr);
    const Strings commands = m_sim->TakeCommands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), "8014050000") << "another insertion is another card";
}

TEST_F(Tarn5CardAccess, ClearCardWipesAfterTheSecurityOfficer)
{
    Start();
    auto factory = Factory();
    Tarn5* card = factory->Card();
    ASSERT_NE(card, nullptr);
    // Used as a probe: after it, status 6986 tells that the card has no master file. It is asked
    // before and after the wipe.
    card->SelectFileError();
    EXPECT_NE(m_pcsc->LastStatusWord(), 0x6986) << "the card has a master file";
    EXPECT_EQ(card->VerifyPin(0x01, kSoPin, sizeof kSoPin), 1);
    // Refusing 8030 forces ClearCard onto its other command, 80CAFF0000.
    m_sim->Control("fault 8030XXXX 6E00");
    EXPECT_EQ(card->ClearCard(), 1);
    card->SelectFileError();
    EXPECT_EQ(m_pcsc->LastStatusWord(), 0x6986) << "wiped: no master file";
    const Strings commands = m_sim->TakeCommands();
    // The trace covers the whole test, so the command is searched for and not compared by
    // position.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "80CAFF0000"), commands.end());
}

} // namespace
