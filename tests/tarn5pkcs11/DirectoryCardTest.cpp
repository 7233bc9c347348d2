// Object directories and the object flags file against the simulated card: growing a full
// directory without loss, free records with and without the flags file, the bitmaps and
// counters, object files, and the curve table.
#include "Base/Debug.h"
#include "Base/Pcsc.h"
#include "Base/PinCache.h"
#include "Base/RsaKeyData.h"
#include "Base/Token.h"
#include "CardFixture.h"
#include "Token/Tarn5Factory.h"
#include "Token/TokenRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

const uint8_t kUserPin[] = {'1', '2', '3', '4', '5', '6', '7', '8'};

// Runs the token code against a simulated card. Tests change the card through m_token, then check
// the result either in a dump from the simulator or in the flag bytes that the token reads back
// into m_slot.
class Tarn5Directories : public Tarn5CardFixture {
protected:
    void Start(const char* image = "lyx")
    {
        StartCard({"--image", image});
        m_factory = std::make_unique<Tarn5Factory>(m_pcsc.get(), &m_handle, &m_debug, &m_slot, 1, 0);
        // The cast gives null if the factory chose another token class for this image, which the
        // next line catches before the token is used.
        m_token = dynamic_cast<Tarn5LyxToken*>(m_factory->Token());
        ASSERT_NE(m_token, nullptr);
        // Directory and ODF updates need the user.
        ASSERT_EQ(m_token->AuthenticateUser(kUserPin, sizeof kUserPin), 1);
    }

    std::string Dump()
    {
        return m_sim->Dump([&] { m_token->Card()->SelectFileError(); });
    }

    // Drops the first line, which holds the file id and attributes, so that the records of two
    // files with different ids can be compared.
    static std::string Records(const std::string& fileLines) { return fileLines.substr(fileLines.find('\n') + 1); }

    // The buffer begins with record byte 25, so Flags()[25] is objectFlags[0]. Indexes below 25
    // are out of bounds. The contents are as fresh as the last GetObjectRecordFlags().
    const uint8_t* Flags() const { return m_slot.objectFlags - 25; } // index by record byte

    std::unique_ptr<Tarn5Factory> m_factory;
    Tarn5LyxToken* m_token = nullptr;
};

TEST_F(Tarn5Directories, TheEleventhCertificateGrowsTheDirectoryWithoutLoss)
{
    Start("dir-full");
    const std::string before = Dump();
    uint16_t directory = 0;
    ASSERT_EQ(m_token->GetExistingObjectDirectoryId(1, &directory), 1);
    EXPECT_EQ(directory, 0x5153);
    // A negative result means the directory is full but may grow: -11 says that record 11 would be
    // the next one once a larger directory exists.
    ASSERT_EQ(m_token->GetFreeIndex(directory), -11);
    ASSERT_EQ(m_token->CreateNewObjectDirectory(1, &directory), 1);
    EXPECT_EQ(directory, 0x5163);
    // GetFreeIndex() goes by the bitmap, so record 11 has to be marked as used before the next
    // free one becomes 12.
    ASSERT_EQ(m_token->UpdateObjectRecordFlags(1, 11, true), 1);
    EXPECT_EQ(m_token->GetFreeIndex(directory), 12);
    const std::string after = Dump();
    // The old directory must be gone from the card, not merely unreferenced.
    EXPECT_EQ(FileOf(after, "5153"), "");
    const std::string grown = FileOf(after, "5163");
    EXPECT_EQ(grown.substr(0, grown.find('\n')),
        "5163 parent=4100 fdb=04 lcsi=05 sfi=13 sac=7F03FF0101000300 records=164x20");
    // The ten added records are empty and must add nothing to the dump, so the record text is
    // equal although the file is twice as long.
    EXPECT_EQ(Records(grown), Records(FileOf(before, "5153")));
    EXPECT_NE(FileOf(after, "5031").find("rec4=5163"), std::string::npos);
    ASSERT_EQ(m_token->GetObjectRecordFlags(), 1);
    EXPECT_EQ(Flags()[25], 11);
    // Bitmap bytes hold eight records each, lowest bit first. Byte 32 covers records 1 to 8, so 9,
    // 10 and 11 are bits 0 to 2 here: 1 + 2 + 4 = 7.
    EXPECT_EQ(Flags()[33], 0x07); // records 9, 10, 11
    // The memory figures follow the replacement.
    EXPECT_GE(m_token->GetTotalPublicMemorySize(), 164u * 20);
}

