// Sessions and the token class against the private pcscd and the simulated card: what opening a
// session sees of the card, the session's own card handle, PIN authentication and changes.
#include "Base/Pcsc.h"
#include "Base/Token.h"
#include "KyvPkcs11.h"
#include "Sessions/Session.h"
#include "SimCard.h"
#include "Store/LibraryState.h"
#include "Token/Tarn5Factory.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

namespace {

const uint8_t kUserPin[] = {'1', '2', '3', '4', '5', '6', '7', '8'};
const uint8_t kSoPin[] = {'8', '7', '6', '5', '4', '3', '2', '1'};
// As long as the right PINs, so a refusal is due to the content and not to the length.
const uint8_t kWrongPin[] = {'0', '0', '0', '0', '0', '0', '0', '0'};
const uint8_t kKey[24] = {};

// Start takes the place of SetUp because each test picks its own card options. It puts a simulated
// card in the reader, points the global pcsc at it and resets the global slot entry; Factory then
// builds the token over that connection. Factories must be gone before TearDown deletes the Pcsc.
class Tarn5TokenOnCard : public ::testing::Test {
protected:
    void Start(std::vector<std::string> options = {})
    {
        m_sim = std::make_unique<SimCard>(std::move(options));
        ASSERT_TRUE(m_sim->Present());
        pcsc = new Pcsc(&debug);
        pcsc->ListReaders();
        bool found = false;
        // The service may know several readers, so the slot is found by the reader's name and not
        // assumed to be the first.
        for (unsigned long i = 0; i < pcsc->NumReaders(); ++i) {
            if (SimCard::ReaderName() == pcsc->ReaderName(i)) {
                m_slotId = i;
                found = true;
            }
        }
        ASSERT_TRUE(found);
        m_slot = &gTokenInfo[m_slotId];
        *m_slot = CTokenInfo{};
        // The entry is global and was just wiped of what an earlier card left there, so the slot
        // number and the PIN cache have to be set again.
        m_slot->slotID = m_slotId;
        m_slot->pinCache = &gPin[m_slotId];
        pcsc->Connect(m_slotId);
        // The handle is taken over only after the connect, and its copy in the fixture is what the
        // factories work on.
        m_handle = pcsc->CardHandle(m_slotId);
    }
    // Some tests call this by hand inside a loop, and the framework calls it once more at the end.
    // The second run finds an empty list and a null pointer, which delete accepts.
    void TearDown() override
    {
        g_SessionList.EmptyList();
        delete pcsc;
        pcsc = nullptr;
    }
    std::unique_ptr<Tarn5Factory> Factory(unsigned char flags = Tarn5Factory::kTransaction)
    {
        // The factory gets the address of m_handle, not a copy. A fixture member outlives the
        // factories the tests keep as locals.
        return std::make_unique<Tarn5Factory>(pcsc, &m_handle, &debug, m_slot, flags, 0);
    }

