/*
 * Lays down the files of a PKCS #11 token on a card and then maintains its object directories,
 * object files and flags record. Initialisation passes from InitToken or KYVInitToken through
 * Initialise to CreatePKCSFiles, which wipes the card, creates the files of kLayout, writes their
 * records and activates them in a fixed order. Adding a key looks up the directory in the ODF,
 * takes a free record number from the flags bitmap, grows a full directory and creates the key's
 * file under that number. The methods share the card's selected file, so selects must precede
 * reads and writes, and the slot's kept flags record.
 */
#include "Token/Tarn5LyxToken.h"

#include "Base/ObjectFlagsLayout.h"
#include "Base/Token.h"
#include "Card/Tarn5.h"
#include "KyvPkcs11.h"
#include "Platform/SecretBytes.h"
#include "Token/ChangeMarkers.h"
#include "Token/TokenRecords.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Fid = uint16_t;

constexpr uint8_t kObjectFlagsFile[] = {0x41, 0x29};
constexpr uint8_t kMf[] = {0x3F, 0x00};
constexpr uint8_t kDf4100[] = {0x41, 0x00};
// Length of the single record of file 4129. It must equal the record length in the last row of
// kLayout, since the record is read and written back whole.
constexpr size_t kObjectFlagsRecord = 157;
// Exactly 16 characters before the terminator; InfoOf and Initialise both copy 16 bytes, so a
// shorter name would be read past its end.
const char kDfName[] = "TARNPKCS-15v1.00";

using LayoutFile = Tarn5LyxToken::LayoutFile;

// The layout every part of the library relies on, in creation order.
const LayoutFile kLayout[] = {
    {0x3F00, 0x3F, 0x0003, 0, 0, 0, 0x00, {0x7F, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x01, 0x01}},
    {0x0001, 0x0A, 0, 0, 45, 1, 0x00, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x01, 0xFF}},
    {0x0002, 0x0C, 0, 0, 38, 1, 0x02, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x01, 0xFF}},
    {0x0003, 0x1C, 0, 0, 48, 1, 0x03, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0xFF, 0x01}},
    {0x2F00, 0x01, 0, 31, 0, 0, 0x00, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0x01, 0x00}},
    {0x4100, 0x38, 0x4103, 0, 0, 0, 0x00, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x03, 0x03}},
    {0x4101, 0x0A, 0, 0, 45, 1, 0x01, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0x01, 0xFF}},
    {0x4103, 0x1C, 0, 0, 48, 3, 0x03, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0xFF, 0x03}},
    {0x5032, 0x01, 0, 121, 0, 0, 0x12, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0x03, 0x00}},
    {0x5031, 0x04, 0, 0, 2, 7, 0x11, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0x03, 0x00}},
    {0x5150, 0x04, 0, 0, 130, 2, 0x15, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0x01, 0x00}},
    {0x5151, 0x04, 0, 0, 164, 10, 0x11, {0x7F, 0x03, 0xFF, 0x01, 0x01, 0x00, 0x03, 0x00}},
    {0x5152, 0x04, 0, 0, 164, 10, 0x12, {0x7F, 0x03, 0xFF, 0x01, 0x01, 0x00, 0x03, 0x00}},
    {0x5153, 0x04, 0, 0, 164, 10, 0x13, {0x7F, 0x03, 0xFF, 0x01, 0x01, 0x00, 0x03, 0x00}},
    {0x5154, 0x04, 0, 0, 105, 0, 0x14, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0x03, 0x00}},
    {0x5155, 0x04, 0, 0, 130, 10, 0x15, {0x7F, 0x00, 0xFF, 0x01, 0x01, 0x00, 0x00, 0x00}},
    {0x5156, 0x04, 0, 0, 130, 10, 0x16, {0x7F, 0x03, 0xFF, 0x01, 0x01, 0x00, 0x03, 0x00}},
    {0x6401, 0x0C, 0, 0, 38, 0, 0x01, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x03, 0x03, 0xFF}},
    {0x4129, 0x02, 0, 0, 157, 1, 0x1D, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0x00, 0x00}},
};
// The DF's files from here on are activated after their records are written.
constexpr Fid kFirstApplicationFile = 0x4101;

// Directory ids in ODF record order. OdfRecordOfType returns positions in this list counted from
// 1, so the two must change together: type 1 gives record 4, which holds 5153.
const uint16_t kOdf[] = {0x5152, 0x5151, 0x5154, 0x5153, 0x5155, 0x5156, 0x5150};

// Written as record 1 of both 0003 and 4103. WriteSeRecords fills the rest of the 48-byte record
// with zeros.
const uint8_t kGlobalSe1[] = {0x80, 0x01, 0x01, 0xA4, 0x06, 0x83, 0x01, 0x01, 0x95, 0x01, 0x08};
const uint8_t kLocalSe2[] = {0x80, 0x01, 0x02, 0xB4, 0x09, 0x83, 0x01, 0x01, 0x95, 0x01, 0x30, 0x80, 0x01, 0x1D, 0xB8,
    0x09, 0x83, 0x01, 0x01, 0x95, 0x01, 0x30, 0x80, 0x01, 0x15, 0xA4, 0x06, 0x83, 0x01, 0x81, 0x95, 0x01, 0x08};
const uint8_t kLocalSe3[] = {0x80, 0x01, 0x03, 0xA4, 0x06, 0x83, 0x01, 0x81, 0x95, 0x01, 0x08};

// File ids go to the card high byte first: 0x4129 becomes 41 29. InfoOf also uses this for
// two-byte file sizes, so 121 becomes 00 79.
void Fid2(Fid fid, uint8_t* out)
{
    out[0] = static_cast<uint8_t>(fid >> 8);
    out[1] = static_cast<uint8_t>(fid);
}

// Turns a layout row into the description CreateFile takes. The row's fdb decides how the
// remaining fields are read: as a directory, a file with a byte size, or a file of records.
Tarn5::FileInfoType InfoOf(const LayoutFile& entry, uint64_t directoryRecords)
{
    Tarn5::FileInfoType info;
    info.fdb = entry.fdb;
    Fid2(entry.fid, info.fid);
    info.sfi = entry.sfi;
    // Files start in the creation state, and ActivateLayoutFiles moves them on after their
    // creation.
    info.lcsi = 0x01;
    info.sacLength = 8;
    std::memcpy(info.sac, entry.sac, 8);
    // Both bits are set in the rows with fdb 3F and 38, the two directories. They carry the id of
    // their security-environment file instead of a size, and 4100 also gets its name.
    if ((entry.fdb & 0x30) == 0x30) {
        Fid2(entry.seFile, info.seFid);
        if (entry.fid == 0x4100) {
            info.nameLength = 16;
            std::memcpy(info.name, kDfName, 16);
        }
    } else if (entry.fdb == 0x01) {
        Fid2(entry.size, info.size);
    } else {
        info.size[0] = entry.recordLength;
        // A zero count in the row, as for 5154 and 6401, means that the caller chooses the number
        // of records. One byte holds it, so the count must stay within 255.
        info.size[1] = static_cast<uint8_t>(entry.records != 0 ? entry.records : directoryRecords);
    }
    return info;
}

