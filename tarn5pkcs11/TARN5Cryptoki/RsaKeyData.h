#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The content of an RSA key file in memory. Header bytes 0 to 4 are those of the file: key type
// (00 public, 03 private exponent, 06 CRT form), size code k / 16, partner file id, 03 when
// complete. The exponent field is the 8-byte exponent followed by 8 zero bytes once read.
struct RsaKeyData {
    static constexpr uint8_t kPublicKey = 0x00;
    static constexpr uint8_t kPrivateExponent = 0x03;
    static constexpr uint8_t kCrtForm = 0x06;

    RsaKeyData() = default;
    RsaKeyData(const RsaKeyData&) = delete;
    RsaKeyData& operator=(const RsaKeyData&) = delete;
    ~RsaKeyData()
    {
        OPENSSL_cleanse(privateExponent.data(), privateExponent.size());
        OPENSSL_cleanse(crt.data(), crt.size());
    }

    // p, q, d mod (p - 1), d mod (q - 1) and q^-1 mod p, index 0 to 4, each k/2 bytes.
    uint8_t* CrtComponent(size_t index) { return crt.data() + index * (crt.size() / 5); }
    size_t CrtComponentLength() const { return crt.size() / 5; }

    uint8_t header[8] = {};
    uint8_t exponent[16] = {};
    std::vector<uint8_t> modulus;
    std::vector<uint8_t> privateExponent;
    std::vector<uint8_t> crt;
};
