/*
 * Turns byte strings into text and back, hashes them and draws random ones. The two hexadecimal
 * directions mirror each other, except that reading accepts both letter cases through
 * hexDigitValue and writing gives capitals. Each function returns a new value and leaves its
 * argument untouched.
 */
#include "Platform/Bytes.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

namespace {

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string hexString(const Bytes& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

Bytes hexToBytes(std::string_view text)
{
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = hexDigitValue(text[i]);
        const int low = hexDigitValue(text[i + 1]);
        // A bad pair still uses up two characters, so "0G1A" gives the single byte 0x1A.
        if (high >= 0 && low >= 0)
            bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::string bcdDigits(const Bytes& bytes)
{
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        // The bytes 0x1F 0x2F become "1 2 ", which trims to "1 2": a filler nibble between digits
        // stays as a space.
        for (int nibble : {byte >> 4, byte & 0x0F})
            text.push_back(nibble <= 9 ? static_cast<char>('0' + nibble) : ' ');
    }
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

Bytes sha256(const Bytes& bytes)
{
    Bytes digest(32);
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

std::optional<Bytes> randomBytes(size_t count)
{
    Bytes bytes(count);
    if (count == 0)
        return bytes;
    // RAND_bytes takes its count as an int, so a larger one is refused before the cast could
    // change it.
    if (count > INT_MAX || RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
        return std::nullopt;
    return bytes;
}
