// The PKCS #15 records byte for byte: fixed write order, decoding in any order, fixed-width field
// rules, empty records, the certificate blob, and the PIN retry state from an empty VERIFY.
#include "Token/TokenRecords.h"
#include "Base/Debug.h"
#include "Base/Pcsc.h"
#include "Base/Token.h"
#include "Card/Tarn5Lyx.h"
#include "FakeSCard.h"
#include "Platform/Bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Builds token records field by field, encodes them and compares the result with literal DER hex,
// then decodes padded, reordered or damaged bytes and checks the fields that come back. Records in
// the encoding tests get a null card pointer, because encoding and decoding work on memory alone.
// The last test instead wires a fake smart card API through Pcsc and Tarn5Lyx, so a record's PIN
// queries become APDUs answered by a lambda. Two small helpers turn fields and records into byte
// vectors that gtest can compare and print.
Bytes Of(const DataObjectType& d)
{
    return d.Length() ? Bytes(d.Data(), d.Data() + d.Length()) : Bytes();
}

// Hands Encode a zeroed buffer of the given capacity and trims it to the length Encode returns, so
// a comparison also checks the record's size.
template <class Record> Bytes Encoded(const Record& record, size_t capacity = 256)
{
    Bytes out(capacity);
    out.resize(record.Encode(out.data(), out.size()));
    return out;
}

TEST(Tarn5TokenRecords, AuthenticationObjectIs61BytesAndReadsBackAlsoWithLength35)
{
    TokenAODClass aod(nullptr);
    aod.label.Assign(2, reinterpret_cast<const uint8_t*>("02"));
    const uint8_t flags[] = {0x07, 0x80}, auth[] = {0x82}, pin[] = {0x07, 0xCB, 0x80};
    std::memcpy(aod.objectFlags, flags, 2);
    aod.authId.Assign(1, auth);
    std::memcpy(aod.pinFlags, pin, 3);
    aod.pinType = 1;
    aod.minLength = 4;
    aod.storedLength = 8;
    aod.maxLength = 20;
    aod.retryLimit = 8;
    const Bytes bytes = Encoded(aod, 130);
    // The outer length 3B is 59 content bytes, 61 with the header. The last element, 18 0D, holds
    // 13 ASCII digits, 2000010100000, although the test sets no time.
    EXPECT_EQ(bytes,
        hexToBytes("303B30080C023032030207803003030182A12A3028030307CB800A0101020104020108020114"
                   "A003020108040100180D32303030303130313030303030"));
    // 0x35 is 53, six less than the real content, so the end of the time element lies outside the
    // declared length. Decode must still accept the record and deliver the same fields.
    for (const uint8_t outer : {uint8_t(0x3B), uint8_t(0x35)}) {
        Bytes stored = bytes;
        stored[1] = outer;
        // Zero padding to 130 bytes follows the record here, and Decode has to ignore it.
        stored.resize(130, 0);
        TokenAODClass back(nullptr);
        ASSERT_EQ(back.Decode(stored.data(), stored.size()), 1);
        EXPECT_EQ(Of(back.label), hexToBytes("3032"));
        EXPECT_EQ(Bytes(back.pinFlags, back.pinFlags + 3), hexToBytes("07CB80"));
        EXPECT_EQ(back.minLength, 4);
        EXPECT_EQ(back.storedLength, 8);
        EXPECT_EQ(back.maxLength, 20);
        EXPECT_EQ(back.retryLimit, 8);
        EXPECT_TRUE(back.IsPINDefault());
        EXPECT_EQ(back.GetPINMaxLen(), 20);
        // Changes the loaded record in memory and returns 1; on an empty record the same call
        // returns 0, as the end of this test shows.
        ASSERT_EQ(back.SetPINInit(false), 1);
        EXPECT_FALSE(back.IsPINDefault());
        // Clearing the default state does not make the PIN count as set: that answer follows the
        // time element, which still holds the 2000 value.
        EXPECT_FALSE(back.PinSetSinceInitialisation());
    }

    // A PIN set by the SO is stamped with its time; the record keeps its size.
    TokenAODClass stamped(nullptr);
    Bytes stored = bytes;
    ASSERT_EQ(stamped.Decode(stored.data(), stored.size()), 1);
    stamped.StampPinChange(1781776812); // 2026-06-18 10:00:12 UTC
    const Bytes restamped = Encoded(stamped, 130);
    ASSERT_EQ(restamped.size(), bytes.size());
    // The field has room for 13 digits only, so 20260618100012 loses its last digit and the
    // seconds, 12, are stored as 1.
    EXPECT_EQ(Bytes(restamped.end() - 13, restamped.end()),
        Bytes({'2', '0', '2', '6', '0', '6', '1', '8', '1', '0', '0', '0', '1'}));
    TokenAODClass reread(nullptr);
    ASSERT_EQ(reread.Decode(restamped.data(), restamped.size()), 1);
    EXPECT_TRUE(reread.PinSetSinceInitialisation());
    EXPECT_TRUE(reread.IsPINDefault()) << "the PIN still counts as one to be changed";
    const Bytes zero(130, 0);
    TokenAODClass empty(nullptr);
    // An all-zero buffer is an empty record: Decode gives -1 rather than 1, and the getters then
    // fall back to zero.
    EXPECT_EQ(empty.Decode(zero.data(), zero.size()), -1);
    EXPECT_EQ(empty.GetPINMinLen(), 0);
    EXPECT_EQ(empty.SetPINInit(true), 0);
}

