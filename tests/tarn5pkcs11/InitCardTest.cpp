// Initialisation of the simulated card through the token class: the whole file layout and its
// records against a golden dump of the card's file system, the record-count and retry-limit rules,
// a failure half way, the C_InitToken variant, and the memory figures.
#include "Base/Pcsc.h"
#include "Base/Token.h"
#include "Card/Tarn5LyxFips.h"
#include "CardFixture.h"
#include "KyvPkcs11.h"
#include "Store/LibraryState.h"
#include "Token/Tarn5Factory.h"
#include "Token/TokenRecords.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace {

const char kSoPin[] = "13572468";
const char kUserPin[] = "24681357";

class Tarn5Initialisation : public Tarn5CardFixture {
protected:
    // The factory chooses the token class from the card, and the cast confirms that it chose a LYX
    // token. The assertion returns only from Start, not from the test that called it.
    void Start(std::vector<std::string> options = {"--image", "blank"})
    {
        StartCard(std::move(options));
        m_factory = std::make_unique<Tarn5Factory>(m_pcsc.get(), &m_handle, &m_debug, &m_slot, 0, 0);
        m_token = dynamic_cast<Tarn5LyxToken*>(m_factory->Token());
        ASSERT_NE(m_token, nullptr);
    }

    // The record points to m_label and not to a local array, because it is used after this
    // function has returned. All records of one test therefore share that label. A directory count
    // of 0 asks for the default.
    CK_KYV_TOKEN_INFO Info(CK_ULONG directoryRecords = 0, CK_ULONG userLimit = 8, CK_ULONG soLimit = 10)
    {
        CK_KYV_TOKEN_INFO info{};
        std::memset(m_label, 0, sizeof m_label);
        std::memcpy(m_label, "Test token", 10);
        info.pLabel = m_label;
        info.pUserPin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kUserPin));
        info.ulUserPinLen = 8;
        info.ulUserPinCounter = userLimit;
        info.pSoPin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kSoPin));
        info.ulSoPinLen = 8;
        info.ulSoPinCounter = soLimit;
        info.ulClearCardEnable = 1;
        info.ulDirectoryRecords = directoryRecords;
        return info;
    }

    std::string Dump()
    {
        return m_sim->Dump([&] { m_token->Card()->SelectFileError(); });
    }

    static std::string Golden(const char* name) { return readFile(std::string(TARN5_GOLDEN_DIR) + "/" + name); }

    // Matches the file identifier only at the start of a line and followed by a space, so mentions
    // as a parent are passed over. A missing file gives an empty string, in which the callers'
    // searches then fail.
    static std::string LineOf(const std::string& dump, const std::string& fid)
    {
        std::istringstream lines(dump);
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind(fid + " ", 0) == 0)
                return line;
        return {};
    }

    CK_UTF8CHAR m_label[33] = {};
    std::unique_ptr<Tarn5Factory> m_factory;
    Tarn5LyxToken* m_token = nullptr;
};