// The order of the growth is what protects the certificates: the old directory stays until the ODF
// record names the replacement. A failure at that step must leave the old file, its ODF entry and
// the caller's directory id as they were.
TEST_F(Tarn5Directories, AGrowthThatFailsBeforeTheOdfUpdateLosesNothing)
{
    Start("dir-full");
    const std::string before = Dump();
    uint16_t directory = 0x5153;
    m_sim->Control("fault 00DC0404 6A84"); // the ODF record of the certificates
    EXPECT_EQ(m_token->CreateNewObjectDirectory(1, &directory), 0);
    EXPECT_EQ(directory, 0x5153);
    const std::string after = Dump();
    EXPECT_EQ(FileOf(after, "5153"), FileOf(before, "5153"));
    EXPECT_NE(FileOf(after, "5031").find("rec4=5153"), std::string::npos);
    // The leftover replacement is cleared away by the next attempt.
    ASSERT_EQ(m_token->CreateNewObjectDirectory(1, &directory), 1);
    // The same id as in the failed attempt, which is possible only once the leftover file is out
    // of the way.
    EXPECT_EQ(directory, 0x5163);
    EXPECT_EQ(Records(FileOf(Dump(), "5163")), Records(FileOf(before, "5153")));
}

TEST_F(Tarn5Directories, AFullBitmapHandsOutNoRecordAndForeignRecordsAreRefused)
{
    Start("cert-bitmap-full");
    // Zero, unlike a negative number, means that growing would not help: the 24 records the bitmap
    // has room for are taken.
    EXPECT_EQ(m_token->GetFreeIndex(0x5153), 0);
    ASSERT_EQ(m_token->GetObjectRecordFlags(), 1);
    // Certificates own bitmap bytes 32 to 34, 3 x 8 = 24 records. Record 25 would fall into byte
    // 35, the first one of the public keys, so an unchecked update would corrupt another type's
    // bitmap. This value is kept to show that it did not.
    const uint8_t publicKeyBits = Flags()[35];
    EXPECT_EQ(m_token->UpdateObjectRecordFlags(1, 25, true), 0);
    // An object type without a bitmap is refused as well.
    EXPECT_EQ(m_token->UpdateObjectRecordFlags(10, 1, true), 0);
    ASSERT_EQ(m_token->GetObjectRecordFlags(), 1);
    EXPECT_EQ(Flags()[35], publicKeyBits);
    EXPECT_EQ(Flags()[25], 24);
}

TEST_F(Tarn5Directories, WithoutTheFlagsFileTheDirectoryIsReadAndUnreadableRecordsCountAsUsed)
{
    Start();
    // A call whose own read of the flags failed: the token reads the record again. The first fault
    // hits that read, the second record 1 of the directory.
    m_token->SetFlagsRead(0);
    // Both reads are for record 1 of their file and so have the same command header; the two
    // faults are used up in order. With the flags unavailable the directory itself is searched,
    // and its unreadable record 1 is skipped in favour of 2.
    m_sim->Control("fault 00B20104 6A83\nfault 00B20104 6A83");
    EXPECT_EQ(m_token->GetFreeIndex(0x5151), 2);
    // The faults are spent, so record 1 is readable again and found to be free.
    EXPECT_EQ(m_token->GetFreeIndex(0x5151), 1);
}