// Size of a file as the memory figures count it: record length × count, or the transparent size.
uint64_t FileBytes(Tarn5* card, Fid fid, bool* exists)
{
    // Selecting the file is how its size is learned, so this call changes the card's current file.
    // A missing file yields 0 with *exists false.
    uint8_t id[2];
    Fid2(fid, id);
    Tarn5::FileInfoType info;
    *exists = card->SelectFile(id, &info) != 0;
    if (!*exists)
        return 0;
    // These three types hold plain bytes, and their size is one 16-bit number, high byte first.
    // The others give record length and count: 164 and 10 make 1640 bytes.
    if (info.fdb == 0x01 || info.fdb == 0x09 || info.fdb == 0x19)
        return uint64_t(info.size[0]) << 8 | info.size[1];
    return uint64_t(info.size[0]) * info.size[1];
}

// A directory (or its replacement 516x) and its object files: those the kind's in-use bits name
// when the flags of this call are at hand (a file is selected only where an object is), else nn01,
// nn02, ... until one is missing.
uint64_t DirectoryAndObjects(Tarn5* card, Fid directory, uint8_t objectPrefix, const uint8_t* bitmap, size_t bits)
{
    bool exists = false;
    uint64_t total = FileBytes(card, directory, &exists);
    // A directory that has grown may live under its twin id, because CreateNewObjectDirectory
    // switches between the two: when 5151 is missing, 5161 is tried.
    if (!exists)
        total = FileBytes(card, static_cast<Fid>(directory + 0x10), &exists);
    for (unsigned n = 1; n <= 0xFF; ++n) {
        // Object n is bit n - 1, counted from the lowest bit of the first byte: object 10 is mask
        // 0x02 in the second byte. Numbers beyond the kind's bits are skipped before the bitmap is
        // indexed, which keeps the read inside it.
        if (bitmap != nullptr && (n > bits || (bitmap[(n - 1) / 8] & (1u << ((n - 1) % 8))) == 0))
            continue;
        const uint64_t size = FileBytes(card, static_cast<Fid>(objectPrefix << 8 | n), &exists);
        // With a bitmap, a named but missing file adds 0 and the walk goes on. Without one, the
        // first gap is the sole sign of the end.
        if (!exists && bitmap == nullptr)
            break;
        total += size;
    }
    return total;
}

} // namespace

// Returns a reference to one process-wide string, so writing through it changes the user PIN that
// later InitToken calls lay down.
std::string& Tarn5LyxToken::FactoryUserPin()
{
    static std::string pin = TARN5_FACTORY_USER_PIN; // a build setting
    return pin;
}

void Tarn5LyxToken::GetTokenName(uint8_t* output)
{
    // Copies 16 bytes padded with spaces and no terminator; the output must have room for all of
    // them.
    std::memcpy(output, "TARN5-LYX       ", 16);
}

bool Tarn5LyxToken::IsPinLengthValid(size_t length)
{
    return length >= 4 && length <= 20;
}

bool Tarn5LyxToken::IsKeyTypeValid(CK_KEY_TYPE keyType)
{
    return keyType == CKK_RSA || keyType == CKK_EC || keyType == CKK_DES || keyType == CKK_DES2 || keyType == CKK_DES3
        || keyType == CKK_AES;
}

CK_RV Tarn5LyxToken::CheckInitializationStatus()
{
    if (!IsMasterFileExists())
        return CKR_KYV_TOKEN_BLANK;
    // The high byte of the version word picks the layout, so 0x0100 is accepted just as 0x0123
    // would be. The blank check comes first because a card without a master file has no version to
    // judge.
    switch (GetPkcsVersionUsedOnTokenInit() >> 8) {
    case 0x01:
        return CKR_OK;
    case 0x04:
        return CKR_KYV_TOKEN_LAYOUT_V4;
    default:
        return CKR_KYV_TOKEN_LAYOUT_OTHER;
    }
}

int Tarn5LyxToken::GetTokenInfoFlags()
{
    if (m_card == nullptr || m_card->Slot() == nullptr)
        return 0;
    CTokenInfo* slot = m_card->Slot();
    if (!m_card->SelectFile(kObjectFlagsFile, nullptr))
        return 0;
    // The whole record in one read: a search, a change or the memory figures need its counts and
    // bitmaps too, and take them from here.
    uint8_t record[kObjectFlagsRecord];
    if (m_card->ReadRecord(1, sizeof record, record) != 1)
        return 0;
    // The leading bytes reach the slot even when the record fails the whole-record check below. In
    // that case the call still returns 1, but the record is not kept for the methods that need its
    // counts and bitmaps.
    std::memcpy(slot->tokenFlags, record, sizeof slot->tokenFlags);
    if (IsWholeFlagsRecord(record))
        KeepFlagsRecord(record);
    return 1;
}

int Tarn5LyxToken::SetTokenOperationMode()
{
    const uint8_t mode = m_card->GetOperationMode();
    // The mode is set even when it already reads 1. A refusal then does no harm, because success
    // needs either the old mode to be 1 or the set to work.
    const int set = m_card->SetOperationMode(1);
    const int ok = mode == 1 || set;
    m_card->Log(
        ok ? "Tarn5LyxToken::SetTokenOperationMode() - Exit OK" : "Tarn5LyxToken::SetTokenOperationMode() - Exit");
    return ok;
}

int Tarn5LyxToken::SetupToken(CK_SLOT_ID, uint8_t clearCardFlag)
{
    // The steps run left to right and stop at the first failure: operation mode, then card reset,
    // then the setting that governs the clear-card command.
    if (!SetTokenOperationMode() || !m_card->ResetCard() || !m_card->EnableClearCardCommand(clearCardFlag))
        return 0;
    m_card->Log("Tarn5LyxToken::SetupToken() - Exit OK");
    return 1;
}

int Tarn5LyxToken::BuildKeyRecord(uint8_t identifier, uint8_t counter, const uint8_t* value, uint8_t (&record)[30])
{
    // Six header bytes leave 24 of the 30 for the derived key, which GenerateDiversifiedKey writes
    // straight behind them. The filled record holds key material, so the caller must wipe it.
    const uint8_t header[] = {identifier, 0x03, 0xFF, 0xFF, counter, 0x24};
    std::memcpy(record, header, sizeof header);
    return m_card->GenerateDiversifiedKey(value, record + sizeof header);
}

int Tarn5LyxToken::WriteEncryptionKey(uint8_t keyNumber)
{
    uint8_t record[30];
    // The identifier is the key number with the top bit set: key 1 becomes 0x81. PutKey is given
    // no file id, so the key file must be selected before this method is called.
    const int written = BuildKeyRecord(static_cast<uint8_t>(0x80 | keyNumber), 0x88, nullptr, record)
        && m_card->PutKey(uint8_t(0x01), keyNumber, sizeof record, record, 0);
    // Runs whether or not the key was written, so that the derived key does not stay on the stack.
    wipeMemory(record, sizeof record);
    return written ? 1 : 0;
}

// Writes the given records from number 1 upwards. It stops at the first failure and leaves the
// records before it written.
int Tarn5LyxToken::WriteSeRecords(const uint8_t* file, std::initializer_list<SeRecord> records, const char* exitText)
{
    if (!m_card->SelectFile(file, nullptr))
        return 0;
    uint8_t number = 1;
    for (const SeRecord& record : records) {
        // 48 bytes is the record length of 0003 and 4103 in kLayout. A fresh zeroed buffer for
        // each record keeps the tail of a longer one out of a shorter one.
        uint8_t buffer[48] = {};
        std::memcpy(buffer, record.bytes, std::min(record.length, sizeof buffer));
        if (m_card->WriteRecord(number++, sizeof buffer, buffer, 0) != 1)
            return 0;
    }
    m_card->Log(exitText);
    return 1;
}

