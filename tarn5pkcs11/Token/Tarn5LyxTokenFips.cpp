// The FIPS-mode token: its PIN and key rules, the SO's mutual authentication, and the
// initialisation of its file layout, security environments and keys.
#include "Token/Tarn5LyxTokenFips.h"

#include "Base/Pkcs11Helper.h"
#include "Card/Tarn5.h"
#include "Card/Tarn5Lyx.h"
#include "KyvPkcs11.h"
#include "Platform/SecretBytes.h"
#include "Store/OpenSsl.h"
#include "Token/TokenRecords.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// File ids are kept as two bytes, high byte first, ready for SelectFile. 3F00 is the master file
// of ISO 7816 cards, and the initialisation selects it before files that lie below it.
constexpr uint8_t kMf[] = {0x3F, 0x00};
constexpr uint8_t kKeyFile[] = {0x00, 0x02};
constexpr uint8_t kUserPinFile[] = {0x41, 0x01};
// CreatePKCSFiles writes the encryption key under this number, and the security environments below
// name it as key 02. The two have to stay in step.
constexpr uint8_t kSmKeyNumber = 2;
// One AES block. Challenge, host random and both answers share this length, so EncryptBlock
// handles each in a single call.
constexpr size_t kChallengeLength = 16;

// SE 1: the SO key authenticated. SE 2: secure messaging with key 02 and the SO key authenticated.
// SE 3: the user PIN verified. SE 4: secure messaging with key 02 and the user PIN verified.
// SE 5: secure messaging with key 02.
const uint8_t kSe1[] = {0x80, 0x01, 0x01, 0xA4, 0x06, 0x83, 0x01, 0x01, 0x95, 0x01, 0x80};
const uint8_t kSe2[] = {0x80, 0x01, 0x02, 0xB4, 0x09, 0x83, 0x01, 0x02, 0x95, 0x01, 0x30, 0x80, 0x01, 0x1D, 0xB8, 0x09,
    0x83, 0x01, 0x02, 0x95, 0x01, 0x30, 0x80, 0x01, 0x15, 0xA4, 0x06, 0x83, 0x01, 0x01, 0x95, 0x01, 0x80};
const uint8_t kSe3[] = {0x80, 0x01, 0x03, 0xA4, 0x06, 0x83, 0x01, 0x81, 0x95, 0x01, 0x08};
const uint8_t kSe4[] = {0x80, 0x01, 0x04, 0xB4, 0x09, 0x83, 0x01, 0x02, 0x95, 0x01, 0x30, 0x80, 0x01, 0x1D, 0xB8, 0x09,
    0x83, 0x01, 0x02, 0x95, 0x01, 0x30, 0x80, 0x01, 0x15, 0xA4, 0x06, 0x83, 0x01, 0x81, 0x95, 0x01, 0x08};
const uint8_t kSe5[] = {0x80, 0x01, 0x05, 0xB4, 0x09, 0x83, 0x01, 0x02, 0x95, 0x01, 0x30, 0x80, 0x01, 0x1D, 0xB8, 0x09,
    0x83, 0x01, 0x02, 0x95, 0x01, 0x30, 0x80, 0x01, 0x15};

// Where the FIPS layout differs from the LYX one; records 0 and a SAC starting 00 keep the LYX value.
struct Difference {
    uint16_t fid;
    uint8_t records;
    // Only the first byte is tested for whether the entry applies; when it does, all eight bytes
    // replace the old ones.
    uint8_t sac[8];
};
// The record counts must match what initialisation writes: 0x0002 takes the SO key and key 2,
// 0x0003 the two global environments, and 0x4103 the five local ones. Adding an environment means
// raising the count here as well.
const Difference kDifferences[] = {
    {0x3F00, 0, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x01, 0x01}},
    {0x0002, 2, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x42, 0xFF}},
    {0x0003, 2, {}},
    {0x4100, 0, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x00, 0x00}},
    {0x4101, 0, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0x42, 0xFF}},
    {0x4103, 5, {}},
    {0x6401, 0, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x03, 0x44, 0xFF}},
};
// Id of the file that FipsLayout drops from the inherited layout.
constexpr uint16_t kNoSoPinFile = 0x0001;

