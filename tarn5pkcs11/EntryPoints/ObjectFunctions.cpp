// The object functions: creating, destroying, sizing, reading and changing objects. Session
// objects live in memory; the token classes write token objects to the card and remove them.
#include "Base/Pcsc.h"
#include "Sessions/EntryFrame.h"
#include "Sessions/Session.h"
#include "Sessions/TokenObjectRefresh.h"
#include "Store/KeyValueProtection.h"
#include "Store/ObjectAttributes.h"
#include "Store/SlotObjects.h"
#include "Token/Tarn5Factory.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

// Upper limits in bytes for CKA_LABEL and CKA_ID of token objects: the first for secret keys, the
// second for all other classes. Session objects are not held to them.
constexpr size_t kMaxSecretKeyIdLength = 32;
constexpr size_t kMaxTokenIdLength = 64;

// An object of the session's slot; a private one exists for a session only while the session may
// see private objects.
CK_OBJECT* VisibleObject(CK_OBJECT_HANDLE hObject, const CK_SESSION_OBJECT& session)
{
    CK_OBJECT* object = SlotObject(session, hObject);
    // An unknown handle and a hidden private object both come back as null, so callers give the
    // same error for both and do not reveal that a hidden object exists.
    return object != nullptr && ObjectVisible(*object, session) ? object : nullptr;
}

// The attribute codes from CKA_PRIVATE_EXPONENT to CKA_COEFFICIENT are consecutive and cover the
// private RSA parts. CKA_VALUE is also the content of certificates and data objects, so the answer
// means something only after IsKeyClass has said yes.
bool IsKeyValueAttribute(CK_ATTRIBUTE_TYPE type)
{
    return type == CKA_VALUE || (type >= CKA_PRIVATE_EXPONENT && type <= CKA_COEFFICIENT);
}

bool IsKeyClass(CK_OBJECT_CLASS objectClass)
{
    return objectClass == CKO_PUBLIC_KEY || objectClass == CKO_PRIVATE_KEY || objectClass == CKO_SECRET_KEY;
}

// The secret parts of a key type: what a sensitive key never shows, whether the library keeps the
// part in memory or the card alone holds it.
bool IsSecretPart(CK_OBJECT_CLASS objectClass, CK_KEY_TYPE keyType, CK_ATTRIBUTE_TYPE type)
{
    // The key type plays no part for secret keys: their one secret is CKA_VALUE.
    if (objectClass == CKO_SECRET_KEY)
        return type == CKA_VALUE;
    if (objectClass != CKO_PRIVATE_KEY)
        return false;
    if (keyType == CKK_RSA)
        return type >= CKA_PRIVATE_EXPONENT && type <= CKA_COEFFICIENT;
    // Private keys that are not RSA, including those whose key type could not be read, keep their
    // secret in CKA_VALUE.
    return type == CKA_VALUE;
}

// A CK_BBOOL the object does not store, answered as a stored one is.
CK_RV AnswerBool(CK_ATTRIBUTE* entry, bool value)
{
    const CK_BBOOL flag = value ? CK_TRUE : CK_FALSE;
    // A null pValue is a question for the length and is answered with 1. A buffer given with
    // length 0 is too small: the length becomes CK_UNAVAILABLE_INFORMATION and nothing is written.
    if (entry->pValue != nullptr && entry->ulValueLen < sizeof flag) {
        entry->ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_BUFFER_TOO_SMALL;
    }
    if (entry->pValue != nullptr)
        std::memcpy(entry->pValue, &flag, sizeof flag);
    entry->ulValueLen = sizeof flag;
    return CKR_OK;
}

// The preset matches none of the object classes, so an object whose class cannot be read fails
// every class comparison instead of passing for some real class.
CK_OBJECT_CLASS ClassOf(const CK_OBJECT& object)
{
    CK_OBJECT_CLASS objectClass = CK_UNAVAILABLE_INFORMATION;
    ObjectUlong(&object, CKA_CLASS, &objectClass);
    return objectClass;
}

// The session that owns a session object, among the sessions of the slot.
CK_SESSION_OBJECT* OwningSession(CK_SLOT_ID slot, CK_OBJECT_HANDLE handle)
{
    // The list keeps ownership of the session, and the returned pointer is good only while that
    // session stays open. Null tells C_DestroyObject to look for the handle among the slot's token
    // objects.
    for (const auto& session : pSessionList->Sessions())
        if (session->info.slotID == slot && ListHolds(session->sessionObjects, handle))
            return session.get();
    return nullptr;
}