TEST(Tarn5TokenRecords, TokenInfoWritesItsOrderAndReadsAnyOrder)
{
    TokenCIAClass info(nullptr);
    info.version[0] = 1;
    const uint8_t serial[] = {0x00, 0x00, 0x01, 0x08}, flags[] = {0x05, 0x20};
    std::memcpy(info.serialNumber, serial, 4);
    std::memcpy(info.tokenFlags, flags, 2);
    info.manufacturer.Assign(3, reinterpret_cast<const uint8_t*>("Kyv"));
    info.label.Assign(2, reinterpret_cast<const uint8_t*>("ab"));
    EXPECT_EQ(Encoded(info), hexToBytes("3018020101040400000108030205200C034B7976A0040C026162"));

    // Reordered, with a five-byte serial element (left unchanged) and a long label.
    Bytes label(40, 'x');
    Bytes reordered = hexToBytes("A02A0C28");
    reordered.insert(reordered.end(), label.begin(), label.end());
    const Bytes rest = hexToBytes("0C014B0302042104050102030405020102");
    reordered.insert(reordered.end(), rest.begin(), rest.end());
    reordered.insert(reordered.begin(), {0x30, uint8_t(reordered.size())});
    // Decodes into the object already filled above. The serial field holds four bytes, so the
    // five-byte element is passed over and 00000108 survives, while label, flags and version are
    // replaced.
    ASSERT_EQ(info.Decode(reordered.data(), reordered.size()), 1);
    EXPECT_EQ(Bytes(info.serialNumber, info.serialNumber + 4), hexToBytes("00000108"));
    EXPECT_EQ(Of(info.label), label);
    EXPECT_EQ(Bytes(info.tokenFlags, info.tokenFlags + 2), hexToBytes("0421"));
    EXPECT_EQ(info.version[0], 2);
}

TEST(Tarn5TokenRecords, DirectoryTemplateAlwaysNamesTheApplication)
{
    TokenDIRClass dir(nullptr);
    dir.aid.Assign(2, hexToBytes("A0A1").data());
    dir.label.Assign(1, hexToBytes("56").data());
    // Only tags 4F and 50 come from fields set here; 51 02 4100 is written without any.
    EXPECT_EQ(Encoded(dir), hexToBytes("610B4F02A0A150015651024100"));
}

