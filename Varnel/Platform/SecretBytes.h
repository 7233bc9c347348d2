#pragma once

#include "Platform/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

// Bytes that must not outlive their use: PINs, PIN/UV tokens, shared secrets, OTP seeds, keys.
// The buffer is wiped whenever it is released (destruction, reassignment, growth, clear), equality
// is decided in constant time for equal lengths, and the value never prints: streaming it or
// letting a test framework show it gives only its length. Copies are explicit, since every copy
// is one more place the value lives.
class SecretBytes {
public:
    SecretBytes() = default;
    // Takes the buffer itself, so no unwiped copy is left behind in the caller's vector.
    explicit SecretBytes(Bytes&& bytes) noexcept;
    SecretBytes(const uint8_t* data, size_t size);
    static SecretBytes fromText(std::string_view text);
    // Takes over a std::string's characters and wipes the string.
    static SecretBytes takeText(std::string& text);

    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes();

    SecretBytes copy() const { return SecretBytes(data(), size()); }

    const uint8_t* data() const { return m_bytes.data(); }
    uint8_t* data() { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    uint8_t operator[](size_t index) const { return m_bytes[index]; }
    uint8_t& operator[](size_t index) { return m_bytes[index]; }

    // Read-only views for the encoders and ciphers that consume the value. Whoever copies out
    // of them owns the duty to wipe the copy.
    const Bytes& bytes() const { return m_bytes; }
    std::string_view text() const { return {reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size()}; }

    // Appends without leaving the old buffer unwiped when the storage has to grow.
    void append(const uint8_t* data, size_t size);
    void append(const Bytes& more) { append(more.data(), more.size()); }
    void append(const SecretBytes& more) { append(more.data(), more.size()); }
    // Shrinks to the first count bytes, wiping the rest.
    void truncate(size_t count);
    void resize(size_t count);
    void clear();

    // Constant time over the common length; values of different lengths are unequal.
    friend bool operator==(const SecretBytes& a, const SecretBytes& b);
    friend bool operator!=(const SecretBytes& a, const SecretBytes& b) { return !(a == b); }

    friend std::ostream& operator<<(std::ostream& out, const SecretBytes& secret);
    // Keeps GoogleTest from printing the bytes of a failed comparison.
    friend void PrintTo(const SecretBytes& secret, std::ostream* out) { *out << secret; }

private:
    Bytes m_bytes;
};

// Wipes memory that a SecretBytes cannot own (fixed arrays of a C interface, a caller's buffer).
void wipeMemory(void* data, size_t size);
// The characters of UTF-8 text: the bytes that do not continue a character.
size_t utf8CharacterCount(const SecretBytes& text);
inline void wipeBytes(Bytes& bytes)
{
    wipeMemory(bytes.data(), bytes.size());
    bytes.clear();
}
inline void wipeText(std::string& text)
{
    wipeMemory(text.data(), text.size());
    text.clear();
}
