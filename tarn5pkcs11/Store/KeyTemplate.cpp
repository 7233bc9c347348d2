/*
 * Lookups in a caller's template all go through one linear search, so presence, value and length
 * always agree on which entry they describe. The template is read in place, and its array must
 * outlive the reader. New objects go the other way: each typed setter reduces its value to bytes
 * and appends an attribute pointing into the set's own storage, which must therefore live until
 * the attributes have been handed over.
 */
#include "Store/KeyTemplate.h"

#include "KyvPkcs11.h"
#include "Store/Object.h"

const CK_ATTRIBUTE* KeyTemplate::Find(CK_ATTRIBUTE_TYPE type) const
{
    for (CK_ULONG i = 0; i < m_count; ++i) {
        const CK_ATTRIBUTE& entry = m_attributes[i];
        // An unusable entry does not end the search: an empty CKA_ID followed by a 4-byte one
        // yields the second.
        if (entry.type == type && entry.pValue != nullptr && entry.ulValueLen != 0)
            return &entry;
    }
    return nullptr;
}

namespace {

bool IsBooleanAttribute(CK_ATTRIBUTE_TYPE type)
{
    switch (type) {
    case CKA_TOKEN:
    case CKA_PRIVATE:
    case CKA_TRUSTED:
    case CKA_SENSITIVE:
    case CKA_EXTRACTABLE:
    case CKA_LOCAL:
    case CKA_NEVER_EXTRACTABLE:
    case CKA_ALWAYS_SENSITIVE:
    case CKA_MODIFIABLE:
    case CKA_ALWAYS_AUTHENTICATE:
    case CKA_WRAP_WITH_TRUSTED:
    case CKA_DEFAULT_CERT:
        return true;
    default:
        // The usage flags have consecutive values from CKA_ENCRYPT (0x104) to CKA_DERIVE (0x10C),
        // so a range test covers them.
        return type >= CKA_ENCRYPT && type <= CKA_DERIVE;
    }
}

} // namespace

bool KeyTemplate::Bool(CK_ATTRIBUTE_TYPE type, bool fallback) const
{
    const CK_ATTRIBUTE* entry = Find(type);
    return entry == nullptr || entry->ulValueLen != 1 ? fallback : *static_cast<const uint8_t*>(entry->pValue) != 0;
}

CK_RV KeyTemplate::CheckBooleans() const
{
    for (CK_ULONG i = 0; i < m_count; ++i) {
        const CK_ATTRIBUTE& entry = m_attributes[i];
        if (entry.pValue == nullptr && entry.ulValueLen != 0)
            return CKR_ARGUMENTS_BAD;
        // This also rejects entries that Find skips: a Boolean with a null pointer and length 0
        // passes the first test and fails here.
        if (IsBooleanAttribute(entry.type) && entry.ulValueLen != 1)
            return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    return CKR_OK;
}

const uint8_t* KeyTemplate::Bytes(CK_ATTRIBUTE_TYPE type) const
{
    const CK_ATTRIBUTE* entry = Find(type);
    return entry == nullptr ? nullptr : static_cast<const uint8_t*>(entry->pValue);
}

size_t KeyTemplate::Length(CK_ATTRIBUTE_TYPE type) const
{
    const CK_ATTRIBUTE* entry = Find(type);
    return entry == nullptr ? 0 : entry->ulValueLen;
}

bool KeyTemplate::AnyGiven(std::initializer_list<CK_ATTRIBUTE_TYPE> types) const
{
    for (CK_ATTRIBUTE_TYPE type : types)
        if (Given(type))
            return true;
    return false;
}

void AttributeSet::Bytes(CK_ATTRIBUTE_TYPE type, const uint8_t* value, size_t length)
{
    m_values.emplace_back(value, value == nullptr ? 0 : length);
    SecretBytes& stored = m_values.back();
    // Appends without looking for an earlier entry of the same type. An empty value still gets an
    // entry, with a null pointer and length 0.
    m_attributes.push_back({type, stored.empty() ? nullptr : stored.data(), static_cast<CK_ULONG>(stored.size())});
}

void AttributeSet::Bool(CK_ATTRIBUTE_TYPE type, bool value)
{
    const uint8_t byte = value ? CK_TRUE : CK_FALSE;
    Bytes(type, &byte, 1);
}

void AttributeSet::Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value)
{
    // Stored in the platform's own byte order and CK_ULONG width.
    Bytes(type, reinterpret_cast<const uint8_t*>(&value), sizeof value);
}

void AttributeSet::Copy(CK_ATTRIBUTE_TYPE type, const KeyTemplate& from)
{
    Bytes(type, from.Bytes(type), from.Length(type));
}

CK_RV AttributeSet::AddTo(CK_OBJECT_HANDLE handle) const
{
    return OBJECT_AddTemplate(handle, Data(), Count());
}
