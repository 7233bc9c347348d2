// Slot descriptions from reader names (the maker's own reader names cannot come from a virtual
// reader) and the mechanism lookup the cryptographic functions share.
#include "Base/Debug.h"
#include "Base/Mechanisms.h"
#include "Base/Pcsc.h"
#include "FakeSCard.h"
#include "Sessions/TokenInfo.h"
#include "Store/LibraryState.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The slot info fields have a fixed width and no terminating zero, so the length has to be passed
// in.
std::string Field(const unsigned char* bytes, size_t size)
{
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

TEST(Tarn5SlotInfo, ManufacturerComesFromTheReaderName)
{
    // The short manufacturer applies only when the three letters are followed by a space. Without
    // the space the reader name itself is used, padded with blanks to 32 characters or cut there.
    const struct {
        const char* reader;
        std::string manufacturer;
    } cases[] = {
        {"KYV Reader 0", "KYV" + std::string(29, ' ')},
        {"KYVReader 0", "KYVReader 0" + std::string(21, ' ')},
        {"A reader whose name is longer than thirty-two bytes and more than sixty-four bytes too, cut",
            "A reader whose name is longer th"},
    };
    for (const auto& c : cases) {
        CK_SLOT_INFO info;
        FillSlotInfo(c.reader, false, &info);
        EXPECT_EQ(Field(info.manufacturerID, 32), c.manufacturer) << c.reader;
        // Appending 64 blanks and cutting at 64 gives the right field for names shorter and longer
        // than it.
        EXPECT_EQ(Field(info.slotDescription, 64), (c.reader + std::string(64, ' ')).substr(0, 64));
        EXPECT_EQ(info.flags, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT);
        EXPECT_EQ(info.hardwareVersion.major, 0);
    }
    CK_SLOT_INFO info;
    FillSlotInfo("KYV Reader 0", true, &info);
    EXPECT_EQ(info.flags, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | CKF_TOKEN_PRESENT);
}

// A slot keeps the number of its reader when the list is filtered: the only card is in the second
// reader, and the answer is slot 1, not 0.
TEST(Tarn5SlotInfo, OnlyReadersHoldingACardAreListedWhenAsked)
{
    FakeSCard::Get().Reset();
    FakeSCard::Get().readers = {"Fake Reader 0", "Fake Reader 1", "Fake Reader 2"};
    FakeSCard::Get().cardPresent = {false, true, false};
    pcsc = new Pcsc(&debug, &FakeSCard::Api());
    CK_SLOT_ID slots[3] = {99, 99, 99};
    CK_ULONG count = 3;
    EXPECT_EQ(C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(slots[0], 1u);
    // The count is both input and output. The first call lowered it to 1, so the room for three
    // has to be stated again.
    count = 3;
    EXPECT_EQ(C_GetSlotList(CK_FALSE, slots, &count), CKR_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(slots[2], 2u);
    delete pcsc;
    pcsc = nullptr;
}

TEST(Tarn5SlotInfo, MechanismLookupTakesTheTableEntry)
{
    CK_MECHANISM_INFO info{};
    ASSERT_EQ(GetMechanismInfo(CKM_RSA_PKCS, &info), CKR_OK);
    EXPECT_EQ(info.flags, 0x67B01u);
    ASSERT_EQ(GetMechanismInfo(CKM_DES3_ECB_ENCRYPT_DATA, &info), CKR_OK);
    EXPECT_EQ(info.ulMinKeySize, 16u);
    EXPECT_EQ(info.ulMaxKeySize, 24u);
    EXPECT_EQ(info.flags, 0x80001u);
    // A mechanism that has no entry is refused and not described with zeros.
    EXPECT_EQ(GetMechanismInfo(CKM_ECDH1_DERIVE, &info), CKR_MECHANISM_INVALID);
}

} // namespace
