// C_DeriveKey: a new secret key from the encryption of caller data under a base secret key (the
// DES, triple-DES and AES ECB and CBC *_ENCRYPT_DATA mechanisms).
#include "Base/Mechanisms.h"
#include "Sessions/EntryFrame.h"
#include "Sessions/KeyCipher.h"
#include "Sessions/SessionCard.h"
#include "Sessions/TokenObjectRefresh.h"
#include "Store/ObjectAttributes.h"
#include "Store/SecretKeyTemplate.h"
#include "Store/SlotObjects.h"

#include <cstddef>
#include <cstring>

namespace {

// The most data a derivation encrypts.
constexpr size_t kMaxDerivationData = 128;

// One derivation: the mechanism the caller names, the plain cipher whose SymmetricRule supplies
// the block size and mode, and the text logged when the data is not a whole number of blocks.
struct Derivation {
    CK_MECHANISM_TYPE mechanism;
    CK_MECHANISM_TYPE cipher;
    const char* lengthError;
};

// C_DeriveKey dereferences the rule of the second column directly, so a new row needs a cipher
// that SymmetricRuleOf knows. That rule's cbc flag and block size also decide which parameter
// structure TakeParameter expects.
constexpr Derivation kDerivations[] = {
    {CKM_DES_ECB_ENCRYPT_DATA, CKM_DES_ECB, "String data is not multiple of 8"},
    {CKM_DES3_ECB_ENCRYPT_DATA, CKM_DES3_ECB, "String data is not multiple of 8"},
    {CKM_AES_ECB_ENCRYPT_DATA, CKM_AES_ECB, "String data is not multiple of 16"},
    {CKM_DES_CBC_ENCRYPT_DATA, CKM_DES_CBC, "Encryption data is not multiple of 8"},
    {CKM_DES3_CBC_ENCRYPT_DATA, CKM_DES3_CBC, "Encryption data is not multiple of 8"},
    {CKM_AES_CBC_ENCRYPT_DATA, CKM_AES_CBC, "Encryption data is not multiple of 16"},
};

// The result points into the static table, so it stays valid after the return; nullptr means that
// no row has this mechanism.
const Derivation* DerivationOf(CK_MECHANISM_TYPE mechanism)
{
    for (const Derivation& d : kDerivations)
        if (d.mechanism == mechanism)
            return &d;
    return nullptr;
}

// The data and IV of the mechanism's parameter; false when it is not the mechanism's structure.
bool TakeParameter(
    const CK_MECHANISM& mechanism, const SymmetricRule& rule, const uint8_t** data, size_t* length, const uint8_t** iv)
{
    // Copied out: a caller's parameter need not be aligned for the structure.
    if (!rule.cbc) {
        CK_KEY_DERIVATION_STRING_DATA s;
        // The length must match exactly, so the copy below reads just the bytes the caller
        // declared.
        if (mechanism.ulParameterLen != sizeof s)
            return false;
        std::memcpy(&s, mechanism.pParameter, sizeof s);
        *data = s.string_data;
        *length = s.string_data_len;
        *iv = nullptr;
    } else if (rule.block == 8) {
        // A block of 8 covers both DES and triple-DES, which share one structure with an 8-byte
        // IV.
        if (mechanism.ulParameterLen != sizeof(CK_DES_CBC_ENCRYPT_DATA_PARAMS))
            return false;
        // The IV is an array inside the structure, so *iv is aimed at the caller's bytes through s
        // and not at params, which is gone after the return. The caller's parameter must therefore
        // stay in place until the encryption has run.
        const auto* s = static_cast<const uint8_t*>(mechanism.pParameter);
        CK_DES_CBC_ENCRYPT_DATA_PARAMS params;
        std::memcpy(&params, s, sizeof params);
        *data = params.data_params;
        *length = params.length;
        *iv = s + offsetof(CK_DES_CBC_ENCRYPT_DATA_PARAMS, iv);
    } else {
        if (mechanism.ulParameterLen != sizeof(CK_AES_CBC_ENCRYPT_DATA_PARAMS))
            return false;
        const auto* s = static_cast<const uint8_t*>(mechanism.pParameter);
        CK_AES_CBC_ENCRYPT_DATA_PARAMS params;
        std::memcpy(&params, s, sizeof params);
        *data = params.data_params;
        *length = params.length;
        *iv = s + offsetof(CK_AES_CBC_ENCRYPT_DATA_PARAMS, iv);
    }
    // Null data of length 0 passes here and also counts as whole blocks. C_DeriveKey refuses it
    // later, when it compares the data length with the key length, which is never 0.
    return *data != nullptr || *length == 0;
}

// These values are matched by position and are all booleans, so two swapped entries would still
// compile.
constexpr SecretKeyDefaults kDeriveDefaults{
    false, // private: must be given
    false, // modifiable
    true, // sensitive
    false, // extractable
    true, true, true, false, true, true, true, // encrypt decrypt sign verify wrap unwrap derive
};

// The new key's type and length from the template; false when they do not make a key of the card.
bool TypeAndLength(const SecretKeyTemplate& t, CK_KEY_TYPE* type, CK_ULONG* length, const char** reason)
{
    // A given length of 0 is treated like no length at all: both take the default of the key type
    // below.
    const CK_ULONG given = t.valueLengthGiven ? t.valueLength : 0;
    const bool typed = t.keyTypeGiven
        && (t.keyType == CKK_DES || t.keyType == CKK_DES2 || t.keyType == CKK_DES3 || t.keyType == CKK_AES);
    if (!typed) {
        // No key type: AES of the length given (16 when none), or DES for 8 bytes. Another named
        // type is no key of the card.
        if (t.keyTypeGiven) {
            *reason = "Key Type is not a secret key type of the card";
            return false;
        }
        debug.LOG("C_DeriveKey() - Key Type is not provided, setting to default CKK_AES");
        *type = CKK_AES;
        // With no type, no length ends as AES with 16 bytes, a length of 8 as DES, and a length of
        // 24 stays AES and goes to the length check as 24.
        if (given == 8) {
            debug.LOG("C_DeriveKey() - Derive Key Length is set to 8, setting to Key Type to CKK_DES");
            *type = CKK_DES;
        }
    } else {
        *type = t.keyType;
    }
    // The two arrays are read in parallel, so their order must agree. For example, CKK_DES3
    // without a length takes 24, while a length that was given is left alone.
    const CK_ULONG defaults[] = {8, 16, 24, 16};
    const CK_KEY_TYPE types[] = {CKK_DES, CKK_DES2, CKK_DES3, CKK_AES};
    *length = given;
    for (size_t i = 0; i < 4; ++i)
        if (types[i] == *type && given == 0)
            *length = defaults[i];
    // The length is never adjusted to fit the type: the pair is judged as it stands, and a
    // mismatch is refused.
    if (!SecretKeyLengthValid(*type, *length)) {
        *reason = *type == CKK_DES ? "CKK_DES Key Type and Key Length not compatible"
            : *type == CKK_DES2    ? "CKK_DES2 Key Type and Key Length not compatible"
            : *type == CKK_DES3    ? "CKK_DES3 Key Type and Key Length not compatible"
                                   : "Key Type and Key Length not compatible";
        return false;
    }
    return true;
}

} // namespace