int Tarn5LyxToken::WriteGlobalSeRecord()
{
    const uint8_t file[] = {0x00, 0x03};
    return WriteSeRecords(file, {{kGlobalSe1, sizeof kGlobalSe1}}, "Tarn5LyxToken::WriteGlobalSeRecord() - Exit Ok");
}

int Tarn5LyxToken::WriteLocalSeRecord()
{
    const uint8_t file[] = {0x41, 0x03};
    // Three records, matching the count of 3 that kLayout gives file 4103. Their order here sets
    // their record numbers.
    return WriteSeRecords(file,
        {{kGlobalSe1, sizeof kGlobalSe1}, {kLocalSe2, sizeof kLocalSe2}, {kLocalSe3, sizeof kLocalSe3}},
        "Tarn5LyxToken::WriteLocalSeRecord() - Exit Ok");
}

void Tarn5LyxToken::ContinueChangeMarkers(uint8_t* record)
{
    // The flags of the card's earlier token, as this program last read or wrote them: another
    // program that holds handles of its objects must see every kind changed, whatever the new
    // token's objects are made of later. The markers go on as after a change of every kind.
    const CTokenInfo* slot = m_card->Slot();
    using namespace ObjectFlagsLayout;
    // A zero version byte, or a serial number that differs from the new record's, means that the
    // slot's flags do not describe an earlier token of this card. The new record then keeps its
    // own starting markers.
    if (slot == nullptr || slot->tokenFlags[kVersionByte] == 0
        || std::memcmp(slot->tokenFlags + kSerialByte, record + kSerialByte, 8) != 0)
        return;
    // Each counter is one byte and wraps from 255 to 0. What matters to a reader is that the value
    // differs from the one it saw before.
    for (size_t k = 0; k < kKindCount; ++k)
        record[kFirstChangeByte + k] = static_cast<uint8_t>(slot->tokenFlags[kFirstChangeByte + k] + 1);
    // The sequence advances by the number of kinds, in step with UpdateObjectRecordFlags, which
    // adds one for each kind it changes.
    SetChangeSequence(record, ChangeSequence(slot->tokenFlags) + kKindCount);
    record[kMemoryCounterByte] = static_cast<uint8_t>(slot->tokenFlags[kMemoryCounterByte] + 1);
}

int Tarn5LyxToken::InitializeSpeedOpFile(uint8_t value)
{
    if (!m_card->SelectFile(kDf4100, nullptr)) {
        m_card->Log("Tarn5LyxToken::InitializeSpeedOpFile() - Exit: ERROR Select DF");
        return 0;
    }
    // The remaining 156 bytes become zero, so the new token starts with no objects counted and no
    // record marked in use.
    uint8_t record[kObjectFlagsRecord] = {0x01};
    uint8_t serial[8] = {};
    size_t serialLength = sizeof serial;
    // The length goes in as the room available and comes back as the length used. More than 8
    // bytes would run over byte 21, which follows the serial number at bytes 13 to 20.
    if (!m_card->GetSerialNumber(serial, &serialLength) || serialLength > 8)
        return 0;
    record[12] = static_cast<uint8_t>(serialLength);
    std::memcpy(record + 13, serial, serialLength);
    // The counter that UpdateTokenInfoFlags(1) advances. It starts at 1, and its wrap there also
    // skips 0.
    record[21] = 0x01;
    record[24] = value;
    // Must follow the copying of the serial number, which it compares with the slot's, and come
    // before the write, because it alters the record in memory.
    ContinueChangeMarkers(record);
    if (!m_card->SelectFile(kObjectFlagsFile, nullptr)) {
        m_card->Log("Tarn5LyxToken::InitializeSpeedOpFile() - Exit: ERROR Select 4129");
        return 0;
    }
    if (m_card->WriteRecord(1, sizeof record, record, 0) != 1) {
        m_card->Log("Tarn5LyxToken::InitializeSpeedOpFile() - Exit: ERROR Write Record");
        return 0;
    }
    m_card->Log("Tarn5LyxToken::InitializeSpeedOpFile() - Exit: OK (File4129 initialized)");
    return 1;
}

std::vector<LayoutFile> Tarn5LyxToken::LyxLayout()
{
    return std::vector<LayoutFile>(std::begin(kLayout), std::end(kLayout));
}

// A missing id gives the layout's size rather than an error. Used as the start of a range, that
// makes ActivateLayoutFiles do nothing.
size_t Tarn5LyxToken::IndexOf(const std::vector<LayoutFile>& layout, uint16_t fid)
{
    for (size_t i = 0; i < layout.size(); ++i)
        if (layout[i].fid == fid)
            return i;
    return layout.size();
}

// Returns 1 when the card is wiped and ready for new files. A failed wipe passes on ClearCard's
// own result, which may be negative, and every other failure gives 0.
int Tarn5LyxToken::PrepareCard(CK_SLOT_ID slot, uint8_t clearCardFlag, const uint8_t* soPin, size_t soPinLength)
{
    // Initialise lends these four for the length of its call. The check stands before the wipe, so
    // that a card is not emptied when there is nothing to write to it.
    if (m_tokenInfo == nullptr || m_dir == nullptr || m_soAod == nullptr || m_userAod == nullptr)
        return 0;
    // Covers a caller of KYVInitToken that passes 0 records, which would otherwise create 5154 and
    // 6401 with no room.
    if (m_directoryRecords == 0)
        m_directoryRecords = kDefaultDirectoryRecords;
    int wiped = m_card->ClearCard();
    // An initialisation cut short after it set the SO's condition on the master file left the
    // wipe under the SO PIN it was laying down: the SO proves itself with this one, and asks again.
    m_wipeProof = 1;
    // 6982 is the ISO 7816 status for a security condition not met. It must be read before another
    // command replaces it. Other failures are not retried, and a failed PIN check leaves the first
    // wipe's result to be returned.
    if (wiped <= 0 && m_card->LastStatusWord() == 0x6982) {
        m_wipeProof = AuthenticateSecurityOfficer(soPin, soPinLength);
        if (m_wipeProof == 1)
            wiped = m_card->ClearCard();
    }
    if (wiped <= 0)
        return wiped;
    SetFlagsRead(0); // the record read at the start of the call is gone
    return SetupToken(slot, clearCardFlag) ? 1 : 0;
}

// Creation follows the table, so the master file and 4100 exist before the files below them. A
// failure part way leaves the files created so far on the card.
int Tarn5LyxToken::CreateLayoutFiles(const std::vector<LayoutFile>& layout)
{
    for (const LayoutFile& entry : layout)
        if (!m_card->CreateFile(InfoOf(entry, m_directoryRecords)))
            return 0;
    return 1;
}

// Covers the rows from first up to, but not including, last, so two calls that share a boundary
// neither skip a row nor repeat one.
int Tarn5LyxToken::ActivateLayoutFiles(const std::vector<LayoutFile>& layout, size_t first, size_t last)
{
    for (size_t i = first; i < last && i < layout.size(); ++i) {
        uint8_t fid[2];
        Fid2(layout[i].fid, fid);
        if (!m_card->ActivateFile(fid))
            return 0;
    }
    return 1;
}

int Tarn5LyxToken::WriteDirectoryRecords()
{
    Tarn5::FileInfoType info;
    const uint8_t odfFile[] = {0x50, 0x31}, aodFile[] = {0x51, 0x50};
    if (!m_card->SelectFile(odfFile, &info))
        return 0;
    // The record count comes from the card, and the bound of 7 keeps the index inside kOdf should
    // the file hold more.
    for (uint8_t record = 1; record <= info.size[1] && record <= 7; ++record) {
        uint8_t entry[2];
        Fid2(kOdf[record - 1], entry);
        if (m_card->WriteRecord(record, 2, entry, 0) != 1)
            return 0;
    }
    // Record 2 takes the user's PIN object and record 1 the security officer's. Both get the
    // record length the card reported for 5150, which kLayout sets to 130.
    return m_card->SelectFile(aodFile, &info) && m_userAod->SaveToCard(2, info.size[0])
            && m_soAod->SaveToCard(1, info.size[0])
        ? 1
        : 0;
}

