// Reading callers' templates and building and reading the attributes of in-memory objects.
#include "Store/ObjectAttributes.h"

#include <cstring>

// Moves attribute values between PKCS #11 templates, owned byte strings and the attribute nodes of
// in-memory objects. TemplateView reads a caller's entries, ObjectBuilder appends attributes
// through the object's Add, and the free functions look a node up by type and read or replace its
// value. Lengths are checked before a fixed-size copy, so a value of another size counts as not
// found.
bool TemplateView::Fixed(CK_ATTRIBUTE_TYPE type, void* out, size_t length) const
{
    const CK_ATTRIBUTE* entry = Find(type);
    if (entry == nullptr || entry->ulValueLen != length)
        return false;
    std::memcpy(out, entry->pValue, length);
    return true;
}

DataObjectType TemplateView::Value(CK_ATTRIBUTE_TYPE type) const
{
    const CK_ATTRIBUTE* entry = Find(type);
    return entry == nullptr ? DataObjectType()
                            : DataObjectType(entry->ulValueLen, static_cast<const uint8_t*>(entry->pValue));
}

ObjectBuilder& ObjectBuilder::Bool(CK_ATTRIBUTE_TYPE type, bool value)
{
    CK_BBOOL byte = value ? CK_TRUE : CK_FALSE;
    // Points at a local, so Add has to take its copy before this call returns.
    m_object->Add(CK_ATTRIBUTE{type, &byte, sizeof byte});
    return *this;
}

ObjectBuilder& ObjectBuilder::Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value)
{
    m_object->Add(CK_ATTRIBUTE{type, &value, sizeof value});
    return *this;
}

ObjectBuilder& ObjectBuilder::Bytes(CK_ATTRIBUTE_TYPE type, const uint8_t* value, size_t length)
{
    // A null value is stored with length 0, whatever length was passed.
    m_object->Add(CK_ATTRIBUTE{type, const_cast<uint8_t*>(value), value == nullptr ? 0 : length});
    return *this;
}

bool ObjectBool(const CK_OBJECT* object, CK_ATTRIBUTE_TYPE type, bool fallback)
{
    const auto node = object->GetAttribute(type);
    if (!node || !node->value || node->value->empty())
        return fallback;
    // Only the first byte counts, and any nonzero value is true, not just CK_TRUE.
    return (*node->value)[0] != 0;
}

bool ObjectUlong(const CK_OBJECT* object, CK_ATTRIBUTE_TYPE type, CK_ULONG* value)
{
    const auto node = object->GetAttribute(type);
    if (!node || !node->value || node->value->size() != sizeof(CK_ULONG))
        return false;
    // On failure the caller's variable stays untouched, so a default set beforehand survives.
    std::memcpy(value, node->value->data(), sizeof(CK_ULONG));
    return true;
}

DataObjectType ObjectBytes(const CK_OBJECT* object, CK_ATTRIBUTE_TYPE type)
{
    const auto node = object->GetAttribute(type);
    if (!node || !node->value)
        return {};
    return DataObjectType(node->value->size(), node->value->data());
}

void ReplaceAttribute(CK_OBJECT* object, CK_ATTRIBUTE_TYPE type, const uint8_t* value, size_t length)
{
    const auto node = object->GetAttribute(type);
    if (!node)
        return;
    // A new buffer: nodes that share the old one (copies of the object's list) keep their value.
    node->value = value != nullptr && length != 0 ? std::make_shared<SecretBytes>(value, length) : nullptr;
    node->length = value != nullptr ? length : 0;
}
