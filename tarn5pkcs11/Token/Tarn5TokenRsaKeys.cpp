// The RSA key files of the token, their reader, and the searches through the key directories.
#include "Base/Global.h"
#include "Base/RsaKeyData.h"
#include "Card/Tarn5.h"
#include "Token/Tarn5Token.h"
#include "Token/TokenRecords.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// Every key file starts with this header: byte 0 the form, byte 1 the modulus length in units of
// 16 bytes, bytes 2 and 3 the partner's file id with the high byte first.
constexpr size_t kKeyHeaderLength = 5;
constexpr uint16_t kExponentOffset = 5;
// Follows the exponent field: 5 + 16 = 21. Private forms have no such field, and their key
// material starts at offset 5.
constexpr uint16_t kModulusOffset = 21;
constexpr size_t kExponentField = 16;
constexpr uint8_t kKeyFileDescriptor = 0x09;

void FileId(uint16_t id, uint8_t* bytes)
{
    bytes[0] = static_cast<uint8_t>(id >> 8);
    bytes[1] = static_cast<uint8_t>(id);
}

// Selects the directory; its number of records bounds every search through it.
bool SelectDirectory(Tarn5* card, uint16_t directoryId, uint8_t* directory, unsigned* records)
{
    // Also fills the caller's directory bytes, which the record loads need afterwards.
    FileId(directoryId, directory);
    Tarn5::FileInfoType info;
    if (!card->SelectFile(directory, &info))
        return false;
    *records = info.size[1];
    return true;
}

// Returns 0, the failure value of the methods here, so a caller can log and leave in one
// statement.
int Fail(Tarn5* card, const char* text)
{
    card->Log(text);
    return 0;
}

} // namespace

// Leaves the key file selected. The header alone is enough for the partner checks, which saves
// reading the key itself.
int Tarn5Token::ReadKeyFileHeader(uint16_t keyFileId, uint8_t* header)
{
    uint8_t fid[2];
    FileId(keyFileId, fid);
    return m_card->SelectFile(fid, nullptr) && m_card->GetKey(uint16_t(0), kKeyHeaderLength, header) ? 1 : 0;
}

// Reads from whichever file is selected, so the caller must have selected the key file. The
// component is replaced before the read, so after a failure its former content is gone. A nonzero
// byteOrder reverses the whole component.
int Tarn5Token::ReadKeyComponent(uint16_t offset, size_t length, SecretBytes* component, int byteOrder)
{
    *component = SecretBytes(Bytes(length));
    if (!m_card->GetKey(offset, length, component->data()))
        return 0;
    if (byteOrder != 0)
        GlobalClass::SwapEndian(component->data(), length);
    return 1;
}

// The loop shared by the searches by key value and by id. The first record that matches wins, and
// keyFileId is written only then.
int Tarn5Token::FindKeyRecord(
    uint16_t directoryId, const std::function<bool(const TokenKeyClass&, uint16_t)>& matches, uint16_t* keyFileId)
{
    uint8_t directory[2];
    unsigned records = 0;
    if (!SelectDirectory(m_card, directoryId, directory, &records))
        return 0;
    // Record numbers start at 1. The directory is passed again for each record, because a
    // predicate may select key files in between, as the search by key value does.
    for (unsigned n = 1; n <= records; ++n) {
        TokenKeyClass record(m_card);
        // An unreadable record is skipped and does not end the search, since later records may
        // still match.
        if (record.LoadFromCard(directory, static_cast<uint8_t>(n)) != 1)
            continue;
        // Bytes 0x61, 0x05 give 0x6105.
        const uint16_t fileId = static_cast<uint16_t>(record.keyFileId[0] << 8 | record.keyFileId[1]);
        if (matches(record, fileId)) {
            *keyFileId = fileId;
            return 1;
        }
    }
    return 0;
}