int Tarn5LyxToken::ActivateSystemFiles(const std::vector<LayoutFile>& layout, size_t* application)
{
    *application = IndexOf(layout, kFirstApplicationFile);
    // Starts at index 1, past the master file. With kLayout the application index is 6, so rows 1
    // to 5 are activated: 0001, 0002, 0003, 2F00 and 4100. Then 4100 is selected, so that the
    // token information is saved inside it.
    return ActivateLayoutFiles(layout, 1, *application) && m_card->SelectFile(kDf4100, nullptr)
        && m_tokenInfo->SaveToCard();
}

// The order is part of the design: system files are filled and activated first, then those of
// 4100. A result other than 1 from PrepareCard is returned as it is. From then on a failure gives
// 0 and leaves the card partly laid out, to be initialised again.
int Tarn5LyxToken::CreatePKCSFiles(CK_SLOT_ID slot, uint8_t clearCardFlag, const uint8_t* soPin, size_t soPinLength,
    const uint8_t* userPin, size_t userPinLength)
{
    const int prepared = PrepareCard(slot, clearCardFlag, soPin, soPinLength);
    if (prepared != 1)
        return prepared;
    const std::vector<LayoutFile> layout = LyxLayout();
    if (!CreateLayoutFiles(layout))
        return 0;
    auto fail = [this] {
        m_card->Log("Tarn5LyxToken::CreatePKCSFiles() - Exit");
        return 0;
    };
    const uint8_t soPinFile[] = {0x00, 0x01}, keyFile[] = {0x00, 0x02}, userPinFile[] = {0x41, 0x01};
    // Multiplying by 0x11 puts the limit in both halves of the byte: 8 becomes 0x88 and 15 becomes
    // 0xFF. A limit of 16 would not fit, which is why Initialise refuses it.
    if (!m_card->SelectFile(kMf, nullptr) || !m_card->SelectFile(soPinFile, nullptr)
        || !WritePinRecord(1, 0x81, static_cast<uint8_t>(m_soLimit * 0x11), soPin, soPinLength))
        return fail();
    // The key file is selected here because WriteEncryptionKey does not do it, whereas
    // WriteGlobalSeRecord selects its own file.
    if (!m_card->SelectFile(keyFile, nullptr) || !WriteEncryptionKey(1) || !WriteGlobalSeRecord()
        || !m_dir->SaveToCard())
        return fail();
    size_t application = 0;
    if (!ActivateSystemFiles(layout, &application))
        return fail();
    // 4101 lies inside 4100, which ActivateSystemFiles has just activated and selected.
    if (!m_card->SelectFile(userPinFile, nullptr)
        || !WritePinRecord(1, 0x81, static_cast<uint8_t>(m_userLimit * 0x11), userPin, userPinLength)
        || !WriteLocalSeRecord())
        return fail();
    // The directory records are written while their files are still in the creation state.
    // Activation then runs from 4101 to the end of the layout.
    if (!WriteDirectoryRecords() || !ActivateLayoutFiles(layout, application, layout.size()))
        return fail();
    // Unlike the other records, this one is written after its file 4129 has been activated.
    if (!InitializeSpeedOpFile(0))
        return fail();
    m_card->Log("Tarn5LyxToken::CreatePKCSFiles() - Exit OK");
    return 1;
}

// Describes the token in local objects, lends them to CreatePKCSFiles through the member pointers
// and takes them back afterwards. Out-of-range limits or PINs over 20 bytes are refused before the
// card is touched.
int Tarn5LyxToken::Initialise(CK_SLOT_ID slot, const uint8_t* label, size_t labelLength, const uint8_t* soPin,
    size_t soPinLength, uint8_t soLimit, const uint8_t* userPin, size_t userPinLength, uint8_t userLimit,
    uint8_t clearCardFlag)
{
    // The card keeps a retry limit in four bits; a limit it cannot hold is refused, not cut.
    if (soLimit < 1 || soLimit > 15 || userLimit < 1 || userLimit > 15 || soPinLength > 20 || userPinLength > 20)
        return 0;
    TokenCIAClass tokenInfo(m_card);
    tokenInfo.version[0] = 0x01;
    const uint8_t serial[] = {0x00, 0x00, 0x01, 0x08}, tokenFlags[] = {0x05, 0x20};
    std::memcpy(tokenInfo.serialNumber, serial, 4);
    std::memcpy(tokenInfo.tokenFlags, tokenFlags, 2);
    uint8_t manufacturer[31];
    GlobalClass::MemCpy_PadSpaces(manufacturer, sizeof manufacturer, "Kyv Labs");
    tokenInfo.manufacturer.Assign(sizeof manufacturer, manufacturer);
    tokenInfo.label.Assign(labelLength, label);
    TokenDIRClass dir(m_card);
    dir.aid.Assign(16, reinterpret_cast<const uint8_t*>(kDfName));
    dir.label.Assign(5, reinterpret_cast<const uint8_t*>("Vomar"));
    TokenAODClass soAod(m_card), userAod(m_card);
    const struct {
        TokenAODClass* aod;
        const char* label;
        uint8_t authId;
        size_t stored;
        uint8_t limit;
        uint8_t minLength;
        uint8_t maxLength;
    } pins[] = {{&soAod, "01", 0x81, soPinLength, soLimit, m_pinObjectLengths.soMin, m_pinObjectLengths.soMax},
        {&userAod, "02", 0x82, userPinLength, userLimit, m_pinObjectLengths.userMin, m_pinObjectLengths.userMax}};
    // Both PIN objects are filled alike; the table supplies what differs. The stored length fits
    // its byte because PINs over 20 bytes were refused above.
    for (const auto& pin : pins) {
        pin.aod->label.Assign(2, reinterpret_cast<const uint8_t*>(pin.label));
        pin.aod->objectFlags[0] = 0x07;
        pin.aod->objectFlags[1] = 0x80;
        pin.aod->authId.Assign(1, &pin.authId);
        const uint8_t pinFlags[] = {0x07, 0xCB, 0x80};
        std::memcpy(pin.aod->pinFlags, pinFlags, 3);
        pin.aod->pinType = 0x01;
        pin.aod->minLength = pin.minLength;
        pin.aod->maxLength = pin.maxLength;
        pin.aod->storedLength = static_cast<uint8_t>(pin.stored);
        pin.aod->retryLimit = pin.limit;
    }
    m_tokenInfo = &tokenInfo;
    m_dir = &dir;
    m_soAod = &soAod;
    m_userAod = &userAod;
    m_soLimit = soLimit;
    m_userLimit = userLimit;
    const int result = CreatePKCSFiles(slot, clearCardFlag, soPin, soPinLength, userPin, userPinLength);
    // The objects die when this method returns, so the pointers are cleared on success and on
    // failure alike. PrepareCard then refuses to run without a new description.
    m_tokenInfo = nullptr;
    m_dir = nullptr;
    m_soAod = m_userAod = nullptr;
    return result;
}

