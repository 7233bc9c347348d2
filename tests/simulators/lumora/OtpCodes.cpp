/*
 * Computes one-time codes from an HMAC over a counter; the time-based kind merely derives that
 * counter from the clock and calls hotp. packBcd then shortens the decimal text for transport.
 */
#include "OtpCodes.h"

#include "Crypto.h"

namespace lumora {

std::string hotp(uint8_t algorithm, const std::vector<uint8_t>& secret, uint64_t counter, unsigned digits)
{
    std::vector<uint8_t> message(8);
    for (int i = 7; i >= 0; --i) {
        message[static_cast<size_t>(i)] = static_cast<uint8_t>(counter);
        counter >>= 8;
    }
    const char* digest = algorithm == 2 ? "SHA512" : algorithm == 1 ? "SHA256" : "SHA1";
    std::vector<uint8_t> mac = crypto::hmac(digest, secret, message);
    // The last byte's low nibble picks four bytes ending at index 18 at most, within even a
    // 20-byte SHA-1 result.
    const size_t offset = mac.back() & 0x0F;
    const uint64_t binary = (uint64_t(mac[offset] & 0x7F) << 24) | (uint64_t(mac[offset + 1]) << 16)
        | (uint64_t(mac[offset + 2]) << 8) | uint64_t(mac[offset + 3]);
    crypto::wipe(mac);
    // 64 bits are needed: ten digits give 10000000000.
    uint64_t modulus = 1;
    for (unsigned i = 0; i < digits; ++i)
        modulus *= 10;
    std::string code = std::to_string(binary % modulus);
    // Restores leading zeros: 4217 at six digits becomes "004217".
    return std::string(digits > code.size() ? digits - code.size() : 0, '0') + code;
}

std::string totp(
    uint8_t algorithm, const std::vector<uint8_t>& secret, uint64_t unixTime, unsigned period, unsigned digits)
{
    return hotp(algorithm, secret, unixTime / (period ? period : 30), digits);
}

std::vector<uint8_t> packBcd(const std::string& digits)
{
    // The character is chosen so that subtracting '0' yields 15: "1234567" packs to F1 23 45 67.
    std::string padded = digits.size() % 2 ? std::string(1, char('0' + 0x0F)) + digits : digits;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < padded.size(); i += 2)
        out.push_back(static_cast<uint8_t>(((padded[i] - '0') << 4) | (padded[i + 1] - '0')));
    return out;
}

} // namespace lumora