// Fills the header and the members of the form the header names; the others keep what they held.
// With byteOrder zero the numbers stay as the card has them, otherwise each is reversed.
int Tarn5Token::ReadRsaKeyRecord(uint16_t keyFileId, RsaKeyData* key, int byteOrder)
{
    uint8_t fid[2];
    FileId(keyFileId, fid);
    Tarn5::FileInfoType info;
    if (!m_card->SelectFile(fid, &info))
        return Fail(m_card, "Tarn5Token::ReadPukRecord Error on SelectFile");
    if (info.fdb != kKeyFileDescriptor)
        return Fail(m_card, "Tarn5Token::ReadPukRecord Error - FDB Not Supported");
    if (!m_card->GetKey(uint16_t(0), kKeyHeaderLength, key->header))
        return Fail(m_card, "Tarn5Token::ReadPukRecord Error - GetKey");
    const uint8_t sizeCode = key->header[1];
    // Even codes from 4 to 32 give moduli of 64 to 512 bytes. Code 16 is 256 bytes, a 2048-bit
    // key.
    if (sizeCode < 4 || sizeCode > 32 || sizeCode % 2 != 0)
        return Fail(m_card, "Tarn5Token::ReadPukRecord Error - Key Len Not Supported");
    const size_t k = size_t(sizeCode) * 16;
    switch (key->header[0]) {
    case RsaKeyData::kCrtForm:
        // Five components of k / 2 bytes in one read, 640 bytes for k = 256. It asks for no swap,
        // because reversing the block as a whole would also reverse the order of the components;
        // they are swapped one by one below.
        if (!ReadKeyComponent(kExponentOffset, 5 * k / 2, &key->crt, 0))
            return 0;
        if (byteOrder != 0)
            for (size_t i = 0; i < 5; ++i)
                GlobalClass::SwapEndian(key->Crt(i), key->CrtComponentLength());
        return 1;
    case RsaKeyData::kPrivateExponent:
        return ReadKeyComponent(kExponentOffset, k, &key->privateExponent, byteOrder);
    case RsaKeyData::kPublicKey: {
        uint8_t field[kExponentField];
        if (!m_card->GetKey(kExponentOffset, sizeof field, field))
            return 0;
        // The card keeps the exponent right-aligned; in memory it leads, followed by zeros.
        std::memcpy(key->exponent, field + 8, 8);
        std::memset(key->exponent + 8, 0, 8);
        // For 65537 the bytes 01 00 01 stand at positions 5 to 7 after the copy and at 0 to 2
        // after this swap. Only the eight bytes copied take part.
        if (byteOrder != 0)
            GlobalClass::SwapEndian(key->exponent, 8);
        return ReadKeyComponent(kModulusOffset, k, &key->modulus, byteOrder);
    }
    default:
        return Fail(m_card, "Tarn5Token::ReadPukRecord() Error - Unsupported Type");
    }
}

// Looks for a public key by value. The exponent must be eight bytes, right-aligned, and the
// modulus most significant byte first, because the card's values are compared without a swap.
int Tarn5Token::FindMatchingPublicKeyId(uint16_t directoryId, const uint8_t* exponent, const uint8_t* modulus,
    size_t modulusLength, uint16_t* publicKeyFileId)
{
    m_card->LogHex("E from user", exponent, 8);
    m_card->LogHex("N from user", modulus, modulusLength);
    return FindKeyRecord(
        directoryId,
        [&](const TokenKeyClass&, uint16_t keyFileId) {
            RsaKeyData key;
            // The length is compared here because the memcmp below reads modulusLength bytes from
            // both sides.
            if (!ReadRsaKeyRecord(keyFileId, &key, 0) || key.header[0] != RsaKeyData::kPublicKey
                || key.modulus.size() != modulusLength)
                return false;
            m_card->LogHex("E from card", key.exponent, 8);
            m_card->LogHex("N from card", key.modulus.data(), key.modulus.size());
            if (std::memcmp(key.exponent, exponent, 8) != 0)
                return false;
            m_card->Log("E match");
            if (std::memcmp(key.modulus.data(), modulus, modulusLength) != 0)
                return false;
            m_card->Log("N match");
            // Only a public key that has no private partner yet is the pair's other half.
            uint8_t header[kKeyHeaderLength];
            // Byte 2 is the high byte of the partner's file id, and zero there counts as unpaired.
            return ReadKeyFileHeader(keyFileId, header) && header[2] == 0;
        },
        publicKeyFileId);
}

