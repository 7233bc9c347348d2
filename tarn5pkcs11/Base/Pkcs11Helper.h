#pragma once

#include "Platform/SecretBytes.h"

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>

struct CK_SESSION_OBJECT;

// Stateless utilities of the exported functions.
class Pkcs11Helper {
public:
    // The platform's secure random source; every random value of the library comes from here.
    // Starting an operation replaces a running one's state, so no operation is ever reported active.
    static bool IsThereAnActiveOperation(const CK_SESSION_OBJECT*) { return false; }
    static void SecureRandom(uint8_t* out, size_t length);
    // A fresh random 24-byte session protection key.
    static SecretBytes CreateNewEncryptionKey();
    static void CreateObjectGetAttribute(
        const CK_ATTRIBUTE* source, CK_ULONG sourceCount, CK_ATTRIBUTE* destination, CK_ULONG destinationCount);
    // Splits or supplies the DigestInfo prefix of a PKCS #1 v1.5 signature input by hash length.
    static void GetHashAndOid(CK_ULONG* hashLength, uint8_t* hash, CK_ULONG* prefixLength, uint8_t* prefix);
};
