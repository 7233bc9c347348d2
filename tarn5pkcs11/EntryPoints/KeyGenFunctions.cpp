// C_GenerateKey: DES, double- and triple-length DES and AES secret keys from the secure random
// source, as session keys (value kept protected) or token keys (value in the card's key file).
#include "Base/Mechanisms.h"
#include "Base/Pkcs11Helper.h"
#include "Sessions/EntryFrame.h"
#include "Sessions/SessionCard.h"
#include "Store/KeyTemplate.h"
#include "Store/SecretKeyTemplate.h"

namespace {

// One row describes one way to make a secret key: the mechanism, the key type it yields, the
// length used when the template gives none, and the log texts for that type. C_GenerateKey reads
// these rows instead of branching per key type.
struct GeneratedType {
    CK_MECHANISM_TYPE mechanism;
    CK_KEY_TYPE keyType;
    CK_ULONG defaultLength; // 0: must be given
    const char* logText;
    const char* inconsistent;
    const char* lengthInvalid;
};

// Rows are looked up by mechanism and by key type, and the first match wins, so neither column may
// hold a value twice.
constexpr GeneratedType kTypes[] = {
    {CKM_DES_KEY_GEN, CKK_DES, 8, "C_GenerateKey(): Key Type is CKK_DES", "CKK_DES - Template Inconsistent",
        "CKK_DES - Key Length Invalid"},
    {CKM_DES2_KEY_GEN, CKK_DES2, 16, "C_GenerateKey(): Key Type is CKK_DES2", "CKK_DES2 - Template Inconsistent",
        "CKK_DES2 - Key Length Invalid"},
    {CKM_DES3_KEY_GEN, CKK_DES3, 24, "C_GenerateKey(): Key Type is CKK_DES3", "CKK_DES3 - Template Inconsistent",
        "CKK_DES3 - Key Length Invalid"},
    {CKM_AES_KEY_GEN, CKK_AES, 0, "C_GenerateKey(): Key Type is CKK_AES ", "CKK_AES - Template Inconsistent",
        "CKK_AES - Key Length Invalid"},
};

// Returns a pointer into the constant table, which stays valid for the whole run, or null when no
// row has the mechanism.
const GeneratedType* TypeOfMechanism(CK_MECHANISM_TYPE mechanism)
{
    for (const GeneratedType& type : kTypes)
        if (type.mechanism == mechanism)
            return &type;
    return nullptr;
}

// Hands out the same rows as TypeOfMechanism, so equal pointers from the two lookups mean that
// mechanism and key type agree.
const GeneratedType* TypeOfKey(CK_KEY_TYPE keyType)
{
    for (const GeneratedType& type : kTypes)
        if (type.keyType == keyType)
            return &type;
    return nullptr;
}

// The values are positional and must follow the field order of SecretKeyDefaults; a swapped pair
// of flags would still compile.
constexpr SecretKeyDefaults kDefaults{
    true, // private
    true, // modifiable
    true, // sensitive
    false, // extractable
    true, true, false, false, true, true, true, // encrypt decrypt sign verify wrap unwrap derive
};

} // namespace