int Tarn5LyxToken::InitToken(CK_SLOT_ID slot, const uint8_t* label, const uint8_t* soPin, size_t soPinLength)
{
    m_directoryRecords = kDefaultDirectoryRecords;
    const std::string& userPin = FactoryUserPin();
    // The label is read as exactly 32 bytes, the fixed and unterminated form PKCS #11 uses. Both
    // PINs get a retry limit of 8.
    const int result = Initialise(
        slot, label, 32, soPin, soPinLength, 8, reinterpret_cast<const uint8_t*>(userPin.data()), userPin.size(), 8, 1);
    m_card->Log(result == 1 ? "Tarn5LyxToken::InitToken() - Exit OK" : "Tarn5LyxToken::InitToken(): Error...");
    return result;
}

int Tarn5LyxToken::KYVInitToken(CK_SLOT_ID slot, const CK_KYV_TOKEN_INFO* info)
{
    if (info == nullptr)
        return 0;
    // Cuts a large request down to the maximum but lets 0 through, which PrepareCard turns into
    // the default.
    m_directoryRecords = std::min<uint64_t>(info->ulDirectoryRecords, kMaxDirectoryRecords);
    // A caller's label need not be terminated: read at most the 32 bytes of a token label.
    const size_t labelLength = info->pLabel != nullptr ? strnlen(reinterpret_cast<const char*>(info->pLabel), 32) : 0;
    return Initialise(slot, info->pLabel, labelLength, info->pSoPin, info->ulSoPinLen,
        static_cast<uint8_t>(info->ulSoPinCounter & 0xFF), info->pUserPin, info->ulUserPinLen,
        static_cast<uint8_t>(info->ulUserPinCounter & 0xFF), static_cast<uint8_t>(info->ulClearCardEnable & 0xFF));
}

const uint8_t* Tarn5LyxToken::KeptBitmap(const ObjectFlagsKind& kind) const
{
    const CTokenInfo* slot = m_card->Slot();
    // A null result makes the memory figures probe for object files one by one. It is returned
    // unless this call holds the whole record and the slot marks its copy as read.
    if (!FlagsRecordKept() || slot == nullptr || !slot->objectFlagsRead)
        return nullptr;
    // The slot's copy starts at record byte kCountsByte, so that much is taken off the offset
    // within the record.
    return slot->objectFlags + (kind.bitmapByte - ObjectFlagsLayout::kCountsByte);
}

uint64_t Tarn5LyxToken::GetTotalPublicMemorySize()
{
    namespace Layout = ObjectFlagsLayout;
    const uint64_t total
        = DirectoryAndObjects(m_card, 0x5151, 0x61, KeptBitmap(Layout::kPublicKeys), Layout::kPublicKeys.bits)
        + DirectoryAndObjects(m_card, 0x5153, 0x63, KeptBitmap(Layout::kCertificates), Layout::kCertificates.bits)
        + DirectoryAndObjects(m_card, 0x5155, 0x65, KeptBitmap(Layout::kPublicData), Layout::kPublicData.bits);
    m_card->Log(("Tarn5LyxToken::GetTotalPublicMemorySize() = " + std::to_string(total)).c_str());
    return total;
}

uint64_t Tarn5LyxToken::GetTotalPrivateMemorySize()
{
    bool exists = false;
    namespace Layout = ObjectFlagsLayout;
    // Secret keys are not walked object by object: 5154 and 6401 are counted as two whole files,
    // and a missing one adds 0.
    const uint64_t total
        = DirectoryAndObjects(m_card, 0x5152, 0x62, KeptBitmap(Layout::kPrivateKeys), Layout::kPrivateKeys.bits)
        + FileBytes(m_card, 0x5154, &exists) + FileBytes(m_card, 0x6401, &exists)
        + DirectoryAndObjects(m_card, 0x5156, 0x66, KeptBitmap(Layout::kPrivateData), Layout::kPrivateData.bits);
    m_card->Log(("Tarn5LyxToken::GetTotalPrivateMemorySize() = " + std::to_string(total)).c_str());
    return total;
}

int Tarn5LyxToken::GetTokenMemorySizes()
{
    const uint64_t publicTotal = GetTotalPublicMemorySize();
    const uint64_t privateTotal = GetTotalPrivateMemorySize();
    uint8_t free[3] = {};
    // Three bytes, high byte first: 01 00 00 is 65536. If the card does not answer, the free
    // memory counts as 0 and the method still succeeds.
    const uint64_t freeBytes
        = m_card->GetFreeMemory(free) ? (uint64_t(free[0]) << 16 | uint64_t(free[1]) << 8 | free[2]) : 0;
    m_freePublicMemory = m_freePrivateMemory = freeBytes;
    // Public and private objects draw on one free pool, so both totals include all of it and must
    // not be added together. With 5000 public, 8000 private and 20000 free bytes, the totals are
    // 25000 and 28000.
    m_totalPublicMemory = publicTotal + freeBytes;
    m_totalPrivateMemory = privateTotal + freeBytes;
    return 1;
}

namespace {

using ObjectFlagsLayout::kCountsByte;
// First of the record's last two bytes, 155 and 156, which hold a 16-bit counter with the high
// byte first.
constexpr size_t kUpdateCounterByte = 155;

using Kind = ObjectFlagsKind;
using ObjectFlagsLayout::kCertificates;
using ObjectFlagsLayout::kPrivateData;
using ObjectFlagsLayout::kPrivateKeys;
using ObjectFlagsLayout::kPublicData;
using ObjectFlagsLayout::kPublicKeys;
using ObjectFlagsLayout::kSecretKeys;

// Several types share one kind and so one run of record numbers: 2 and 5 use the public-key
// bitmap, and 3, 4 and 6 the private-key one. Null marks an unknown type.
const Kind* KindOfType(uint8_t type)
{
    switch (type) {
    case 1:
        return &kCertificates;
    case 2:
    case 5:
        return &kPublicKeys;
    case 3:
    case 4:
    case 6:
        return &kPrivateKeys;
    case 7:
        return &kSecretKeys;
    case 8:
        return &kPublicData;
    case 9:
        return &kPrivateData;
    default:
        return nullptr;
    }
}

// A directory and its twin, such as 5151 and 5161, map to the same kind, so growing a directory
// does not disturb its bitmap. Unlisted ids fall to private data, so pass an id read from the ODF.
const Kind& KindOfDirectory(uint16_t directory)
{
    switch (directory) {
    case 0x5151:
    case 0x5161:
        return kPublicKeys;
    case 0x5152:
    case 0x5162:
        return kPrivateKeys;
    case 0x5153:
    case 0x5163:
        return kCertificates;
    case 0x5154:
        return kSecretKeys;
    case 0x5155:
    case 0x5165:
        return kPublicData;
    default:
        return kPrivateData;
    }
}

// Gives the record's position in kOdf, counted from 1. Type 7 has no entry and yields 0, so
// directory lookup and growth refuse it.
uint8_t OdfRecordOfType(uint8_t type)
{
    switch (type) {
    case 1:
        return 4;
    case 2:
    case 5:
        return 2;
    case 3:
    case 4:
    case 6:
        return 1;
    case 8:
        return 5;
    case 9:
        return 6;
    default:
        return 0;
    }
}

struct Curve {
    const char* names[4];
    const char* dotted;
    uint8_t der[10];
    size_t derLength;
    // Runs from 1 to 4 in the order of kCurves. GetEccKeyLengths uses it as an index, so a new
    // curve needs a row in both tables.
    uint8_t indicator;
};

const Curve kCurves[] = {
    {{"P-224", "secp224r1", "ansix9p224r1", nullptr}, "1.3.132.0.33", {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x21}, 7, 1},
    {{"P-256", "secp256r1", "ansix9p256r1", "prime256v1"}, "1.2.840.10045.3.1.7",
        {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}, 10, 2},
    {{"P-384", "secp384r1", "ansix9p384r1", nullptr}, "1.3.132.0.34", {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22}, 7, 3},
    {{"P-521", "secp521r1", "ansix9p521r1", nullptr}, "1.3.132.0.35", {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23}, 7, 4},
};

// Comparing the lengths first keeps memcmp within both buffers and stops a prefix from passing as
// a match.
bool SameBytes(const uint8_t* bytes, size_t length, const void* other, size_t otherLength)
{
    return length == otherLength && std::memcmp(bytes, other, length) == 0;
}

uint8_t* CountOf(uint8_t* record, const Kind& kind)
{
    return record + kind.countByte;
}

} // namespace

