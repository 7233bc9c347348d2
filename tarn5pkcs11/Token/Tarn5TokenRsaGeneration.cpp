// RSA key pairs generated on the card, both keys token objects.
#include "Base/Pcsc.h"
#include "Base/RsaKeyData.h"
#include "Card/Tarn5.h"
#include "KyvPkcs11.h"
#include "Store/KeyTemplate.h"
#include "Store/Object.h"
#include "Store/SessionRecord.h"
#include "Token/Tarn5Token.h"
#include "Token/TokenKeyHelpers.h"
#include "Token/TokenRecords.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// In bytes, and applied to CKA_ID and CKA_LABEL alike.
constexpr size_t kMaxIdLength = 64;
// A card whose generated moduli keep coming back short is broken; the generation gives up.
constexpr int kMaxGenerations = 5;

} // namespace

// Checks both templates completely before anything on the card changes, then reserves two records,
// lets the card generate into their key files, reads the public half back, and builds the two
// objects and their directory records from it. From the reservation up to StoreTokenKeyPair(),
// each failure leaves through abandon.
CK_RV Tarn5Token::GenerateRsaKeyPair(CK_SESSION_OBJECT*, const CK_ATTRIBUTE* publicTemplate, CK_ULONG publicCount,
    const CK_ATTRIBUTE* privateTemplate, CK_ULONG privateCount, CK_OBJECT_HANDLE* phPublicKey,
    CK_OBJECT_HANDLE* phPrivateKey)
{
    const TokenKeyLog log(m_card, "Tarn5Token::GenerateRsaKeyPair() Exit - ERROR: ");
    const KeyTemplate pub(publicTemplate, publicCount), pri(privateTemplate, privateCount);
    // These values come out of the generation, so a caller may not set them.
    if (pub.AnyGiven({CKA_KEY_GEN_MECHANISM, CKA_LOCAL, CKA_MODULUS}))
        return log.Fail(CKR_ATTRIBUTE_READ_ONLY, "Public Key Attributes Read Only ");
    const PublicKeyFlags publicFlags = PublicKeyFlags::From(pub);
    if (!publicFlags.encrypt && !publicFlags.verify && !publicFlags.verifyRecover)
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "Public Key Attributes Invalid ");
    if (pub.Bool(CKA_PRIVATE, false))
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "Private CK_TRUE, Public Key is a public object");
    // The exact length also makes the later copy into bits a copy of precisely sizeof(CK_ULONG)
    // bytes.
    if (pub.Length(CKA_MODULUS_BITS) != sizeof(CK_ULONG))
        return log.Fail(CKR_TEMPLATE_INCOMPLETE, "No modulusBit supplied ");
    // Keeps 8 - length from wrapping in the copy below. The length counts, not the value, so nine
    // bytes with leading zeros are refused too.
    if (pub.Length(CKA_PUBLIC_EXPONENT) > 8)
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "Exponent Length > 8 ");
    if (pub.Length(CKA_ID) > kMaxIdLength || pub.Length(CKA_LABEL) > kMaxIdLength)
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "public key Id/Label > 64 ");
    // Default 65537, right-aligned with the most significant byte first.
    uint8_t exponent[8] = {0, 0, 0, 0, 0, 0x01, 0x00, 0x01};
    if (pub.Given(CKA_PUBLIC_EXPONENT)) {
        std::memset(exponent, 0, sizeof exponent);
        const size_t length = pub.Length(CKA_PUBLIC_EXPONENT);
        // Right-aligns a shorter value: the three bytes 01 00 01 land at positions 5 to 7. An
        // empty value leaves eight zeros, which the parity test below refuses.
        std::memcpy(exponent + 8 - length, pub.Bytes(CKA_PUBLIC_EXPONENT), length);
    }
    // An even exponent has no private exponent, and 1 encrypts nothing: no card can make such a key.
    const bool one = std::all_of(exponent, exponent + 7, [](uint8_t b) { return b == 0; }) && exponent[7] == 1;
    if ((exponent[7] & 1) == 0 || one)
        return log.Fail(CKR_TEMPLATE_INCONSISTENT, "Public exponent unusable ");

    // The public exponent is refused here as well: it is taken from the public template alone, so
    // the two halves cannot disagree.
    if (pri.AnyGiven({CKA_KEY_GEN_MECHANISM, CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE, CKA_LOCAL, CKA_MODULUS,
            CKA_PUBLIC_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT,
            CKA_PRIVATE_EXPONENT}))
        return log.Fail(CKR_ATTRIBUTE_READ_ONLY, "Private Key Attributes Read Only ");
    const PrivateKeyFlags privateFlags = PrivateKeyFlags::From(pri);
    if (!privateFlags.decrypt && !privateFlags.sign && !privateFlags.signRecover)
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "Private Key Attributes invalid");
    if (!privateFlags.isPrivate || !privateFlags.sensitive || privateFlags.extractable) {
        m_card->Log("Tarn5Token::GenerateRsaKeyPair Exit - ERROR: Private Key should be private, sensitive and "
                    "non-extractable ");
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    if (pri.Length(CKA_ID) > kMaxIdLength || pri.Length(CKA_LABEL) > kMaxIdLength)
        return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "private key Id/Label > 64 ");
    // Settled once, before use, because the same names go into the objects and into the directory
    // records.
    KeyNames publicNames = NamesOf(pub), privateNames = NamesOf(pri);
    PairLabels(&publicNames, &privateNames);

    CK_ULONG bits = 0;
    // Copied instead of read through a cast, as a template value need not be aligned.
    std::memcpy(&bits, pub.Bytes(CKA_MODULUS_BITS), sizeof bits);
    char line[96];
    std::snprintf(line, sizeof line, "Tarn5Token::GenerateRsaKeyPair, mod len = %lu", bits);
    m_card->Log(line);
    if (bits % 8 != 0 || !IsPukSizeValid(bits / 8)) {
        // A caller that wrote the value in the other byte order.
        GlobalClass::SwapEndian(reinterpret_cast<uint8_t*>(&bits), sizeof bits);
        // With a four-byte CK_ULONG, 2048 in the other byte order arrives as 0x00080000, and
        // swapping restores 0x00000800. From here on bits holds the swapped value, so the
        // generation, the objects and the records all see the same number.
        if (bits % 8 != 0 || !IsPukSizeValid(bits / 8))
            return log.Fail(CKR_ATTRIBUTE_VALUE_INVALID, "Modulus Bit Len not supported");
    }
    // Modulus length in bytes, 256 for 2048 bits.
    const size_t k = bits / 8;

    // Both collect what exists so far (record, file ids, object handle), which is what abandon
    // needs to undo a half-made pair.
    PairKey publicKey, privateKey;
    publicKey.type = 2;
    privateKey.type = 4;
    publicKey.record = CreateAsymmetricKeyObject(2, k, &publicKey.fileId, &publicKey.directoryId);
    // Record 0 means that nothing was reserved. The private record is not even tried after a
    // failed public one.
    privateKey.record
        = publicKey.record == 0 ? 0 : CreateAsymmetricKeyObject(4, k, &privateKey.fileId, &privateKey.directoryId);
    // Captures by reference, so it sees the records and handles as they are when it is called,
    // including handles filled in later.
    const auto abandon
        = [&](CK_RV rv) { return AbandonTokenKeyPair(publicKey, privateKey, false, phPublicKey, phPrivateKey, rv); };
    if (publicKey.record == 0 || privateKey.record == 0)
        return abandon(log.Fail(CKR_DEVICE_MEMORY, "No more memory"));

    m_card->Log("Tarn5Token::GenerateRsaKeyPair() - Generate Key Pair in TARN5 Token");
    RsaKeyData key;
    // Each attempt generates into the same two key files, so a retry needs no new records.
    for (int attempt = 1;; ++attempt) {
        if (!GenerateRsaKeyPair(publicKey.fileId, privateKey.fileId, bits, exponent)) {
            std::snprintf(line, sizeof line, "Tarn5Token::GenerateRsaKeyPair() SW: %08X", m_card->LastStatusWord());
            m_card->Log(line);
            return abandon(log.Fail(CKR_DEVICE_ERROR, "Error "));
        }
        // ReadRsaKeyRecord() fills only the members that belong to the form it finds, so nothing
        // of the previous attempt may remain.
        key = RsaKeyData{};
        if (!ReadRsaKeyRecord(publicKey.fileId, &key, 0))
            return abandon(log.Fail(CKR_DEVICE_ERROR, "Error "));
        // The modulus was read in card order, most significant byte first. A first byte of 0x7F
        // would mean at most 2047 significant bits in a 2048-bit key, contradicting the
        // CKA_MODULUS_BITS stored below.
        if (key.modulus[0] >= 0x80)
            break;
        // Tested after the modulus check, so a good fifth key is still accepted.
        if (attempt == kMaxGenerations)
            return abandon(log.Fail(CKR_DEVICE_ERROR, "Modulus keeps its top bit clear "));
        m_card->Log("Tarn5Token::GenerateRsaKeyPair() - Re-generate Key Pair in TARN5 Token");
    }
    // Taken from the key read back, not from the template, and given to both objects.
    const auto publicExponent = MinimalExponent(key.exponent);

    AttributeSet p;
    AddKeyHeader(&p, CKO_PUBLIC_KEY, CKK_RSA, true, publicNames, true);
    // The record number, by which RewriteObjectRecord() later finds the directory record of this
    // object.
    p.Bytes(CKA_KEY_ID, &publicKey.record, 1);
    publicFlags.AddTo(&p);
    p.Ulong(CKA_MODULUS_BITS, bits);
    p.Bytes(CKA_MODULUS, key.modulus.data(), key.modulus.size());
    p.Bytes(CKA_PUBLIC_EXPONENT, publicExponent.data(), publicExponent.size());
    p.Bool(CKA_PRIVATE, false);
    // The handle is kept in publicKey, so a failure on the private side can still reach this
    // object.
    CK_RV rv = OBJECT_Create(p.Data(), p.Count(), &publicKey.handle);
    if (rv != CKR_OK)
        return abandon(log.Fail(rv, "RSA Pub OBJECT_Create Error "));

    AttributeSet q;
    AddKeyHeader(&q, CKO_PRIVATE_KEY, CKK_RSA, true, privateNames, true);
    q.Bool(CKA_PRIVATE, privateFlags.isPrivate);
    q.Bytes(CKA_KEY_ID, &privateKey.record, 1);
    privateFlags.AddTo(&q);
    q.Bytes(CKA_MODULUS, key.modulus.data(), key.modulus.size());
    q.Ulong(CKA_MODULUS_BITS, bits);
    q.Bytes(CKA_PUBLIC_EXPONENT, publicExponent.data(), publicExponent.size());
    rv = OBJECT_Create(q.Data(), q.Count(), &privateKey.handle);
    if (rv != CKR_OK)
        return abandon(log.Fail(rv, "Pri OBJECT_Create Error "));
    // What a later load finds for the private key: its partner's modulus.
    if (CK_OBJECT* made = gCryptokiObjectMaps.GetObject(privateKey.handle))
        made->partnerContent.assign(key.modulus.data(), key.modulus.data() + key.modulus.size());

    TokenKeyClass publicEntry(m_card), privateEntry(m_card);
    // The modifiable flag is bit 0x40 in both records: 0x51 against 0x11 here, 0xD7 against 0x97
    // for the private key. The cast loses nothing, since ReadRsaKeyRecord() accepts at most 512
    // bytes, or 4096 bits.
    FillKeyRecord(&publicEntry, publicNames, publicKey.fileId, static_cast<uint16_t>(bits),
        publicFlags.modifiable ? 0x51 : 0x11, publicFlags.Usage(), false);
    FillKeyRecord(&privateEntry, privateNames, privateKey.fileId, static_cast<uint16_t>(bits),
        privateFlags.modifiable ? 0xD7 : 0x97, privateFlags.Usage(), true);
    // Its result is returned as it is, without going through abandon.
    rv = StoreTokenKeyPair(publicKey, publicEntry, privateKey, privateEntry, log, phPublicKey, phPrivateKey);
    if (rv == CKR_OK)
        m_card->Log("Tarn5Token::GenerateRsaKeyPair() Exit - OK: ");
    return rv;
}