TEST(Tarn5TokenRecords, CertificateRecordAndBlob)
{
    TokenCertificateClass cert(nullptr);
    cert.label.Assign(1, hexToBytes("4C").data());
    cert.objectFlags[1] = 0x10;
    cert.id.Assign(2, hexToBytes("0102").data());
    cert.application.Assign(1, hexToBytes("41").data());
    const uint8_t fid[] = {0x63, 0x01}, offset[] = {0x00, 0x00}, length[] = {0x01, 0x2C};
    std::memcpy(cert.dataFileId, fid, 2);
    std::memcpy(cert.dataOffset, offset, 2);
    std::memcpy(cert.dataLength, length, 2);
    const Bytes bytes = Encoded(cert, 164);
    // Offset and length are stored high byte first, so 01 2C means 300. The length carries tag 80,
    // unlike the offset, which is a plain integer.
    EXPECT_EQ(bytes, hexToBytes("302230070C014C030200103007040201020C0141A10E300C04026301020200008002012C"));
    Bytes stored = bytes;
    stored.resize(164, 0);
    TokenCertificateClass back(nullptr);
    ASSERT_EQ(back.Decode(stored.data(), stored.size()), 1);
    EXPECT_EQ(Bytes(back.dataLength, back.dataLength + 2), hexToBytes("012C"));
    EXPECT_EQ(back.objectFlags[1], 0x10);

    DataObjectType value(3, hexToBytes("AABBCC").data()), issuer(1, hexToBytes("11").data()), serial,
        subject(2, hexToBytes("2233").data());
    DataObjectType blob;
    ASSERT_EQ(TokenCertificateClass::MergeCertificateData(&blob, value, issuer, serial, subject), 1);
    // Each part is preceded by a two-byte length, low byte first: 0300 for three bytes. The empty
    // serial still takes its 0000, which keeps the four positions fixed.
    EXPECT_EQ(Of(blob), hexToBytes("0300AABBCC010011000002002233"));
    DataObjectType a, b, c, d;
    ASSERT_EQ(TokenCertificateClass::SplitCertificateData(blob, &a, &b, &c, &d), 1);
    EXPECT_EQ(Of(a), Of(value));
    EXPECT_EQ(Of(d), Of(subject));
    // In the first blob the length 4 swallows a byte of the next length, so 0011 is read as 4352
    // and runs past the end. The second has one byte left over after the subject. The third
    // announces 65535 bytes and has none.
    for (const char* broken : {"0400AABBCC010011000002002233", "0300AABBCC01001100000200223344", "FFFF"}) {
        const Bytes raw = hexToBytes(broken);
        DataObjectType bad(raw.size(), raw.data());
        EXPECT_EQ(TokenCertificateClass::SplitCertificateData(bad, &a, &b, &c, &d), 0) << broken;
        // The four outputs still held parts of the good blob, so this proves that a failed split
        // empties them instead of leaving old data.
        EXPECT_EQ(a.Length() + b.Length() + c.Length() + d.Length(), 0u);
    }
}

TEST(Tarn5TokenRecords, KeyAndSecretKeyRecords)
{
    TokenKeyClass key(nullptr);
    key.id.Assign(1, hexToBytes("09").data());
    const uint8_t usage[] = {0x06, 0x40, 0x00}, fid[] = {0x61, 0x01}, length[] = {0x08, 0x00};
    std::memcpy(key.usage, usage, 3);
    key.ecParameters.Assign(1, hexToBytes("00").data());
    std::memcpy(key.keyFileId, fid, 2);
    std::memcpy(key.keyLength, length, 2);
    const Bytes bytes = Encoded(key);
    // The usage field has three bytes, but its zero last byte is not written: 03 02 0640. The
    // first byte of a BIT STRING counts unused bits, here 6.
    EXPECT_EQ(bytes, hexToBytes("302230060C0003020000300A04010903020640040100A10C300A30040402610102020800"));
    TokenKeyClass back(nullptr);
    ASSERT_EQ(back.Decode(bytes.data(), bytes.size()), 1);
    EXPECT_EQ(Of(back.id), hexToBytes("09"));
    EXPECT_EQ(Of(back.ecParameters), hexToBytes("00"));
    EXPECT_EQ(Bytes(back.keyFileId, back.keyFileId + 2), hexToBytes("6101"));

    TokenSecretKeyClass secret(nullptr);
    secret.id.Assign(1, hexToBytes("07").data());
    const uint8_t sUsage[] = {0x07, 0x00, 0x80}, alg[] = {0, 0, 0, 0x24}, sFid[] = {0x64, 0x01};
    std::memcpy(secret.usage, sUsage, 3);
    std::memcpy(secret.algorithm, alg, 4);
    std::memcpy(secret.keyFileId, sFid, 2);
    secret.keyIndex = 3;
    const Bytes sBytes = Encoded(secret);
    // Here the last usage byte is 80, so all three are written. The algorithm keeps its leading
    // zeros as a four-byte integer, and the key index follows the file id inside the path.
    EXPECT_EQ(sBytes, hexToBytes("302530060C0003020000300E0401070303070080020400000024A10B3009300704026401020103"));
    TokenSecretKeyClass sBack(nullptr);
    ASSERT_EQ(sBack.Decode(sBytes.data(), sBytes.size()), 1);
    EXPECT_EQ(sBack.keyIndex, 3);
    EXPECT_EQ(sBack.algorithm[3], 0x24);
}

