// The token operations every variant shares: validity tables, security-environment templates,
// PIN records, authentication and PIN changes, and the card-state queries.
#include "Token/Tarn5Token.h"

#include "Base/ObjectFlagsLayout.h"
#include "Base/Pcsc.h"
#include "Base/Token.h"
#include "Card/Tarn5.h"
#include "Platform/SecretBytes.h"
#include "Token/ChangeMarkers.h"
#include "Token/TokenRecords.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kDf4100[] = {0x41, 0x00};
constexpr uint8_t kObjectFlagsFile[] = {0x41, 0x29};
// Tried by UpdateTokenMemoryChangeCounter when the flags file cannot be selected under its usual
// identifier.
constexpr uint8_t kObjectFlagsFallback[] = {0x00, 0x29};
constexpr size_t kObjectFlagsRecord = ObjectFlagsLayout::kRecordLength;
constexpr size_t kMemoryCounterByte = ObjectFlagsLayout::kMemoryCounterByte;

} // namespace

// Accepts 64 to 512 in steps of 32: 96 and 256 pass, 100 does not.
bool Tarn5Token::IsPukSizeValid(size_t modulusLength)
{
    return modulusLength >= 64 && modulusLength <= 512 && modulusLength % 32 == 0;
}

// The flag is ignored here; it exists for the FIPS token, whose override depends on it.
bool Tarn5Token::IsAlgorithmSupported(CK_MECHANISM_TYPE mechanism, int)
{
    static const CK_MECHANISM_TYPE supported[] = {CKM_RSA_PKCS_KEY_PAIR_GEN, CKM_RSA_PKCS, CKM_RSA_X_509,
        CKM_SHA1_RSA_PKCS, CKM_RSA_PKCS_PSS, CKM_SHA256_RSA_PKCS, CKM_SHA384_RSA_PKCS, CKM_SHA512_RSA_PKCS,
        CKM_DES_KEY_GEN, CKM_DES_ECB, CKM_DES_CBC, CKM_DES_CBC_PAD, CKM_DES2_KEY_GEN, CKM_DES3_KEY_GEN, CKM_DES3_ECB,
        CKM_DES3_CBC, CKM_DES3_CBC_PAD, CKM_SHA_1, CKM_SHA256, CKM_SHA384, CKM_SHA512, CKM_EC_KEY_PAIR_GEN, CKM_ECDSA,
        CKM_ECDSA_SHA1, CKM_AES_KEY_GEN, CKM_AES_ECB, CKM_AES_CBC, CKM_AES_CBC_PAD};
    // The mechanisms that derive a key by encrypting data have consecutive PKCS #11 values, from
    // 0x1100 to 0x1105, so a range test covers all six.
    if (mechanism >= CKM_DES_ECB_ENCRYPT_DATA && mechanism <= CKM_AES_CBC_ENCRYPT_DATA)
        return true;
    return std::find(std::begin(supported), std::end(supported), mechanism) != std::end(supported);
}

// The length must match an entry exactly: 20 and 35 pass, 21 does not. The flag is unused here, as
// in IsAlgorithmSupported.
bool Tarn5Token::IsHashLengthSupported(size_t length, int)
{
    static const size_t lengths[] = {16, 20, 32, 48, 64, 34, 35, 51, 67, 83, 36};
    return std::find(std::begin(lengths), std::end(lengths), length) != std::end(lengths);
}

