#pragma once

#include <cstdint>
#include <string>
#include <vector>

// HOTP (RFC 4226) and TOTP (RFC 6238) codes.
namespace lumora {

// algorithm: 0 SHA-1, 1 SHA-256, 2 SHA-512; digits 6 to 10. Returns the code as decimal digits.
std::string hotp(uint8_t algorithm, const std::vector<uint8_t>& secret, uint64_t counter, unsigned digits);
std::string totp(
    uint8_t algorithm, const std::vector<uint8_t>& secret, uint64_t unixTime, unsigned period, unsigned digits);
// Packs decimal digits two to a byte; an odd count gets a leading 0xF nibble.
std::vector<uint8_t> packBcd(const std::string& digits);

} // namespace lumora