TEST_F(Tarn5Directories, CountsWrapAndTheKeyUpdateCounterMovesBothWays)
{
    Start();
    // Sets the object count to its largest value. The next addition must give 1, not 0, since zero
    // would read as no objects at all.
    m_sim->Control("flag 26 FF");
    ASSERT_EQ(m_token->UpdateObjectRecordFlags(2, 1, true), 1);
    ASSERT_EQ(m_token->GetObjectRecordFlags(), 1);
    EXPECT_EQ(Flags()[26], 1);
    EXPECT_EQ(Flags()[35], 0x01);
    // Types 2 and 5 share one count and one bitmap, so removing type 5 clears what type 2 set. The
    // second removal finds the count at 0 and must leave it there instead of wrapping to FF.
    ASSERT_EQ(m_token->UpdateObjectRecordFlags(5, 1, false), 1);
    ASSERT_EQ(m_token->UpdateObjectRecordFlags(5, 1, false), 1);
    ASSERT_EQ(m_token->GetObjectRecordFlags(), 1);
    EXPECT_EQ(Flags()[26], 0);
    EXPECT_EQ(Flags()[35], 0x00);
    // One addition and two removals: the counter goes up for a removal too.
    EXPECT_EQ(Flags()[156], 3);
    // Record 224 is the last bit of the 28th bitmap byte (28 x 8 = 224), hence 0x80 in byte 154.
    // Type 9 does not move the key update counter, which stays at 3.
    ASSERT_EQ(m_token->UpdateObjectRecordFlags(9, 224, true), 1);
    ASSERT_EQ(m_token->GetObjectRecordFlags(), 1);
    EXPECT_EQ(Flags()[154], 0x80);
    EXPECT_EQ(Flags()[156], 3);

    m_sim->Control("flag 22 FF");
    ASSERT_EQ(m_token->UpdateTokenInfoFlags(2), 1);
    ASSERT_EQ(m_token->GetTokenInfoFlags(), 1);
    EXPECT_EQ(m_slot.tokenFlags[22], 1);
    // Only known update kinds are accepted; 3 is refused.
    EXPECT_EQ(m_token->UpdateTokenInfoFlags(3), 0);
}

TEST_F(Tarn5Directories, KeyObjectFilesAreSizedAndAStaleFileIsReplaced)
{
    Start();
    uint16_t file = 0, directory = 0;
    // The file id follows from the free record: record 1 gives 6101 for a public key and 6201 for
    // a private one.
    ASSERT_EQ(m_token->CreateAsymmetricKeyObject(5, 65, &file, &directory), 1);
    EXPECT_EQ(file, 0x6101);
    EXPECT_EQ(directory, 0x5151);
    // The record is still free, so the same file id comes again: the old file goes first.
    ASSERT_EQ(m_token->CreateAsymmetricKeyObject(5, 97, &file, &directory), 1);
    // 102 is the 97 bytes of key data plus a header of 5. The size also proves that the first
    // file, made for 65 bytes, was replaced and not reused.
    EXPECT_EQ(FileOf(Dump(), "6101"), "6101 parent=4100 fdb=19 lcsi=01 sfi=01 sac=7F03FF0101030300 size=102\n");
    ASSERT_EQ(m_token->CreateAsymmetricKeyObject(4, 256, &file, &directory), 1);
    EXPECT_EQ(file, 0x6201);
    // A private RSA file has room for five CRT components of half the modulus length: 5 x 128 + 5
    // = 645.
    EXPECT_NE(FileOf(Dump(), "6201").find("sac=7F03FF0101030342 size=645"), std::string::npos);
    ASSERT_EQ(m_token->ActivateObjectFile(file), 1);
    ASSERT_EQ(m_token->DeleteObjectFile(file), 1);
    EXPECT_EQ(FileOf(Dump(), "6201"), "");
}