    unsigned long m_slotId = 0;
    CTokenInfo* m_slot = nullptr;
    SCARDHANDLE m_handle = 0;
    std::unique_ptr<SimCard> m_sim;
};

TEST_F(Tarn5TokenOnCard, InitialisationStatusOfTheCardImages)
{
    struct Case {
        std::vector<std::string> options;
        const char* control;
        CK_RV expected;
    };
    const Case cases[] = {
        {{}, "", CKR_OK},
        {{"--image", "blank"}, "", CKR_KYV_TOKEN_BLANK},
        {{}, "flag 0 04", CKR_KYV_TOKEN_LAYOUT_V4},
        {{}, "flag 0 02", CKR_KYV_TOKEN_LAYOUT_OTHER},
        {{}, "fault 00B20104 6A83", CKR_KYV_TOKEN_LAYOUT_OTHER},
    };
    for (const auto& c : cases) {
        Start(c.options);
        auto factory = Factory(0);
        // The control is given after the factory is built, and an empty string means that the card
        // is left as it is.
        if (*c.control != 0)
            m_sim->Control(c.control);
        ASSERT_NE(factory->Token(), nullptr);
        factory->Token()->SetFlagsRead(0); // what the card answers, not what the factory read
        EXPECT_EQ(factory->Token()->CheckInitializationStatus(), c.expected) << c.control;
        // Taken down in reverse order of use: the factory, then the connection, then the card, so
        // that the next round can start a new card in the same reader.
        factory.reset();
        TearDown();
        m_sim.reset();
    }
}

TEST_F(Tarn5TokenOnCard, MasterFileCheckCountsOnly6986AsMissing)
{
    Start();
    auto factory = Factory();
    Tarn5Token* token = factory->Token();
    ASSERT_NE(token, nullptr);
    // Throws away the commands of the set-up, so the next call returns only what the check itself
    // sends.
    m_sim->TakeCommands();
    EXPECT_TRUE(token->IsMasterFileExists());
    EXPECT_TRUE(m_sim->TakeCommands().empty()) << "the flags record read in this call lies under the master file";
    // With the flags marked as unread the answer can no longer come from memory, and the faults on
    // SELECT below take effect.
    token->SetFlagsRead(0);
    EXPECT_TRUE(token->IsMasterFileExists());
    // An error that is not 6986 does not prove that the master file is missing, so even 6A82
    // counts as present.
    for (const char* sw : {"6A82", "6700"}) {
        m_sim->Control(std::string("fault 00A40000 ") + sw);
        EXPECT_TRUE(token->IsMasterFileExists()) << sw;
    }
    m_sim->Control("fault 00A40000 6986");
    EXPECT_FALSE(token->IsMasterFileExists());
    EXPECT_TRUE(token->IsDFActivated());
}

TEST_F(Tarn5TokenOnCard, OlderCardOsGivesNoToken)
{
    Start({"--version", "9540"});
    auto factory = Factory(0);
    // The version is still noted in the slot although no token class is built for it.
    EXPECT_EQ(m_slot->cardOsVersion, 0x9540);
    EXPECT_EQ(factory->Token(), nullptr);
}

TEST_F(Tarn5TokenOnCard, OpeningASessionLooksAtTheCard)
{
    struct Case {
        std::vector<std::string> options;
        CK_RV expected;
    };
    // A blank card can be opened even though its initialisation check reports it as blank, while
    // an older version or another layout is refused.
    const Case cases[] = {
        {{}, CKR_OK},
        {{"--image", "blank"}, CKR_OK},
        {{"--version", "9540"}, CKR_TOKEN_NOT_RECOGNIZED},
        {{"--image", "v4"}, CKR_TOKEN_NOT_RECOGNIZED},
        {{"--image", "other-layout"}, CKR_TOKEN_NOT_RECOGNIZED},
    };
    for (const Case& c : cases) {
        Start(c.options);
        CK_SESSION_HANDLE session = 0;
        EXPECT_EQ(OpenSessionOnCard(m_slotId, CKF_SERIAL_SESSION, nullptr, nullptr, &session), c.expected);
        // A refused opening must not leave a session in the global list.
        EXPECT_EQ(g_SessionList.Sessions().size(), c.expected == CKR_OK ? 1u : 0u);
        TearDown();
        m_sim.reset();
    }
}

TEST_F(Tarn5TokenOnCard, ABlockedUserPinStaysBlocked)
{
    Start({"--image", "user-blocked"});
    auto factory = Factory();
    Tarn5Token* token = factory->Token();
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->CheckInitializationStatus(), CKR_OK);
    // Even the right PIN gives -100 once the counter is used up, and changing the PIN is no way
    // around it. The security officer PIN has a counter of its own and still works.
    EXPECT_EQ(token->AuthenticateUser(kUserPin, sizeof kUserPin), -100);
    EXPECT_EQ(token->ChangeUserCode(kUserPin, sizeof kUserPin, kWrongPin, sizeof kWrongPin), -100);
    EXPECT_EQ(token->AuthenticateSecurityOfficer(kSoPin, sizeof kSoPin), 1);
}

