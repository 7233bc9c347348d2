#pragma once

#include "Base/Global.h"
#include "KyvPkcs11.h"
#include "Store/KeyTemplate.h"
#include "Store/Object.h"

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>

// A caller's template as the object-creating operations read it (KeyTemplate's rules), with its
// values as owned byte strings.
class TemplateView : public KeyTemplate {
public:
    using KeyTemplate::KeyTemplate;
    // The entry of the type when its value has exactly that many bytes.
    bool Fixed(CK_ATTRIBUTE_TYPE type, void* out, size_t length) const;
    DataObjectType Value(CK_ATTRIBUTE_TYPE type) const;
};

// Adds attributes to an object in order, each value copied into the object.
class ObjectBuilder {
public:
    explicit ObjectBuilder(CK_OBJECT* object)
        : m_object(object)
    {
    }
    ObjectBuilder& Bool(CK_ATTRIBUTE_TYPE type, bool value);
    ObjectBuilder& Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
    ObjectBuilder& Bytes(CK_ATTRIBUTE_TYPE type, const uint8_t* value, size_t length);
    ObjectBuilder& Bytes(CK_ATTRIBUTE_TYPE type, const DataObjectType& value)
    {
        return Bytes(type, value.Data(), value.Length());
    }
    CK_OBJECT* Object() const { return m_object; }

private:
    CK_OBJECT* m_object;
};

// Reading an object's own attributes; absent ones give the fallback.
bool ObjectBool(const CK_OBJECT* object, CK_ATTRIBUTE_TYPE type, bool fallback);
bool ObjectUlong(const CK_OBJECT* object, CK_ATTRIBUTE_TYPE type, CK_ULONG* value);
// The object's value of the type (empty when absent or without a value).
DataObjectType ObjectBytes(const CK_OBJECT* object, CK_ATTRIBUTE_TYPE type);
// Replaces the value of the object's first attribute of the type (which must exist).
void ReplaceAttribute(CK_OBJECT* object, CK_ATTRIBUTE_TYPE type, const uint8_t* value, size_t length);
