// The object store: attribute lists, objects with random handles, the handle registry, the
// non-owning object lists, the access rules and the template matcher of searches.
#include "Store/Object.h"

#include "Base/Global.h"
#include "Base/Pkcs11Helper.h"
#include "Store/ModuleLog.h"

#include <algorithm>
#include <cstring>

namespace {

// Stores PKCS #11 objects as attribute lists and finds them by random handle. CK_OBJECT::Create
// makes an object and registers it; the handle overloads look it up in that registry and pass it
// to the pointer overloads, which turn a null object into CKR_OBJECT_HANDLE_INVALID. Registry and
// lists hold bare pointers, so whoever deletes an object must first take it out of its lists,
// while the destructor clears the registry entry. The access checks only decide and log: they
// change no object, and their callers must act on the result.
bool BoolAttribute(const CK_OBJECT* object, CK_ATTRIBUTE_TYPE type)
{
    const auto node = object->GetAttribute(type);
    return node && node->value && !node->value->empty() && (*node->value)[0] != 0;
}

bool ClassIs(const CK_OBJECT* object, CK_OBJECT_CLASS objectClass)
{
    const auto node = object->GetAttribute(CKA_CLASS);
    // A value of another size is no class at all, and the check keeps the copy below within the
    // buffer.
    if (!node || !node->value || node->value->size() != sizeof(CK_OBJECT_CLASS))
        return false;
    CK_OBJECT_CLASS value = 0;
    std::memcpy(&value, node->value->data(), sizeof value);
    return value == objectClass;
}

} // namespace

// Tries every attribute of the entry's type, not just the first one that GetAttribute would
// return. An entry of length 0 matches an attribute stored without a value, and its pValue is then
// not read.
bool Satisfies(const CK_OBJECT* object, const CK_ATTRIBUTE& entry)
{
    for (const auto& node : object->Nodes()) {
        if (node->type != entry.type)
            continue;
        const size_t length = node->value ? node->value->size() : 0;
        if (length != entry.ulValueLen)
            continue;
        if (length == 0 || std::memcmp(node->value->data(), entry.pValue, length) == 0)
            return true;
    }
    return false;
}

void CCK_Attribute_List::Add(const CK_ATTRIBUTE& attribute)
{
    auto node = std::make_shared<CK_ATTRIBUTE_NODE>();
    node->type = attribute.type;
    // The length is kept even when no value comes with it: a null pValue with ulValueLen 16 gives
    // a node of length 16 and no value. Readers must therefore test value before they use length
    // to copy.
    node->length = attribute.ulValueLen;
    if (attribute.pValue != nullptr && attribute.ulValueLen != 0)
        node->value
            = std::make_shared<SecretBytes>(static_cast<const uint8_t*>(attribute.pValue), attribute.ulValueLen);
    m_nodes.push_back(std::move(node));
}

std::shared_ptr<CK_ATTRIBUTE_NODE> CCK_Attribute_List::GetAttribute(CK_ATTRIBUTE_TYPE type) const
{
    for (const auto& node : m_nodes)
        if (node->type == type)
            return node;
    return {};
}

// Only the type of the argument counts, and only the first match goes; a later attribute of the
// same type then becomes the one GetAttribute finds.
void CCK_Attribute_List::Remove(const CK_ATTRIBUTE& attribute)
{
    const auto it
        = std::find_if(m_nodes.begin(), m_nodes.end(), [&](const auto& node) { return node->type == attribute.type; });
    if (it != m_nodes.end())
        m_nodes.erase(it);
}

CK_OBJECT::~CK_OBJECT()
{
    // The entry is removed only if it still points to this object, so an entry that has come to
    // name another object under the same handle survives.
    if (handle != CK_INVALID_HANDLE && gCryptokiObjectMaps.GetObject(handle) == this)
        gCryptokiObjectMaps.RemoveObject(handle);
}

// The caller gets a bare pointer it must see deleted, since the registry does not own it.
CK_OBJECT* CK_OBJECT::Create()
{
    auto* object = new CK_OBJECT;
    gCryptokiObjectMaps.AddObject(object);
    return object;
}

void CK_OBJECT_DUMP_MAP::GenerateObjectID(uint8_t* buffer, size_t length)
{
    if (buffer == nullptr || length == 0)
        return;
    Pkcs11Helper::SecureRandom(buffer, length);
    // Maps 255 to 0 and leaves 0 to 254 alone, so no byte of a handle is ever 0xFF.
    for (size_t i = 0; i < length; ++i)
        buffer[i] = static_cast<uint8_t>(buffer[i] % 255);
}

