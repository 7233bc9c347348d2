// The card's algorithm references: one table for every kind of token, so the operations of the
// common token and of each kind read the same references.
#include "Token/Tarn5Token.h"

namespace {

// Every bit of the mask has to be set, so a tag for the private-key direction also matches its
// plain form: F8 & B8 is B8 and F6 & B6 is B6, while B8 & B6 is B0 and fails.
bool Has(uint8_t code, uint8_t bits)
{
    return (code & bits) == bits;
}

// The bare hash mechanisms belong here because GetAlgorithm finds their references on the same
// path as the signatures that hash first.
bool IsRsaFamily(CK_MECHANISM_TYPE mechanism)
{
    switch (mechanism) {
    case CKM_RSA_PKCS:
    case CKM_RSA_X_509:
    case CKM_SHA1_RSA_PKCS:
    case CKM_RSA_PKCS_PSS:
    case CKM_SHA256_RSA_PKCS:
    case CKM_SHA384_RSA_PKCS:
    case CKM_SHA512_RSA_PKCS:
    case CKM_SHA_1:
    case CKM_SHA256:
    case CKM_SHA384:
    case CKM_SHA512:
        return true;
    default:
        return false;
    }
}

} // namespace

size_t Tarn5Token::HashLengthOf(CK_MECHANISM_TYPE mechanism)
{
    switch (mechanism) {
    case CKM_SHA_1:
    case CKM_SHA1_RSA_PKCS:
    case CKM_ECDSA_SHA1:
        return 20;
    case CKM_SHA256:
    case CKM_SHA256_RSA_PKCS:
        return 32;
    case CKM_SHA384:
    case CKM_SHA384_RSA_PKCS:
        return 48;
    case CKM_SHA512:
    case CKM_SHA512_RSA_PKCS:
        return 64;
    default:
        return 0;
    }
}

uint8_t Tarn5Token::GetAlgorithm(CK_MECHANISM_TYPE mechanism, uint8_t templateCode)
{
    switch (mechanism) {
    // For the symmetric mechanisms the template tag plays no part; the MAC and padded variants
    // share the reference of plain CBC.
    case CKM_DES_ECB:
        return 0x10;
    case CKM_DES_CBC:
    case CKM_DES_MAC:
    case CKM_DES_CBC_PAD:
        return 0x11;
    case CKM_DES3_ECB:
        return 0x12;
    case CKM_DES3_CBC:
    case CKM_DES3_MAC:
    case CKM_DES3_CBC_PAD:
        return 0x13;
    case CKM_AES_ECB:
        return 0x14;
    case CKM_AES_CBC:
    case CKM_AES_CBC_PAD:
        return 0x15;
    case CKM_ECDSA:
    case CKM_ECDSA_SHA1:
        // F6 has bit 0x40 set and gives the signing reference 0x40; B6 lacks it and gives 0x41.
        if (Has(templateCode, 0xB6))
            return (templateCode & 0x40) ? 0x40 : 0x41;
        return Has(templateCode, 0xAA) ? 0x80 : 0xFF;
    default:
        break;
    }
    if (!IsRsaFamily(mechanism))
        return 0xFF;
    if (Has(templateCode, 0xB8))
        return 0x24;
    if (Has(templateCode, 0xB6)) {
        // PSS gives 0x30 for signing and 0x31 for verifying; the rest of the family gives 0x20 and
        // 0x21.
        const uint8_t base = mechanism == CKM_RSA_PKCS_PSS ? 0x30 : 0x20;
        return (templateCode & 0x40) ? base : static_cast<uint8_t>(base + 1);
    }
    if (!Has(templateCode, 0xAA))
        return 0xFF;
    // A mechanism without a digest of its own, such as CKM_RSA_PKCS, has length 0 here and ends in
    // 0xFF.
    switch (HashLengthOf(mechanism)) {
    case 20:
        return 0x80;
    case 32:
        return 0x82;
    case 48:
        return 0x84;
    case 64:
        return 0x88;
    default:
        return 0xFF;
    }
}
