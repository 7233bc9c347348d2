/*
 * Holds secret bytes in a buffer that is overwritten before it is released or shortened. The rule
 * behind the methods is that the buffer must not reallocate by itself, since that would free the
 * old storage unwiped; append and resize therefore grow by hand into a new buffer and call clear
 * on the old one. Moves leave the source empty, comparison takes constant time for equal sizes,
 * and printing shows only the size.
 */
#include "Platform/SecretBytes.h"

#include <openssl/crypto.h>

#include <ostream>

void wipeMemory(void* data, size_t size)
{
    // OPENSSL_cleanse is not optimised away, as a plain memset on memory about to be freed can be.
    if (data && size)
        OPENSSL_cleanse(data, size);
}

SecretBytes::SecretBytes(Bytes&& bytes) noexcept
    : m_bytes(std::move(bytes))
{
    bytes.clear();
}

SecretBytes::SecretBytes(const uint8_t* data, size_t size)
{
    if (size)
        m_bytes.assign(data, data + size);
}

SecretBytes SecretBytes::fromText(std::string_view text)
{
    return SecretBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

SecretBytes SecretBytes::takeText(std::string& text)
{
    SecretBytes secret = fromText(text);
    wipeText(text);
    return secret;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : m_bytes(std::move(other.m_bytes))
{
    other.m_bytes.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    if (this != &other) {
        clear();
        m_bytes = std::move(other.m_bytes);
        other.m_bytes.clear();
    }
    return *this;
}

SecretBytes::~SecretBytes()
{
    wipeMemory(m_bytes.data(), m_bytes.size());
}

void SecretBytes::append(const uint8_t* data, size_t size)
{
    if (!size)
        return;
    // Fits without reallocation. The data must not point into this object's own bytes.
    if (m_bytes.size() + size <= m_bytes.capacity()) {
        m_bytes.insert(m_bytes.end(), data, data + size);
        return;
    }
    Bytes grown;
    grown.reserve(m_bytes.size() + size);
    grown.insert(grown.end(), m_bytes.begin(), m_bytes.end());
    grown.insert(grown.end(), data, data + size);
    clear();
    m_bytes = std::move(grown);
}

void SecretBytes::truncate(size_t count)
{
    if (count >= m_bytes.size())
        return;
    wipeMemory(m_bytes.data() + count, m_bytes.size() - count);
    m_bytes.resize(count);
}

void SecretBytes::resize(size_t count)
{
    if (count <= m_bytes.size()) {
        truncate(count);
        return;
    }
    if (count > m_bytes.capacity()) {
        Bytes grown;
        // With 4 bytes held, a capacity of 4 and a count of 10, the 4 are copied over, the old
        // buffer is wiped, and six zeros follow.
        grown.reserve(count);
        grown.assign(m_bytes.begin(), m_bytes.end());
        clear();
        m_bytes = std::move(grown);
    }
    m_bytes.resize(count, 0);
}

void SecretBytes::clear()
{
    // Bytes past the size were wiped when they were cut off, so the live ones are all there is.
    wipeMemory(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
}

bool operator==(const SecretBytes& a, const SecretBytes& b)
{
    if (a.size() != b.size())
        return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::ostream& operator<<(std::ostream& out, const SecretBytes& secret)
{
    return out << "<secret, " << secret.size() << " bytes>";
}

size_t utf8CharacterCount(const SecretBytes& text)
{
    size_t count = 0;
    // Skips continuation bytes (10xxxxxx), so C3 A9 counts as one character.
    for (const uint8_t byte : text.bytes())
        count += (byte & 0xC0) != 0x80 ? 1 : 0;
    return count;
}
