/*
 * Turns key templates into the flag sets, names, host attributes and card record fields that the
 * key creation methods share. The flag types read a template once and then serve two outputs:
 * AddTo fills the host object, and Usage packs the permissions into the byte that FillKeyRecord
 * stores on the card. The rest logs failures, attaches record numbers, pairs labels and trims
 * exponents.
 */
#include "Token/TokenKeyHelpers.h"

#include "Card/Tarn5.h"
#include "KyvPkcs11.h"
#include "Store/KeyTemplate.h"
#include "Store/Object.h"
#include "Token/TokenRecords.h"

// Hands back the code it was given, so a caller can log and return in one expression.
CK_RV TokenKeyLog::Fail(CK_RV rv, const char* text) const
{
    m_card->Log((m_prefix + text).c_str());
    return rv;
}

// Ties the host object to its card record through a one-byte CKA_KEY_ID. A handle without an
// object gives CKR_HOST_MEMORY.
CK_RV AddKeyId(CK_OBJECT_HANDLE handle, uint8_t record)
{
    if (gCryptokiObjectMaps.GetObject(handle) == nullptr)
        return CKR_HOST_MEMORY;
    CK_ATTRIBUTE keyId{CKA_KEY_ID, &record, 1};
    return OBJECT_AddTemplate(handle, &keyId, 1);
}

PublicKeyFlags PublicKeyFlags::From(const KeyTemplate& t)
{
    // The values are positional and must follow the order of the struct's fields. An attribute the
    // template omits counts as allowed.
    return {t.Bool(CKA_ENCRYPT, true), t.Bool(CKA_VERIFY, true), t.Bool(CKA_VERIFY_RECOVER, true),
        t.Bool(CKA_WRAP, true), t.Bool(CKA_MODIFIABLE, true)};
}

uint8_t PublicKeyFlags::Usage() const
{
    return static_cast<uint8_t>(
        (encrypt ? 0x80 : 0) | (wrap ? 0x08 : 0) | (verify ? 0x02 : 0) | (verifyRecover ? 0x01 : 0));
}

void PublicKeyFlags::AddTo(AttributeSet* a) const
{
    a->Bool(CKA_ENCRYPT, encrypt);
    a->Bool(CKA_WRAP, wrap);
    a->Bool(CKA_VERIFY, verify);
    a->Bool(CKA_VERIFY_RECOVER, verifyRecover);
    a->Bool(CKA_MODIFIABLE, modifiable);
}

PrivateKeyFlags PrivateKeyFlags::From(const KeyTemplate& t)
{
    // Omitted attributes give a private, sensitive key that can't be extracted, with every
    // operation allowed.
    return {t.Bool(CKA_DECRYPT, true), t.Bool(CKA_SIGN, true), t.Bool(CKA_SIGN_RECOVER, true), t.Bool(CKA_UNWRAP, true),
        t.Bool(CKA_EXTRACTABLE, false), t.Bool(CKA_SENSITIVE, true), t.Bool(CKA_PRIVATE, true),
        t.Bool(CKA_MODIFIABLE, true)};
}

uint8_t PrivateKeyFlags::Usage() const
{
    return static_cast<uint8_t>(
        (decrypt ? 0x40 : 0) | (sign ? 0x20 : 0) | (signRecover ? 0x10 : 0) | (unwrap ? 0x04 : 0));
}

void PrivateKeyFlags::AddTo(AttributeSet* a) const
{
    a->Bool(CKA_DECRYPT, decrypt);
    a->Bool(CKA_SIGN, sign);
    a->Bool(CKA_SIGN_RECOVER, signRecover);
    a->Bool(CKA_UNWRAP, unwrap);
    a->Bool(CKA_EXTRACTABLE, extractable);
    // Always-sensitive and never-extractable simply follow the current sensitive and extractable
    // flags. CKA_PRIVATE is not added here, so the caller has to set it.
    a->Bool(CKA_ALWAYS_SENSITIVE, sensitive);
    a->Bool(CKA_SENSITIVE, sensitive);
    a->Bool(CKA_NEVER_EXTRACTABLE, !extractable);
    a->Bool(CKA_MODIFIABLE, modifiable);
}

void AddKeyHeader(
    AttributeSet* a, CK_OBJECT_CLASS objectClass, CK_KEY_TYPE keyType, bool token, const KeyNames& names, bool local)
{
    a->Ulong(CKA_CLASS, objectClass);
    a->Bool(CKA_TOKEN, token);
    a->Ulong(CKA_KEY_TYPE, keyType);
    a->Bytes(CKA_ID, names.id, names.idLength);
    a->Bytes(CKA_LABEL, names.label, names.labelLength);
    a->Bool(CKA_LOCAL, local);
    a->Ulong(CKA_KEY_GEN_MECHANISM, keyType == CKK_EC ? CKM_EC_KEY_PAIR_GEN : CKM_RSA_PKCS_KEY_PAIR_GEN);
}

KeyNames NamesOf(const KeyTemplate& t)
{
    // Only pointers and lengths are handed over, so the template's data must outlive the names.
    return {t.Bytes(CKA_LABEL), t.Length(CKA_LABEL), t.Bytes(CKA_ID), t.Length(CKA_ID)};
}

// A missing label is taken from the other key of the pair. If both are missing, each key uses its
// own id, and if both are present nothing changes. Pointers are shared, not bytes.
void PairLabels(KeyNames* publicKey, KeyNames* privateKey)
{
    const bool publicLabel = publicKey->labelLength != 0, privateLabel = privateKey->labelLength != 0;
    if (publicLabel && !privateLabel) {
        privateKey->label = publicKey->label;
        privateKey->labelLength = publicKey->labelLength;
    } else if (privateLabel && !publicLabel) {
        publicKey->label = privateKey->label;
        publicKey->labelLength = privateKey->labelLength;
    } else if (!publicLabel && !privateLabel) {
        for (KeyNames* names : {publicKey, privateKey}) {
            names->label = names->id;
            names->labelLength = names->idLength;
        }
    }
}

// Numbers are split high byte first, as the loading methods expect: 2048 bits become 08 00. The EC
// parameters are set to a single zero byte.
void FillKeyRecord(TokenKeyClass* entry, const KeyNames& names, uint16_t keyFileId, uint16_t keyBits, uint8_t flags,
    uint8_t usage, bool isPrivate)
{
    entry->label.Assign(names.labelLength, names.label);
    entry->id.Assign(names.idLength, names.id);
    entry->objectFlags[0] = 0x06;
    entry->objectFlags[1] = flags;
    entry->usage[0] = isPrivate ? 0x02 : 0x00;
    entry->usage[1] = usage;
    const uint8_t none = 0;
    entry->ecParameters.Assign(1, &none);
    entry->keyFileId[0] = static_cast<uint8_t>(keyFileId >> 8);
    entry->keyFileId[1] = static_cast<uint8_t>(keyFileId);
    entry->keyLength[0] = static_cast<uint8_t>(keyBits >> 8);
    entry->keyLength[1] = static_cast<uint8_t>(keyBits);
}

std::basic_string<uint8_t> MinimalExponent(const uint8_t* exponent8)
{
    size_t first = 0;
    // Stopping at index 7 keeps at least one byte, so eight zeros give a single zero. 00 00 00 00
    // 00 01 00 01 gives 01 00 01.
    while (first < 7 && exponent8[first] == 0)
        ++first;
    return std::basic_string<uint8_t>(exponent8 + first, exponent8 + 8);
}
