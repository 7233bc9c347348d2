// Deleting token objects from the card: the object's file and its directory record. The object
// flags are the caller's to update.
#include "Tarn5.h"
#include "Tarn5LyxToken.h"
#include "TokenRecords.h"

#include <string>

namespace {

constexpr uint16_t kFileNotFound = 0x6A82;

// High byte first, as the card's file IDs are written: 0x6203 becomes 62 03.
void FileId(uint16_t id, uint8_t* bytes)
{
    bytes[0] = static_cast<uint8_t>(id >> 8);
    bytes[1] = static_cast<uint8_t>(id);
}

int Fail(Tarn5* card, const char* name, const char* text)
{
    card->Log((std::string(name) + text).c_str());
    return 0;
}

} // namespace

// A file already gone (a delete cut short earlier) does not stop its record from going.
int Tarn5LyxToken::DeleteObjectFileIfPresent(uint16_t fileId)
{
    if (DeleteObjectFile(fileId))
        return 1;
    // The status word must still be that of the failed delete, so no other card command may come
    // between the two calls.
    return m_card->LastStatusWord() == kFileNotFound ? 1 : 0;
}

// The file goes before its record. If clearing the record fails, the record still names the key,
// and a repeated call gets past the missing file and tries the record again.
int Tarn5LyxToken::DeleteKeyObject(uint8_t type, uint16_t filePrefix, uint8_t record, const char* name)
{
    uint16_t directoryId = 0;
    if (!GetExistingObjectDirectoryId(type, &directoryId))
        return Fail(m_card, name, " - Get Dir Error");
    // The record number fills the low byte of the prefix: 0x6200 with record 3 gives file 0x6203.
    if (!DeleteObjectFileIfPresent(static_cast<uint16_t>(filePrefix | record)))
        return Fail(m_card, name, " - Delete File error");
    uint8_t directory[2];
    FileId(directoryId, directory);
    TokenKeyClass entry(m_card);
    if (!entry.ClearRecord(record, directory))
        return Fail(m_card, name, " Exit - ERROR");
    return 1;
}

// Same order as for keys, file first and then record; the two unnamed parameters are ignored.
int Tarn5LyxToken::DeleteCertificateObject(uint8_t record, const uint8_t*, size_t)
{
    const char* name = "Tarn5LyxToken::DeleteCertificateObject()";
    uint16_t directoryId = 0;
    if (!GetExistingObjectDirectoryId(kCertificate, &directoryId))
        return Fail(m_card, name, " - Get Dir Error");
    if (!DeleteObjectFileIfPresent(static_cast<uint16_t>(0x6300 | record)))
        return Fail(m_card, name, " - Delete File error");
    uint8_t directory[2];
    FileId(directoryId, directory);
    TokenCertificateClass entry(m_card);
    if (!entry.ClearRecord(record, directory))
        return Fail(m_card, name, " Exit - ERROR");
    return 1;
}

int Tarn5LyxToken::DeletePublicKeyObject(uint8_t record)
{
    return DeleteKeyObject(kRsaPublicKey, 0x6100, record, "Tarn5LyxToken::DeletePublicKeyObject()");
}

int Tarn5LyxToken::DeletePrivateKeyObject(uint8_t record)
{
    return DeleteKeyObject(kPrivateKey, 0x6200, record, "Tarn5LyxToken::DeletePrivateKeyObject()");
}

// Returns 0 also when the record is already cleared and only the file delete failed, so a failure
// does not mean that the object is still listed.
int Tarn5LyxToken::DeleteDataObject(uint8_t record, uint8_t type)
{
    const char* name = "Tarn5LyxToken::DeleteDataObject()";
    uint16_t directoryId = 0;
    // The type is tested first, so a type other than the two data types never reaches the
    // directory lookup.
    if ((type != kPublicData && type != kPrivateData) || !GetExistingObjectDirectoryId(type, &directoryId))
        return Fail(m_card, name, " - Get Dir Error");
    // The record goes first: a data object whose file is left behind is no longer listed.
    uint8_t directory[2];
    FileId(directoryId, directory);
    TokenCertificateClass entry(m_card);
    if (!entry.ClearRecord(record, directory))
        return Fail(m_card, name, " Exit - ERROR");
    // Private data files start at 0x6600 and public ones at 0x6500: public record 4 is file
    // 0x6504.
    if (!DeleteObjectFileIfPresent(static_cast<uint16_t>((type == kPrivateData ? 0x6600 : 0x6500) | record)))
        return Fail(m_card, name, " - Delete File error");
    return 1;
}
