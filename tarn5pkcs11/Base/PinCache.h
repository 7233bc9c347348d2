#pragma once

#include "Platform/SecretBytes.h"

#include <cstddef>
#include <cstdint>

// Keeps a short secret (a PIN, a 24-byte protection key) masked with a random mask of its own.
// The stored bytes are never unmasked: Reveal hands out a clear copy that is wiped when it goes,
// so no path can leave the cache in clear or mask it twice.
class CPinCache {
public:
    static constexpr size_t kMaskSize = 32;

    CPinCache();
    CPinCache(size_t length, const uint8_t* value);

    CPinCache(const CPinCache&) = delete;
    CPinCache& operator=(const CPinCache&) = delete;

    // Replaces the value; a value longer than the mask is refused and leaves the cache empty.
    bool Assign(size_t length, const uint8_t* value);
    size_t GetLength() const { return m_value.size(); }
    // The clear value, for the caller's scope only.
    SecretBytes Reveal() const;
    // Same length and bytes, compared in constant time; an empty cache matches nothing.
    bool Matches(const uint8_t* value, size_t length) const;
    void Encrypt(uint8_t* buffer, size_t length) const;
    void Decrypt(uint8_t* buffer, size_t length) const;
    // Wipes and drops the value (logout, finalisation of the slot).
    void Clear();

    // The masked bytes as stored; for tests that the value is not held in clear.
    const uint8_t* MaskedBuffer() const { return m_value.empty() ? nullptr : m_value.data(); }

private:
    SecretBytes m_value; // masked
    SecretBytes m_mask;
};