TEST_F(Tarn5Initialisation, BlankCardGetsTheWholeLayout)
{
    Start();
    EXPECT_EQ(m_token->CheckInitializationStatus(), CKR_KYV_TOKEN_BLANK);
    const CK_KYV_TOKEN_INFO info = Info();
    ASSERT_EQ(m_token->KYVInitToken(m_slot.slotID, &info), 1);
    EXPECT_EQ(m_token->CheckInitializationStatus(), CKR_OK);
    const std::string dump = Dump();
    // The golden dump covers every file and record at once, so any change to the layout shows
    // here; the checks after it explain single values.
    EXPECT_EQ(dump, Golden("lyx-initialised.txt"));

    // The records read back through their classes.
    Tarn5* card = m_token->Card();
    const uint8_t df[] = {0x41, 0x00}, aodFile[] = {0x51, 0x50};
    ASSERT_TRUE(card->SelectFile(df, nullptr));
    TokenCIAClass tokenInfo(card);
    ASSERT_EQ(tokenInfo.LoadFromCard(), 1);
    EXPECT_EQ(std::string(tokenInfo.label.Data(), tokenInfo.label.Data() + tokenInfo.label.Length()), "Test token");
    Tarn5::FileInfoType fcp;
    ASSERT_TRUE(card->SelectFile(aodFile, &fcp));
    TokenAODClass user(card);
    ASSERT_EQ(user.LoadFromCard(2, fcp.size[0]), 1);
    EXPECT_EQ(user.storedLength, 8);
    EXPECT_EQ(user.retryLimit, 8);
    EXPECT_TRUE(user.IsPINDefault());
    // The limit of 8 asked for in Info appears in both halves of the byte, hence 88.
    EXPECT_EQ(user.GetPINRetryCount(2), 0x88);

    // The PINs work, and so does secure messaging under the key initialisation wrote.
    EXPECT_EQ(m_token->AuthenticateSecurityOfficer(reinterpret_cast<const uint8_t*>(kSoPin), 8), 1);
    // The factory picked the plain classes for this card, so a FIPS card object is attached to the
    // same handle by hand to try the secure-messaging key.
    Tarn5LyxFips secured(kCardOsLyx);
    secured.Attach(m_pcsc.get(), m_handle, &m_debug, &m_slot);
    ASSERT_TRUE(card->SelectFile(df, nullptr));
    EXPECT_EQ(secured.SM_VerifyPin(0x81, reinterpret_cast<const uint8_t*>(kUserPin), 8), 1);
    // A negative result gives the tries left: one wrong PIN out of 8 leaves 7.
    EXPECT_EQ(secured.SM_VerifyPin(0x81, reinterpret_cast<const uint8_t*>(kSoPin), 8), -7);

    ASSERT_EQ(m_token->GetTokenMemorySizes(), 1);
    // Two directories of ten 164-byte records and one of ten 130-byte records: 3280 + 1300 = 4580
    // bytes.
    const uint64_t publicDirectories = 3 * 164 * 10 - 164 * 10 + 130 * 10; // 5151, 5153, 5155
    EXPECT_EQ(m_token->TotalPublicMemory() - m_token->FreePublicMemory(), publicDirectories);
    // Private use is measured against the same free figure as public use: 1640 + 1050 + 380 + 1300
    // = 4370 bytes.
    EXPECT_EQ(m_token->TotalPrivateMemory() - m_token->FreePublicMemory(), 164u * 10 + 105 * 10 + 38 * 10 + 130 * 10);
}

TEST_F(Tarn5Initialisation, DirectoryRecordCountChangesOnlyTheSecretKeyFiles)
{
    Start();
    struct Case {
        CK_ULONG requested;
        const char* records;
    };
    // 51 is cut to the maximum of 50, 0 selects the default of 10, and 3 is taken as given.
    for (const Case& c : {Case{51, "x50"}, Case{0, "x10"}, Case{3, "x3"}}) {
        const CK_KYV_TOKEN_INFO info = Info(c.requested);
        // The first round meets a blank card and needs no login; the later ones wipe an
        // initialised token, which takes the SO.
        if (m_token->CheckInitializationStatus() == CKR_OK) {
            ASSERT_EQ(m_token->AuthenticateSecurityOfficer(reinterpret_cast<const uint8_t*>(kSoPin), 8), 1);
        }
        ASSERT_EQ(m_token->KYVInitToken(m_slot.slotID, &info), 1) << c.requested;
        const std::string dump = Dump();
        EXPECT_NE(LineOf(dump, "5154").find(std::string("records=105") + c.records), std::string::npos);
        EXPECT_NE(LineOf(dump, "6401").find(std::string("records=38") + c.records), std::string::npos);
        // File 5153 keeps its ten records whatever count was asked for.
        EXPECT_NE(LineOf(dump, "5153").find("records=164x10"), std::string::npos);
    }
}

