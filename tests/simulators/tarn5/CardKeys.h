#pragma once

#include "CardFiles.h"

#include <cstdint>

// The card's key cryptography (RSA, EC, symmetric ciphers and digests) over libcrypto, for the
// on-card operations, key generation and the pair-wise check of keys put on the card.
namespace CardKeys {

// The content of an RSA key file (header 00 public, 03 private exponent, 06 CRT form).
struct RsaKey {
    uint8_t type = 0;
    Bytes n, e, d; // big-endian; e right-aligned in 16 bytes in the file
    Bytes p, q, dp, dq, qinv;
};
// Raw RSA: the public operation (n, e) or the private one (d with n, or the CRT parts); output
// as long as the modulus, or empty when the input is not below the modulus.
Bytes RsaPublic(const RsaKey& key, const Bytes& input);
Bytes RsaPrivate(const RsaKey& key, const Bytes& input);
// A fresh key of that many bits with the exponent given big-endian, stored for a modulus of k bytes
// (the CRT parts k/2 each), left-padded.
bool GenerateRsa(unsigned bits, size_t k, const Bytes& exponent, RsaKey* key);
// PKCS #1 type 1 block of k bytes around the payload; empty when it does not fit.
Bytes Pkcs1Type1(const Bytes& payload, size_t k);
// The payload of a type 1 block; false when the block is not one.
bool Pkcs1Type1Payload(const Bytes& block, Bytes* payload);
// A bare SHA-1/256/384/512 digest inside its DigestInfo; other lengths stay as they are.
Bytes WithDigestInfo(const Bytes& digest);

// EC keys on curve indicators 1 P-224, 2 P-256, 3 P-384, 4 P-521.
size_t CoordinateLength(uint8_t curve);
bool GenerateEc(uint8_t curve, Bytes* point, Bytes* privateValue);
// 04 X Y of d x G; empty for a value that is no private key.
Bytes EcPublicPoint(uint8_t curve, const Bytes& privateValue);
// r || s, each a coordinate long; empty on failure.
Bytes EcdsaSign(uint8_t curve, const Bytes& privateValue, const Bytes& hash);
bool EcdsaVerify(uint8_t curve, const Bytes& point, const Bytes& hash, const Bytes& signature);

// Block ciphers of the card's secret keys: DES (8-byte key), triple DES (16 or 24), AES (16, 24,
// 32), in ECB or CBC mode without padding. Empty for a key or length that does not fit.
Bytes Cipher(bool des, bool cbc, const Bytes& key, Bytes* iv, const Bytes& data, bool encrypt);
// SHA-1 (80), SHA-256 (82), SHA-384 (84) or SHA-512 (88); empty for another reference.
Bytes Digest(uint8_t reference, const Bytes& data);

} // namespace CardKeys