// AES-192 in ECB mode, one block: CBC with a zero vector over a single block is exactly that.
void EncryptBlock(const uint8_t* key, const uint8_t* in, uint8_t* out)
{
    OpenSsl(nullptr).AesEncrypt(in, kChallengeLength, out, nullptr, key);
}

} // namespace

Tarn5LyxTokenFips::Tarn5LyxTokenFips()
{
    // The SO record describes the 24-byte key the secret stands for; the user PIN is always 8 long.
    m_pinObjectLengths = {24, 24, 8, 8};
}

// The length is in bytes, so the accepted moduli are 2048, 3072 and 4096 bits; a 1024-bit key, 128
// bytes long, is refused.
bool Tarn5LyxTokenFips::IsPukSizeValid(size_t modulusLength)
{
    return modulusLength == 256 || modulusLength == 384 || modulusLength == 512;
}

// The length must match exactly. It serves for the user PIN and for the SO secret, whose eight
// bytes feed the key derivation.
bool Tarn5LyxTokenFips::IsPinLengthValid(size_t length)
{
    return length == kSecretLength;
}

// Both lengths are checked before the inherited initialisation starts, so a bad one cannot leave a
// half-built card.
int Tarn5LyxTokenFips::InitToken(CK_SLOT_ID slot, const uint8_t* label, const uint8_t* soPin, size_t soPinLength)
{
    // The factory PIN setting becomes the user PIN, whose record must say 8.
    if (!IsPinLengthValid(FactoryUserPin().size()) || !IsPinLengthValid(soPinLength))
        return 0;
    return Tarn5LyxToken::InitToken(slot, label, soPin, soPinLength);
}

// The null test comes first because both lengths are read through the pointer.
int Tarn5LyxTokenFips::KYVInitToken(CK_SLOT_ID slot, const CK_KYV_TOKEN_INFO* info)
{
    if (info == nullptr || !IsPinLengthValid(info->ulUserPinLen) || !IsPinLengthValid(info->ulSoPinLen))
        return 0;
    return Tarn5LyxToken::KYVInitToken(slot, info);
}

// A mechanism outside the list is refused, whatever the flag, except for two SHA-1 signatures when
// the flag is nonzero. CKM_ECDSA_SHA1 thus gives false with flag 0 and true with flag 1.
bool Tarn5LyxTokenFips::IsAlgorithmSupported(CK_MECHANISM_TYPE mechanism, int flag)
{
    static const CK_MECHANISM_TYPE supported[] = {CKM_RSA_PKCS_KEY_PAIR_GEN, CKM_RSA_PKCS, CKM_RSA_X_509,
        CKM_SHA256_RSA_PKCS, CKM_SHA384_RSA_PKCS, CKM_SHA512_RSA_PKCS, CKM_SHA_1, CKM_SHA256, CKM_SHA384, CKM_SHA512,
        CKM_EC_KEY_PAIR_GEN, CKM_ECDSA, CKM_AES_KEY_GEN, CKM_AES_ECB, CKM_AES_CBC, CKM_AES_CBC_PAD,
        CKM_AES_ECB_ENCRYPT_DATA, CKM_AES_CBC_ENCRYPT_DATA};
    if (std::find(std::begin(supported), std::end(supported), mechanism) != std::end(supported))
        return true;
    // SHA-1 signatures are still verified, never made.
    return flag != 0 && (mechanism == CKM_SHA1_RSA_PKCS || mechanism == CKM_ECDSA_SHA1);
}

bool Tarn5LyxTokenFips::IsHashLengthSupported(size_t length, int flag)
{
    // SHA-256, -384 and -512 digests, raw and in a DigestInfo.
    static const size_t always[] = {32, 48, 64, 51, 67, 83};
    // MD5 and SHA-1 (raw, in a DigestInfo, and both together): verification only.
    static const size_t verifyOnly[] = {16, 20, 34, 35, 36};
    if (std::find(std::begin(always), std::end(always), length) != std::end(always))
        return true;
    return flag != 0 && std::find(std::begin(verifyOnly), std::end(verifyOnly), length) != std::end(verifyOnly);
}

