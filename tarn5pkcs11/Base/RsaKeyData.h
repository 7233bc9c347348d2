#pragma once

#include "Platform/SecretBytes.h"

#include <cstddef>
#include <cstdint>

// The content of an RSA key file in memory. Header bytes 0 to 4 are those of the file: key type
// (00 public, 03 private exponent, 06 CRT form), size code k / 16, partner file id, 03 when
// complete. Once read from a card the exponent field holds the 8-byte exponent followed by 8 zero
// bytes; the components are big-endian, or byte-reversed when the caller asks for that. The
// components are secrets (the modulus only for uniformity) and wiped when they go.
struct RsaKeyData {
    static constexpr uint8_t kPublicKey = 0x00;
    static constexpr uint8_t kPrivateExponent = 0x03;
    static constexpr uint8_t kCrtForm = 0x06;

    // p, q, d mod (p - 1), d mod (q - 1) and q^-1 mod p, index 0 to 4, each k/2 bytes.
    uint8_t* Crt(size_t index) { return crt.data() + index * CrtComponentLength(); }
    size_t CrtComponentLength() const { return crt.size() / 5; }

    uint8_t header[8] = {};
    uint8_t exponent[16] = {};
    SecretBytes modulus;
    SecretBytes privateExponent;
    SecretBytes crt;
};