TEST_F(Tarn5Directories, KeysAreFoundByExactIdAndByPartnerFile)
{
    Start();
    const uint8_t directory[] = {0x51, 0x51};
    const struct {
        // The longer id comes first on purpose. Comparing only the length asked for would let "A"
        // match record 1, and comparing only the stored length would let "ABC" match "AB".
        const char* id;
        uint8_t file;
    } keys[] = {{"AB", 0x02}, {"A", 0x01}};
    // Card records count from 1, the array from 0.
    for (uint8_t record = 1; record <= 2; ++record) {
        TokenKeyClass key(m_token->Card());
        key.id.Assign(std::strlen(keys[record - 1].id), reinterpret_cast<const uint8_t*>(keys[record - 1].id));
        key.keyFileId[0] = 0x61;
        key.keyFileId[1] = keys[record - 1].file;
        key.ecParameters.Assign(1, reinterpret_cast<const uint8_t*>(""));
        ASSERT_EQ(key.SaveToCard(directory, record), 1);
    }
    uint16_t found = 0;
    ASSERT_EQ(m_token->FindMatchingKeyId(0x5151, reinterpret_cast<const uint8_t*>("A"), 1, &found), 1);
    EXPECT_EQ(found, 0x6101);
    ASSERT_EQ(m_token->FindMatchingKeyId(0x5151, reinterpret_cast<const uint8_t*>("AB"), 2, &found), 1);
    EXPECT_EQ(found, 0x6102);
    EXPECT_EQ(m_token->FindMatchingKeyId(0x5151, reinterpret_cast<const uint8_t*>("ABC"), 3, &found), 0);

    // A public key file whose header names its private partner 6201.
    uint8_t size[2];
    ASSERT_EQ(m_token->SetObjectFileSize(2, 64, size), 1);
    ASSERT_EQ(m_token->CreateObjectFile(2, 0x6101, size), 1);
    // Bytes 2 and 3 hold the partner's file id, high byte first. The lookup by partner reads them
    // from the key file, not from the directory record.
    const uint8_t header[] = {0x00, 0x04, 0x62, 0x01, 0x03};
    // No file id is passed, so this relies on the file just created being the current one.
    ASSERT_EQ(m_token->Card()->PutKey(uint16_t(0), sizeof header, header, 0), 1);
    EXPECT_EQ(m_token->FindMatchingPublicKeyId(0x5151, 0x6201, &found), 1);
    EXPECT_EQ(found, 0x6101);
    EXPECT_EQ(m_token->FindMatchingPublicKeyId(0x5151, 0x6202, &found), 0);

    CK_TOKEN_INFO info{};
    ASSERT_EQ(m_token->GetTokenInfoPriPubMemory(&info), 1);
    EXPECT_GT(info.ulFreePublicMemory, 0u);
    // Public and private objects draw on the same free space, so both figures must agree.
    EXPECT_EQ(info.ulFreePublicMemory, info.ulFreePrivateMemory);
    EXPECT_GT(info.ulTotalPublicMemory, info.ulFreePublicMemory + 164 * 10);
}

