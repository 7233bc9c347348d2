#pragma once

#include "Platform/SecretBytes.h"

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

class Debug;

// One attribute of an object. Copies share the value, which is wiped when the last user lets it
// go (attribute values include key material).
struct CK_ATTRIBUTE_NODE {
    CK_ATTRIBUTE_TYPE type = 0;
    std::shared_ptr<SecretBytes> value; // empty when added without a value
    CK_ULONG length = 0;
};

// The attributes of an object in the order of adding; several of one type may exist and look-ups
// take the first.
class CCK_Attribute_List {
public:
    virtual ~CCK_Attribute_List() = default;

    void Add(const CK_ATTRIBUTE& attribute);
    std::shared_ptr<CK_ATTRIBUTE_NODE> GetAttribute(CK_ATTRIBUTE_TYPE type) const;
    void Remove(const CK_ATTRIBUTE& attribute);
    void EmptyList() { m_nodes.clear(); }
    const std::vector<std::shared_ptr<CK_ATTRIBUTE_NODE>>& Nodes() const { return m_nodes; }

private:
    std::vector<std::shared_ptr<CK_ATTRIBUTE_NODE>> m_nodes;
};

// An object the library hands out: a session object or a token object loaded from the card.
// Destroying it takes its handle out of the registry.
class CK_OBJECT : public CCK_Attribute_List {
public:
    CK_OBJECT() = default;
    ~CK_OBJECT() override;
    CK_OBJECT(const CK_OBJECT&) = delete;
    CK_OBJECT& operator=(const CK_OBJECT&) = delete;

    // A new empty object, registered under a new handle.
    static CK_OBJECT* Create();

    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    // For a token private key: what the card shows of its key material, the public content (the
    // point of an EC key, the modulus of an RSA key) of every public-key file whose header names the
    // key's file as its partner, in file order. Never an attribute; it tells the key from another
    // one later put in its record (the old partner may still name the record).
    Bytes partnerContent;
    // For a token object: another program changed its kind on the card since this object was loaded
    // or made, so at the next load it keeps its handle only when the card shows the same content.
    bool changedElsewhere = false;
};

// The registry of every object by handle. It does not own the objects.
class CK_OBJECT_DUMP_MAP {
public:
    void AddObject(CK_OBJECT* object);
    CK_OBJECT* GetObject(CK_OBJECT_HANDLE handle) const;
    void RemoveObject(CK_OBJECT_HANDLE handle);
    // Random bytes each reduced modulo 255.
    static void GenerateObjectID(uint8_t* buffer, size_t length);

    static std::map<CK_OBJECT_HANDLE, CK_OBJECT*> m_ObjectDumpList;
};
extern CK_OBJECT_DUMP_MAP gCryptokiObjectMaps;

// A list of objects that does not own them; new entries go to the head.
class CCK_Object_List {
public:
    virtual ~CCK_Object_List() = default;

    // Null when the handle is not registered.
    CK_OBJECT* Add(CK_OBJECT_HANDLE handle);
    void Remove(CK_OBJECT_HANDLE handle);
    void EmptyList() { m_objects.clear(); }
    size_t Count() const { return m_objects.size(); }
    const std::list<CK_OBJECT*>& Objects() const { return m_objects; }

private:
    std::list<CK_OBJECT*> m_objects;
};

// What a caller wants to do with an object, for CheckObjectAccess.
enum ObjectAccessType : int {
    kAccessChange = 1,
    kAccessChange2 = 2,
    kAccessDestroy = 3,
    kAccessCrypto = 4,
};

CK_RV OBJECT_Create(const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_OBJECT_HANDLE* phObject);
CK_RV OBJECT_AddTemplate(CK_OBJECT* object, const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
CK_RV OBJECT_AddTemplate(CK_OBJECT_HANDLE handle, const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
CK_RV OBJECT_GetAttribute(const CK_OBJECT* object, CK_ATTRIBUTE* pTemplate, CK_ULONG count);
CK_RV OBJECT_GetAttribute(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE* pTemplate, CK_ULONG count);
CK_RV OBJECT_GetObjectSize(CK_OBJECT_HANDLE handle, CK_ULONG* pulSize);
// Points the template entries at the object's own value buffers (no copy).
int TestGetAttribute(CK_OBJECT* object, CK_ATTRIBUTE* pTemplate, CK_ULONG count);

CK_RV CheckObjectAccess(CK_OBJECT_HANDLE hObject, CK_STATE state, int access, uint8_t userLoggedIn);
CK_RV CheckCreateObjectAccess(
    CK_OBJECT_CLASS objectClass, bool isToken, bool isPrivate, CK_STATE state, uint8_t userLoggedIn);

// An attribute satisfies a template entry only with the same length and the same bytes: a prefix
// match would let a search (and a delete by CKA_ID) reach another tool's object.
bool Satisfies(const CK_OBJECT* object, const CK_ATTRIBUTE& entry);

void DebugShowTemplates(Debug* debug, const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
