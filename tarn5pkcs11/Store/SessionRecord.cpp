// A session's record: its objects, the search over a list with its template and cursor, the
// list of open sessions.
#include "Store/SessionRecord.h"

#include "Base/Pkcs11Helper.h"
#include "Store/ModuleLog.h"
#include "Store/ObjectAttributes.h"

#include <openssl/evp.h>

// Runs when the list drops its unique_ptr. The card connection in hCard is not released here.
CK_SESSION_OBJECT::~CK_SESSION_OBJECT()
{
    DestroySessionObjects();
    // The key fields wipe themselves; the collected data is wiped here.
    wipeBytes(dataBuffer);
    wipeBytes(signBuffer);
    // A session without a running digest passes null, which EVP_MD_CTX_free ignores.
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(digestContext));
}

void CK_SESSION_OBJECT::DestroySessionObjects()
{
    // Works on a copy, so the list is already empty when the first object is freed and never holds
    // a dangling pointer.
    const auto objects = sessionObjects.Objects();
    sessionObjects.EmptyList();
    for (CK_OBJECT* object : objects)
        delete object;
}

void CK_SESSION_OBJECT::DestroyPrivateSessionObjects()
{
    // A copy again, because Remove changes the list during the loop.
    const auto objects = sessionObjects.Objects();
    for (CK_OBJECT* object : objects) {
        // An object without CKA_PRIVATE counts as public and survives the logout.
        if (!ObjectBool(object, CKA_PRIVATE, false))
            continue;
        // Must come before the delete, since the handle is read from the object.
        sessionObjects.Remove(object->handle);
        delete object;
    }
}

void CK_SESSION_OBJECT::SetFindTemplate(const CK_ATTRIBUTE* pTemplate, CK_ULONG count)
{
    findTemplate.clear();
    findValues.clear();
    // Without this, growth could move the elements whose data() addresses findTemplate already
    // holds.
    findValues.reserve(count);
    for (CK_ULONG i = 0; i < count; ++i) {
        const auto* bytes = static_cast<const uint8_t*>(pTemplate[i].pValue);
        // A null pValue is stored as an empty value whatever ulValueLen says, so the copied length
        // never exceeds the copied bytes.
        findValues.emplace_back(bytes, bytes == nullptr ? 0 : pTemplate[i].ulValueLen);
        CK_ATTRIBUTE copy = pTemplate[i];
        copy.pValue = findValues.back().data();
        copy.ulValueLen = findValues.back().size();
        findTemplate.push_back(copy);
    }
    findCount = count;
}

void CCK_Session_List::Add(std::unique_ptr<CK_SESSION_OBJECT> session)
{
    debug.LOG("CCK_Session_List::Add() - Enter.");
    m_sessions.push_front(std::move(session));
    debug.LOG("CCK_Session_List::Add() - Exit.");
}

CK_RV CCK_Session_List::Remove(CK_SESSION_HANDLE hSession)
{
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        if ((*it)->hSession == hSession) {
            // Erasing destroys the session along with its objects, so pointers to it are dead from
            // here on.
            m_sessions.erase(it);
            debug.LOG("CCK_Session_List::Remove() - Exit Ok");
            return CKR_OK;
        }
    }
    debug.LOG("CCK_Session_List::Remove() Error: Session Handle Invalid.");
    debug.LOG("CCK_Session_List::Remove() - Exit.");
    return CKR_SESSION_HANDLE_INVALID;
}

void CCK_Session_List::EmptyList()
{
    debug.LOG("CCK_Session_List::EmptyList() - Enter.");
    m_sessions.clear();
    debug.LOG("CCK_Session_List::EmptyList() - Exit.");
}

bool IsUserState(CK_STATE state)
{
    return state == CKS_RO_USER_FUNCTIONS || state == CKS_RW_USER_FUNCTIONS;
}

// The security officer counts as logged in but not as a user; public sessions are neither.
bool IsLoggedInState(CK_STATE state)
{
    return IsUserState(state) || state == CKS_RW_SO_FUNCTIONS;
}

CK_RV MyOBJECTFindObjects(const CCK_Object_List& list, CK_SESSION_OBJECT* session, CK_OBJECT_HANDLE* output,
    CK_ULONG maximum, CK_ULONG* found)
{
    debug.LOG("MyOBJECTFindObjects() - Enter");
    debug.LOG("MyOBJECTFindObjects: Checking First Node");
    debug.LOG("MyOBJECTFindObjects: Number of Objects - ", static_cast<unsigned long>(list.Count()));
    debug.LOG("MyOBJECTFindObjects: pulObjectCount - ", static_cast<unsigned long>(*found));
    if (list.Count() == 0) {
        debug.LOG("MyOBJECTFindObjects: First Node is NULL");
        *found = 0;
        return CKR_OK;
    }
    CK_ULONG dummyCursor = 0;
    // The cursor is a reference into the session, so progress survives the call. With no
    // findCursor set, a local zero stands in and the search starts at the first object each time.
    CK_ULONG& cursor = session->findCursor != nullptr ? *session->findCursor : dummyCursor;
    debug.LOG("MyOBJECTFindObjects: Current Count - ", static_cast<unsigned long>(cursor));
    auto it = list.Objects().begin();
    CK_ULONG skipped = 0;
    while (it != list.Objects().end() && skipped < cursor) {
        ++it;
        ++skipped;
    }
    // Also reached when the list has become shorter than the cursor: that ends the search with
    // zero handles, not an error.
    if (it == list.Objects().end()) {
        debug.LOG("\nMyOBJECTFindObjects: No More Objects to look for");
        debug.LOG("MyOBJECTFindObjects: Iteration: ", static_cast<unsigned long>(skipped), "%u");
        *found = 0;
        return CKR_OK;
    }
    debug.LOG("MyOBJECTFindObjects: Iteration: ", static_cast<unsigned long>(skipped), "%u");
    CK_ULONG appended = 0;
    for (; it != list.Objects().end(); ++it) {
        // Tested before the object is examined and counted, so the next call starts with this one.
        if (appended >= maximum) {
            debug.LOG("MyOBJECTFindObjects: Number of objects found is Greater than the Maximum Object count");
            break;
        }
        const CK_OBJECT* object = *it;
        if (object->Nodes().empty())
            debug.LOG("MyOBJECTFindObjects: Attribute List is NULL");
        // Each template entry counts once, however many attribute nodes of its type the object holds.
        CK_ULONG satisfied = 0;
        for (const auto& entry : session->findTemplate) {
            if (Satisfies(object, entry)) {
                debug.LOG("MyOBJECTFindObjects: A matching Attribute is found");
                ++satisfied;
            }
        }
        // All entries must hold; an empty template gives 0 == 0 and matches every object.
        if (satisfied == session->findTemplate.size())
            output[appended++] = object->handle;
        // Counts objects examined, not matched. With five objects, matches at positions 0 and 3
        // and a maximum of 2, the first call leaves the cursor at 4, and the next looks only at
        // the fifth object.
        ++cursor;
    }
    *found = appended;
    debug.LOG("MyOBJECTFindObjects: Found Objects - ", static_cast<unsigned long>(appended));
    debug.LOG("MyOBJECTFindObjects - Exit");
    return CKR_OK;
}