int Tarn5LyxToken::GetObjectRecordFlags()
{
    CTokenInfo* slot = m_card->Slot();
    if (FlagsRecordKept())
        return 1; // read (or written) whole by this call already
    // The slot is marked unread and its counts and update counter are zeroed before the card is
    // asked, so a failed read leaves no old figures behind. The bitmaps are not cleared and must
    // not be used while objectFlagsRead is 0.
    slot->objectFlagsRead = 0;
    std::memset(slot->objectFlags, 0, 6);
    std::memset(slot->objectFlags + (kUpdateCounterByte - kCountsByte), 0, 2);
    if (!m_card->SelectFile(kObjectFlagsFile, nullptr)) {
        m_card->Log("Tarn5LyxToken::GetObjectRecordFlags() - Exit: ERROR (Cannot Select 0029/4129)");
        return 0;
    }
    uint8_t record[kObjectFlagsRecord];
    if (m_card->ReadRecord(1, sizeof record, record) != 1 || !IsWholeFlagsRecord(record)) {
        m_card->Log("Tarn5LyxToken::GetObjectRecordFlags() - Exit: ERROR (Cannot ReadRecord)");
        return 0;
    }
    KeepFlagsRecord(record);
    return 1;
}

int Tarn5LyxToken::UpdateObjectRecordFlags(uint8_t type, uint8_t recordNumber, bool inUse)
{
    const RecordUse use{type, recordNumber, inUse};
    return UpdateObjectRecordFlags(&use, 1);
}

// Applies a batch of changes with one read and one write of the record, so the card takes either
// the whole batch or none of it up to the write.
int Tarn5LyxToken::UpdateObjectRecordFlags(const RecordUse* changes, size_t count)
{
    // The entire batch is checked before the first card command. One bad entry therefore leaves
    // the card and the slot untouched, and the KindOfType calls further down cannot return null.
    for (size_t i = 0; i < count; ++i) {
        const Kind* kind = KindOfType(changes[i].type);
        if (kind == nullptr) {
            m_card->Log("Tarn5LyxToken::UpdateObjectRecordFlags() - Exit: Unknown Flag Type");
            return 0;
        }
        // A record the kind's bitmap does not track must not touch another kind's bits.
        if (changes[i].record == 0 || changes[i].record > kind->bits)
            return 0;
    }
    if (!m_card->SelectFile(kObjectFlagsFile, nullptr)) {
        m_card->Log("Tarn5LyxToken::UpdateObjectRecordFlags() - Exit: ERROR (Cannot Select 4129)");
        return 0;
    }
    // The record goes back whole: never from a read the card did not answer in full.
    uint8_t record[kObjectFlagsRecord];
    // Read from the card even when this call already keeps a copy, so that the changes are applied
    // to what the card holds now.
    if (m_card->ReadRecord(1, sizeof record, record) != 1 || !IsWholeFlagsRecord(record)) {
        m_card->Log("Tarn5LyxToken::UpdateObjectRecordFlags() - Exit: ERROR (Cannot ReadRecord)");
        return 0;
    }
    // Each kind changed moves its change counter once, and the change sequence as many times, so
    // that other programs read it again.
    unsigned kinds = 0;
    // One bit for each kind, so two changes of one kind count once: adding an RSA and an EC public
    // key together moves the public-key change counter by 1.
    for (size_t i = 0; i < count; ++i)
        kinds |= 1u << ObjectFlagsLayout::KindIndex(*KindOfType(changes[i].type));
    for (size_t k = 0; k < ObjectFlagsLayout::kKindCount; ++k) {
        if (kinds & (1u << k)) {
            ++record[ObjectFlagsLayout::kFirstChangeByte + k];
            ObjectFlagsLayout::SetChangeSequence(record, ObjectFlagsLayout::ChangeSequence(record) + 1);
        }
    }
    for (size_t i = 0; i < count; ++i) {
        const RecordUse& change = changes[i];
        const Kind& kind = *KindOfType(change.type);
        // Record 10 lands in the second byte of the kind's bitmap with mask 0x02.
        uint8_t& bits = record[kind.bitmapByte + (change.record - 1) / 8];
        const auto mask = static_cast<uint8_t>(1u << ((change.record - 1) % 8));
        uint8_t* objects = CountOf(record, kind);
        // A rewritten object was counted when it was added, so its bit is kept and the count
        // stays. This case takes precedence over inUse.
        if (change.rewritten) {
            bits = static_cast<uint8_t>(bits | mask);
        } else if (change.inUse) {
            // The count rises even if the bit was already set, so inUse is for new objects and
            // rewritten for existing ones. After 255 it goes to 1, because 0 would read as having
            // no objects.
            bits = static_cast<uint8_t>(bits | mask);
            *objects = *objects == 255 ? 1 : static_cast<uint8_t>(*objects + 1);
        } else {
            bits = static_cast<uint8_t>(bits & ~mask);
            // The count stops at 0; a further decrement would wrap to 255.
            if (*objects > 0)
                --*objects;
        }
        // Public keys also move the 16-bit counter, once for each change rather than once per
        // kind, and removals count too. The bytes 00 FF become 01 00.
        if (change.type == kRsaPublicKey || change.type == kEcPublicKey) {
            const auto counter
                = static_cast<uint16_t>((record[kUpdateCounterByte] << 8 | record[kUpdateCounterByte + 1]) + 1);
            record[kUpdateCounterByte] = static_cast<uint8_t>(counter >> 8);
            record[kUpdateCounterByte + 1] = static_cast<uint8_t>(counter);
        }
        m_card->Log(("Tarn5LyxToken::UpdateObjectRecordFlags() - recordFlag " + std::to_string(bits)).c_str());
    }
    if (m_card->WriteRecord(1, sizeof record, record, 0) != 1) {
        m_card->Log("Tarn5LyxToken::UpdateObjectRecordFlags() - Exit: ERROR (Cannot WriteRecord)");
        return 0;
    }
    // This program's own change: it does not read as another program's.
    CTokenInfo* slot = m_card->Slot();
    // Done after a successful write, so the slot never takes on a change that the card refused.
    if (slot != nullptr) {
        KeepFlagsRecord(record);
        SeeOwnChange(*slot, kinds, false);
    }
    m_card->Log("Tarn5LyxToken::UpdateObjectRecordFlags() - Exit: OK");
    return 1;
}

