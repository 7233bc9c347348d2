#pragma once

#include "Platform/SecretBytes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// A fixed-capacity buffer of key material: zero at first, wiped (in a way the compiler keeps) when
// it is reset and when it ends. A copy holds its own bytes and wipes them in turn.
template <size_t N> class SecretArray {
public:
    SecretArray() = default;
    SecretArray(const SecretArray& other) { std::memcpy(m_bytes, other.m_bytes, N); }
    SecretArray& operator=(const SecretArray& other)
    {
        if (this != &other)
            std::memcpy(m_bytes, other.m_bytes, N);
        return *this;
    }
    ~SecretArray() { Wipe(); }

    static constexpr size_t size() { return N; }
    uint8_t* data() { return m_bytes; }
    const uint8_t* data() const { return m_bytes; }
    uint8_t& operator[](size_t index) { return m_bytes[index]; }
    uint8_t operator[](size_t index) const { return m_bytes[index]; }

    void Wipe() { wipeMemory(m_bytes, N); }

private:
    uint8_t m_bytes[N] = {};
};