TEST_F(Tarn5Initialisation, RetryLimitsOutsideFourBitsAreRefusedBeforeTheWipe)
{
    Start();
    // 16 is one too many for four bits and 0 would allow no try at all. 88 hex is the doubled form
    // stored on the card, which a caller must not pass as a limit.
    for (const auto& [user, so] : {std::pair<CK_ULONG, CK_ULONG>{16, 8}, {8, 0}, {0x88, 8}}) {
        const CK_KYV_TOKEN_INFO info = Info(0, user, so);
        EXPECT_EQ(m_token->KYVInitToken(m_slot.slotID, &info), 0);
    }
    m_sim->TakeCommands();
    EXPECT_EQ(m_token->CheckInitializationStatus(), CKR_KYV_TOKEN_BLANK);
    for (const std::string& command : m_sim->TakeCommands())
        EXPECT_NE(command.substr(0, 4), "8030");
    // 15 and 1 are the two ends of the accepted range. The 15 fills both halves of the stored
    // byte, which gives the FF looked for below.
    const CK_KYV_TOKEN_INFO fifteen = Info(0, 15, 1);
    ASSERT_EQ(m_token->KYVInitToken(m_slot.slotID, &fifteen), 1);
    EXPECT_NE(LineOf(Dump(), "0001").size(), 0u);
    EXPECT_NE(Dump().find("rec1=81FF08"), std::string::npos); // user PIN record 81, tries FF
}

TEST_F(Tarn5Initialisation, AFailureHalfWayLeavesTheTokenUninitialised)
{
    Start();
    // The first PIN record write fails: files exist, nothing is written.
    m_sim->Control("fault 00DC0104 6A84");
    const CK_KYV_TOKEN_INFO info = Info();
    EXPECT_EQ(m_token->KYVInitToken(m_slot.slotID, &info), 0);
    // Files were already created when the write failed, so the card need not count as blank again.
    // What matters is that it never passes as ready.
    EXPECT_NE(m_token->CheckInitializationStatus(), CKR_OK);
}

TEST_F(Tarn5Initialisation, InitTokenSetsTheFactoryUserPinSetting)
{
    Start();
    // FactoryUserPin hands out a reference to a setting shared by all tokens, so its value is kept
    // to be put back.
    const std::string saved = Tarn5LyxToken::FactoryUserPin();
    Tarn5LyxToken::FactoryUserPin() = "97531864";
    // C_InitToken takes a label of exactly 32 bytes, padded with blanks and without a closing
    // zero.
    uint8_t label[32];
    std::memset(label, ' ', sizeof label);
    std::memcpy(label, "Padded", 6);
    const int result = m_token->InitToken(m_slot.slotID, label, reinterpret_cast<const uint8_t*>(kSoPin), 8);
    // Restored before the first assertion, because a failing ASSERT leaves the test at once and
    // would pass the changed PIN on to later tests.
    Tarn5LyxToken::FactoryUserPin() = saved;
    ASSERT_EQ(result, 1);
    EXPECT_EQ(m_token->AuthenticateUser(reinterpret_cast<const uint8_t*>("97531864"), 8), 1);
    Tarn5* card = m_token->Card();
    const uint8_t df[] = {0x41, 0x00}, aodFile[] = {0x51, 0x50};
    ASSERT_TRUE(card->SelectFile(df, nullptr));
    Tarn5::FileInfoType fcp;
    ASSERT_TRUE(card->SelectFile(aodFile, &fcp));
    TokenAODClass user(card);
    ASSERT_EQ(user.LoadFromCard(2, fcp.size[0]), 1);
    EXPECT_EQ(user.storedLength, 8);
    TokenCIAClass tokenInfo(card);
    ASSERT_EQ(tokenInfo.LoadFromCard(), 1);
    // The padding is stored as part of the label, 32 bytes in all, whereas KYVInitToken stored
    // just the 10 characters of "Test token".
    EXPECT_EQ(tokenInfo.label.Length(), 32u);
}

} // namespace