TEST_F(Tarn5TokenOnCard, SessionsHoldTheirOwnCardHandleUntilClosed)
{
    Start();
    // A local copy, since opening the first session may change the flag through the pointer.
    uint8_t fresh = m_slot->freshCard;
    CK_SESSION_HANDLE first = 0, second = 0;
    ASSERT_EQ(
        PXR_OpenSession(m_slotId, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &first, &fresh, kKey), CKR_OK);
    ASSERT_EQ(PXR_OpenSession(m_slotId, CKF_SERIAL_SESSION, nullptr, nullptr, &second, &fresh, kKey), CKR_OK);
    CK_SESSION_OBJECT* a = PXR_GetSessionObject(first);
    CK_SESSION_OBJECT* b = PXR_GetSessionObject(second);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->hCard, b->hCard);
    EXPECT_TRUE(pcsc->IsCardHandleValid(a->hCard));
    // A factory built for a session runs its commands over the session's handle.
    {
        // The factory works through a pointer, so it is given a copy of the handle. The comparison
        // at the end shows that the handle was not replaced on the way.
        SCARDHANDLE handle = a->hCard;
        Tarn5Factory factory(pcsc, &handle, &debug, m_slot, Tarn5Factory::kTransaction, 0);
        ASSERT_NE(factory.Token(), nullptr);
        EXPECT_EQ(factory.Token()->CheckInitializationStatus(), CKR_OK);
        EXPECT_EQ(handle, a->hCard);
    }
    // Saved beforehand because the session object must not be used after the close.
    const SCARDHANDLE closed = a->hCard;
    ASSERT_EQ(PXR_CloseSession(first), CKR_OK);
    EXPECT_FALSE(pcsc->IsCardHandleValid(closed));
    // Closing one session leaves the handle of the other connected.
    EXPECT_TRUE(pcsc->IsCardHandleValid(b->hCard));
    EXPECT_EQ(PXR_CloseAllSessions(m_slotId), CKR_OK);
    EXPECT_TRUE(g_SessionList.Empty());
}

TEST_F(Tarn5TokenOnCard, UserAuthenticationCountsDownAndBlocks)
{
    Start();
    auto factory = Factory();
    Tarn5Token* token = factory->Token();
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->AuthenticateUser(kUserPin, sizeof kUserPin), 1);
    // The result is minus the tries left: the first wrong PIN leaves two, the next one, and the
    // third blocks with -100. From then on the right PIN fails as well.
    EXPECT_EQ(token->AuthenticateUser(kWrongPin, sizeof kWrongPin), -2);
    EXPECT_EQ(token->AuthenticateUser(kWrongPin, sizeof kWrongPin), -1);
    EXPECT_EQ(token->AuthenticateUser(kWrongPin, sizeof kWrongPin), -100);
    EXPECT_EQ(token->AuthenticateUser(kUserPin, sizeof kUserPin), -100);
}

TEST_F(Tarn5TokenOnCard, SecurityOfficerAuthenticationAndPinChanges)
{
    Start();
    auto factory = Factory();
    Tarn5Token* token = factory->Token();
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->AuthenticateSecurityOfficer(kWrongPin, sizeof kWrongPin), -2);
    EXPECT_EQ(token->AuthenticateSecurityOfficer(kSoPin, sizeof kSoPin), 1);
    const uint8_t newUser[] = {'2', '4', '6', '8'};
    // A wrong old PIN in a change costs a try, just as a failed login does.
    EXPECT_EQ(token->ChangeUserCode(kWrongPin, sizeof kWrongPin, newUser, sizeof newUser), -2);
    EXPECT_EQ(token->ChangeUserCode(kUserPin, sizeof kUserPin, newUser, sizeof newUser), 1);
    // Again -2 and not -1: the successful change has put the counter back to full, so the old PIN,
    // now wrong, is the first failure.
    EXPECT_EQ(token->AuthenticateUser(kUserPin, sizeof kUserPin), -2);
    EXPECT_EQ(token->AuthenticateUser(newUser, sizeof newUser), 1);
    // Neither new PIN has the eight bytes of the old one, so the change also has to cope with old
    // and new PINs of different lengths.
    const uint8_t newSo[] = {'1', '1', '2', '2', '3', '3'};
    EXPECT_EQ(token->ChangeSecurityOfficerCode(kSoPin, sizeof kSoPin, newSo, sizeof newSo, 0), 1);
    EXPECT_EQ(token->AuthenticateSecurityOfficer(newSo, sizeof newSo), 1);
}

TEST_F(Tarn5TokenOnCard, MemoryChangeCounterWrapsAt255)
{
    Start();
    // Presets byte 23 of the flags record before the factory reads it, so the first update has to
    // go from 255 to 0.
    m_sim->Control("flag 23 FF");
    auto factory = Factory();
    Tarn5Token* token = factory->Token();
    ASSERT_NE(token, nullptr);
    token->UpdateTokenMemoryChangeCounter();
    // Reads the record back from the card, so the comparison is with what was stored.
    ASSERT_EQ(token->GetTokenInfoFlags(), 1);
    EXPECT_EQ(m_slot->tokenFlags[23], 0);
    token->UpdateTokenMemoryChangeCounter();
    ASSERT_EQ(token->GetTokenInfoFlags(), 1);
    EXPECT_EQ(m_slot->tokenFlags[23], 1);
}