// The length must agree as well as the bytes. An empty id matches a record whose id is empty, and
// memcmp is skipped for it.
int Tarn5Token::FindMatchingKeyId(uint16_t directoryId, const uint8_t* id, size_t idLength, uint16_t* keyFileId)
{
    m_card->LogHex("ID: ", id, idLength);
    return FindKeyRecord(
        directoryId,
        [&](const TokenKeyClass& record, uint16_t) {
            if (record.id.Length() != idLength || (idLength != 0 && std::memcmp(record.id.Data(), id, idLength) != 0))
                return false;
            m_card->Log("ID match");
            return true;
        },
        keyFileId);
}

// Finds the public key whose header names keyFileId as its partner. No directory record is loaded:
// the directory only supplies the count, and the file ids are derived from the record numbers.
int Tarn5Token::FindMatchingPublicKeyId(uint16_t directoryId, uint16_t keyFileId, uint16_t* publicKeyFileId)
{
    uint8_t directory[2];
    unsigned records = 0;
    if (!SelectDirectory(m_card, directoryId, directory, &records))
        return 0;
    for (unsigned n = 1; n <= records; ++n) {
        // Record 5 gives key file 0x6105.
        const uint16_t candidate = static_cast<uint16_t>(0x6100 | n);
        uint8_t header[kKeyHeaderLength];
        // A file that cannot be read is passed over like one that does not match.
        if (ReadKeyFileHeader(candidate, header) && header[0] == RsaKeyData::kPublicKey
            && header[2] == static_cast<uint8_t>(keyFileId >> 8) && header[3] == static_cast<uint8_t>(keyFileId)) {
            *publicKeyFileId = candidate;
            return 1;
        }
    }
    return 0;
}

// Reads the partner from the key's own header. An unpaired key yields file id 0 and still returns
// 1, so the caller has to check the value too.
int Tarn5Token::FindMatchingPrivateKeyId(uint16_t keyFileId, uint16_t* partnerFileId)
{
    uint8_t header[kKeyHeaderLength];
    if (!ReadKeyFileHeader(keyFileId, header))
        return 0;
    *partnerFileId = static_cast<uint16_t>(header[2] << 8 | header[3]);
    return 1;
}