void CK_OBJECT_DUMP_MAP::AddObject(CK_OBJECT* object)
{
    if (object == nullptr)
        return;
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    // 0 stays CK_INVALID_HANDLE; a used handle is drawn again.
    while (handle == CK_INVALID_HANDLE || m_ObjectDumpList.count(handle) != 0) {
        uint8_t bytes[8];
        GenerateObjectID(bytes, sizeof bytes);
        handle = 0;
        // The first byte drawn ends up highest: 01 02 03 and so on gives 0x010203... Where
        // CK_OBJECT_HANDLE has 4 bytes, only the first 4 drawn are used.
        for (size_t i = 0; i < sizeof bytes && i < sizeof handle; ++i)
            handle = (handle << 8) | bytes[i];
    }
    object->handle = handle;
    m_ObjectDumpList[handle] = object;
}

CK_OBJECT* CK_OBJECT_DUMP_MAP::GetObject(CK_OBJECT_HANDLE handle) const
{
    // Uses find because operator[] would insert a null entry for an unknown handle, and AddObject
    // would then count that handle as taken.
    const auto it = m_ObjectDumpList.find(handle);
    return it == m_ObjectDumpList.end() ? nullptr : it->second;
}

void CK_OBJECT_DUMP_MAP::RemoveObject(CK_OBJECT_HANDLE handle)
{
    m_ObjectDumpList.erase(handle);
}

CK_OBJECT* CCK_Object_List::Add(CK_OBJECT_HANDLE handle)
{
    CK_OBJECT* object = gCryptokiObjectMaps.GetObject(handle);
    // Nothing checks for a repeat: adding a handle twice lists the object twice, and one Remove
    // takes out only the entry nearer the head.
    if (object != nullptr)
        m_objects.push_front(object);
    return object;
}

void CCK_Object_List::Remove(CK_OBJECT_HANDLE handle)
{
    // Reads the handle through each listed pointer, so an object must leave the list before it is
    // deleted.
    const auto it = std::find_if(
        m_objects.begin(), m_objects.end(), [handle](const CK_OBJECT* object) { return object->handle == handle; });
    if (it != m_objects.end())
        m_objects.erase(it);
}

CK_RV OBJECT_Create(const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_OBJECT_HANDLE* phObject)
{
    CK_OBJECT* object = CK_OBJECT::Create();
    OBJECT_AddTemplate(object, pTemplate, count);
    if (phObject != nullptr)
        *phObject = object->handle;
    return CKR_OK;
}

CK_RV OBJECT_AddTemplate(CK_OBJECT* object, const CK_ATTRIBUTE* pTemplate, CK_ULONG count)
{
    if (object == nullptr)
        return CKR_OBJECT_HANDLE_INVALID;
    // Entries are appended, never replaced: a second CKA_LABEL stays hidden behind the first in
    // look-ups until that one is removed. A null template adds nothing and still succeeds.
    for (CK_ULONG i = 0; i < count && pTemplate != nullptr; ++i)
        object->Add(pTemplate[i]);
    return CKR_OK;
}

CK_RV OBJECT_AddTemplate(CK_OBJECT_HANDLE handle, const CK_ATTRIBUTE* pTemplate, CK_ULONG count)
{
    return OBJECT_AddTemplate(gCryptokiObjectMaps.GetObject(handle), pTemplate, count);
}

CK_RV OBJECT_GetAttribute(const CK_OBJECT* object, CK_ATTRIBUTE* pTemplate, CK_ULONG count)
{
    if (object == nullptr)
        return CKR_OBJECT_HANDLE_INVALID;
    CK_RV result = CKR_OK;
    // Goes through all entries even after an error, so the caller gets a length or
    // CK_UNAVAILABLE_INFORMATION for each one.
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE& entry = pTemplate[i];
        const auto node = object->GetAttribute(entry.type);
        if (!node) {
            entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            result = CKR_ATTRIBUTE_TYPE_INVALID;
            continue;
        }
        // A null pValue is a length query: the caller learns the size, allocates and calls again.
        if (entry.pValue == nullptr) {
            entry.ulValueLen = node->length;
        } else if (entry.ulValueLen < node->length) {
            entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            // A missing type outranks a short buffer in either order: short then missing ends as
            // CKR_ATTRIBUTE_TYPE_INVALID, and missing then short keeps it.
            if (result == CKR_OK)
                result = CKR_BUFFER_TOO_SMALL;
        } else {
            if (node->value)
                std::memcpy(entry.pValue, node->value->data(), std::min<size_t>(node->length, node->value->size()));
            entry.ulValueLen = node->length;
        }
    }
    return result;
}

