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

class Tarn5InterruptedInit : public Tarn5ModuleCard, public ::testing::WithParamInterface<Slice> {
protected:
    static CK_RV Initialise(Entry entry, const std::string& label)
    {
        if (entry == Entry::kInitToken) {
            unsigned char padded[32];
            std::memset(padded, ' ', sizeof padded);
            std::memcpy(padded, label.data(), std::min(label.size(), sizeof padded));
            return s_list->C_InitToken(0, Text(kSoPin), 8, padded);
        }
        CK_KYV_TOKEN_INFO record{};
        record.pLabel = Text(label.c_str());
        record.pUserPin = Text(kVendorUserPin);
        record.ulUserPinLen = 8;
        record.ulUserPinCounter = 8;
        record.pSoPin = Text(kSoPin);
        record.ulSoPinLen = 8;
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
};

TEST_P(Tarn5InterruptedInit, APulledInitialisationIsRedoneFromTheStart)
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
        m_card->Control("remove-at " + std::to_string(at));
        EXPECT_NE(Initialise(slice.entry, "pulled"), CKR_OK) << "pulled at " << at;
        ASSERT_TRUE(SimCard::WaitUntilGone()) << at;
        ASSERT_TRUE(waitForCardState(SimCard::ReaderName(), true)) << at;
        const std::string label = "again " + std::to_string(at);
        CK_RV again = CKR_TOKEN_NOT_PRESENT;
        // The service may report the card back a moment before it answers.
        EXPECT_TRUE(eventually(
            [&] {
                again = Initialise(slice.entry, label);
                return again != CKR_TOKEN_NOT_PRESENT && again != CKR_DEVICE_REMOVED;
            },
            std::chrono::seconds(10)));
        ASSERT_EQ(again, CKR_OK) << "pulled at " << at;
        ExpectWholeToken(slice.entry, label, at);
    }
}

constexpr size_t kRest = std::numeric_limits<size_t>::max();

INSTANTIATE_TEST_SUITE_P(Commands, Tarn5InterruptedInit,
    ::testing::Values(Slice{Entry::kInitToken, 1, 30}, Slice{Entry::kInitToken, 31, 60},
        Slice{Entry::kInitToken, 61, kRest}, Slice{Entry::kVendor, 1, 30}, Slice{Entry::kVendor, 31, 60},
        Slice{Entry::kVendor, 61, kRest}),
    [](const ::testing::TestParamInfo<Slice>& slice) {
        return std::string(slice.param.entry == Entry::kInitToken ? "InitToken" : "VendorInitToken") + "From"
            + std::to_string(slice.param.first);
    });

} // namespace