// The template is checked in full before a random byte is drawn: first arguments and mechanism,
// then attributes, card support, key type and length, and last the access rules. Only then is the
// value generated in memory and handed to the token, which stores it and sets the handle.
KYV_EXPORT CK_RV C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_ATTRIBUTE* pTemplate,
    unsigned long ulCount, CK_OBJECT_HANDLE* phKey)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_GenerateKey", ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.Error("CKR_CRYPTOKI_NOT_INITIALIZED", CKR_CRYPTOKI_NOT_INITIALIZED);
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        if (ulCount == 0 || pTemplate == nullptr || pMechanism == nullptr || phKey == nullptr)
            return log.Error("Argument invalid", CKR_ARGUMENTS_BAD);
        DebugShowTemplates(&debug, pTemplate, ulCount);
        CK_MECHANISM_INFO info{};
        if (GetMechanismInfo(pMechanism->mechanism, &info) != CKR_OK)
            return log.Error("GetMechanismInfo Error", CKR_MECHANISM_INVALID);
        // A mechanism can be known and still not make single keys; key pair mechanisms, for
        // example, carry a different flag.
        if ((info.flags & CKF_GENERATE) == 0)
            return log.Error("CKR_MECHANISM_INVALID", CKR_MECHANISM_INVALID);
        const KeyTemplate view(pTemplate, ulCount);
        const CK_RV booleans = view.CheckBooleans();
        if (booleans != CKR_OK)
            return log.Error("Boolean attribute invalid", booleans);
        // These attributes record how a key came to be, so the library sets them itself and a
        // caller may not claim them.
        if (view.AnyGiven({CKA_LOCAL, CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE, CKA_KEY_GEN_MECHANISM}))
            return log.Error("Attribute Read Only", CKR_ATTRIBUTE_READ_ONLY);
        const SecretKeyTemplate t(pTemplate, ulCount, kDefaults);
        SessionCard card(session);
        Tarn5Token* token = card.Token();
        if (token == nullptr)
            return log.DeviceError();
        if (t.objectClass != CKO_SECRET_KEY)
            return log.Error("bClass !=  CKO_SECRET_KEY - Template Inconsistent", CKR_TEMPLATE_INCONSISTENT);
        const char* reason = "";
        CK_RV rv
            = t.Check("Secret key attributes invalid", "Token secret keys are sensitive and non-extractable", &reason);
        if (rv != CKR_OK)
            return log.Error(reason, rv);
        if (!token->IsAlgorithmSupported(pMechanism->mechanism, 0))
            return log.Error("Mechanism Invalid", CKR_MECHANISM_INVALID);
        const GeneratedType* byMechanism = TypeOfMechanism(pMechanism->mechanism);
        // A key type of 0 counts as not given, and the mechanism then picks the row.
        const bool typeGiven = t.keyTypeGiven && t.keyType != 0;
        const GeneratedType* type = typeGiven ? TypeOfKey(t.keyType) : byMechanism;
        if (byMechanism == nullptr || type == nullptr)
            return log.Error("Key Type Invalid", CKR_ATTRIBUTE_VALUE_INVALID);
        // CKM_DES3_KEY_GEN without a length gives 24, while AES without one stays at 0 and is
        // refused below.
        const CK_ULONG length = t.valueLength != 0 ? t.valueLength : type->defaultLength;
        if (type->keyType == CKK_AES)
            debug.LOG(type->logText, length);
        else
            debug.LOG(type->logText);
        // Comparing pointers is enough because both lookups return rows of one table.
        // CKM_AES_KEY_GEN with CKK_DES3 finds two different rows and fails with the CKK_DES3 text.
        if (type != byMechanism)
            return log.Error(type->inconsistent, CKR_TEMPLATE_INCONSISTENT);
        if (length == 0)
            return log.Error("CKK_AES - Key Length Not Supplied", CKR_TEMPLATE_INCOMPLETE);
        // A length in the template overrides the default even for the DES types, so it has to be
        // checked for them too.
        if (!SecretKeyLengthValid(type->keyType, length))
            return log.Error(type->lengthInvalid, CKR_ATTRIBUTE_VALUE_INVALID);
        rv = CheckCreateObjectAccess(
            CKO_SECRET_KEY, t.token, t.isPrivate, session->info.state, gTokenInfo[session->info.slotID].userLoggedIn);
        if (rv != CKR_OK)
            return log.Error("CheckCreateObjectAccess Error", rv);

        debug.LOG("C_GenerateKey: Generating Key . . .");
        SecretBytes value{Bytes(length)};
        Pkcs11Helper::SecureRandom(value.data(), value.size());
        // The key never left the library: its history is its own state.
        auto object = t.NewObject(type->keyType, length, true, t.sensitive, !t.extractable);
        // Ownership of the object passes to the token here, so it must not be used afterwards. On
        // failure the token's reason replaces the text left by the template check.
        rv = token->StoreSecretKey(
            session, std::move(object), type->keyType, value.data(), value.size(), phKey, {}, &reason);
        if (rv != CKR_OK)
            return log.Error(reason, rv);
        if (t.token)
            return log.Ok("Token Secret Key", CKR_OK);
        debug.LOG("C_GenerateKey() - Key handle = ", *phKey);
        return log.Ok("Generate Session Key", CKR_OK);
    });
}