// The card's answer to one attribute change, checked before anything changes: CKR_OK, or why the
// whole call is refused.
CK_RV CheckAttributeChange(const CK_OBJECT& object, const CK_ATTRIBUTE& entry, bool token)
{
    // A null pointer is accepted only with length 0, as an empty value. Together with the length
    // test for flags below, this guarantees that bytes[0] can be read where the switch uses it.
    if (entry.pValue == nullptr && entry.ulValueLen != 0)
        return CKR_ARGUMENTS_BAD;
    // Only attributes the object already has can be changed; this call does not add new ones.
    const auto node = object.GetAttribute(entry.type);
    if (!node) {
        debug.LOG("Attribute Not found", static_cast<unsigned long>(entry.type));
        return CKR_ATTRIBUTE_TYPE_INVALID;
    }
    debug.LOG("Attribute found", static_cast<unsigned long>(entry.type));
    const auto* bytes = static_cast<const uint8_t*>(entry.pValue);
    // The codes from CKA_ENCRYPT to CKA_DERIVE are consecutive and hold the usage flags, so a
    // range test covers them.
    const bool isBool = entry.type == CKA_SENSITIVE || entry.type == CKA_EXTRACTABLE || entry.type == CKA_DEFAULT_CERT
        || (entry.type >= CKA_ENCRYPT && entry.type <= CKA_DERIVE);
    // A flag must be exactly one byte; an empty value is refused here, before the switch looks at
    // its first byte.
    if (isBool && entry.ulValueLen != 1)
        return CKR_ATTRIBUTE_VALUE_INVALID;
    switch (entry.type) {
    case CKA_LABEL:
    case CKA_ID: {
        // A 40-byte label is refused for a secret key on the token, accepted for a certificate
        // there, and accepted for any session object.
        const size_t limit = ClassOf(object) == CKO_SECRET_KEY ? kMaxSecretKeyIdLength : kMaxTokenIdLength;
        if (token && entry.ulValueLen > limit) {
            debug.LOG(entry.type == CKA_LABEL
                    ? "C_SetAttributeValue() Exit - ERROR: Token Object CKA_LABEL length invalid "
                    : "C_SetAttributeValue() Exit - ERROR: Token Object CKA_ID length invalid ");
            return CKR_ATTRIBUTE_VALUE_INVALID;
        }
        return CKR_OK;
    }
    case CKA_APPLICATION:
    case CKA_DEFAULT_CERT:
        return CKR_OK;
    case CKA_SENSITIVE:
        // Once sensitive, a key stays so.
        if (ObjectBool(&object, CKA_SENSITIVE, false) && bytes[0] == 0) {
            debug.LOG("C_SetAttributeValue() Exit - ERROR: CKA_SENSITIVE Attribute is Read Only ");
            return CKR_ATTRIBUTE_READ_ONLY;
        }
        return CKR_OK;
    // The mirror image of CKA_SENSITIVE: a key may become non-extractable but never extractable
    // again. With 0 stored, a new 1 is refused and a new 0 is accepted as no change.
    case CKA_EXTRACTABLE:
        if (!ObjectBool(&object, CKA_EXTRACTABLE, true) && bytes[0] != 0) {
            debug.LOG("C_SetAttributeValue() Exit - ERROR: CKA_EXTRACTABLE Attribute is Read Only ");
            return CKR_ATTRIBUTE_READ_ONLY;
        }
        return CKR_OK;
    default:
        // Usage flags may be switched either way. Everything else that reaches this point, such as
        // CKA_CLASS, CKA_TOKEN or CKA_VALUE, is fixed once the object exists.
        if (entry.type >= CKA_ENCRYPT && entry.type <= CKA_DERIVE)
            return CKR_OK;
        debug.LOG("C_SetAttributeValue() Exit - ERROR: Attribute is Read Only ");
        return CKR_ATTRIBUTE_READ_ONLY;
    }
}

// Makes no checks of its own, so each entry must have passed CheckAttributeChange first. Entries
// are applied in template order. For a token object this runs twice, first on a copy and then on
// the object in memory.
void ApplyChanges(CK_OBJECT* object, const CK_ATTRIBUTE* pTemplate, CK_ULONG count)
{
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE& entry = pTemplate[i];
        ReplaceAttribute(object, entry.type, static_cast<const uint8_t*>(entry.pValue), entry.ulValueLen);
        debug.LOG("attribute # ", static_cast<unsigned long>(i));
        debug.LOG("attribute type ", static_cast<unsigned long>(entry.type));
        debug.LOG("attribute length ", static_cast<unsigned long>(entry.ulValueLen));
    }
}