TEST_F(Tarn5Directories, RsaKeyFilesReadBackAndPairByExponentAndModulus)
{
    Start();
    const uint8_t directory[] = {0x51, 0x51};
    // Two moduli of equal length that differ from the first byte, so a match by length alone would
    // fail the test.
    std::vector<uint8_t> modulus(64), other(64);
    for (size_t i = 0; i < modulus.size(); ++i) {
        modulus[i] = static_cast<uint8_t>(0x80 + i);
        other[i] = static_cast<uint8_t>(0xC0 - i);
    }
    // 6101 is already paired with 6201, 6102 has no partner yet, 6103 has another modulus.
    const struct {
        uint8_t file, partner;
        const std::vector<uint8_t>& modulus;
    } publicKeys[] = {{0x01, 0x01, modulus}, {0x02, 0x00, modulus}, {0x03, 0x00, other}};
    uint8_t record = 1;
    for (const auto& key : publicKeys) {
        uint8_t size[2];
        const uint16_t fid = static_cast<uint16_t>(0x6100 | key.file);
        ASSERT_EQ(m_token->SetObjectFileSize(2, key.modulus.size(), size), 1);
        ASSERT_EQ(m_token->CreateObjectFile(2, fid, size), 1);
        std::vector<uint8_t> content = {0x00, 0x04, static_cast<uint8_t>(key.partner ? 0x62 : 0), key.partner, 0x03};
        // The exponent field is 16 bytes long and right-aligned. Zeros up to offset 18 put the
        // three bytes 01 00 01 at its end, and the modulus starts at 21.
        content.resize(5 + 13);
        content.insert(content.end(), {0x01, 0x00, 0x01});
        content.insert(content.end(), key.modulus.begin(), key.modulus.end());
        ASSERT_EQ(m_token->Card()->PutKey(uint16_t(0), content.size(), content.data(), 0), 1);
        TokenKeyClass entry(m_token->Card());
        entry.keyFileId[0] = 0x61;
        entry.keyFileId[1] = key.file;
        entry.ecParameters.Assign(1, reinterpret_cast<const uint8_t*>(""));
        ASSERT_EQ(entry.SaveToCard(directory, record++), 1);
    }

    RsaKeyData read;
    ASSERT_EQ(m_token->ReadRsaKeyRecord(0x6102, &read, 0), 1);
    // The reader delivers the exponent in the first 8 bytes, high byte first, and leaves the other
    // 8 zero, although the file has it at the end of the 16-byte field.
    EXPECT_EQ(std::vector<uint8_t>(read.exponent, read.exponent + 16),
        std::vector<uint8_t>({0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(read.modulus.bytes(), modulus);
    RsaKeyData reversed;
    // With the last argument set to 1 the numbers come back low byte first. The exponent then
    // starts at index 0 and its zeros follow it.
    ASSERT_EQ(m_token->ReadRsaKeyRecord(0x6102, &reversed, 1), 1);
    EXPECT_EQ(
        std::vector<uint8_t>(reversed.exponent, reversed.exponent + 8), std::vector<uint8_t>({1, 0, 1, 0, 0, 0, 0, 0}));
    ASSERT_EQ(reversed.modulus.size(), modulus.size());
    EXPECT_TRUE(std::equal(modulus.rbegin(), modulus.rend(), reversed.modulus.data()));

    const uint8_t e65537[] = {0, 0, 0, 0, 0, 1, 0, 1}, e3[] = {0, 0, 0, 0, 0, 0, 0, 3};
    uint16_t found = 0;
    ASSERT_EQ(m_token->FindMatchingPublicKeyId(0x5151, e65537, modulus.data(), modulus.size(), &found), 1);
    EXPECT_EQ(found, 0x6102) << "the paired key with the same values is passed over";
    ASSERT_EQ(m_token->FindMatchingPublicKeyId(0x5151, e65537, other.data(), other.size(), &found), 1);
    EXPECT_EQ(found, 0x6103);
    EXPECT_EQ(m_token->FindMatchingPublicKeyId(0x5151, e3, modulus.data(), modulus.size(), &found), 0);
    // One byte short of the stored modulus: an equal beginning must not count as a match.
    EXPECT_EQ(m_token->FindMatchingPublicKeyId(0x5151, e65537, modulus.data(), 63, &found), 0);
    ASSERT_EQ(m_token->FindMatchingPrivateKeyId(0x6101, &found), 1);
    EXPECT_EQ(found, 0x6201);
    ASSERT_EQ(m_token->FindMatchingPrivateKeyId(0x6102, &found), 1);
    // Success with file id 0000 means that the key has no partner yet, which callers must tell
    // apart from the failure for a missing file below.
    EXPECT_EQ(found, 0x0000);
    EXPECT_EQ(m_token->FindMatchingPrivateKeyId(0x6104, &found), 0) << "no such file";

    // The private forms, in a readable file: the CRT components come apart, each reversed alone.
    uint8_t size[2];
    // For type 2 the size is the given length plus 5 header and 16 exponent bytes, so 144 is
    // chosen to reach 165.
    ASSERT_EQ(m_token->SetObjectFileSize(2, 144, size), 1); // 165 bytes: 5 x 32 + 5
    ASSERT_EQ(m_token->CreateObjectFile(2, 0x6104, size), 1);
    std::vector<uint8_t> crt = {RsaKeyData::kCrtForm, 0x04, 0x61, 0x02, 0x03};
    // The bytes count up from 0, so a value shows its own offset behind the header and any wrong
    // split or reversal is visible.
    for (int i = 0; i < 160; ++i)
        crt.push_back(static_cast<uint8_t>(i));
    ASSERT_EQ(m_token->Card()->PutKey(uint16_t(0), crt.size(), crt.data(), 0), 1);
    RsaKeyData crtKey;
    ASSERT_EQ(m_token->ReadRsaKeyRecord(0x6104, &crtKey, 1), 1);
    ASSERT_EQ(crtKey.CrtComponentLength(), 32u);
    // Component 0 covers values 0 to 31 and, reversed, starts with 31. Component 4 covers 128 to
    // 159 and so ends with 128. Reversing the whole block at once would put 159 first.
    EXPECT_EQ(crtKey.Crt(0)[0], 31);
    EXPECT_EQ(crtKey.Crt(4)[31], 128);
    RsaKeyData exponentKey;
    crt[0] = RsaKeyData::kPrivateExponent;
    // Rewrites the first header byte only. The same data is now read as one private exponent of 64
    // bytes, the modulus length, instead of five parts.
    ASSERT_EQ(m_token->Card()->PutKey(uint16_t(0), 1, crt.data(), 0), 1);
    ASSERT_EQ(m_token->ReadRsaKeyRecord(0x6104, &exponentKey, 0), 1);
    ASSERT_EQ(exponentKey.privateExponent.size(), 64u);
    EXPECT_TRUE(std::equal(crt.begin() + 5, crt.begin() + 5 + 64, exponentKey.privateExponent.data()));

    // Headers the reader refuses: an odd or out-of-range size code, an unknown key type, a
    // file that is not a key file.
    for (const std::vector<uint8_t>& header : std::vector<std::vector<uint8_t>>{
             {0x00, 0x05, 0, 0, 3}, {0x00, 0x02, 0, 0, 3}, {0x00, 0x22, 0, 0, 3}, {0x02, 0x04, 0, 0, 3}}) {
        // Overwrites just the five header bytes; the file keeps its size and data, so the refusal
        // is due to the header.
        ASSERT_EQ(m_token->Card()->PutKey(uint16_t(0), header.size(), header.data(), 0), 1);
        RsaKeyData refused;
        EXPECT_EQ(m_token->ReadRsaKeyRecord(0x6104, &refused, 0), 0) << int(header[0]) << " " << int(header[1]);
    }
    RsaKeyData notAKey;
    EXPECT_EQ(m_token->ReadRsaKeyRecord(0x5151, &notAKey, 0), 0);
}

TEST(Tarn5CurveTable, NamesIdentifiersAndLengths)
{
    // No card is attached: the curve and size lookups work from the token object alone.
    Tarn5LyxToken token;
    const uint8_t p384Der[] = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};
    struct Case {
        std::string bytes;
        uint8_t indicator;
    };
    // A curve may be given by name, dotted identifier or DER bytes. The match must be exact, so a
    // shortened name and one with a trailing space both give 0, the value for an unknown curve.
    for (const Case& c :
        {Case{"prime256v1", 2}, Case{"1.2.840.10045.3.1.7", 2}, Case{"P-224", 1}, Case{"ansix9p521r1", 4},
            Case{"P-25", 0}, Case{"prime256v1 ", 0}, Case{std::string(p384Der, p384Der + sizeof p384Der), 3}})
        EXPECT_EQ(
            token.GetCurveIndicator(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.indicator)
            << c.bytes;
    size_t point = 0, privateLength = 0;
    ASSERT_EQ(token.GetEccKeyLengths(3, &point, &privateLength), 1);
    // An uncompressed point is one format byte plus two coordinates: 1 + 2 x 48 = 97 for P-384.
    EXPECT_EQ(point, 97u);
    EXPECT_EQ(privateLength, 48u);
    EXPECT_EQ(token.GetEccKeyLengths(5, &point, &privateLength), 0);
    uint8_t size[2];
    ASSERT_EQ(token.SetObjectFileSize(2, 256, size), 1);
    // The size is stored high byte first: 256 + 5 + 16 = 277.
    EXPECT_EQ(size[0] << 8 | size[1], 277);
    EXPECT_EQ(token.SetObjectFileSize(7, 16, size), 0);
}

} // namespace