int Tarn5LyxToken::UpdateTokenInfoFlags(uint8_t flagType)
{
    if (flagType != 1 && flagType != 2) {
        m_card->Log("Tarn5LyxToken::UpdateTokenInfoFlags() - Exit: ERROR (Unknown Flag Type)");
        return 0;
    }
    uint8_t record[kObjectFlagsRecord];
    if (!m_card->SelectFile(kObjectFlagsFile, nullptr) || m_card->ReadRecord(1, sizeof record, record) != 1
        || !IsWholeFlagsRecord(record))
        return 0;
    uint8_t& counter = record[flagType == 1 ? 21 : 22];
    // Skips 0 on wrapping, so 255 is followed by 1. Type 1 moves byte 21 and type 2 byte 22.
    counter = counter == 255 ? 1 : static_cast<uint8_t>(counter + 1);
    if (m_card->WriteRecord(1, sizeof record, record, 0) != 1)
        return 0;
    KeepFlagsRecord(record);
    return 1;
}

// Accepts a curve as a printable name, a dotted identifier or its encoded form, and compares exact
// bytes, so letter case matters. The input needs no terminator. 0 means null or unknown input.
uint8_t Tarn5LyxToken::GetCurveIndicator(const uint8_t* bytes, size_t length)
{
    if (bytes == nullptr)
        return 0;
    for (const Curve& curve : kCurves) {
        for (const char* name : curve.names)
            if (name != nullptr && SameBytes(bytes, length, name, std::strlen(name)))
                return curve.indicator;
        if (SameBytes(bytes, length, curve.dotted, std::strlen(curve.dotted))
            || SameBytes(bytes, length, curve.der, curve.derLength))
            return curve.indicator;
    }
    return 0;
}

int Tarn5LyxToken::GetEccKeyLengths(uint8_t indicator, size_t* pointLength, size_t* privateLength)
{
    // Each pair is an uncompressed point and a private value, where the point is one byte plus two
    // coordinates: 65 = 1 + 2 × 32. The P-521 row rounds 521 bits up to 66 bytes.
    static const size_t lengths[][2] = {{57, 28}, {65, 32}, {97, 48}, {133, 66}};
    if (indicator < 1 || indicator > 4)
        return 0;
    *pointLength = lengths[indicator - 1][0];
    *privateLength = lengths[indicator - 1][1];
    return 1;
}

// The ODF is asked each time because growth moves a directory between two ids, so 5151 cannot be
// taken for granted. On failure the output is left unchanged.
int Tarn5LyxToken::GetExistingObjectDirectoryId(uint8_t type, uint16_t* directoryId)
{
    const uint8_t record = OdfRecordOfType(type);
    const uint8_t odf[] = {0x50, 0x31};
    uint8_t id[2];
    if (record == 0 || !m_card->SelectFile(odf, nullptr) || m_card->ReadRecord(record, 2, id) != 1)
        return 0;
    *directoryId = static_cast<uint16_t>(id[0] << 8 | id[1]);
    return 1;
}

// A positive result is a free record of the directory. A negative one is the number that becomes
// usable once the directory has grown, and 0 means an error or that no number is left.
int Tarn5LyxToken::GetFreeIndex(uint16_t directoryId)
{
    uint8_t id[2];
    Fid2(directoryId, id);
    Tarn5::FileInfoType info;
    if (!m_card->SelectFile(id, &info) || info.fdb != 0x04 || info.size[0] == 0 || info.size[1] == 0)
        return 0;
    const int count = info.size[1];
    const Kind& kind = KindOfDirectory(directoryId);
    if (GetObjectRecordFlags()) {
        const uint8_t* bitmap = m_card->Slot()->objectFlags + (kind.bitmapByte - kCountsByte);
        // Takes the lowest clear bit. With 10 records all in use, bit 11 is the first clear one
        // and the result is -11; if record 3 was freed, the result is 3.
        for (size_t n = 1; n <= kind.bits; ++n) {
            if ((bitmap[(n - 1) / 8] & (1u << ((n - 1) % 8))) == 0)
                return static_cast<int>(n) <= count ? static_cast<int>(n) : -static_cast<int>(n);
        }
        // Every tracked record is in use: nothing is handed out.
        return 0;
    }
    // GetObjectRecordFlags may have selected 4129, so the directory must be selected again before
    // its records are read.
    if (!m_card->SelectFile(id, nullptr))
        return 0;
    std::vector<uint8_t> record(info.size[0]);
    // Without the flags, a record whose first byte is 0 counts as free. One that cannot be read is
    // passed over, so it is not handed out.
    for (int n = 1; n <= count; ++n)
        if (m_card->ReadRecord(static_cast<uint8_t>(n), record.size(), record.data()) == 1 && record[0] == 0)
            return n;
    return -(count + 1);
}

// Replaces a full directory by a copy with ten more records under its twin id, then points the ODF
// at the copy. On success *directoryId holds the new id.
int Tarn5LyxToken::CreateNewObjectDirectory(uint8_t type, uint16_t* directoryId)
{
    const uint8_t odfRecord = OdfRecordOfType(type);
    if (odfRecord == 0)
        return 0;
    const uint16_t oldId = *directoryId;
    const uint8_t low = static_cast<uint8_t>(oldId);
    // Switches between the two ids of a directory: 5151 grows into 5161, and the next growth goes
    // back to 5151. FileBytes users and KindOfDirectory rely on this distance of 0x10.
    const auto newId = static_cast<uint16_t>(
        (oldId & 0xFF00) | static_cast<uint8_t>(low >= 0x50 && low <= 0x5F ? low + 0x10 : low - 0x10));
    uint8_t oldFid[2], newFid[2];
    Fid2(oldId, oldFid);
    Fid2(newId, newFid);
    Tarn5::FileInfoType old;
    if (!m_card->SelectFile(oldFid, &old) || old.size[0] == 0)
        return 0;
    const uint8_t oldCount = old.size[1];
    // The new count must fit one byte, so 245 is the largest directory that can still grow. The
    // bound also keeps the copy loop's one-byte index from wrapping.
    if (oldCount > 0xFF - 10)
        return 0;
    const bool publicData = type == kPublicData;
    Tarn5::FileInfoType fresh;
    fresh.fdb = 0x04;
    std::memcpy(fresh.fid, newFid, 2);
    // Keeps the short id of the twin: both 5151 and 5161 get 0x11.
    fresh.sfi = static_cast<uint8_t>(0x10 | (newId & 0x0F));
    fresh.lcsi = 0x01;
    fresh.sacLength = 8;
    // These conditions and the record lengths below repeat the kLayout rows of the directories
    // being replaced, so a change there belongs here too.
    const uint8_t sac[] = {0x7F, 0x03, 0xFF, 0x01, 0x01, 0x00, 0x03, 0x00};
    const uint8_t publicSac[] = {0x7F, 0x00, 0xFF, 0x01, 0x01, 0x00, 0x00, 0x00};
    std::memcpy(fresh.sac, publicData ? publicSac : sac, 8);
    fresh.size[0] = static_cast<uint8_t>(type == kPublicData || type == kPrivateData ? 130 : 164);
    fresh.size[1] = static_cast<uint8_t>(oldCount + 10);
    bool created = m_card->CreateFile(fresh) == 1;
    // 6A89 is the ISO 7816 status for a file that already exists.
    if (!created && m_card->LastStatusWord() == 0x6A89) {
        // A leftover of an earlier growth, never the live directory (the ODF names the old one).
        created = DeleteObjectFile(newId) && m_card->SelectFile(oldFid, nullptr) && m_card->CreateFile(fresh) == 1;
    }
    if (!created) {
        m_card->Log("Tarn5LyxToken::CreateCertificateObjectDirectory() - Exit");
        return 0;
    }
    m_card->Log("Tarn5LyxToken::CreateCertificateObjectDirectory() - Exit OK");
    std::vector<uint8_t> record(old.size[0]);
    for (uint8_t i = 1; i <= oldCount; ++i) {
        // One file is current at a time, so every record needs a select of the old directory to
        // read and of the new one to write.
        const bool copied = m_card->SelectFile(oldFid, nullptr)
            && m_card->ReadRecord(i, record.size(), record.data()) == 1 && m_card->SelectFile(newFid, nullptr)
            && m_card->WriteRecord(i, record.size(), record.data(), 0) == 1;
        // The ODF still names the old directory here, so dropping the partial copy loses no
        // object.
        if (!copied) {
            DeleteObjectFile(newId);
            return 0;
        }
    }
    // The new directory is activated and named in the ODF before the old one goes, so a failure
    // in between never leaves the ODF naming a deleted directory.
    const uint8_t odf[] = {0x50, 0x31};
    if (!m_card->ActivateFile(newFid) || !m_card->SelectFile(odf, nullptr)
        || m_card->WriteRecord(odfRecord, 2, newFid, 0) != 1)
        return 0;
    *directoryId = newId;
    // The ODF already names the new directory, so a failed deletion costs space but does not make
    // the growth fail.
    if (!DeleteObjectFile(oldId))
        m_card->Log("Tarn5LyxToken::CreateNewObjectDirectory() - old directory left in place");
    return 1;
}

