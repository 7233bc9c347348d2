#pragma once

#include "Platform/SecretBytes.h"

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// Reads a caller's template: an attribute counts as given when it has a value of length above 0;
// the first entry of a type wins.
class KeyTemplate {
public:
    KeyTemplate(const CK_ATTRIBUTE* attributes, CK_ULONG count)
        : m_attributes(attributes)
        , m_count(attributes == nullptr ? 0 : count)
    {
    }

    const CK_ATTRIBUTE* Find(CK_ATTRIBUTE_TYPE type) const;
    bool Given(CK_ATTRIBUTE_TYPE type) const { return Find(type) != nullptr; }
    // The module's one reader of a CK_BBOOL: a given one-byte value, else the default.
    bool Bool(CK_ATTRIBUTE_TYPE type, bool fallback) const;
    // CKR_OK when every Boolean entry is one byte; CKR_ARGUMENTS_BAD for a value pointer that is
    // null with a length, CKR_ATTRIBUTE_VALUE_INVALID for a Boolean of another length. Checked
    // before anything is created, so the access checks and the object builders read alike.
    CK_RV CheckBooleans() const;
    const uint8_t* Bytes(CK_ATTRIBUTE_TYPE type) const;
    size_t Length(CK_ATTRIBUTE_TYPE type) const;
    // True when any of the types is given.
    bool AnyGiven(std::initializer_list<CK_ATTRIBUTE_TYPE> types) const;

private:
    const CK_ATTRIBUTE* m_attributes;
    CK_ULONG m_count;
};

// The attributes of a new object, with storage for their values.
class AttributeSet {
public:
    AttributeSet() = default;
    AttributeSet(const AttributeSet&) = delete;
    AttributeSet& operator=(const AttributeSet&) = delete;

    void Bool(CK_ATTRIBUTE_TYPE type, bool value);
    void Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
    void Bytes(CK_ATTRIBUTE_TYPE type, const uint8_t* value, size_t length);
    // The attribute as the template gave it, or empty.
    void Copy(CK_ATTRIBUTE_TYPE type, const KeyTemplate& from);

    const CK_ATTRIBUTE* Data() const { return m_attributes.data(); }
    CK_ULONG Count() const { return static_cast<CK_ULONG>(m_attributes.size()); }
    // Adds the attributes to a registered object one by one.
    CK_RV AddTo(CK_OBJECT_HANDLE handle) const;

private:
    std::deque<SecretBytes> m_values; // stable addresses while the set grows
    std::vector<CK_ATTRIBUTE> m_attributes;
};