// A copy of the object's attributes with values of their own, to change before the card has.
std::unique_ptr<CK_OBJECT> DetachedCopy(const CK_OBJECT& object)
{
    auto copy = std::make_unique<CK_OBJECT>();
    // A node without a stored value is added with a null pointer and its length, so the copy still
    // lists the attribute.
    for (const auto& node : object.Nodes())
        copy->Add(CK_ATTRIBUTE{node->type, node->value ? node->value->data() : nullptr, node->length});
    return copy;
}

// The token-object list and reload flag of a destroyed object, after the card let it go.
CK_RV DeleteOnCard(
    const EntryLog& log, Tarn5Token* token, const CK_OBJECT& object, CK_OBJECT_CLASS objectClass, uint8_t index)
{
    // The card's refusals are logged under this step's own name.
    const EntryLog step("DestroyObject", ExitStyle::Dash);
    // Privacy matters only for data objects, which use a different type number for each kind; the
    // other classes are told apart by class alone.
    const bool isPrivate = ObjectBool(&object, CKA_PRIVATE, false);
    // For all classes but secret keys, the object is deleted first and its entry in the object
    // records is updated second. A failure in either step returns before C_DestroyObject touches
    // the object in memory.
    switch (objectClass) {
    case CKO_DATA: {
        debug.LOG("DestroyObject(): Data");
        // The same number goes to the delete and to the record update, so both act on the same
        // kind of data object: 9 for private, 8 for public.
        const uint8_t type = isPrivate ? 9 : 8;
        if (!token->DeleteDataObject(index, type))
            return step.Text(" Exit - ERROR: Device Error", CKR_DEVICE_ERROR);
        if (!token->UpdateObjectRecords(type, index, false))
            return step.Text(" Exit - ERROR: UpdateObjectRecords", CKR_DEVICE_ERROR);
        debug.LOG("DestroyObject(): Data end");
        return CKR_OK;
    }
    case CKO_CERTIFICATE: {
        debug.LOG("DestroyObject(): Certificate");
        if (!token->DeleteCertificateObject(index))
            return step.Text(" Exit - ERROR: Device Error", CKR_DEVICE_ERROR);
        if (!token->UpdateObjectRecords(1, index, false))
            return step.Error("UpdateObjectRecords", CKR_DEVICE_ERROR);
        debug.LOG("DestroyObject(): Certificate end");
        return CKR_OK;
    }
    case CKO_PUBLIC_KEY:
    case CKO_PRIVATE_KEY: {
        const bool isPublic = objectClass == CKO_PUBLIC_KEY;
        debug.LOG(isPublic ? "DestroyObject(): Public Key" : "DestroyObject(): Private Key");
        if (!(isPublic ? token->DeletePublicKeyObject(index) : token->DeletePrivateKeyObject(index)))
            return step.Text(" Exit - ERROR: Device Error", CKR_DEVICE_ERROR);
        // The record type is 2 for public keys and 3 for private keys and has to match the delete
        // chosen above; certificates use 1.
        if (!token->UpdateObjectRecords(isPublic ? 2 : 3, index, false))
            return step.Error("UpdateObjectRecords", CKR_DEVICE_ERROR);
        debug.LOG(isPublic ? "DestroyObject(): Public Key end" : "DestroyObject(): Private Key end");
        return CKR_OK;
    }
    // Secret keys need only the delete; no object record is updated for them here.
    case CKO_SECRET_KEY:
        debug.LOG("DestroyObject(): Secret Key");
        if (!token->DeleteSecretKeyObject(index))
            return step.Text(" Exit - ERROR: Device Error", CKR_DEVICE_ERROR);
        debug.LOG("DestroyObject(): Secret Key end");
        return CKR_OK;
    // C_DestroyObject has already turned away other classes, so this guards against a class being
    // added there and not here. It logs under the caller's name because no delete was started.
    default:
        return log.Error("Device Error", CKR_DEVICE_ERROR);
    }
}

