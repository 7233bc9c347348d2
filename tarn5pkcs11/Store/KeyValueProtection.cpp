// Protection of the key values a session holds in memory.
#include "Store/KeyValueProtection.h"

#include "Base/PinCache.h"
#include "Store/OpenSsl.h"
#include "Store/SessionRecord.h"

#include <cstring>

namespace {

// Keeps a session's key values encrypted between uses and turns them back to clear in the same
// fields. Protect and Reveal treat padded single values and return new buffers, while
// EncryptBlocks and DecryptBlocks work on whole blocks in place; both pairs end in Run, the one
// place that calls the cipher. The session functions choose a pair by kind and, for single values,
// keep keyLength in step with the form in the field. PlainKeyValue decrypts when it is built, and
// its eraser member wipes when it ends.
constexpr size_t kBlock = 16;
constexpr size_t kProtectionKeyLength = 24;

bool Run(const CPinCache& protectionKey, bool encrypt, const uint8_t* in, size_t length, uint8_t* out)
{
    // Refusing zero matters to Reveal, which reads plain[length - 1] right after a successful run.
    if (length == 0 || length % kBlock != 0)
        return false;
    const SecretBytes key = protectionKey.Reveal();
    if (key.size() != kProtectionKeyLength)
        return false;
    OpenSsl ssl(nullptr);
    if (encrypt)
        ssl.AesEncrypt(in, length, out, nullptr, key.data());
    else
        ssl.AesDecrypt(in, length, out, nullptr, key.data());
    return true;
}

bool RunInPlace(const CPinCache& protectionKey, bool encrypt, uint8_t* buffer, size_t length)
{
    // The cipher writes to a scratch buffer, so a refused run leaves the caller's bytes as they
    // were.
    SecretBytes result{Bytes(length)};
    if (!Run(protectionKey, encrypt, buffer, length, result.data()))
        return false;
    std::memcpy(buffer, result.data(), length);
    return true;
}

// Kinds 6 and 7: the session field that holds the single value.
uint8_t* ValueField(CK_SESSION_OBJECT* session, int kind, size_t* capacity)
{
    if (kind == KeyValueProtection::kEcPrivateValue) {
        *capacity = session->ecPrivateValue.size();
        return session->ecPrivateValue.data();
    }
    *capacity = session->keyValue.size();
    return session->keyValue.data();
}

} // namespace

namespace KeyValueProtection {

SecretBytes Protect(const CPinCache& protectionKey, const uint8_t* plain, size_t length)
{
    // Runs from 1 to 16 and is never 0: 20 bytes get 12 and become 32, 32 bytes get 16 and become
    // 48.
    const size_t padding = kBlock - length % kBlock;
    SecretBytes padded(plain, length);
    padded.resize(length + padding);
    std::memset(padded.data() + length, static_cast<int>(padding), padding);
    SecretBytes result{Bytes(padded.size())};
    if (!Run(protectionKey, true, padded.data(), padded.size(), result.data()))
        return {};
    return result;
}

SecretBytes Reveal(const CPinCache& protectionKey, const uint8_t* protectedValue, size_t length)
{
    SecretBytes plain{Bytes(length)};
    if (!Run(protectionKey, false, protectedValue, length, plain.data()))
        return {};
    const size_t padding = plain[length - 1];
    if (padding == 0 || padding > kBlock)
        return {};
    // Every padding byte must hold the count: when 48 decrypted bytes end in 16, bytes 32 to 47
    // must all be 16, and 32 bytes remain.
    for (size_t i = length - padding; i < length; ++i)
        if (plain[i] != padding)
            return {};
    plain.truncate(length - padding);
    return plain;
}

bool EncryptBlocks(const CPinCache& protectionKey, uint8_t* buffer, size_t length)
{
    return RunInPlace(protectionKey, true, buffer, length);
}

bool DecryptBlocks(const CPinCache& protectionKey, uint8_t* buffer, size_t length)
{
    return RunInPlace(protectionKey, false, buffer, length);
}

void EncryptKeyValue(CK_SESSION_OBJECT* session, int kind)
{
    if (kind == kEcPrivateValue || kind == kSecretValue) {
        size_t capacity = 0;
        uint8_t* field = ValueField(session, kind, &capacity);
        const size_t length = std::min<size_t>(session->keyLength, capacity);
        const SecretBytes protectedValue = Protect(session->protectionKey, field, length);
        wipeMemory(field, capacity);
        // A value too long for its field once padded is not kept at all.
        if (protectedValue.empty() || protectedValue.size() > capacity) {
            session->keyLength = 0;
            return;
        }
        std::memcpy(field, protectedValue.data(), protectedValue.size());
        // From here keyLength counts the padded form, so a 32-byte secret shows 48 until
        // GetPlainKeyValue sets it back; a second call would pad and encrypt it again.
        session->keyLength = protectedValue.size();
        return;
    }
    // RSA lengths are the same in both forms, so they do not tell whether the fields are in clear.
    // With a primeLength of 0 the CRT parts are passed over.
    if (session->primeLength != 0)
        for (SecretArray<256>* part : session->CrtParts())
            EncryptBlocks(session->protectionKey, part->data(), session->primeLength);
    EncryptBlocks(session->protectionKey, session->privateExponent.data(), session->keyLength);
}

void GetPlainKeyValue(CK_SESSION_OBJECT* session, int kind)
{
    if (kind == kEcPrivateValue || kind == kSecretValue) {
        size_t capacity = 0;
        uint8_t* field = ValueField(session, kind, &capacity);
        const size_t length = std::min<size_t>(session->keyLength, capacity);
        // A value that fails to decrypt comes back empty, which leaves a wiped field and a
        // keyLength of 0.
        const SecretBytes plain = Reveal(session->protectionKey, field, length);
        wipeMemory(field, capacity);
        std::memcpy(field, plain.data(), plain.size());
        session->keyLength = plain.size();
        return;
    }
    if (session->primeLength != 0)
        for (SecretArray<256>* part : session->CrtParts())
            DecryptBlocks(session->protectionKey, part->data(), session->primeLength);
    DecryptBlocks(session->protectionKey, session->privateExponent.data(), session->keyLength);
}

void EraseKeyValue(CK_SESSION_OBJECT* session, int kind)
{
    session->keyLength = 0;
    if (kind == kEcPrivateValue) {
        session->ecPrivateValue.Wipe();
    } else if (kind == kSecretValue) {
        session->keyValue.Wipe();
    } else {
        session->primeLength = 0;
        session->privateExponent.Wipe();
        for (SecretArray<256>* part : session->CrtParts())
            part->Wipe();
    }
}

} // namespace KeyValueProtection

KeyValueEraser::~KeyValueEraser()
{
    KeyValueProtection::EraseKeyValue(m_session, m_kind);
}

// The eraser is built before the body decrypts, so the fields are wiped even if decryption throws.
// The clear value replaces the protected one, so the session holds no key value of this kind once
// the guard ends.
PlainKeyValue::PlainKeyValue(CK_SESSION_OBJECT* session, int kind)
    : m_eraser(session, kind)
{
    KeyValueProtection::GetPlainKeyValue(session, kind);
}
