// A card pulled at any command of an initialisation, through C_InitToken or the vendor
// C_KYV_InitToken: back in the reader, a complete initialisation makes a whole token of it again,
// on which the user logs in. The commands are shared out in slices so that ctest can run them side
// by side; each slice reuses one card.
#include "ModuleCard.h"
#include "support/Eventually.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

const char kSoPin[] = "87654321";
const char kVendorUserPin[] = "24681357";

enum class Entry { kInitToken, kVendor };

struct Slice {
    Entry entry;
    size_t first; // the first command pulled at, counted from 1
    size_t last; // the last one, or past the initialisation's end
};

void PrintTo(const Slice& slice, std::ostream* out)
{
    *out << (slice.entry == Entry::kInitToken ? "C_InitToken" : "C_KYV_InitToken") << " from command " << slice.first;
}

class Tarn5InterruptedInit : public Tarn5ModuleCard {
protected:
    static CK_RV Initialise(Entry entry, const std::string& label, const char* soPin = kSoPin)
    {
        if (entry == Entry::kInitToken) {
            unsigned char padded[32];
            std::memset(padded, ' ', sizeof padded);
            std::memcpy(padded, label.data(), std::min(label.size(), sizeof padded));
            return s_list->C_InitToken(0, Text(soPin), std::strlen(soPin), padded);
        }
        CK_KYV_TOKEN_INFO record{};
        record.pLabel = Text(label.c_str());
        record.pUserPin = Text(kVendorUserPin);
        record.ulUserPinLen = 8;
        record.ulUserPinCounter = 8;
        record.pSoPin = Text(soPin);
        record.ulSoPinLen = std::strlen(soPin);
        record.ulSoPinCounter = 8;
        record.ulClearCardEnable = 1;
        record.pCurrentSoPin = Text(kSoPin);
        record.ulCurrentSoPinLen = 8;
        return Vendor()->C_KYV_InitToken(0, 0, &record);
    }

    static const char* UserPin(Entry entry)
    {
        return entry == Entry::kInitToken ? TARN5_FACTORY_USER_PIN : kVendorUserPin;
    }

    // The token answers with its label and the user logs in.
    void ExpectWholeToken(Entry entry, const std::string& label, size_t at)
    {
        CK_TOKEN_INFO info{};
        ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK) << "pulled at " << at;
        EXPECT_EQ(Field(info.label, sizeof info.label), Padded(label, 32)) << "pulled at " << at;
        CK_SESSION_HANDLE session = 0;
        ASSERT_EQ(s_list->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
        EXPECT_EQ(Login(session, CKU_USER, UserPin(entry)), CKR_OK) << "pulled at " << at;
        EXPECT_EQ(s_list->C_CloseSession(session), CKR_OK);
    }

    // Pulls the card at a command of the next initialisation and waits until it is back.
    void PullAt(Entry entry, size_t at)
    {
        m_card->Control("remove-at " + std::to_string(at));
        EXPECT_NE(Initialise(entry, "pulled"), CKR_OK) << "pulled at " << at;
        ASSERT_TRUE(SimCard::WaitUntilGone()) << at;
        ASSERT_TRUE(waitForCardState(SimCard::ReaderName(), true)) << at;
    }

    // An initialisation once the service has seen the card back: the service may report it a
    // moment before it answers.
    static CK_RV InitialiseOnceBack(Entry entry, const std::string& label, const char* soPin = kSoPin)
    {
        CK_RV rv = CKR_TOKEN_NOT_PRESENT;
        EXPECT_TRUE(eventually(
            [&] {
                rv = Initialise(entry, label, soPin);
                return rv != CKR_TOKEN_NOT_PRESENT && rv != CKR_DEVICE_REMOVED;
            },
            std::chrono::seconds(10)));
        return rv;
    }
};

// A card pulled after its initialisation set the master file's SO condition (the SO PIN record,
// then the security environment that names it) is listed as a card to initialise; the wipe stays
// under that SO PIN: another one wipes nothing and is told so, the right one starts again.
TEST_F(Tarn5InterruptedInit, TheWipeOfACutShortCardNeedsItsSoPin)
{
    Start({"--reinsert-ms", "1000"});
    ASSERT_EQ(Initialise(Entry::kInitToken, "whole"), CKR_OK);
    m_card->TakeCommands();
    ASSERT_EQ(Initialise(Entry::kInitToken, "whole"), CKR_OK);
    const std::vector<std::string> commands = m_card->TakeCommands();
    size_t at = 0;
    for (size_t i = 0, records = 0; i < commands.size() && at == 0; ++i)
        if (commands[i].rfind("00DC", 0) == 0 && ++records == 2)
            at = i + 2;
    ASSERT_GT(at, 0u);
    ASSERT_NO_FATAL_FAILURE(PullAt(Entry::kInitToken, at));

    CK_TOKEN_INFO info{};
    EXPECT_TRUE(eventually([&] { return s_list->C_GetTokenInfo(0, &info) == CKR_TOKEN_NOT_RECOGNIZED; }));
    EXPECT_EQ(info.hardwareVersion.major, 5) << "a card of the family to initialise";
    EXPECT_EQ(InitialiseOnceBack(Entry::kInitToken, "other", "11111111"), CKR_PIN_INCORRECT);
    EXPECT_EQ(Initialise(Entry::kVendor, "other", "22222222"), CKR_PIN_INCORRECT);
    ASSERT_EQ(Initialise(Entry::kVendor, "again"), CKR_OK);
    ExpectWholeToken(Entry::kVendor, "again", at);
}

class Tarn5InterruptedInitAt : public Tarn5InterruptedInit, public ::testing::WithParamInterface<Slice> { };

TEST_P(Tarn5InterruptedInitAt, APulledInitialisationIsRedoneFromTheStart)
{
    const Slice slice = GetParam();
    // Out long enough for the service to see the reader empty, then the same card comes back.
    Start({"--reinsert-ms", "1000"});
    // Counted on the second: the first of the process also learns what the card is.
    ASSERT_EQ(Initialise(slice.entry, "whole"), CKR_OK);
    m_card->TakeCommands();
    ASSERT_EQ(Initialise(slice.entry, "whole"), CKR_OK);
    const size_t commands = m_card->TakeCommands().size();
    ASSERT_GT(commands, 40u);
    ASSERT_LE(slice.first, commands) << "a slice past the initialisation's end";
    for (size_t at = slice.first; at <= std::min(slice.last, commands); ++at) {
        ASSERT_NO_FATAL_FAILURE(PullAt(slice.entry, at));
        const std::string label = "again " + std::to_string(at);
        ASSERT_EQ(InitialiseOnceBack(slice.entry, label), CKR_OK) << "pulled at " << at;
        ExpectWholeToken(slice.entry, label, at);
    }
}

constexpr size_t kRest = std::numeric_limits<size_t>::max();

INSTANTIATE_TEST_SUITE_P(Commands, Tarn5InterruptedInitAt,
    ::testing::Values(Slice{Entry::kInitToken, 1, 23}, Slice{Entry::kInitToken, 24, 46},
        Slice{Entry::kInitToken, 47, 69}, Slice{Entry::kInitToken, 70, kRest}, Slice{Entry::kVendor, 1, 23},
        Slice{Entry::kVendor, 24, 46}, Slice{Entry::kVendor, 47, 69}, Slice{Entry::kVendor, 70, kRest}),
    [](const ::testing::TestParamInfo<Slice>& slice) {
        return std::string(slice.param.entry == Entry::kInitToken ? "InitToken" : "VendorInitToken") + "From"
            + std::to_string(slice.param.first);
    });

} // namespace