// Public and private keys by their key type.
CK_RV CreateKeyObject(Tarn5Token* token, CK_SESSION_OBJECT* session, bool isPublic, CK_KEY_TYPE keyType,
    const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_OBJECT_HANDLE* phObject)
{
    if (keyType == CKK_RSA)
        return isPublic ? token->CreateRsaPublicKeyObject(session, pTemplate, count, phObject)
                        : token->CreateRsaPrivateKeyObject(session, pTemplate, count, phObject);
    if (keyType == CKK_EC) {
        // EC keys are tied to one card version. Other versions are refused here, before a create
        // method is called.
        if (token->Card()->Version() != kCardOsLyx) {
            debug.LOG("C_CreateObject() Exit - TARN5 Type does not support ECC, ");
            return CKR_DEVICE_ERROR;
        }
        return isPublic ? token->CreateEccPublicKeyObject(session, pTemplate, count, phObject)
                        : token->CreateEccPrivateKeyObject(session, pTemplate, count, phObject);
    }
    debug.LOG(isPublic ? "C_CreateObject() Exit - Error Public Key Type Not valid, "
                       : "C_CreateObject() Exit - Error Private Key Type Not valid, ");
    return CKR_ATTRIBUTE_VALUE_INVALID;
}

// A key value of a session key as the caller may read it: decrypted from its protected form in a
// buffer of this call, wiped when it goes; the session's own key fields stay untouched.
CK_RV ReadPlainKeyValue(const CK_SESSION_OBJECT& session, const CK_OBJECT& object, CK_ATTRIBUTE* entry)
{
    // The node is used without a null test, so the caller must have made sure that the attribute
    // exists, as C_GetAttributeValue does.
    const auto node = object.GetAttribute(entry->type);
    // Only session keys are held under the session's protection key. Token objects and attributes
    // without a value are read as they are stored; decrypting them would give garbage.
    if (!node->value || ObjectBool(&object, CKA_TOKEN, false))
        return OBJECT_GetAttribute(&object, entry, 1);
    SecretBytes plain;
    // The two branches undo two protected forms: Reveal returns the plain CKA_VALUE in a new
    // buffer, while the RSA parts are decrypted in place and therefore copied first. Both signal
    // failure with an empty buffer.
    if (entry->type == CKA_VALUE) {
        plain = KeyValueProtection::Reveal(session.protectionKey, node->value->data(), node->value->size());
    } else {
        plain = node->value->copy();
        if (!KeyValueProtection::DecryptBlocks(session.protectionKey, plain.data(), plain.size()))
            plain.clear();
    }
    if (plain.empty()) {
        entry->ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_FUNCTION_FAILED;
    }
    // For a 24-byte value, a null pValue yields the length 24, a 16-byte buffer yields
    // CKR_BUFFER_TOO_SMALL with nothing copied, and a 32-byte buffer is filled with 24 bytes and
    // its length set to 24.
    if (entry->pValue != nullptr && entry->ulValueLen < plain.size()) {
        entry->ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_BUFFER_TOO_SMALL;
    }
    if (entry->pValue != nullptr)
        std::memcpy(entry->pValue, plain.data(), plain.size());
    entry->ulValueLen = plain.size();
    return CKR_OK;
}

} // namespace