TEST(Tarn5TokenRecords, RetryCountAndPinFlagsFromAnEmptyVerify)
{
    FakeSCard::Get().Reset();
    Debug debug(2);
    Pcsc pcsc(&debug, &FakeSCard::Api());
    pcsc.ListReaders();
    ASSERT_EQ(pcsc.Connect(0), 1);
    CTokenInfo slot;
    Tarn5Lyx card(0x95C0);
    card.Attach(&pcsc, pcsc.CardHandle(0), &debug, &slot);
    uint16_t answer = 0x63C2;
    // The lambda captures answer by reference, so assigning a new status word later changes the
    // next VERIFY reply. Other instructions get 6A82, file not found.
    FakeSCard::Get().card = [&answer](const Bytes& apdu) {
        return apdu[1] == 0x20 ? Bytes{uint8_t(answer >> 8), uint8_t(answer)} : Bytes{0x6A, 0x82};
    };
    TokenAODClass aod(&card);
    EXPECT_EQ(aod.GetPINRetryCount(2), 0); // nothing loaded
    // Both leading sequences are empty and the type and length elements are absent, yet the record
    // loads; it carries PIN flags and a retry limit of 8.
    Bytes record = hexToBytes("301230003000A10C300A0303000880A003020108");
    ASSERT_EQ(aod.Decode(record.data(), record.size()), 1);
    struct Case {
        uint16_t sw;
        uint8_t count;
        CK_FLAGS flags;
    };
    // For 63Cx the count is x with the top bit set, so 63C2 gives 0x82, while 9000 gives 255. Zero
    // tries reports locked and low, but not final try.
    const Case cases[] = {
        {0x63C8, 0x88, CKF_USER_PIN_TO_BE_CHANGED},
        {0x63C2, 0x82, CKF_USER_PIN_TO_BE_CHANGED | CKF_USER_PIN_COUNT_LOW},
        {0x63C1, 0x81, CKF_USER_PIN_TO_BE_CHANGED | CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY},
        {0x63C0, 0x80, CKF_USER_PIN_TO_BE_CHANGED | CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_LOCKED},
        {0x9000, 255, CKF_USER_PIN_TO_BE_CHANGED},
    };
    for (const Case& c : cases) {
        answer = c.sw;
        EXPECT_EQ(aod.GetPINRetryCount(2), c.count) << std::hex << c.sw;
        // The flags passed in contain a stale locked bit, which must vanish unless the card
        // reports zero tries, and CKF_RNG, which is not a PIN flag and must pass through.
        EXPECT_EQ(aod.GetUpdatedPINFlags(2, CKF_USER_PIN_LOCKED | CKF_RNG), c.flags | CKF_RNG) << std::hex << c.sw;
    }
    answer = 0x63C1;
    // Argument 1 yields the SO variants of the flags from the same record and counter.
    EXPECT_EQ(aod.GetUpdatedPINFlags(1, 0), CKF_SO_PIN_TO_BE_CHANGED | CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY);
    // The first APDU is VERIFY for reference 81 with no PIN data, which asks for the counter
    // without using up a try.
    EXPECT_EQ(FakeSCard::Get().sent.front(), hexToBytes("0020008100"));
}

} // namespace