TEST_F(Tarn5TokenOnCard, FipsPinCommandsRunUnderSecureMessaging)
{
    Start({"--fips"});
    auto factory = Factory();
    Tarn5Token* token = factory->Token();
    ASSERT_NE(token, nullptr);
    // Whatever building the token has sent is dropped, which makes the count of four below exact.
    m_sim->TakeCommands();
    EXPECT_EQ(token->AuthenticateUser(kUserPin, sizeof kUserPin), 1);
    const auto commands = m_sim->TakeCommands();
    ASSERT_EQ(commands.size(), 4u); // serial, challenge, secured VERIFY, GET RESPONSE
    EXPECT_EQ(commands[1], "0084000010");
    // The length 0x19 = 25 is a 19-byte 87 object, holding the PIN padded to one block, and the
    // six-byte MAC object.
    EXPECT_EQ(commands[2].substr(0, 10), "0C20008119");
    EXPECT_EQ(commands[3].substr(0, 4), "00C0");
    EXPECT_EQ(token->AuthenticateUser(kWrongPin, sizeof kWrongPin), -2);
    // The right PIN after a wrong one also restores the tries before the spoilt answers that
    // follow.
    EXPECT_EQ(token->AuthenticateUser(kUserPin, sizeof kUserPin), 1);
    // A spoilt answer MAC is refused although the card accepted the PIN.
    m_sim->Control("sm-bad-mac");
    EXPECT_EQ(token->AuthenticateUser(kUserPin, sizeof kUserPin), 0);
    // The PIN sent is right, but the inner status arrives under a valid MAC, so it is believed and
    // reported as one try left.
    m_sim->Control("sm-inner 63C1");
    EXPECT_EQ(token->AuthenticateUser(kUserPin, sizeof kUserPin), -1);
    EXPECT_EQ(pcsc->LastStatusWord(), 0x63C1);
    const uint8_t newPin[] = {'9', '9', '9', '9', '9', '9'};
    // Called on the card class directly. The login that follows shows that the card really holds
    // the new PIN.
    EXPECT_EQ(factory->Card()->SM_ChangeCode(0x81, kUserPin, sizeof kUserPin, newPin, sizeof newPin), 1);
    EXPECT_EQ(token->AuthenticateUser(newPin, sizeof newPin), 1);
}

TEST_F(Tarn5TokenOnCard, ARepairedSecuredCommandIsBuiltAgainUnderAFreshChallenge)
{
    Start({"--fips"});
    auto factory = Factory();
    Tarn5Token* token = factory->Token();
    ASSERT_NE(token, nullptr);
    m_sim->TakeCommands();
    // The first secured VERIFY is refused with 6A80, and the login must still succeed by a second
    // attempt.
    m_sim->Control("fault 0C200081 6A80");
    EXPECT_EQ(token->AuthenticateUser(kUserPin, sizeof kUserPin), 1);
    size_t challenges = 0, verifies = 0;
    for (const std::string& command : m_sim->TakeCommands()) {
        // Each comparison adds 0 or 1. The rfind from position 0 tests whether the command starts
        // with these bytes, since the rest differs from one challenge to the next.
        challenges += command == "0084000010";
        verifies += command.rfind("0C200081", 0) == 0;
    }
    // Two of each: resending the first command under its old challenge would show one challenge
    // for two VERIFY commands.
    EXPECT_EQ(challenges, 2u);
    EXPECT_EQ(verifies, 2u);
}