// Reads from the template just what it needs to choose a path: class, storage, key type and
// privacy. Card and access rights are checked next, and then the token method for that class gets
// the whole template, does the creating and sets the handle.
KYV_EXPORT CK_RV C_CreateObject(
    CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate, unsigned long ulCount, CK_OBJECT_HANDLE* phObject)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_CreateObject", ExitStyle::Dash);
        debug.LOG("Parameter: hSession = ", hSession);
        if (pcsc == nullptr)
            return log.Text(" Exit - ERROR: Cryptoki not Initialized", CKR_CRYPTOKI_NOT_INITIALIZED);
        if (pTemplate == nullptr)
            return log.Text(" Exit - ERROR: pTemplate is NULL", CKR_ARGUMENTS_BAD);
        if (phObject == nullptr)
            return log.Text(" Exit - ERROR: phObject is NULL", CKR_ARGUMENTS_BAD);
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.Text(" Exit - ERROR: Session Handle Invalid", CKR_SESSION_HANDLE_INVALID);
        DebugShowTemplates(&debug, pTemplate, ulCount);
        *phObject = CK_INVALID_HANDLE;
        const TemplateView view(pTemplate, ulCount);
        const CK_RV booleans = view.CheckBooleans();
        if (booleans != CKR_OK)
            return log.Error("Boolean attribute invalid", booleans);
        CK_OBJECT_CLASS objectClass = 0;
        // A missing class and a malformed one give different errors: the first makes the template
        // incomplete, the second has a value of the wrong size.
        if (!view.Given(CKA_CLASS))
            return log.Error("no CKA_CLASS", CKR_TEMPLATE_INCOMPLETE);
        if (!view.Fixed(CKA_CLASS, &objectClass, sizeof objectClass))
            return log.Error("Object Invalid", CKR_ATTRIBUTE_VALUE_INVALID);
        const bool token = view.Bool(CKA_TOKEN, false);
        // The starting value is a mere placeholder. It is never used as a key type, because
        // CreateKeyObject is reached only when hasKeyType is true.
        CK_KEY_TYPE keyType = 255;
        const bool hasKeyType = view.Fixed(CKA_KEY_TYPE, &keyType, sizeof keyType);
        // Private and secret keys are private unless the template says otherwise.
        const bool isPrivate = view.Bool(CKA_PRIVATE, objectClass == CKO_PRIVATE_KEY || objectClass == CKO_SECRET_KEY);

        const CK_SLOT_ID slotId = session->info.slotID;
        CTokenInfo& slot = gTokenInfo[slotId];
        slot.slotID = slotId;
        // Session objects take this path as well, since the create methods belong to the token
        // class. Creating one therefore needs the session's card in the reader too.
        Tarn5Factory factory(pcsc, &session->hCard, &debug, &slot, Tarn5Factory::kTransaction, 0);
        if (!SessionCardStands(session))
            return log.Error("Another card is in the reader", CKR_DEVICE_REMOVED);
        Tarn5Token* tokenObject = factory.Token();
        if (tokenObject == nullptr)
            return log.DeviceError();
        // Checked before the switch, so a caller without the rights is refused before any create
        // method runs.
        const CK_RV access
            = CheckCreateObjectAccess(objectClass, token, isPrivate, session->info.state, slot.userLoggedIn);
        if (access != CKR_OK)
            return log.Error("CheckCreateObjectAccess Error", access);
        debug.LOG("Object Class = ", static_cast<unsigned long>(objectClass));
        CK_RV result = CKR_OK;
        switch (objectClass) {
        case CKO_DATA:
            result = tokenObject->CreateDataObject(session, pTemplate, ulCount, phObject);
            break;
        case CKO_CERTIFICATE:
            result = tokenObject->CreateCertificateObject(session, pTemplate, ulCount, phObject);
            break;
        case CKO_SECRET_KEY:
            result = tokenObject->CreateSecretKeyObject(session, pTemplate, ulCount, phObject);
            break;
        case CKO_PUBLIC_KEY:
        case CKO_PRIVATE_KEY: {
            const bool isPublic = objectClass == CKO_PUBLIC_KEY;
            // Only public and private keys need the key type here, because it selects the create
            // method. Secret keys go to a single method whatever their type.
            if (!hasKeyType)
                return log.Text(isPublic ? " Exit - Error Public Key Type Not specified, "
                                         : " Exit - Error Private Key Type Not specified, ",
                    CKR_TEMPLATE_INCOMPLETE);
            result = CreateKeyObject(tokenObject, session, isPublic, keyType, pTemplate, ulCount, phObject);
            break;
        }
        default:
            return log.Error("Object Invalid", CKR_ATTRIBUTE_VALUE_INVALID);
        }
        if (result != CKR_OK)
            return log.Text(" Exit - ERROR: ", result);
        return log.Ok();
    });
}

// The parameters are unnamed because none is looked at: once the library is initialized, every
// call gets the same answer.
KYV_EXPORT CK_RV C_CopyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE*, unsigned long, CK_OBJECT_HANDLE*)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_CopyObject", ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.NotInitialized();
        // Logged as an ordinary exit, though the caller receives an error code.
        return log.Ok("Function Not Supported", CKR_FUNCTION_NOT_SUPPORTED);
    });
}