// Checks the mechanism, the template and the base key in turn, encrypts the data under the base
// key and stores the first keyLength bytes of the result as the new key. The new object is made
// only after the encryption, so a refusal before that leaves none behind.
KYV_EXPORT CK_RV C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hBaseKey,
    CK_ATTRIBUTE* pTemplate, unsigned long ulAttributeCount, CK_OBJECT_HANDLE* phKey)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_DeriveKey", ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.Error("CKR_CRYPTOKI_NOT_INITIALIZED", CKR_CRYPTOKI_NOT_INITIALIZED);
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        // A template is required even when the attribute count is 0. This test must stay ahead of
        // the log line below, which reads through pMechanism.
        if (pMechanism == nullptr || pTemplate == nullptr || phKey == nullptr)
            return log.Error("pMechanism or pTemplate or phKey is NULL", CKR_ARGUMENTS_BAD);
        debug.LOG("C_DeriveKey Parameter: pMechanism->mechanism = ", pMechanism->mechanism);
        DebugShowTemplates(&debug, pTemplate, ulAttributeCount);
        const CK_RV booleans = KeyTemplate(pTemplate, ulAttributeCount).CheckBooleans();
        if (booleans != CKR_OK)
            return log.Error("Boolean attribute invalid", booleans);
        CK_MECHANISM_INFO info{};
        if (GetMechanismInfo(pMechanism->mechanism, &info) != CKR_OK)
            return log.Error("GetMechanismInfo Error", CKR_MECHANISM_INVALID);
        const Derivation* derivation = DerivationOf(pMechanism->mechanism);
        // A mechanism needs both the derive flag and a row in kDerivations; past this point
        // derivation is not null.
        if ((info.flags & CKF_DERIVE) == 0 || derivation == nullptr)
            return log.Error("CKR_MECHANISM_INVALID MechanismInfo.flags & CKF_DERIVE CK_FALSE", CKR_MECHANISM_INVALID);
        // The card object lives to the end of the lambda, because token is used again for the
        // reload, the encryption and the store.
        SessionCard card(session);
        Tarn5Token* token = card.Token();
        if (token == nullptr)
            return log.DeviceError();
        if (!token->IsAlgorithmSupported(pMechanism->mechanism, 0))
            return log.Error("Provided Mechanism is not supported", CKR_MECHANISM_INVALID);
        const SymmetricRule& rule = *SymmetricRuleOf(derivation->cipher);
        const uint8_t* data = nullptr;
        const uint8_t* iv = nullptr;
        size_t dataLength = 0;
        if (pMechanism->pParameter == nullptr || pMechanism->ulParameterLen == 0
            || !TakeParameter(*pMechanism, rule, &data, &dataLength, &iv))
            return log.Error("The parameter of the mechanism is invalid", CKR_MECHANISM_PARAM_INVALID);
        if (dataLength % rule.block != 0)
            return log.Error(derivation->lengthError, CKR_MECHANISM_PARAM_INVALID);
        // With an 8-byte block, 128 bytes pass, 136 are refused here, and 132 were already refused
        // as a partial block.
        if (dataLength > kMaxDerivationData)
            return log.Error("The Data to encrypt is longer than 128 bytes", CKR_MECHANISM_PARAM_INVALID);

        // The value comes from the encryption, so the template may not bring its own.
        if (KeyTemplate(pTemplate, ulAttributeCount).Given(CKA_VALUE))
            return log.Error("CKA_VALUE Key value specified", CKR_ATTRIBUTE_READ_ONLY);
        const SecretKeyTemplate t(pTemplate, ulAttributeCount, kDeriveDefaults);
        if (t.objectClass != CKO_SECRET_KEY)
            return log.Error("Derive Key Class != CKO_SECRET_KEY", CKR_ATTRIBUTE_VALUE_INVALID);
        // Shared by the template check, TypeAndLength and StoreSecretKey; each sets the text that
        // is logged when it fails.
        const char* reason = "";
        CK_RV rv
            = t.Check("Derive Key attributes invalid", "Token secret keys are sensitive and non-extractable", &reason);
        if (rv != CKR_OK)
            return log.Error(reason, rv);
        CK_KEY_TYPE keyType = CKK_AES;
        CK_ULONG keyLength = 0;
        if (!TypeAndLength(t, &keyType, &keyLength, &reason))
            return log.Error(reason, CKR_TEMPLATE_INCONSISTENT);
        // The key is cut from the front of the ciphertext, which is as long as the data. An AES
        // key of 16 bytes from 32 bytes of data uses the first 16; 8 bytes of data would be too
        // few.
        if (dataLength < keyLength)
            return log.Error(
                "The Data to encrypt is less than the length of the key to be derived", CKR_MECHANISM_PARAM_INVALID);
        const CTokenInfo& slot = gTokenInfo[session->info.slotID];
        // Two separate rights are tested: creating an object with the new key's token and private
        // settings, and then using the base key for cryptography. Both depend on the session state
        // and the user's login.
        rv = CheckCreateObjectAccess(CKO_SECRET_KEY, t.token, t.isPrivate, session->info.state, slot.userLoggedIn);
        if (rv != CKR_OK)
            return log.Error("CheckCreateObjectAccess Error", rv);
        rv = CheckObjectAccess(hBaseKey, session->info.state, kAccessCrypto, slot.userLoggedIn);
        if (rv != CKR_OK)
            return log.Error("Base Key CheckObjectAccess Error", rv);
        int failed = -1;
        if (!ReloadChangedClasses(session, token, CKO_SECRET_KEY, &failed))
            return log.Error("LoadSecretKeyObjects Error", CKR_DEVICE_ERROR);

        // Looked up only after the reload, so the checks below read the refreshed object. A key
        // this session may not see gets the same answer as a handle that does not exist.
        const CK_OBJECT* base = SlotObject(*session, hBaseKey);
        if (base == nullptr || !ObjectVisible(*base, *session))
            return log.Error("Failed to retrieve Base Key Attributes", CKR_KEY_HANDLE_INVALID);
        CK_OBJECT_CLASS baseClass = 0;
        CK_KEY_TYPE baseType = 0;
        if (!ObjectUlong(base, CKA_CLASS, &baseClass) || !ObjectUlong(base, CKA_KEY_TYPE, &baseType))
            return log.Error("Failed to retrieve Base Key Attributes", CKR_ATTRIBUTE_TYPE_INVALID);
        if (baseClass != CKO_SECRET_KEY)
            return log.Error("Base Key should be CKO_SECRET_KEY", CKR_FUNCTION_FAILED);
        if (!ObjectBool(base, CKA_DERIVE, false))
            return log.Error("Base Key is not allowed to derive another key", CKR_FUNCTION_FAILED);
        if (baseType != CKK_DES && baseType != CKK_DES2 && baseType != CKK_DES3 && baseType != CKK_AES)
            return log.Error("Key Type of Base Key should either be CKK_DES, CKK_DES2, CKK_DES3 or CKK_AES",
                CKR_KEY_TYPE_INCONSISTENT);
        // The test above only limits the base key to the four known types; this one ties it to the
        // mechanism, so an AES key cannot serve a DES derivation.
        if (!RuleTakesKey(rule, baseType))
            return log.Error("Key Type of Base Key does not match the mechanism provided", CKR_FUNCTION_FAILED);

        CipherOperation operation;
        // For the ECB mechanisms iv is still null here.
        DescribeSymmetric(base, rule, iv, &operation);
        if (operation.onToken)
            debug.LOG("C_DeriveKey Key Index: ", static_cast<unsigned long>(operation.keyIndex));
        // No padding is added: the data is whole blocks, so the output needs exactly dataLength
        // bytes.
        SecretBytes encrypted{Bytes(dataLength)};
        if (!RunSymmetric(session, token, operation, true, data, dataLength, encrypted.data()))
            return log.Error(operation.onToken ? "Device Encrypt Error" : "SessionEncipher Error", CKR_DEVICE_ERROR);
        // A key made from a key that was once non-sensitive or extractable keeps that history.
        const bool alwaysSensitive = ObjectBool(base, CKA_ALWAYS_SENSITIVE, false) && t.sensitive;
        // Both histories need the base key and the new key to agree. A base key that was always
        // sensitive still gives false when the template makes the new key non-sensitive.
        const bool neverExtractable = ObjectBool(base, CKA_NEVER_EXTRACTABLE, false) && !t.extractable;
        auto object = t.NewObject(keyType, keyLength, false, alwaysSensitive, neverExtractable);
        Tarn5Token::SecretKeyStoreTexts texts;
        texts.noSpace = "Token: No More Space on Card to continue the operation";
        texts.addTemplate = "Failed Add template";
        texts.save = "Failed to create token secret key object";
        texts.sessionAdd = "Failed Session Add template";
        // Passing keyLength rather than dataLength is what drops the unused tail of the
        // ciphertext. The object is moved away here and must not be used afterwards.
        rv = token->StoreSecretKey(
            session, std::move(object), keyType, encrypted.data(), keyLength, phKey, texts, &reason);
        if (rv != CKR_OK)
            return log.Error(reason, rv);
        if (t.token)
            debug.LOG("C_DeriveKey() - Token Secret Key Saved *phKey = ", *phKey);
        else
            debug.LOG("C_DeriveKey Success: Session Secret Key Derived");
        return log.Ok();
    });
}
