/*
 * Holds a short secret XORed with a random mask that the constructor draws before any value is
 * stored. Assign wipes the old value, copies the new bytes in and masks them. XOR is its own
 * inverse, so GetValue and Lock both merely toggle the mask: they must alternate, starting with
 * GetValue, or the bytes handed out are the masked ones.
 */
#include "PinCache.h"

#include "Pkcs11Helper.h"

#include <openssl/crypto.h>

#include <cstring>

CPinCache::CPinCache()
{
    CreateRandomSeed();
}

CPinCache::CPinCache(size_t length, const uint8_t* value)
{
    CreateRandomSeed();
    Assign(length, value);
}

CPinCache::~CPinCache()
{
    Clear();
    OPENSSL_cleanse(m_mask, sizeof m_mask);
}

void CPinCache::CreateRandomSeed()
{
    Pkcs11Helper::SecureRandom(m_mask, sizeof m_mask);
}

void CPinCache::Clear()
{
    if (m_buffer)
        OPENSSL_cleanse(m_buffer.get(), m_length);
    m_buffer.reset();
    m_length = 0;
}

bool CPinCache::SetLength(size_t length)
{
    Clear();
    if (length > kMaskSize)
        return false;
    m_length = length;
    if (length > 0)
        m_buffer = std::make_unique<uint8_t[]>(length);
    return true;
}

bool CPinCache::Assign(size_t length, const uint8_t* value)
{
    if (!SetLength(length))
        return false;
    if (length > 0) {
        std::memcpy(m_buffer.get(), value, length);
        Mask();
    }
    return true;
}

void CPinCache::Mask()
{
    for (size_t i = 0; i < m_length; ++i)
        m_buffer[i] ^= m_mask[i];
}

size_t CPinCache::Lock()
{
    Mask();
    return m_length;
}

uint8_t* CPinCache::GetValue()
{
    Mask();
    return m_buffer.get();
}

// Copies the bytes as they come, without masking them, so it belongs between GetValue and Lock:
// the Lock that follows puts the mask on.
void CPinCache::SetValue(const uint8_t* bytes)
{
    if (m_length > 0)
        std::memcpy(m_buffer.get(), bytes, m_length);
}

void CPinCache::Encrypt(uint8_t* buffer, size_t length) const
{
    for (size_t i = 0; i < length && i < kMaskSize; ++i)
        buffer[i] ^= m_mask[i];
}

void CPinCache::Decrypt(uint8_t* buffer, size_t length) const
{
    Encrypt(buffer, length);
}