// A session object is just unlinked and freed. A token object is first confirmed against the card,
// then deleted there, and only after that removed from its list and freed, so a failed delete
// leaves the handle in place.
KYV_EXPORT CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_DestroyObject", ExitStyle::Dash);
        debug.LOG("Parameter: hSession = ", hSession);
        debug.LOG("Parameter: hObject = ", hObject);
        if (pcsc == nullptr)
            return log.NotInitialized();
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        CK_OBJECT* object = VisibleObject(hObject, *session);
        if (object == nullptr)
            return log.Text(" Exit - ERROR: Object Handle Invalid  ", CKR_OBJECT_HANDLE_INVALID);
        // The object must be one of this slot's: a session object of one of its sessions, or a
        // token object of its lists. It is unlinked from exactly that list.
        const CK_SLOT_ID slotId = session->info.slotID;
        // Whether an owner is found decides the rest of the call: with one this is a session
        // object, without one it must be in a token list of the slot.
        CK_SESSION_OBJECT* owner = OwningSession(slotId, hObject);
        CCK_Object_List* slotList = owner == nullptr ? SlotListHolding(slotId, hObject) : nullptr;
        if (owner == nullptr && slotList == nullptr)
            return log.Error("Object Handle Invalid", CKR_OBJECT_HANDLE_INVALID);
        const CK_OBJECT_CLASS objectClass = ClassOf(*object);
        const bool isToken = ObjectBool(object, CKA_TOKEN, false);

        CTokenInfo& slot = gTokenInfo[slotId];
        slot.slotID = slotId;
        Tarn5Factory factory(pcsc, &session->hCard, &debug, &slot, Tarn5Factory::kTransaction, 0);
        if (!SessionCardStands(session))
            return log.Error("Another card is in the reader", CKR_DEVICE_REMOVED);
        Tarn5Token* token = factory.Token();
        if (token == nullptr)
            return log.DeviceError();
        // A token object must still be the one the handle was given for: its record may hold
        // another program's object now, which this handle must not delete.
        if (owner == nullptr) {
            const CK_RV stands = ConfirmTokenObject(session, token, hObject, &object);
            if (stands == CKR_DEVICE_ERROR)
                return log.DeviceError();
            // The confirmation gets the pointer by address and may leave another object or null in
            // it, so existence and visibility have to be tested again.
            if (object == nullptr || !ObjectVisible(*object, *session))
                return log.Error("Object Handle Invalid", CKR_OBJECT_HANDLE_INVALID);
            // The list is looked up afresh because the confirmation may have changed the lists
            // since the first search.
            slotList = SlotListHolding(slotId, hObject);
        }
        const CK_RV access = CheckObjectAccess(hObject, session->info.state, kAccessDestroy, slot.userLoggedIn);
        if (access != CKR_OK)
            return log.Error("CheckObjectAccess Error", access);
        // Session objects end here, before the test for a read-only session, so such a session can
        // still destroy them. Unlinking comes before freeing, so the list never holds a dangling
        // pointer.
        if (owner != nullptr) {
            owner->sessionObjects.Remove(hObject);
            delete object;
            return log.Ok();
        }
        if (!isToken)
            return log.Error("Object Handle Invalid", CKR_OBJECT_HANDLE_INVALID);
        debug.LOG("C_DestroyObject(): bToken = CK_TRUE");
        if ((session->info.flags & CKF_RW_SESSION) == 0)
            return log.Error("Session is Read Only", CKR_SESSION_READ_ONLY);
        // For token objects CKA_KEY_ID holds the one-byte number of the record on the card, which
        // the delete needs.
        const DataObjectType index = ObjectBytes(object, CKA_KEY_ID);
        // Every loaded or created token object knows its record; one that does not cannot be
        // deleted, and saying so beats reporting a delete that did not happen.
        if (index.Length() != 1)
            return log.Error("no CKA_KEY_ID", CKR_FUNCTION_FAILED);
        // Record number 0 is refused, as is any class that DeleteOnCard has no case for, so
        // nothing is sent to the card for them.
        if (index.Data()[0] == 0
            || (!IsKeyClass(objectClass) && objectClass != CKO_DATA && objectClass != CKO_CERTIFICATE))
            return log.Error("Device Error", CKR_DEVICE_ERROR);
        // The card goes first: if it refuses, the object is still in memory and in its list, and
        // the caller can try again with the same handle.
        const CK_RV deleted = DeleteOnCard(log, token, *object, objectClass, index.Data()[0]);
        if (deleted != CKR_OK)
            return deleted;
        // The list number is worked out from the object's privacy flag, so this has to happen
        // before the object is freed.
        const int list = ListOfClass(objectClass, ObjectBool(object, CKA_PRIVATE, false));
        slotList->Remove(hObject);
        // A negative number means that the class has no list to mark.
        if (list >= 0)
            MarkForReload(slot, list, kReloadOwnChange);
        delete object;
        // Done last, when the card and the list in memory both reflect the deletion.
        token->UpdateTokenMemoryChangeCounter();
        return log.Ok();
    });
}

// An unknown handle, a hidden object and a failed size query all give CKR_OBJECT_HANDLE_INVALID,
// so the error does not tell them apart.
KYV_EXPORT CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG* pulSize)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_GetObjectSize", ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.Error("ObjeCryptoki not Initializedc", CKR_CRYPTOKI_NOT_INITIALIZED);
        const CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        if (pulSize == nullptr)
            return log.Error("pulSize is NULL", CKR_ARGUMENTS_BAD);
        // Visibility is tested first, and the short circuit keeps the size of a hidden object from
        // being asked for at all.
        if (VisibleObject(hObject, *session) == nullptr || OBJECT_GetObjectSize(hObject, pulSize) != CKR_OK)
            return log.Error("OBJECT_GetObjectSize Error", CKR_OBJECT_HANDLE_INVALID);
        return log.Ok();
    });
}