// Private key data goes through the secure messaging command, which the access rule from
// SetPrivateKeyFileSac demands for writing. Without a card the result is 0.
int Tarn5LyxTokenFips::PutPrivateKey(uint16_t offset, size_t length, const uint8_t* data, int chaining)
{
    return m_card == nullptr ? 0 : m_card->SM_PutKey(offset, length, data, chaining);
}

int Tarn5LyxTokenFips::PutSecretKey(uint8_t record, size_t length, const uint8_t* data)
{
    return m_card == nullptr ? 0 : m_card->SM_PutKey(uint8_t(0x01), record, length, data, 0);
}

// The first argument asks for secure messaging; CreatePKCSFiles passes false for the first record,
// which is written while the file is not yet activated.
int Tarn5LyxTokenFips::WritePinRecord(uint8_t record, uint8_t pinId, uint8_t tries, const uint8_t* pin, size_t length)
{
    return WritePinRecordTo(true, record, pinId, tries, pin, length);
}

int Tarn5LyxTokenFips::AuthenticateSecurityOfficer(const uint8_t* secret, size_t length)
{
    return PerformMutualAuthentication(kSoKeyReference, secret, length);
}

int Tarn5LyxTokenFips::AuthenticateUser(const uint8_t* pin, size_t length)
{
    return m_card == nullptr ? 0 : m_card->SM_VerifyPin(kUserPinReference, pin, length);
}

// Replaces the SO key after proving knowledge of the old secret. The new secret is checked before
// the card is involved, so a wrong length does not cost an authentication try. A result of 0 or
// less from the authentication is returned unchanged.
int Tarn5LyxTokenFips::ChangeSecurityOfficerCode(
    const uint8_t* oldSecret, size_t oldLength, const uint8_t* newSecret, size_t newLength, int flag)
{
    if (m_card == nullptr || newSecret == nullptr || newLength != kSecretLength)
        return 0;
    const int authenticated = PerformMutualAuthentication(kSoKeyReference, oldSecret, oldLength);
    if (authenticated <= 0)
        return authenticated;
    // A flag of 0 selects 0x88, the same byte that a limit of 8 gives in CreatePKCSFiles, where 8
    // * 0x11 = 0x88. Another flag is used as the counter byte itself.
    const auto counter = static_cast<uint8_t>(flag == 0 ? 0x88 : flag);
    uint8_t record[30];
    const bool written = m_card->SelectFile(kKeyFile, nullptr)
        && BuildSecurityOfficerKey(newSecret, newLength, counter, record)
        && m_card->SM_PutKey(uint8_t(0x01), kSoKeyReference, sizeof record, record, 0);
    // The record holds key material, so it is wiped whether or not the write succeeded.
    wipeMemory(record, sizeof record);
    return written ? 1 : 0;
}

int Tarn5LyxTokenFips::ChangeUserCode(const uint8_t* oldPin, size_t oldLength, const uint8_t* newPin, size_t newLength)
{
    return m_card == nullptr ? 0 : m_card->SM_ChangeCode(kUserPinReference, oldPin, oldLength, newPin, newLength);
}

bool Tarn5LyxTokenFips::IsKeyTypeValid(CK_KEY_TYPE keyType)
{
    return keyType == CKK_RSA || keyType == CKK_EC || keyType == CKK_AES;
}

// Fills the eight access bytes for a private key file; the output must have room for all of them.
void Tarn5LyxTokenFips::SetPrivateKeyFileSac(uint8_t* output)
{
    // Written only under secure messaging with the user PIN verified, never read.
    const uint8_t sac[] = {0x7F, 0x03, 0xFF, 0x01, 0x01, 0x03, 0x44, 0xFF};
    std::memcpy(output, sac, sizeof sac);
}