// The operation carries the algorithm in its high byte and the usage in its low byte. The output
// must have room for 12 bytes in the first form and for 13 plus the IV length in the second.
// Returns the number of bytes written.
size_t Tarn5Token::BuildConfidentialityTemplate(
    uint16_t operation, uint16_t key, const uint8_t* iv, size_t ivLength, uint8_t* output)
{
    const auto algorithm = static_cast<uint8_t>(operation >> 8);
    const auto usage = static_cast<uint8_t>(operation);
    // The top bit of the algorithm selects the form that names a key file by its two-byte
    // identifier. The bit is only a marker and is stripped: operation 8A40 writes algorithm 0A and
    // usage 40. An IV is ignored in this form.
    if (algorithm & 0x80) {
        const uint8_t bytes[] = {0xB8, 0x0A, 0x80, 0x01, static_cast<uint8_t>(algorithm & 0x7F), 0x81, 0x02,
            static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key), 0x95, 0x01, usage};
        std::memcpy(output, bytes, sizeof bytes);
        return sizeof bytes;
    }
    // Both the length byte and the IV object depend on this value, so a null IV has to zero it
    // before either is written.
    if (iv == nullptr)
        ivLength = 0;
    size_t at = 0;
    output[at++] = 0xB8;
    // Counts what follows this byte: three objects of 3 bytes make 9, and an IV adds 2 bytes of
    // header plus itself. A 16-byte IV gives 27, and 29 bytes in all.
    output[at++] = static_cast<uint8_t>(ivLength != 0 ? 11 + ivLength : 9);
    output[at++] = 0x80;
    output[at++] = 0x01;
    output[at++] = algorithm;
    if (ivLength != 0) {
        output[at++] = 0x87;
        output[at++] = static_cast<uint8_t>(ivLength);
        std::memcpy(output + at, iv, ivLength);
        at += ivLength;
    }
    // (key index - 0x80) mod 256 = 0x80 + index: the card's identifier of that secret-key record.
    output[at++] = 0x83;
    output[at++] = 0x01;
    // Index 5 becomes 85, the same identifier WriteKeyRecord puts at the start of the key record.
    output[at++] = static_cast<uint8_t>(key - 0x80);
    output[at++] = 0x95;
    output[at++] = 0x01;
    output[at++] = usage;
    return at;
}

// Always 12 bytes. The algorithm byte is taken whole, with no marker bit as in the confidentiality
// template: operation 1240 with key file 6203 gives B6 0A 80 01 12 81 02 62 03 95 01 40.
size_t Tarn5Token::BuildDigitalSignatureTemplate(uint16_t operation, uint16_t keyFileId, uint8_t* output)
{
    const uint8_t bytes[] = {0xB6, 0x0A, 0x80, 0x01, static_cast<uint8_t>(operation >> 8), 0x81, 0x02,
        static_cast<uint8_t>(keyFileId >> 8), static_cast<uint8_t>(keyFileId), 0x95, 0x01,
        static_cast<uint8_t>(operation)};
    std::memcpy(output, bytes, sizeof bytes);
    return sizeof bytes;
}

size_t Tarn5Token::BuildHashTemplate(uint8_t algorithm, uint8_t* output)
{
    const uint8_t bytes[] = {0xAA, 0x03, 0x80, 0x01, algorithm};
    std::memcpy(output, bytes, sizeof bytes);
    return sizeof bytes;
}

int Tarn5Token::PutPublicKey(uint16_t offset, size_t length, const uint8_t* data, int chaining)
{
    return m_card == nullptr ? 0 : m_card->PutKey(offset, length, data, chaining);
}

// Same as PutPublicKey here, but a separate virtual function so that the FIPS token can secure
// private-key writes and leave public ones plain.
int Tarn5Token::PutPrivateKey(uint16_t offset, size_t length, const uint8_t* data, int chaining)
{
    return m_card == nullptr ? 0 : m_card->PutKey(offset, length, data, chaining);
}

// Addresses a record instead of an offset. The key file must already be selected, as
// WriteKeyRecord and EraseKeyRecord do before calling.
int Tarn5Token::PutSecretKey(uint8_t record, size_t length, const uint8_t* data)
{
    return m_card == nullptr ? 0 : m_card->PutKey(uint8_t(0x01), record, length, data, 0);
}

int Tarn5Token::WritePinRecord(uint8_t record, uint8_t pinId, uint8_t tries, const uint8_t* pin, size_t length)
{
    return WritePinRecordTo(false, record, pinId, tries, pin, length);
}

