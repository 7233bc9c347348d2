#pragma once

#include "CardFiles.h"

// The card's own cryptography for secure messaging and mutual authentication, over libcrypto's
// high-level interfaces (independent of the host library's code).
namespace CardCrypto {

Bytes AesCbc(const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt);
Bytes AesEcb(const Bytes& key, const Bytes& data, bool encrypt);
// AES-CMAC (NIST SP 800-38B), the full 16-byte tag.
Bytes Cmac(const Bytes& key, const Bytes& message);
// ISO 7816-4 padding (80 00..) to a multiple of 16; none when already a multiple and `always` is false.
Bytes Pad(Bytes data, bool always);
// Removes 80 00.. padding; false when there is none.
bool Unpad(Bytes& data);
void Increment(Bytes& counter);
// The keys the host library writes at initialisation for this serial number, so that a
// ready-made image matches a card the library initialised: the SM key, and a key diversified
// with an 8-byte value (the SO key of a FIPS token, from the SO secret).
Bytes PersonalisedSmKey(const Bytes& serial);
Bytes PersonalisedKey(const Bytes& serial, const Bytes& value);

} // namespace CardCrypto