// Works on the caller's key in place: a nonzero byteOrder leaves the numbers reversed, and header
// bytes 0 and 4 are overwritten, so the same structure cannot simply be passed again. The caller
// supplies the form, the size code and the partner id in the header.
int Tarn5Token::WriteRsaKeyRecord(uint16_t keyFileId, RsaKeyData* key, int byteOrder)
{
    m_card->Log("Tarn5Token::WriteRsaKeyRecord - Enter()");
    const uint8_t sizeCode = key->header[1];
    // The same range the reader accepts, so a key written here can be read back.
    if (sizeCode < 4 || sizeCode > 32 || sizeCode % 2 != 0)
        return Fail(m_card, "Tarn5Token::WriteRsaKeyRecord Error - Key Len Not Supported");
    const size_t k = size_t(sizeCode) * 16;
    uint8_t fid[2];
    FileId(keyFileId, fid);
    Tarn5::FileInfoType info;
    if (!m_card->SelectFile(fid, &info))
        return Fail(m_card, "Tarn5Token::WriteRsaKeyRecord Error on SelectFile");
    if (info.fdb != kKeyFileDescriptor)
        return Fail(m_card, "Tarn5Token::WriteRsaKeyRecord Error - FDB Not Supported");
    key->header[4] = 0x03;
    switch (key->header[0]) {
    case 0x03: {
        m_card->Log("Tarn5Token::WriteRsaKeyRecord Private Key CRT");
        // The buffer must hold exactly the five half-length components, as its size is also the
        // length sent to the card.
        if (key->crt.size() != 5 * k / 2)
            return Fail(m_card, "Tarn5Token::WriteRsaKeyRecord Error - PrivateCRT.CRT.Length");
        if (byteOrder != 0)
            for (size_t i = 0; i < 5; ++i)
                GlobalClass::SwapEndian(key->Crt(i), key->CrtComponentLength());
        if (!PutPrivateKey(kExponentOffset, key->crt.size(), key->crt.data(), 1))
            return Fail(m_card, "Tarn5Token::WriteRsaKeyRecord Put Private Key Error 1");
        // The form code is replaced only after the components were accepted, and the header goes
        // out last. A failed component write therefore returns with the header on the card not
        // rewritten.
        key->header[0] = RsaKeyData::kCrtForm;
        if (!PutPrivateKey(0, kKeyHeaderLength, key->header, 0))
            return Fail(m_card, "Tarn5Token::WriteRsaKeyRecord Put Private Key Error 2");
        break;
    }
    case 0x01:
        m_card->Log("Tarn5Token::WriteRsaKeyRecord Private Key Non-CRT");
        if (key->privateExponent.size() != k)
            return Fail(m_card, "Tarn5Token::WriteRsaKeyRecord Error - Private.D.Length");
        if (byteOrder != 0)
            GlobalClass::SwapEndian(key->privateExponent.data(), k);
        if (!PutPrivateKey(kExponentOffset, k, key->privateExponent.data(), 1))
            return Fail(m_card, "Tarn5Token::WriteRsaKeyRecord Put Private Key Error 1");
        // As in the CRT case, the stored code takes the place of the caller's 0x01 just before the
        // header is written.
        key->header[0] = RsaKeyData::kPrivateExponent;
        if (!PutPrivateKey(0, kKeyHeaderLength, key->header, 0))
            return Fail(m_card, "Tarn5Token::WriteRsaKeyRecord Put Private Key Error 2");
        break;
    case RsaKeyData::kPublicKey:
        m_card->Log("Tarn5Token::WriteRsaKeyRecord Public Key");
        if (key->modulus.size() != k)
            return Fail(m_card, "Tarn5Token::WriteRsaKeyRecord Error - Public N Len");
        // Reverses all sixteen bytes, which moves a leading 01 00 01 to positions 13 to 15, the
        // right-aligned form the reader expects. With byteOrder zero the field is written as it
        // stands and must already be right-aligned.
        if (byteOrder != 0)
            GlobalClass::SwapEndian(key->exponent, kExponentField);
        if (!PutPublicKey(kExponentOffset, kExponentField, key->exponent, 1))
            return Fail(m_card, "Tarn5Token::WriteRsaKeyRecord Put Public Key Error 1");
        if (byteOrder != 0)
            GlobalClass::SwapEndian(key->modulus.data(), k);
        if (!PutPublicKey(kModulusOffset, k, key->modulus.data(), 1))
            return Fail(m_card, "Tarn5Token::WriteRsaKeyRecord Put Public Key Error 2");
        if (!PutPublicKey(0, kKeyHeaderLength, key->header, 0))
            return Fail(m_card, "Tarn5Token::WriteRsaKeyRecord Put Public Key Error 3");
        break;
    default:
        return Fail(m_card, "Tarn5Token::WriteRsaKeyRecord() Error - Unsupported Type");
    }
    // A failed pairwise check counts only when the header names a partner; the first half of a
    // pair has none to be checked against. The key file has already been written at this point, so
    // the caller gets 0 with the new content on the card.
    if (!m_card->PairwiseCheckPassed() && (key->header[2] != 0 || key->header[3] != 0))
        return Fail(m_card, "Tarn5Token::WriteRsaKeyRecord() - Error Pairwise");
    m_card->Log("Tarn5Token::WriteRsaKeyRecord() - Exit Ok");
    return 1;
}