int Tarn5LyxTokenFips::SetTokenOperationMode()
{
    // Success means the card is in mode 0 afterwards, so a refused change still counts when the
    // card reports that mode already. The mode is queried only when setting it failed.
    const int ok = m_card->SetOperationMode(0) || m_card->GetOperationMode() == 0;
    m_card->Log(ok ? "Tarn5LyxTokenFips::SetTokenOperationMode() - Exit OK"
                   : "Tarn5LyxTokenFips::SetTokenOperationMode() - Exit");
    return ok ? 1 : 0;
}

// Derives this token's layout from the inherited one by dropping a file and patching others in
// place. The order of the remaining files is kept, and a difference whose file id is not in the
// layout has no effect.
std::vector<Tarn5LyxToken::LayoutFile> Tarn5LyxTokenFips::FipsLayout()
{
    std::vector<LayoutFile> layout = LyxLayout();
    // The SO has no PIN file: it authenticates with its key.
    layout.erase(
        std::remove_if(layout.begin(), layout.end(), [](const LayoutFile& f) { return f.fid == kNoSoPinFile; }),
        layout.end());
    for (const Difference& difference : kDifferences) {
        for (LayoutFile& file : layout) {
            if (file.fid != difference.fid)
                continue;
            if (difference.records != 0)
                file.records = difference.records;
            if (difference.sac[0] != 0)
                std::memcpy(file.sac, difference.sac, sizeof file.sac);
        }
    }
    return layout;
}

// Builds the 30-byte record in the caller's buffer, and the caller has to wipe it. The array
// reference in the signature makes the compiler enforce the size.
int Tarn5LyxTokenFips::BuildSecurityOfficerKey(
    const uint8_t* secret, size_t length, uint8_t counter, uint8_t (&record)[30])
{
    // The secret is the diversification value: exactly 8 bytes, never read further.
    if (secret == nullptr || length != kSecretLength)
        return 0;
    return BuildKeyRecord(static_cast<uint8_t>(0x80 | kSoKeyReference), counter, secret, record);
}

// Writes the SO key with the plain command, for use while the card is being initialised. The key
// file must already be selected, because this method does not select it.
int Tarn5LyxTokenFips::WriteSecurityOfficerKey(const uint8_t* secret, size_t length, uint8_t counter)
{
    uint8_t record[30];
    const bool written = BuildSecurityOfficerKey(secret, length, counter, record)
        && m_card->PutKey(uint8_t(0x01), kSoKeyReference, sizeof record, record, 0);
    wipeMemory(record, sizeof record);
    return written ? 1 : 0;
}

// Proves the key in both directions: the host encrypts the card's challenge, and the card must
// return the host's random number encrypted under the same key. Returns 1 when both sides agree, 0
// for a failure on the host side or a wrong card answer, and otherwise the card command's own
// result of 0 or less.
int Tarn5LyxTokenFips::PerformMutualAuthentication(uint8_t reference, const uint8_t* secret, size_t length)
{
    if (m_card == nullptr)
        return 0;
    m_card->Log("Tarn5LyxTokenFips::PerformMutualAuthentication() - Enter");
    // Any other length authenticates with random bytes: the card refuses, nothing is over-read.
    SecretBytes value{Bytes(kSecretLength)};
    if (secret != nullptr && length == kSecretLength)
        std::memcpy(value.data(), secret, value.size());
    else
        Pkcs11Helper::SecureRandom(value.data(), value.size());
    SecretBytes key{Bytes(Tarn5Lyx::kKeyLength)};
    uint8_t challenge[kChallengeLength], hostRandom[kChallengeLength];
    SecretBytes hostAnswer{Bytes(kChallengeLength)};
    SecretBytes expected{Bytes(kChallengeLength)};
    SecretBytes cardAnswer{Bytes(kChallengeLength)};
    int result = 0;
    if (m_card->GenerateDiversifiedKey(value.data(), key.data()) && m_card->GetChallenge(sizeof challenge, challenge)) {
        // The host random is new for each call, so an answer the card gave earlier will not match.
        // Its expected encryption is worked out locally for the comparison below.
        Pkcs11Helper::SecureRandom(hostRandom, sizeof hostRandom);
        EncryptBlock(key.data(), challenge, hostAnswer.data());
        EncryptBlock(key.data(), hostRandom, expected.data());
        result = m_card->MutualAuthentication(reference, hostRandom, hostAnswer.data(), kChallengeLength);
        if (result > 0) {
            // The card proves the key as well: its answer must be the host random under it.
            result = m_card->GetResponse(cardAnswer.size(), cardAnswer.data(), Tarn5::kSecretAnswerInLog)
                    && cardAnswer == expected
                ? 1
                : 0;
        }
    }
    m_card->Log(result > 0 ? "Tarn5LyxTokenFips::PerformMutualAuthentication() - Exit OK"
                           : "Tarn5LyxTokenFips::PerformMutualAuthentication() - Exit");
    return result;
}