// The host encrypts the card's challenge to prove that it knows the key, and the card encrypts the
// host's random number to prove the same. The order is fixed: challenge, proof, then GET RESPONSE
// for the card's half.
TEST_F(Tarn5TokenOnCard, MutualAuthenticationProvesTheKeyBothWays)
{
    Start();
    auto factory = Factory();
    Tarn5* card = factory->Card();
    ASSERT_NE(card, nullptr);
    // Key 01 of the MF key file is the secure-messaging key the card's image holds.
    uint8_t key[24];
    ASSERT_EQ(card->GenerateDiversifiedKey(nullptr, key), 1);
    // Encrypts exactly one 16-byte block. Padding is off, because with it on the single block
    // would be held back for a final call that is not made.
    auto ecb = [&key](const uint8_t* in, uint8_t* out) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int length = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_192_ecb(), nullptr, key, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, out, &length, in, 16);
        EVP_CIPHER_CTX_free(ctx);
    };
    uint8_t hostRandom[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t challenge[16], proof[16], answer[16], expected[16];
    ASSERT_EQ(card->GetChallenge(16, challenge), 1);
    ecb(challenge, proof);
    ASSERT_EQ(card->MutualAuthentication(0x01, hostRandom, proof, 16), 1);
    ASSERT_EQ(card->GetResponse(16, answer, 0), 1);
    // The test computes the card's half itself, so a card without the key could not pass.
    ecb(hostRandom, expected);
    EXPECT_EQ(std::memcmp(answer, expected, 16), 0);
    // A wrong proof costs a try of the key's counter (8 at first).
    ASSERT_EQ(card->GetChallenge(16, challenge), 1);
    // The random number sent in place of its encryption is a wrong proof. The result counts like a
    // PIN: 8 tries less one gives -7.
    EXPECT_EQ(card->MutualAuthentication(0x01, hostRandom, hostRandom, 16), -7);
    // Without a fresh challenge nothing is proven.
    EXPECT_EQ(card->MutualAuthentication(0x01, hostRandom, proof, 16), 0);
}

TEST_F(Tarn5TokenOnCard, SecuredRecordWriteAndKeyReadAgainstTheCard)
{
    // FIPS mode: the card class with secured record writes.
    Start({"--fips"});
    auto factory = Factory();
    Tarn5* card = factory->Card();
    ASSERT_NE(card, nullptr);
    const uint8_t flagsFile[] = {0x41, 0x29};
    // Record commands act on the selected file, so it is selected before the first read.
    ASSERT_TRUE(card->SelectFile(flagsFile, nullptr));
    uint8_t record[157];
    ASSERT_EQ(card->ReadRecord(1, sizeof record, record), 1);
    // Only this byte changes, and the rest goes back as it was read. 157 bytes are no whole number
    // of blocks, so the write also exercises padding, up to 160.
    record[40] = 0x5A;
    ASSERT_EQ(card->SM_WriteRecord(1, sizeof record, record, 0), 1);
    uint8_t back[157] = {};
    ASSERT_EQ(card->ReadRecord(1, sizeof back, back), 1);
    EXPECT_EQ(back[40], 0x5A);

    // A private EC key file: read only under secure messaging with the user PIN verified (SAC 42).
    Tarn5::FileInfoType info;
    info.fdb = 0x19;
    info.fid[0] = 0x62;
    info.fid[1] = 0x01;
    info.size[1] = 37;
    info.sfi = 1;
    info.lcsi = 1;
    info.sacLength = 8;
    const uint8_t sac[] = {0x7F, 0x03, 0xFF, 0x01, 0x01, 0x03, 0x03, 0x42};
    std::memcpy(info.sac, sac, sizeof sac);
    const uint8_t df[] = {0x41, 0x00};
    // The user PIN comes first, as the key read at the end depends on it.
    ASSERT_EQ(factory->Token()->AuthenticateUser(kUserPin, sizeof kUserPin), 1);
    ASSERT_TRUE(card->SelectFile(df, nullptr));
    ASSERT_EQ(card->CreateFile(info), 1) << std::hex << card->LastStatusWord();
    uint8_t key[37];
    for (size_t i = 0; i < sizeof key; ++i)
        key[i] = uint8_t(0xA0 + i);
    // The key is written between creating and activating the file, and the file is then selected
    // by its identifier before it is read.
    ASSERT_EQ(card->PutKey(uint16_t(0), sizeof key, key, 0), 1);
    ASSERT_EQ(card->ActivateFile(info.fid), 1);
    ASSERT_TRUE(card->SelectFile(info.fid, nullptr));
    uint8_t out[37] = {};
    // The PIN is verified at this point, so the plain read fails for want of secure messaging
    // alone. The same read in secured form then returns the 37 bytes.
    EXPECT_EQ(card->GetKey(uint16_t(0), sizeof out, out), 0); // never in clear
    ASSERT_EQ(card->SM_GetKey(uint16_t(0), sizeof out, out), 1);
    EXPECT_EQ(std::memcmp(out, key, sizeof key), 0);
}

} // namespace