CK_RV OBJECT_GetAttribute(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE* pTemplate, CK_ULONG count)
{
    return OBJECT_GetAttribute(gCryptokiObjectMaps.GetObject(handle), pTemplate, count);
}

CK_RV OBJECT_GetObjectSize(CK_OBJECT_HANDLE handle, CK_ULONG* pulSize)
{
    const CK_OBJECT* object = gCryptokiObjectMaps.GetObject(handle);
    if (object == nullptr)
        return CKR_OBJECT_HANDLE_INVALID;
    CK_ULONG size = 0;
    for (const auto& node : object->Nodes())
        if (node->type != 0x80000001UL)
            size += node->length + 24;
    *pulSize = size;
    return CKR_OK;
}

// The pointers handed back belong to the object: they must not be freed, and they hold only while
// the attribute's value lives. A missing type leaves its entry untouched and the result is still
// 1, so callers should preset entries to tell the two cases apart.
int TestGetAttribute(CK_OBJECT* object, CK_ATTRIBUTE* pTemplate, CK_ULONG count)
{
    if (object == nullptr)
        return 0;
    for (CK_ULONG i = 0; i < count; ++i) {
        const auto node = object->GetAttribute(pTemplate[i].type);
        if (!node)
            continue;
        pTemplate[i].pValue = node->value ? node->value->data() : nullptr;
        pTemplate[i].ulValueLen = node->length;
    }
    return 1;
}

CK_RV CheckObjectAccess(CK_OBJECT_HANDLE hObject, CK_STATE state, int access, uint8_t userLoggedIn)
{
    const CK_OBJECT* object = gCryptokiObjectMaps.GetObject(hObject);
    // An unknown handle counts as neither token nor private, so CKR_OK from this check does not
    // prove that the object exists.
    const bool isToken = object != nullptr && BoolAttribute(object, CKA_TOKEN);
    const bool isPrivate
        = object != nullptr && (BoolAttribute(object, CKA_PRIVATE) || ClassIs(object, CKO_PRIVATE_KEY));
    debug.LOG("CheckObjectAccess() - Enter.");
    const bool change = access >= kAccessChange && access <= kAccessDestroy;
    const bool crypto = access == kAccessCrypto;
    enum { kAllowed, kPrivate, kCrypto, kReadOnly, kUnknown } decision = kAllowed;
    // A user state counts only together with userLoggedIn. Without it the state falls through to
    // the public branch of the same read-write kind, so these two tests must stay ahead of the
    // public ones.
    if (state == CKS_RW_USER_FUNCTIONS && userLoggedIn) {
        debug.LOG("CheckObjectAccess(): CKS_RW_USER_FUNCTIONS");
    } else if (state == CKS_RO_USER_FUNCTIONS && userLoggedIn) {
        debug.LOG("CheckObjectAccess(): CKS_RO_USER_FUNCTIONS");
        // In a read-only user session a token object cannot be changed or destroyed, while session
        // objects and crypto stay open.
        if (change && isToken)
            decision = kReadOnly;
    } else if (state == CKS_RW_PUBLIC_SESSION || state == CKS_RW_SO_FUNCTIONS || state == CKS_RW_USER_FUNCTIONS) {
        debug.LOG("CheckObjectAccess(): CKS_RW_SO_FUNCTIONS|CKS_RW_PUBLIC_SESSION");
        if (change && isPrivate)
            decision = kPrivate;
        else if (crypto)
            decision = kCrypto;
    } else if (state == CKS_RO_PUBLIC_SESSION || state == CKS_RO_USER_FUNCTIONS) {
        debug.LOG("CheckObjectAccess(): CKS_RO_PUBLIC_SESSION");
        // The private test comes first, so changing a private token object here reports the
        // missing login and not the read-only session.
        if (change && isPrivate)
            decision = kPrivate;
        else if (change && isToken)
            decision = kReadOnly;
        else if (crypto)
            decision = kCrypto;
    } else {
        decision = kUnknown;
    }
    CK_RV result = CKR_OK;
    switch (decision) {
    case kAllowed:
        debug.LOG("Checking Object Access OK");
        break;
    case kPrivate:
        debug.LOG("Checking Object Access failed: Session has no access to private objects");
        result = CKR_USER_NOT_LOGGED_IN;
        break;
    case kCrypto:
        debug.LOG("Checking Object Access failed: Crypto operation is not allowed, USER is not logged in");
        result = CKR_USER_NOT_LOGGED_IN;
        break;
    case kReadOnly:
        debug.LOG("Checking Object Access failed: Read Only Session for a Token Object");
        result = CKR_SESSION_READ_ONLY;
        break;
    case kUnknown:
        debug.LOG("Checking Object Access Failed: Unknown State");
        result = CKR_DEVICE_ERROR;
        break;
    }
    debug.LOG("CheckObjectAccess() - Exit.");
    return result;
}