// Each entry is answered on its own and a failed one does not stop the rest. Secrets the library
// does not hold, a missing CKA_DERIVE, other missing attributes, stored key values and plain
// attributes are told apart in that order, and the order matters.
KYV_EXPORT CK_RV C_GetAttributeValue(
    CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE* pTemplate, unsigned long ulCount)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_GetAttributeValue", ExitStyle::Dash);
        debug.LOG("Parameter: hSession = ", hSession);
        debug.LOG("Parameter: hObject = ", hObject);
        if (pcsc == nullptr)
            return log.NotInitialized();
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        const CK_OBJECT* object = VisibleObject(hObject, *session);
        if (object == nullptr)
            return log.Error("gCryptokiObjectMaps.GetObject Error", CKR_OBJECT_HANDLE_INVALID);
        if (pTemplate == nullptr || ulCount == 0)
            return log.Error("pTemplate is Null or ulCount is 0", CKR_ARGUMENTS_BAD);
        DebugShowTemplates(&debug, pTemplate, ulCount);
        const CK_OBJECT_CLASS objectClass = ClassOf(*object);
        // Without these attributes an object counts as not sensitive and extractable, so
        // certificates and data objects are not held back by the secrecy tests.
        const bool sensitive = ObjectBool(object, CKA_SENSITIVE, false);
        const bool extractable = ObjectBool(object, CKA_EXTRACTABLE, true);
        // The preset stands for an object without a key type, so it is mistaken for neither an RSA
        // nor an EC key.
        CK_KEY_TYPE keyType = CK_UNAVAILABLE_INFORMATION;
        ObjectUlong(object, CKA_KEY_TYPE, &keyType);
        CK_RV result = CKR_OK;
        // The result keeps the last failure. If entry 0 is sensitive and entry 1 is a readable
        // label, the label is filled in and the call still returns CKR_ATTRIBUTE_SENSITIVE; a
        // later entry of unknown type would change that to CKR_ATTRIBUTE_TYPE_INVALID.
        for (CK_ULONG i = 0; i < ulCount; ++i) {
            CK_ATTRIBUTE& entry = pTemplate[i];
            // A secret part of a sensitive key is sensitive, though the card alone holds it.
            if ((sensitive || !extractable) && IsSecretPart(objectClass, keyType, entry.type)
                && !object->GetAttribute(entry.type)) {
                debug.LOG("C_GetAttributeValue() - Key Attribute sensitive ");
                entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                result = CKR_ATTRIBUTE_SENSITIVE;
                continue;
            }
            // Keys that keep no CKA_DERIVE: an EC private key derives (the vendor ECDH takes it),
            // every other one has the default, false.
            if (entry.type == CKA_DERIVE && IsKeyClass(objectClass) && !object->GetAttribute(entry.type)) {
                // An EC private key answers true here and an RSA private key false. A stored
                // CKA_DERIVE does not come this way but is read like any other attribute.
                const CK_RV read = AnswerBool(&entry, objectClass == CKO_PRIVATE_KEY && keyType == CKK_EC);
                if (read != CKR_OK)
                    result = read;
                continue;
            }
            // Must follow the two cases above: they also deal with absent attributes, but have a
            // better answer than an unknown type.
            if (!object->GetAttribute(entry.type)) {
                debug.LOG("Attribute Not found ", static_cast<unsigned long>(entry.type));
                entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                result = CKR_ATTRIBUTE_TYPE_INVALID;
                continue;
            }
            debug.LOG("Attribute found ", static_cast<unsigned long>(entry.type));
            // The class test keeps the CKA_VALUE of certificates and data objects out of this
            // branch, so their content is read as a plain attribute.
            if (IsKeyClass(objectClass) && IsKeyValueAttribute(entry.type)) {
                // Either flag alone is enough to withhold the value: a key that is not sensitive
                // but also not extractable stays hidden.
                if (sensitive || !extractable) {
                    debug.LOG("C_GetAttributeValue() - Key Attribute sensitive ");
                    entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                    result = CKR_ATTRIBUTE_SENSITIVE;
                    continue;
                }
                const CK_RV read = ReadPlainKeyValue(*session, *object, &entry);
                if (read != CKR_OK)
                    result = read;
                continue;
            }
            const CK_RV read = OBJECT_GetAttribute(object, &entry, 1);
            if (read != CKR_OK)
                result = read;
        }
        // The template is logged a second time, now with the lengths and values that the loop has
        // set.
        DebugShowTemplates(&debug, pTemplate, ulCount);
        return log.Text(" Exit - ", result);
    });
}

