// Secret keys in the card's key file 6401, and the deletion of certificate, key and data objects.
#include "Card/Tarn5.h"
#include "Token/Tarn5LyxToken.h"
#include "Token/TokenRecords.h"

#include <cstring>

namespace {

constexpr uint8_t kSecretKeyFile[] = {0x64, 0x01};
constexpr size_t kMaxSecretKey = 32;
// The secret-key directory has no ODF entry: it is always 5154.
constexpr uint16_t kSecretKeyDirectory = 0x5154;

// The card's algorithm code of a secret key; 0 for a key the card does not keep.
uint8_t AlgorithmCode(CK_KEY_TYPE keyType, size_t length)
{
    switch (keyType) {
    case CKK_DES:
        return 0x11;
    case CKK_DES2:
        return 0x12;
    case CKK_DES3:
        return 0x14;
    case CKK_AES:
        return length == 16 ? 0x22 : length == 24 ? 0x24 : 0x28;
    default:
        return 0;
    }
}

} // namespace

int Tarn5LyxToken::WriteKeyRecord(CK_KEY_TYPE keyType, uint8_t* algorithm, const uint8_t* value, size_t length)
{
    const uint8_t code = AlgorithmCode(keyType, length);
    const uint16_t directoryId = kSecretKeyDirectory;
    if (code == 0 || length == 0 || length > kMaxSecretKey)
        return 0;
    int index = 0;
    for (;;) {
        index = GetFreeIndex(directoryId);
        if (index <= 0 || index > 0x7F) {
            m_card->Log("Tarn5LyxToken::WriteKeyRecord() Exit - ERROR: No free record");
            return 0;
        }
        // A record whose low five bits are all ones would share its key identifier with the
        // record before it: it is marked used and never holds a key.
        if ((index & 0x1F) != 0x1F)
            break;
        if (!UpdateObjectRecords(kSecretKey, static_cast<uint8_t>(index), true))
            return 0;
    }
    SecretBytes record{Bytes{static_cast<uint8_t>(0x80 | index), 0x03, 0xFF, 0xFF, 0xFF, code}};
    record.append(value, length);
    if (!m_card->SelectFile(kSecretKeyFile, nullptr)
        || !PutSecretKey(static_cast<uint8_t>(index), record.size(), record.data())) {
        m_card->Log("Tarn5LyxToken::WriteKeyRecord() Exit - ERROR: PutKey");
        return 0;
    }
    *algorithm = code;
    return index;
}

int Tarn5LyxToken::EraseKeyRecord(uint8_t index)
{
    if (index == 0 || index > 0x7F)
        return 0;
    // The identifier stays, the algorithm byte and the value become zeros.
    SecretBytes record{Bytes{static_cast<uint8_t>(0x80 | index), 0x03, 0xFF, 0xFF, 0xFF}};
    record.resize(record.size() + 1 + kMaxSecretKey);
    return m_card->SelectFile(kSecretKeyFile, nullptr) && PutSecretKey(index, record.size(), record.data()) ? 1 : 0;
}

int Tarn5LyxToken::DeleteKeyObject(uint8_t type, uint8_t record)
{
    uint16_t directoryId = 0;
    if (!GetExistingObjectDirectoryId(type, &directoryId)) {
        m_card->Log("Tarn5LyxToken::DeleteObject Get Dir Error");
        return 0;
    }
    const uint16_t base = type == kCertificate ? 0x6300 : type == kRsaPublicKey ? 0x6100 : 0x6200;
    const uint8_t directory[] = {static_cast<uint8_t>(directoryId >> 8), static_cast<uint8_t>(directoryId)};
    // A key's file goes first: its material must not outlive a failure. A certificate's record goes
    // first: a record left without its file would fail every later load of the certificates, while
    // a file left without its record is only unused space.
    if (type == kCertificate && TokenCertificateClass(m_card).ClearRecord(record, directory) != 1) {
        m_card->Log("Tarn5LyxToken::DeleteObject Exit - ERROR");
        return 0;
    }
    if (!DeleteObjectFile(static_cast<uint16_t>(base | record))) {
        m_card->Log("Tarn5LyxToken::DeleteObject Delete File error");
        return 0;
    }
    if (type != kCertificate && TokenKeyClass(m_card).ClearRecord(record, directory) != 1) {
        m_card->Log("Tarn5LyxToken::DeleteObject Exit - ERROR");
        return 0;
    }
    return 1;
}

int Tarn5LyxToken::DeleteCertificateObject(uint8_t record)
{
    return DeleteKeyObject(kCertificate, record);
}

int Tarn5LyxToken::DeletePublicKeyObject(uint8_t record)
{
    return DeleteKeyObject(kRsaPublicKey, record);
}

int Tarn5LyxToken::DeletePrivateKeyObject(uint8_t record)
{
    return DeleteKeyObject(kPrivateKey, record);
}

int Tarn5LyxToken::DeleteDataObject(uint8_t record, uint8_t type)
{
    uint16_t directoryId = 0;
    if ((type != kPublicData && type != kPrivateData) || !GetExistingObjectDirectoryId(type, &directoryId)) {
        m_card->Log("Tarn5LyxToken::DeleteDataObject Get Dir Error");
        return 0;
    }
    const uint8_t directory[] = {static_cast<uint8_t>(directoryId >> 8), static_cast<uint8_t>(directoryId)};
    if (TokenCertificateClass(m_card).ClearRecord(record, directory) != 1) {
        m_card->Log("Tarn5LyxToken::DeleteDataObject Exit - ERROR");
        return 0;
    }
    if (!DeleteObjectFile(static_cast<uint16_t>((type == kPublicData ? 0x6500 : 0x6600) | record))) {
        m_card->Log("Tarn5LyxToken::DeleteDataObject Delete File error");
        return 0;
    }
    return 1;
}
