#pragma once

// The one-time codes a server computes (RFC 4226, and RFC 6238 over the 30-second step), with
// OpenSSL's HMAC: what the key's codes are checked against.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

// secret: any contiguous bytes (a std::string, Bytes).
template <class Secret>
std::string referenceHotp(const EVP_MD* md, const Secret& secret, uint64_t counter, unsigned digits)
{
    uint8_t message[8];
    for (int i = 7; i >= 0; --i, counter >>= 8)
        message[i] = static_cast<uint8_t>(counter);
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    HMAC(md, std::data(secret), static_cast<int>(std::size(secret)), message, sizeof message, mac, &length);
    const unsigned offset = mac[length - 1] & 0x0F;
    const uint64_t binary = (uint64_t(mac[offset] & 0x7F) << 24) | (uint64_t(mac[offset + 1]) << 16)
        | (uint64_t(mac[offset + 2]) << 8) | mac[offset + 3];
    uint64_t modulus = 1;
    for (unsigned i = 0; i < digits; ++i)
        modulus *= 10;
    const std::string code = std::to_string(binary % modulus);
    return std::string(digits - std::min<size_t>(digits, code.size()), '0') + code;
}

template <class Secret>
std::string referenceTotp(const EVP_MD* md, const Secret& secret, int64_t unixSeconds, unsigned digits)
{
    return referenceHotp(md, secret, static_cast<uint64_t>(unixSeconds / 30), digits);
}