// The record is the PIN identifier, the tries byte, the length and then the PIN, so an 8-byte PIN
// makes 11 bytes. The caller chooses plain or secured writing; everything else is shared.
int Tarn5Token::WritePinRecordTo(
    bool secured, uint8_t record, uint8_t pinId, uint8_t tries, const uint8_t* pin, size_t length)
{
    // With the 3 leading bytes, 252 is the longest PIN that keeps the record within 255 bytes.
    if (m_card == nullptr || length > 252)
        return 0;
    SecretBytes buffer{Bytes{pinId, tries, static_cast<uint8_t>(length)}};
    buffer.append(pin, length);
    const int written = secured ? m_card->SM_WriteRecord(record, buffer.size(), buffer.data(), Tarn5::kSecretCommand)
                                : m_card->WriteRecord(record, buffer.size(), buffer.data(), Tarn5::kSecretCommand);
    // Any card result other than 1 becomes 0, so callers can test it as a plain yes or no.
    return written == 1 ? 1 : 0;
}

// Passes on the result of VerifyPin unchanged, unlike WritePinRecordTo, so the caller can tell a
// wrong PIN from other failures. Without a card it is 0.
int Tarn5Token::AuthenticateSecurityOfficer(const uint8_t* pin, size_t length)
{
    return m_card == nullptr ? 0 : m_card->VerifyPin(kSoPinReference, pin, length);
}

int Tarn5Token::AuthenticateUser(const uint8_t* pin, size_t length)
{
    return m_card == nullptr ? 0 : m_card->VerifyPin(kUserPinReference, pin, length);
}

// Takes the PIN from the cache instead of a buffer. A subclass that overrides only the buffer form
// hides this one and needs a using declaration, as the FIPS token has.
int Tarn5Token::AuthenticateUser(CPinCache* cache, size_t length)
{
    return m_card == nullptr ? 0 : m_card->VerifyPin(kUserPinReference, cache, length);
}

// The last argument is ignored for a PIN; the FIPS token uses it as the counter byte of its new
// key.
int Tarn5Token::ChangeSecurityOfficerCode(
    const uint8_t* oldPin, size_t oldLength, const uint8_t* newPin, size_t newLength, int)
{
    return m_card == nullptr ? 0 : m_card->ChangeCode(kSoPinReference, oldPin, oldLength, newPin, newLength);
}

int Tarn5Token::ChangeUserCode(const uint8_t* oldPin, size_t oldLength, const uint8_t* newPin, size_t newLength)
{
    return m_card == nullptr ? 0 : m_card->ChangeCode(kUserPinReference, oldPin, oldLength, newPin, newLength);
}

bool Tarn5Token::IsMasterFileExists()
{
    // The flags record this call read lives in DF 4100, under the master file.
    if (m_flagsRead)
        return true;
    m_card->SelectFileError();
    // Only status 6986 counts as a missing master file; every other status, errors included,
    // reports it as present.
    return m_card->LastStatusWord() != 0x6986;
}

// In ISO 7816-4 the life cycle values 05 and 07 both mean operational and activated. A DF that
// cannot be selected counts as not activated.
bool Tarn5Token::IsDFActivated()
{
    Tarn5::FileInfoType info;
    if (!m_card->SelectFile(kDf4100, &info))
        return false;
    return info.lcsi == 0x05 || info.lcsi == 0x07;
}

uint16_t Tarn5Token::GetPkcsVersionUsedOnTokenInit()
{
    // The flags record this call read begins with the version.
    const CTokenInfo* slot = m_card->Slot();
    // The version is stored high byte first, as on the card. When neither source delivers it the
    // result is 0; a caller that must tell a failed read from a stored 0 uses
    // ReadPkcsVersionUsedOnTokenInit.
    if (m_flagsRead && slot != nullptr)
        return static_cast<uint16_t>(slot->tokenFlags[0] << 8 | slot->tokenFlags[1]);
    uint16_t version = 0;
    return ReadPkcsVersionUsedOnTokenInit(&version) ? version : 0;
}

// On failure the caller's version is left untouched. The flags file stays selected afterwards.
bool Tarn5Token::ReadPkcsVersionUsedOnTokenInit(uint16_t* version)
{
    uint8_t bytes[2] = {};
    if (!m_card->SelectFile(kObjectFlagsFile, nullptr) || m_card->ReadRecord(1, sizeof bytes, bytes) != 1)
        return false;
    *version = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    return true;
}

