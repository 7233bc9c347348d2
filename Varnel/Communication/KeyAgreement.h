#pragma once

#include "Platform/Bytes.h"

#include <cstdint>

// A COSE EC2 key: the platform's and the authenticator's key-agreement keys, and a credential's
// public key.
struct KeyAgreement {
    uint64_t type = 2; // EC2
    int64_t algorithm = -25; // ECDH-ES+HKDF-256
    uint64_t curve = 1; // P-256
    Bytes keyX;
    Bytes keyY;

    bool operator==(const KeyAgreement&) const = default;
};