int Tarn5LyxToken::SetObjectFileSize(uint8_t type, size_t valueLength, uint8_t* size)
{
    size_t bytes = 0;
    switch (type) {
    case kCertificate:
    case kPublicData:
    case kPrivateData:
        bytes = valueLength;
        break;
    case kRsaPublicKey:
        // The 21 bytes are room beyond the value: 256 bytes need 277, stored as 01 15.
        bytes = valueLength + 21;
        break;
    case kPrivateKey:
    case kEcPublicKey:
    case kEcPrivateKey:
        bytes = valueLength + 5;
        break;
    case kRsaCrtPrivateKey:
        // A CRT key has five parts, each half as long as the modulus: 256 gives 128 × 5 + 5 = 645,
        // stored as 02 85.
        bytes = valueLength / 2 * 5 + 5;
        break;
    default:
        return 0;
    }
    // The size field has two bytes; a larger value is refused instead of being cut.
    if (bytes > 0xFFFF)
        return 0;
    size[0] = static_cast<uint8_t>(bytes >> 8);
    size[1] = static_cast<uint8_t>(bytes);
    return 1;
}

void Tarn5LyxToken::SetPrivateKeyFileSac(uint8_t* output)
{
    // Differs from the starting conditions in CreateObjectFile in the sixth and eighth bytes. The
    // output must have room for eight bytes.
    const uint8_t sac[] = {0x7F, 0x03, 0xFF, 0x01, 0x01, 0x03, 0x03, 0x42};
    std::memcpy(output, sac, sizeof sac);
}

// Picks the file type and access conditions for the object's type, then creates the file without
// activating it. The two size bytes are those SetObjectFileSize produces.
int Tarn5LyxToken::CreateObjectFile(uint8_t type, uint16_t fileId, const uint8_t* size)
{
    Tarn5::FileInfoType info;
    // Certificates use these conditions as they stand; the other cases change single bytes or
    // replace the whole set.
    uint8_t sac[8] = {0x7F, 0x03, 0xFF, 0x01, 0x01, 0x00, 0x03, 0x00};
    switch (type) {
    case kCertificate:
        info.fdb = 0x01;
        break;
    case kRsaPublicKey:
    case kEcPublicKey:
        info.fdb = type == kRsaPublicKey ? 0x09 : 0x19;
        sac[5] = 0x03;
        break;
    case kPrivateKey:
    case kRsaCrtPrivateKey:
    case kEcPrivateKey:
        info.fdb = type == kEcPrivateKey ? 0x19 : 0x09;
        SetPrivateKeyFileSac(sac);
        break;
    case kPublicData: {
        info.fdb = 0x01;
        const uint8_t open[] = {0x7F, 0x00, 0xFF, 0x01, 0x01, 0x00, 0x00, 0x00};
        std::memcpy(sac, open, sizeof sac);
        break;
    }
    case kPrivateData:
        info.fdb = 0x01;
        sac[7] = 0x03;
        break;
    default:
        return 0;
    }
    Fid2(fileId, info.fid);
    // Short file ids end at 30, so 6105 gets 5, while 6120 and later ids share 30. Such files must
    // be selected by their full id.
    info.sfi = static_cast<uint8_t>(std::min<unsigned>(fileId & 0xFF, 30));
    info.lcsi = 0x01;
    info.sacLength = 8;
    std::memcpy(info.sac, sac, 8);
    info.size[0] = size[0];
    info.size[1] = size[1];
    if (m_card->CreateFile(info) == 1)
        return 1;
    if (m_card->LastStatusWord() != 0x6A89)
        return 0;
    // The id is taken by a stale file: it goes, and the creation is tried once more.
    const uint8_t df[] = {0x41, 0x00};
    // Selecting 4100 again after the deletion makes sure that the file is created inside it. A
    // second refusal is final.
    return DeleteObjectFile(fileId) && m_card->SelectFile(df, nullptr) && m_card->CreateFile(info) == 1 ? 1 : 0;
}

int Tarn5LyxToken::DeleteObjectFile(uint16_t fileId)
{
    uint8_t fid[2];
    Fid2(fileId, fid);
    return m_card->SelectFile(fid, nullptr) && m_card->DeleteFile(fid, 2) ? 1 : 0;
}

// CreateObjectFile leaves a file in its creation state and CreateAsymmetricKeyObject does not
// activate it, so activation is a separate step.
int Tarn5LyxToken::ActivateObjectFile(uint16_t fileId)
{
    uint8_t fid[2];
    Fid2(fileId, fid);
    return m_card->ActivateFile(fid);
}

// Returns the directory record number for the key, or 0 on failure. It does not mark the number as
// used: UpdateObjectRecordFlags must do so before the next key is created. Otherwise the next call
// may get the same number and replace this key's file as a stale one.
uint8_t Tarn5LyxToken::CreateAsymmetricKeyObject(
    uint8_t type, size_t valueLength, uint16_t* fileId, uint16_t* directoryId)
{
    if (!GetExistingObjectDirectoryId(type, directoryId)) {
        m_card->Log("Tarn5LyxToken::CreateAsymmetricKeyObject() Exit - Unable to get Object directory Id");
        return 0;
    }
    int index = GetFreeIndex(*directoryId);
    if (index == 0)
        return 0;
    // The directory is full. For -11 it grows from 10 to 20 records, and the key then takes record
    // 11.
    if (index < 0) {
        if (!CreateNewObjectDirectory(type, directoryId)) {
            m_card->Log("Tarn5LyxToken::CreateAsymmetricKeyObject() - Unable to create new object directory");
            return 0;
        }
        index = -index;
    }
    if (index > 0xFF)
        return 0;
    // The record number is also the low byte of the file id, which ties the two together: private
    // key 11 is file 620B. Types other than the two public ones get 62, so this method is for
    // keys.
    const auto nn = static_cast<uint8_t>(index);
    *fileId = static_cast<uint16_t>((type == kRsaPublicKey || type == kEcPublicKey ? 0x6100 : 0x6200) | nn);
    uint8_t size[2];
    if (!SetObjectFileSize(type, valueLength, size) || !CreateObjectFile(type, *fileId, size)) {
        m_card->Log("Tarn5LyxToken::CreateAsymmetricKeyObject() Exit - ERROR: Unable to create new object file ");
        return 0;
    }
    return nn;
}
