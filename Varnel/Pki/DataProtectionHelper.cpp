/*
 * Seals a PIN under freshly drawn random values and opens it again. encryptPin draws the values,
 * copies them out under the lock and packs nonce, ciphertext and tag into Base64; decryptPin
 * copies and wipes them before it looks at the text, then unpacks in the same order. The mutex
 * guards the stored pair, while the cipher works on local copies outside it.
 */
#include "Pki/DataProtectionHelper.h"

#include "Core/PkiTexts.h"
#include "Pki/AesGcm.h"
#include "Platform/QtWipe.h"

#include <QByteArray>

#include <openssl/rand.h>

#include <algorithm>

namespace {

constexpr size_t kKeyLength = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

bool systemRandom(uint8_t* data, size_t size)
{
    // RAND_bytes reports failure as 0 or -1, so only an exact 1 counts; a test for non-zero would
    // take -1 for success.
    return RAND_bytes(data, int(size)) == 1;
}

// True for no bytes as well, so keyState rules out emptiness first.
bool allZero(const SecretBytes& bytes)
{
    return std::all_of(bytes.bytes().begin(), bytes.bytes().end(), [](uint8_t b) { return b == 0; });
}

// The bytes as UTF-8 checked strictly, without leaving a decoded copy behind.
bool isValidUtf8(const SecretBytes& bytes)
{
    std::optional<QString> decoded = decodeUtf8Strictly(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (!decoded)
        return false;
    wipeText(*decoded);
    return true;
}

} // namespace

// An empty std::function would throw when called, so it is replaced by the system source.
DataProtectionHelper::DataProtectionHelper(RandomSource random)
    : m_random(random ? std::move(random) : RandomSource(systemRandom))
{
}

DataProtectionHelper::~DataProtectionHelper()
{
    wipeKeys();
}

DataProtectionHelper& DataProtectionHelper::shared()
{
    static DataProtectionHelper instance;
    return instance;
}

bool DataProtectionHelper::regenerateKeys()
{
    std::lock_guard guard(m_lock);
    // Both values are drawn into locals first, so the members are replaced together or cleared
    // together.
    SecretBytes key;
    SecretBytes entropy;
    key.resize(kKeyLength);
    entropy.resize(kKeyLength);
    if (!m_random(key.data(), key.size()) || !m_random(entropy.data(), entropy.size())) {
        m_masterKeyData.clear();
        m_optionalEntropy.clear();
        return false;
    }
    m_masterKeyData = std::move(key);
    m_optionalEntropy = std::move(entropy);
    return true;
}

void DataProtectionHelper::wipeKeys()
{
    std::lock_guard guard(m_lock);
    // Overwrites in place and keeps the lengths, which lets keyState tell a wiped pair from one
    // that was cleared or never drawn.
    wipeMemory(m_masterKeyData.data(), m_masterKeyData.size());
    wipeMemory(m_optionalEntropy.data(), m_optionalEntropy.size());
}

DataProtectionHelper::KeyState DataProtectionHelper::keyState() const
{
    std::lock_guard guard(m_lock);
    if (m_masterKeyData.empty())
        return KeyState::empty;
    return allZero(m_masterKeyData) && allZero(m_optionalEntropy) ? KeyState::wiped : KeyState::fresh;
}

DataProtectionHelper::Sealed DataProtectionHelper::encryptPin(const SecretBytes& pin)
{
    // The old pair is gone from here on, even if a later step fails, so a failed seal also makes
    // the previous text unopenable.
    if (!regenerateKeys())
        return {{}, QStringLiteral("The random source failed")};
    SecretBytes key;
    Bytes entropy;
    {
        std::lock_guard guard(m_lock);
        key = m_masterKeyData.copy();
        // The additional data is plain Bytes, the type aesGcmSeal takes, so each path out of here
        // wipes it by hand.
        entropy = m_optionalEntropy.bytes();
    }
    Bytes nonce(kNonceSize);
    if (!m_random(nonce.data(), nonce.size())) {
        wipeBytes(entropy);
        return {{}, QStringLiteral("The random source failed")};
    }
    const std::optional<AesGcmSealed> sealed = aesGcmSeal(key, entropy, nonce, pin);
    wipeBytes(entropy);
    if (!sealed)
        return {{}, QStringLiteral("AES-GCM sealing failed")};
    QByteArray box(reinterpret_cast<const char*>(nonce.data()), qsizetype(nonce.size()));
    box.append(reinterpret_cast<const char*>(sealed->ciphertext.data()), qsizetype(sealed->ciphertext.size()));
    box.append(reinterpret_cast<const char*>(sealed->tag.data()), qsizetype(sealed->tag.size()));
    // A 6-byte PIN makes a box of 12 + 6 + 16 = 34 bytes, which becomes 48 Base64 characters.
    return {QString::fromLatin1(box.toBase64()), {}};
}

DataProtectionHelper::Opened DataProtectionHelper::decryptPin(const QString& sealedText)
{
    SecretBytes key;
    Bytes entropy;
    {
        std::lock_guard guard(m_lock);
        key = m_masterKeyData.copy();
        entropy = m_optionalEntropy.bytes();
    }
    // Whatever happens below, this key has been used.
    wipeKeys();
    auto fail = [&](const char* message) {
        wipeBytes(entropy);
        return Opened{{}, QString::fromLatin1(message)};
    };
    const auto decoded = QByteArray::fromBase64Encoding(sealedText.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // A character outside Latin-1 becomes '?', which the strict decoding refuses too.
    if (!decoded)
        return fail("Invalid base64");
    const QByteArray& box = *decoded;
    // 28 bytes is the least a seal can have, nonce and tag around an empty PIN. The check also
    // keeps the ranges below inside the box.
    if (size_t(box.size()) < kNonceSize + kTagSize)
        return fail("Invalid ciphertext");
    // Without a drawn pair, before the first seal or after a failed random source, the key is
    // empty and opening ends here.
    if (key.size() != kKeyLength)
        return fail("Invalid key size");
    const auto* bytes = reinterpret_cast<const uint8_t*>(box.constData());
    const size_t size = size_t(box.size());
    const Bytes nonce(bytes, bytes + kNonceSize);
    // In a 34-byte box the nonce is bytes 0 to 11, the ciphertext 12 to 17 and the tag 18 to 33.
    const Bytes ciphertext(bytes + kNonceSize, bytes + size - kTagSize);
    const Bytes tag(bytes + size - kTagSize, bytes + size);
    std::optional<SecretBytes> pin = aesGcmOpen(key, entropy, nonce, ciphertext, tag);
    if (!pin)
        return fail("Authentication failure");
    // Authenticated bytes need not be text, since encryptPin seals whatever bytes it is given.
    if (!isValidUtf8(*pin))
        return fail("Invalid UTF-8");
    wipeBytes(entropy);
    return {std::move(*pin), {}};
}
