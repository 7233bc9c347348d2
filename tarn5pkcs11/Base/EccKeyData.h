#pragma once

#include "Platform/SecretBytes.h"

#include <cstdint>

// The content of an EC key file in memory: header bytes 0 to 4 (01 private or 00 public, curve
// indicator, partner file id, 03 once the pair is linked) and the key's value: the uncompressed
// point 04 X Y of a public key, or the private value, which is wiped when it goes.
struct EccKeyData {
    bool isPrivate = false;
    uint8_t curve = 0;
    uint16_t partner = 0;
    uint8_t linked = 0;
    SecretBytes point;
    SecretBytes privateValue;
};