// Works in two passes so that a template is applied as a whole or not at all: all entries are
// checked first, then written. For a token object the card sits in between, and its object in
// memory changes only after the card has taken the new record.
KYV_EXPORT CK_RV C_SetAttributeValue(
    CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE* pTemplate, unsigned long ulCount)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_SetAttributeValue", ExitStyle::Dash);
        debug.LOG("Parameter: hSession = ", hSession);
        debug.LOG("Parameter: hObject = ", hObject);
        if (pcsc == nullptr)
            return log.NotInitialized();
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        CK_OBJECT* object = VisibleObject(hObject, *session);
        if (object == nullptr)
            return log.Error("gCryptokiObjectMaps.GetObject Error", CKR_OBJECT_HANDLE_INVALID);
        if (pTemplate == nullptr || ulCount == 0)
            return log.Error("pTemplate is Null or ulCount is 0", CKR_ARGUMENTS_BAD);
        DebugShowTemplates(&debug, pTemplate, ulCount);
        const bool isToken = ObjectBool(object, CKA_TOKEN, false);
        const CK_SLOT_ID slotId = session->info.slotID;
        // A token object that a reload dropped may no longer own its record on the card.
        if (isToken && SlotListHolding(slotId, hObject) == nullptr)
            return log.Error("the object was reloaded", CKR_OBJECT_HANDLE_INVALID);
        // An object without CKA_MODIFIABLE may be changed.
        if (!ObjectBool(object, CKA_MODIFIABLE, true))
            return log.Error("Modifiable is CK_FALSE, Object attributes are read only", CKR_ATTRIBUTE_READ_ONLY);
        CTokenInfo& slot = gTokenInfo[slotId];
        const CK_RV access = CheckObjectAccess(hObject, session->info.state, kAccessChange, slot.userLoggedIn);
        if (access != CKR_OK)
            return log.Error("CheckObjectAccess Error", access);
        // Every entry is checked before anything changes: a refused one refuses the whole call.
        for (CK_ULONG i = 0; i < ulCount; ++i) {
            // Checked against the object as it stands, not as earlier entries of the same template
            // would leave it.
            const CK_RV allowed = CheckAttributeChange(*object, pTemplate[i], isToken);
            if (allowed != CKR_OK)
                return log.Text(" Exit - ERROR: ", allowed);
        }
        // Session objects exist only in memory, so they are changed at once and need neither a
        // card nor a factory.
        if (!isToken) {
            ApplyChanges(object, pTemplate, ulCount);
            return log.Ok();
        }
        // This stands after the return for session objects, so it applies to certificates on the
        // token only.
        if (ClassOf(*object) == CKO_CERTIFICATE && ObjectBool(object, CKA_TRUSTED, false))
            return log.Error("Trusted Certificates cannot be modified", CKR_ATTRIBUTE_READ_ONLY);
        slot.slotID = slotId;
        Tarn5Factory factory(pcsc, &session->hCard, &debug, &slot, Tarn5Factory::kTransaction, 0);
        if (!SessionCardStands(session))
            return log.Error("Another card is in the reader", CKR_DEVICE_REMOVED);
        if (factory.Token() == nullptr)
            return log.DeviceError();
        // The record to rewrite must still be this object's: another program may have put its own
        // object there.
        const CK_RV stands = ConfirmTokenObject(session, factory.Token(), hObject, &object);
        if (stands == CKR_DEVICE_ERROR)
            return log.DeviceError();
        // The confirmation may have put a different object or null in the pointer, so it is tested
        // again before it is copied.
        if (object == nullptr || !ObjectVisible(*object, *session))
            return log.Error("the object was reloaded", CKR_OBJECT_HANDLE_INVALID);
        // The card's record first; the object in memory changes only once the card has.
        auto changed = DetachedCopy(*object);
        // The rewrite takes a complete object, not just the changed entries, which is why the
        // changes go into a full copy.
        ApplyChanges(changed.get(), pTemplate, ulCount);
        const CK_RV written = factory.Token()->RewriteObjectRecord(*changed);
        if (written != CKR_OK)
            return log.Text(" Exit - ERROR: ", written);
        // The same entries now go into the live object, so memory and card agree. Had the write
        // failed, only the copy would have been changed, and it is freed on return.
        ApplyChanges(object, pTemplate, ulCount);
        return log.Ok();
    });
}