int Tarn5LyxTokenFips::WriteGlobalSeRecord()
{
    const uint8_t file[] = {0x00, 0x03};
    return WriteSeRecords(
        file, {{kSe1, sizeof kSe1}, {kSe2, sizeof kSe2}}, "Tarn5LyxTokenFips::WriteGlobalSeRecord() - Exit Ok");
}

int Tarn5LyxTokenFips::WriteLocalSeRecord()
{
    const uint8_t file[] = {0x41, 0x03};
    return WriteSeRecords(file,
        {{kSe1, sizeof kSe1}, {kSe2, sizeof kSe2}, {kSe3, sizeof kSe3}, {kSe4, sizeof kSe4}, {kSe5, sizeof kSe5}},
        "Tarn5LyxTokenFips::WriteLocalSeRecord() - Exit Ok");
}

// Builds the whole file system, and the order matters: files are created, keys and records go in
// while files still accept plain writes, and activation then puts the access rules in force. A
// failure stops the sequence without undoing the files already made.
int Tarn5LyxTokenFips::CreatePKCSFiles(CK_SLOT_ID slot, uint8_t clearCardFlag, const uint8_t* soPin, size_t soPinLength,
    const uint8_t* userPin, size_t userPinLength)
{
    const int prepared = PrepareCard(slot, clearCardFlag, soPin, soPinLength);
    // A result other than 1 is handed back as it is, so the caller can tell a preparation
    // failure's own code from a plain 0.
    if (prepared != 1)
        return prepared;
    auto fail = [this] {
        m_card->Log("Tarn5LyxTokenFips::CreatePKCSFiles() - Exit");
        return 0;
    };
    const std::vector<LayoutFile> layout = FipsLayout();
    if (!CreateLayoutFiles(layout))
        return fail();
    // The master file is selected first because creating the layout leaves the selection
    // elsewhere. The key file must then stay selected for the SO key. Multiplying the limit by
    // 0x11 puts it in both halves of the byte, so 5 becomes 0x55; this works for limits up to 15.
    if (!m_card->SelectFile(kMf, nullptr) || !m_card->SelectFile(kKeyFile, nullptr)
        || !WriteSecurityOfficerKey(soPin, soPinLength, static_cast<uint8_t>(m_soLimit * 0x11))
        || !WriteEncryptionKey(kSmKeyNumber) || !WriteGlobalSeRecord() || !m_dir->SaveToCard())
        return fail();
    size_t application = 0;
    // Sets application to a position in this layout, from which ActivateLayoutFiles continues
    // below. Both calls must therefore get the same vector.
    if (!ActivateSystemFiles(layout, &application))
        return fail();
    // The PIN file is still in its creation state: its first record goes plain.
    if (!m_card->SelectFile(kUserPinFile, nullptr)
        || !WritePinRecordTo(
            false, 1, kUserPinReference, static_cast<uint8_t>(m_userLimit * 0x11), userPin, userPinLength)
        || !WriteLocalSeRecord())
        return fail();
    if (!WriteDirectoryRecords() || !ActivateLayoutFiles(layout, application, layout.size()))
        return fail();
    if (!InitializeSpeedOpFile(1))
        return fail();
    // The master file is activated last, after everything below it has been written and activated.
    if (!m_card->SelectFile(kMf, nullptr) || !m_card->ActivateFile(kMf))
        return fail();
    m_card->Log("Tarn5LyxTokenFips::CreatePKCSFiles() - Exit OK");
    return 1;
}
