#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Keeps a short secret (a PIN, a 24-byte protection key) masked with a random mask of its own,
// so the clear value exists only between GetValue and the following Lock.
class CPinCache {
public:
    static constexpr size_t kMaskSize = 32;

    CPinCache();
    CPinCache(size_t length, const uint8_t* value);
    ~CPinCache();

    CPinCache(const CPinCache&) = delete;
    CPinCache& operator=(const CPinCache&) = delete;

    void CreateRandomSeed();
    // Replaces the value; a value longer than the mask is refused and leaves the cache empty.
    bool Assign(size_t length, const uint8_t* value);
    size_t Lock();
    size_t GetLength() const { return m_length; }
    bool SetLength(size_t length);
    uint8_t* GetValue();
    void SetValue(const uint8_t* bytes);
    void Encrypt(uint8_t* buffer, size_t length) const;
    void Decrypt(uint8_t* buffer, size_t length) const;
    // Wipes and drops the value (logout, finalisation of the slot).
    void Clear();

    // The masked bytes as stored; for tests that the value is not held in clear.
    const uint8_t* MaskedBuffer() const { return m_buffer.get(); }

private:
    void Mask();

    size_t m_length = 0;
    std::unique_ptr<uint8_t[]> m_buffer;
    uint8_t m_mask[kMaskSize] = {};
};
