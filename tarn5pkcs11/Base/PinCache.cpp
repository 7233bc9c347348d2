/*
 * Masks a short secret by XOR with 32 random bytes drawn once per object, so one routine serves
 * both directions: Assign masks the stored copy in place, and Reveal applies the same mask to a
 * second copy.
 */
#include "Base/PinCache.h"

#include "Base/Pkcs11Helper.h"
#include "Base/Token.h"

CPinCache::CPinCache()
    : m_mask(Bytes(kMaskSize, 0))
{
    Pkcs11Helper::SecureRandom(m_mask.data(), m_mask.size());
}

CPinCache::CPinCache(size_t length, const uint8_t* value)
    : CPinCache()
{
    Assign(length, value);
}

void CPinCache::Clear()
{
    m_value.clear();
}

bool CPinCache::Assign(size_t length, const uint8_t* value)
{
    Clear();
    if (length > kMaskSize)
        return false;
    m_value = SecretBytes(value, length);
    Encrypt(m_value.data(), m_value.size());
    return true;
}

SecretBytes CPinCache::Reveal() const
{
    SecretBytes clear = m_value.copy();
    Decrypt(clear.data(), clear.size());
    return clear;
}

bool CPinCache::Matches(const uint8_t* value, size_t length) const
{
    // The empty test comes first because a cleared cache would otherwise equal a value of length
    // zero.
    return !m_value.empty() && Reveal() == SecretBytes(value, length);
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

void CTokenInfo::ClearCachedPin()
{
    if (pinCache != nullptr)
        pinCache->Clear();
}
