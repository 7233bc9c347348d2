#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Byte strings and the small conversions the key communication shares. Stateless, thread-safe.
using Bytes = std::vector<uint8_t>;

inline void appendBytes(Bytes& target, const Bytes& more)
{
    // Growing first also keeps g++ 12's -Warray-bounds from misreading the insert at -O2.
    target.reserve(target.size() + more.size());
    target.insert(target.end(), more.begin(), more.end());
}

inline bool byteArrayEquals(const Bytes& a, const Bytes& b)
{
    return a == b;
}

// Each byte as two upper-case hexadecimal digits, no separator.
std::string hexString(const Bytes& bytes);

// Pairs of hexadecimal digits from the start; a pair that is not hexadecimal is skipped and
// an odd last character ignored.
Bytes hexToBytes(std::string_view text);

// Each nibble as a digit (a nibble above 9 as a space), trimmed of white space at both ends.
std::string bcdDigits(const Bytes& bytes);

Bytes sha256(const Bytes& bytes);

// n bytes from the system's secure random source; nothing when that source fails, so a
// caller can never go on with predictable bytes.
std::optional<Bytes> randomBytes(size_t count);