CK_RV CheckCreateObjectAccess(
    CK_OBJECT_CLASS objectClass, bool isToken, bool isPrivate, CK_STATE state, uint8_t userLoggedIn)
{
    debug.LOG("CheckCreateObjectAccess() - Enter.");
    // A private key needs the login even when the caller passes isPrivate as false, the same rule
    // CheckObjectAccess applies to existing objects.
    const bool needsUser = isPrivate || objectClass == CKO_PRIVATE_KEY;
    bool privateRefused = false;
    bool readOnlyRefused = false;
    if (state == CKS_RW_USER_FUNCTIONS && userLoggedIn) {
        debug.LOG("CheckCreateObjectAccess() - CKS_RW_USER_FUNCTIONS");
    } else if (state == CKS_RO_USER_FUNCTIONS && userLoggedIn) {
        debug.LOG("CheckCreateObjectAccess() - CKS_RO_USER_FUNCTIONS");
        readOnlyRefused = isToken;
    } else if (state == CKS_RW_PUBLIC_SESSION || state == CKS_RW_SO_FUNCTIONS || state == CKS_RW_USER_FUNCTIONS) {
        debug.LOG("CheckCreateObjectAccess(): CKS_RW_PUBLIC_SESSION | CKS_RW_SO_FUNCTIONS");
        privateRefused = needsUser;
    } else if (state == CKS_RO_PUBLIC_SESSION || state == CKS_RO_USER_FUNCTIONS) {
        debug.LOG("CheckCreateObjectAccess() - CKS_RO_PUBLIC_SESSION");
        privateRefused = needsUser;
        readOnlyRefused = isToken;
    } else {
        debug.LOG("CheckCreateObjectAccess() Exit - ERROR: Unknown State!");
        return CKR_DEVICE_ERROR;
    }
    // Both refusals can be set in a read-only public session; the login error wins, as in
    // CheckObjectAccess.
    if (privateRefused) {
        debug.LOG("CheckCreateObjectAccess() Exit - ERROR: Session has no access to private objects ");
        return CKR_USER_NOT_LOGGED_IN;
    }
    if (readOnlyRefused) {
        debug.LOG("CheckCreateObjectAccess() Exit - ERROR: Read Only Session for a Token Object ");
        return CKR_SESSION_READ_ONLY;
    }
    debug.LOG("CheckCreateObjectAccess() - Exit - OK");
    return CKR_OK;
}

void DebugShowTemplates(Debug* log, const CK_ATTRIBUTE* pTemplate, CK_ULONG count)
{
    // Leaves before any formatting, so a disabled log costs next to nothing.
    if (log == nullptr || !log->IsEnabled())
        return;
    log->LOG("Debug Show Templates ", static_cast<unsigned long>(count));
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE& entry = pTemplate[i];
        char line[256];
        std::snprintf(line, sizeof line, "index %d of %d: T=%08lX, L=%lX\t\t%s", static_cast<int>(i),
            static_cast<int>(count), static_cast<unsigned long>(entry.type),
            static_cast<unsigned long>(entry.ulValueLen), GlobalClass::GetAttributeTypeToString(entry.type));
        log->LOG(line);
        const auto* value = static_cast<const uint8_t*>(entry.pValue);
        if (value == nullptr || entry.ulValueLen == 0)
            log->LOG("Value=NULL");
        else if (entry.type == CKA_VALUE || (entry.type >= CKA_PRIVATE_EXPONENT && entry.type <= CKA_COEFFICIENT))
            log->LOGArrayHexXXAscii("Value", value, entry.ulValueLen);
        else
            log->LOGArrayHexAscii("Value", value, entry.ulValueLen);
    }
}