// Steps from the master file through DF 4100 to the flags file, and the first select that fails
// decides. Only a clear "file not found" gives true; any other error, or a master file that cannot
// be selected, gives false because it proves nothing about the file.
bool Tarn5Token::IsFlagsFileMissing()
{
    constexpr uint16_t kFileNotFound = 0x6A82;
    const uint8_t mf[] = {0x3F, 0x00};
    if (!m_card->SelectFile(mf, nullptr))
        return false;
    for (const uint8_t* fid : {kDf4100, kObjectFlagsFile})
        if (!m_card->SelectFile(fid, nullptr))
            return m_card->LastStatusWord() == kFileNotFound;
    return false;
}

void Tarn5Token::UpdateTokenMemoryChangeCounter()
{
    if (!m_card->SelectFile(kObjectFlagsFile, nullptr) && !m_card->SelectFile(kObjectFlagsFallback, nullptr))
        return;
    uint8_t record[kObjectFlagsRecord];
    // Written back whole: never from a read the card did not answer in full.
    if (m_card->ReadRecord(1, sizeof record, record) != 1 || !IsWholeFlagsRecord(record))
        return;
    // A single byte that wraps from 255 to 0.
    ++record[kMemoryCounterByte];
    if (m_card->WriteRecord(1, sizeof record, record, 0) != 1)
        return;
    // This program's own step: it does not read as another program's change.
    CTokenInfo* slot = m_card->Slot();
    if (slot != nullptr) {
        // The slot's copy is refreshed only after the card has accepted the write, so the two do
        // not drift apart when it fails.
        KeepFlagsRecord(record);
        SeeOwnChange(*slot, 0, true);
    }
}

// The flags are fetched first and the update is skipped if that fails, so a change is never based
// on flags that could not be read.
int Tarn5Token::UpdateObjectRecords(uint8_t type, uint8_t record, bool inUse)
{
    return GetObjectRecordFlags() && UpdateObjectRecordFlags(type, record, inUse) ? 1 : 0;
}

// Goes straight to the update with a single entry; it does not fetch the flags first as
// UpdateObjectRecords does.
int Tarn5Token::MarkObjectRecordRewritten(uint8_t type, uint8_t record)
{
    const RecordUse use{type, record, true, true};
    return UpdateObjectRecordFlags(&use, 1);
}

// Splits the raw record into the slot's two copies: the token flags from its start, the object
// flags from kCountsByte on. Setting objectFlagsRead makes later loads follow the bits instead of
// trying every record. The record must be long enough for both copies; without a slot nothing is
// kept.
void Tarn5Token::KeepFlagsRecord(const uint8_t* record)
{
    CTokenInfo* slot = m_card == nullptr ? nullptr : m_card->Slot();
    if (slot == nullptr)
        return;
    std::memcpy(slot->tokenFlags, record, sizeof slot->tokenFlags);
    std::memcpy(slot->objectFlags, record + ObjectFlagsLayout::kCountsByte, sizeof slot->objectFlags);
    slot->objectFlagsRead = 1;
    m_recordKept = true;
}

// A record with a zero version or serial length, such as a buffer of zeros, is refused.
bool Tarn5Token::IsWholeFlagsRecord(const uint8_t* record) const
{
    using namespace ObjectFlagsLayout;
    if (record[kVersionByte] == 0 || record[kSerialLengthByte] == 0)
        return false;
    // The serial is compared only when the slot knows the card's; otherwise the two bytes above
    // decide alone.
    const CTokenInfo* slot = m_card == nullptr ? nullptr : m_card->Slot();
    return slot == nullptr || !slot->cardSerialKnown
        || std::memcmp(record + kSerialByte, slot->cardSerial, sizeof slot->cardSerial) == 0;
}

// The four sizes are copied whatever the result, so the caller has to check it before relying on
// them.
int Tarn5Token::GetTokenInfoPriPubMemory(CK_TOKEN_INFO* info)
{
    const int result = GetTokenMemorySizes();
    info->ulTotalPublicMemory = m_totalPublicMemory;
    info->ulFreePublicMemory = m_freePublicMemory;
    info->ulTotalPrivateMemory = m_totalPrivateMemory;
    info->ulFreePrivateMemory = m_freePrivateMemory;
    return result;
}

// The base gives out no private key: the result is 0 and the output buffer stays untouched.
int Tarn5Token::GetPrivateKey(uint8_t, size_t, uint8_t*)
{
    return 0;
}
