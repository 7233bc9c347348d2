// C_WrapKey and C_UnwrapKey: a session secret key exported under a secret key (DES, triple DES,
// AES) or an RSA public key, and a wrapped secret key imported with a secret key or an RSA private
// key as a new session or token key. Card keys work on the card, session keys on the host.
#include "Base/Mechanisms.h"
#include "Base/Pkcs11Helper.h"
#include "Sessions/EntryFrame.h"
#include "Sessions/KeyCipher.h"
#include "Sessions/KeyUnwrapping.h"
#include "Sessions/SessionCard.h"
#include "Sessions/SignatureKeys.h"
#include "Sessions/TokenObjectRefresh.h"
#include "Store/KeyValueProtection.h"
#include "Store/ObjectAttributes.h"
#include "Store/SecretKeyTemplate.h"
#include "Store/SlotObjects.h"

namespace {

// Shared by C_WrapKey and its two helpers, so that the lines they log carry one name.
constexpr const char* kWrap = "C_WrapKey";
// The one refusal whose exit line ends without a blank.
constexpr const char* kWrappedLengthInvalid = "Wrapped Key Len invalid";

bool IsRsa(CK_MECHANISM_TYPE mechanism)
{
    return mechanism == CKM_RSA_PKCS || mechanism == CKM_RSA_X_509;
}

// Told by the block length, so it covers single and triple DES alike; AES has blocks of 16 bytes.
// IsSingleDes separates the two where the message differs.
bool IsDes(const SymmetricRule& rule)
{
    return rule.block == 8;
}

bool IsSingleDes(const SymmetricRule& rule)
{
    return rule.keyType == CKK_DES;
}

// A chained mode takes exactly one block of IV.
CK_RV CheckIv(const SymmetricRule& rule, const CK_MECHANISM& mechanism, const char** reason)
{
    // Without chaining the parameter is not looked at, so a caller may pass one or leave it null.
    if (!rule.cbc)
        return CKR_OK;
    // Protects the later use of pParameter, which is handed to DescribeSymmetric as plain bytes
    // without its length. For AES CBC 16 bytes pass and 12 are refused; for DES the length is 8.
    if (mechanism.pParameter == nullptr || mechanism.ulParameterLen != rule.block) {
        *reason = IsDes(rule) ? "Invalid parameter for DES CBC" : "Invalid parameter for AES CBC";
        return CKR_MECHANISM_PARAM_INVALID;
    }
    return CKR_OK;
}

// The key classes a wrap may touch are loaded again where another program changed them.
CK_RV RefreshKeys(
    CK_SESSION_OBJECT* session, Tarn5Token* token, std::initializer_list<CK_OBJECT_CLASS> classes, const char** reason)
{
    // Stops at the first class that fails. ReloadChangedClasses reports through failed which list
    // it was, and a value other than the secret or public list is taken for the private one.
    for (const CK_OBJECT_CLASS objectClass : classes) {
        int failed = -1;
        if (!ReloadChangedClasses(session, token, objectClass, &failed)) {
            *reason = failed == kSecretKeyList ? "LoadSecretKeyObjects Error"
                : failed == kPublicKeyList     ? "LoadPublicKeyObjects Error"
                                               : "LoadPrivateKeyObjects Error";
            return CKR_DEVICE_ERROR;
        }
    }
    return CKR_OK;
}

// The card record of a token key, as its one-byte CKA_KEY_ID; 0 when it has none.
uint8_t KeyIdOf(const CK_OBJECT* key)
{
    // An ID of another length than one byte counts as none, and so does the byte 0. Callers can
    // therefore treat 0 as a card key that cannot be addressed.
    const DataObjectType id = ObjectBytes(key, CKA_KEY_ID);
    return id.Length() == 1 ? id.Data()[0] : 0;
}

// The plain value of a session secret key; empty when it does not reveal.
SecretBytes PlainValueOf(const CK_SESSION_OBJECT& session, const CK_OBJECT* key)
{
    // The stored CKA_VALUE is protected under the session's protectionKey and not usable as it is.
    // An empty result covers a missing value as well as one that does not reveal, and the callers
    // refuse both.
    const DataObjectType value = ObjectBytes(key, CKA_VALUE);
    if (value.Length() == 0)
        return {};
    return KeyValueProtection::Reveal(session.protectionKey, value.Data(), value.Length());
}

// The description of an RSA key for RunRsa: its modulus length and card key file.
CK_RV DescribeRsa(
    const CK_OBJECT* key, bool privateSide, Tarn5Token* token, CK_MECHANISM_TYPE mechanism, CipherOperation* operation)
{
    // Describe fills the form used for signatures; the fields that an RSA cipher needs are then
    // copied over. On failure the operation is left untouched.
    SignatureOperation described;
    const CK_RV rv = SignatureKeys::Describe(key, privateSide, token, &described);
    if (rv != CKR_OK)
        return rv;
    operation->key = key->handle;
    operation->mechanism = mechanism;
    operation->rsa = true;
    operation->onToken = described.onToken;
    operation->length = described.length;
    operation->keyFileId = described.keyFileId;
    return CKR_OK;
}

// Checks the mechanism against the wrapping key, fills the value up to whole blocks and encrypts
// it. A size query is answered after the key checks but before the card or host cipher is used, so
// a mismatch of key and mechanism shows up in the query already.
CK_RV WrapWithSecretKey(CK_SESSION_OBJECT* session, Tarn5Token* token, const CK_MECHANISM& mechanism,
    const CK_OBJECT* wrappingKey, CK_KEY_TYPE wrappingType, const SecretBytes& plain, unsigned char* out,
    CK_ULONG* outLength)
{
    // A log object of its own under the same name, so the helper writes the exit line and
    // C_WrapKey can return its result directly.
    const EntryLog log(kWrap, ExitStyle::Dash);
    const SymmetricRule* rule = SymmetricRuleOf(mechanism.mechanism);
    // Reached when an RSA mechanism is combined with a secret wrapping key: C_WrapKey chooses the
    // helper by the class of the key, not by the mechanism.
    if (rule == nullptr)
        return log.Error("Mechanism provided is not a symmetric one", CKR_WRAPPING_KEY_TYPE_INCONSISTENT);
    if (ObjectBytes(wrappingKey, CKA_VALUE_LEN).Length() == 0)
        return log.Error("CKA_VALUE_LEN - OBJECT_GetAttribute Error", CKR_ATTRIBUTE_TYPE_INVALID);
    if (plain.empty())
        return log.Error(IsDes(*rule) ? "DES key size range error" : "AES key size range error", CKR_KEY_SIZE_RANGE);
    if (!RuleTakesKey(*rule, wrappingType))
        return log.Error(!IsDes(*rule) ? "Mechanism provided is AES but wrapping key is not AES"
                : IsSingleDes(*rule)   ? "Mechanism provided is Single DES but wrapping key is not Single DES"
                                       : "Mechanism provided is Triple DES but wrapping key is not Triple DES",
            CKR_WRAPPING_KEY_TYPE_INCONSISTENT);
    // Block-style fill up to the block; the padded mechanisms always add one (a whole block when
    // the value is aligned), as their encryption does, so a standard unwrapper gets the key back.
    const size_t remainder = plain.size() % rule->block;
    // Under padded AES a 16-byte value has remainder 0 and gets 16 more bytes, 32 in all. Without
    // padding the same value gets none. A 24-byte value has remainder 8 and gets 8 bytes either
    // way, which also makes 32.
    const size_t fill = rule->padded ? rule->block - remainder : remainder == 0 ? 0 : rule->block - remainder;
    const size_t size = plain.size() + fill;
    if (out == nullptr) {
        *outLength = size;
        return log.Ok();
    }
    // Tested before the plain value is copied and encrypted, so nothing is written to the caller's
    // buffer when it is too short, and the needed length is reported instead.
    if (*outLength < size) {
        *outLength = size;
        return log.Error("Buffer Too Small", CKR_BUFFER_TOO_SMALL);
    }
    SecretBytes padded = plain.copy();
    padded.resize(size);
    // Each added byte holds the number of bytes added: 8 bytes of 0x08 for a 24-byte value under
    // AES, as in PKCS #7 padding.
    for (size_t i = plain.size(); i < size; ++i)
        padded[i] = static_cast<uint8_t>(fill);
    CipherOperation operation;
    DescribeSymmetric(wrappingKey, *rule, static_cast<const uint8_t*>(mechanism.pParameter), &operation);
    // A card key is addressed by its index, and 0 means that it has none. This is found out in the
    // real call and not in a size query, which has returned by now.
    if (operation.onToken && operation.keyIndex == 0)
        return log.Error("CKA_KEY_ID - OBJECT_GetAttribute Error", CKR_ATTRIBUTE_TYPE_INVALID);
    // Receives whole blocks, so the output is as long as the input and fits the size checked
    // above.
    if (!RunSymmetric(session, token, operation, true, padded.data(), size, out))
        return log.Error(operation.onToken ? "Device Error" : "SessionEncipher error", CKR_DEVICE_ERROR);
    *outLength = size;
    debug.LOG("C_WrapKey: Wrap Secret Key with another Secret Key success");
    return log.Ok();
}

// Builds the RSA input block on the host and has the card or the host apply the public key to it.
// The output is as long as the modulus, whatever the length of the wrapped key.
CK_RV WrapWithPublicKey(CK_SESSION_OBJECT* session, Tarn5Token* token, const CK_MECHANISM& mechanism,
    const CK_OBJECT* wrappingKey, const SecretBytes& plain, unsigned char* out, CK_ULONG* outLength)
{
    const EntryLog log(kWrap, ExitStyle::Dash);
    if (!IsRsa(mechanism.mechanism))
        return log.Error("Invalid Mechanism: !CKM_RSA_PKCS && !CKM_RSA_X_509", CKR_MECHANISM_INVALID);
    CipherOperation operation;
    if (DescribeRsa(wrappingKey, false, token, mechanism.mechanism, &operation) != CKR_OK)
        return log.Error("MODULUS - OBJECT_GetAttribute Error", CKR_WRAPPING_KEY_HANDLE_INVALID);
    const size_t k = operation.length;
    // The query is answered from the modulus alone; whether the key fits into the block is tested
    // in the real call.
    if (out == nullptr) {
        *outLength = k;
        return log.Ok();
    }
    if (*outLength < k) {
        *outLength = k;
        return log.Text(" Exit - Buffer Too Small: Error ", CKR_BUFFER_TOO_SMALL);
    }
    const bool pkcs = mechanism.mechanism == CKM_RSA_PKCS;
    // The 11 bytes are the smallest overhead of PKCS #1 v1.5 padding: 00, 02, eight random bytes
    // and a 00. With k = 256 this leaves 245 bytes for the key. The raw mechanism has no overhead.
    // The test also keeps the subtractions below from wrapping around.
    if (plain.size() + (pkcs ? 11 : 0) > k)
        return log.Error("Key too long for the wrapping key", CKR_KEY_SIZE_RANGE);
    // Relies on the bytes starting as zero: the leading 00, the 00 before the key and the left
    // fill of the raw mechanism are not written separately.
    SecretBytes block{Bytes(k)};
    if (pkcs) {
        block[1] = 0x02;
        // With k = 256 and a 24-byte key this fills bytes 2 to 230, leaves byte 231 as the
        // separator and puts the key at 232. A random zero is drawn again, because the unwrapping
        // side takes the first zero for the end of the padding.
        for (size_t i = 2; i < k - plain.size() - 1; ++i)
            do
                Pkcs11Helper::SecureRandom(&block[i], 1);
            while (block[i] == 0);
    }
    // The key sits at the right end of the block for both mechanisms.
    std::memcpy(block.data() + k - plain.size(), plain.data(), plain.size());
    // The description says that the key is on the card, but without a record ID the card operation
    // has no key to name.
    if (operation.onToken && KeyIdOf(wrappingKey) == 0)
        return log.Error("KEY ID INVALID", CKR_DEVICE_ERROR);
    if (!RunRsa(session, token, operation, true, block.data(), out))
        return log.Error(operation.onToken ? "AsymmetricEncrypt Error" : "Session RsaEncrypt", CKR_DEVICE_ERROR);
    *outLength = k;
    debug.LOG("C_WrapKey: Wrap Secret Key with Public Key success");
    return log.Ok();
}

} // namespace

// Runs its checks from the outside in: mechanism, token support, IV, access, then the two keys,
// before a helper does the encryption. The helpers also answer the size query, so a query passes
// through the same checks of keys and attributes.
KYV_EXPORT CK_RV C_WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hWrappingKey,
    CK_OBJECT_HANDLE hKey, unsigned char* pWrappedKey, CK_ULONG* pulWrappedKeyLen)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter(kWrap, ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.Error("CKR_CRYPTOKI_NOT_INITIALIZED", CKR_CRYPTOKI_NOT_INITIALIZED);
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        if (pMechanism == nullptr || pulWrappedKeyLen == nullptr)
            return log.Error("pMechanism or pulWrappedKeyLen is NULL", CKR_ARGUMENTS_BAD);
        debug.LOG("C_WrapKey() pMechanism->mechanism = ", pMechanism->mechanism);
        CK_MECHANISM_INFO info{};
        if (GetMechanismInfo(pMechanism->mechanism, &info) != CKR_OK)
            return log.Error("GetMechanismInfo Error", CKR_MECHANISM_INVALID);
        if ((info.flags & CKF_WRAP) == 0)
            return log.Error("MechanismInfo.flags & CKF_WRAP CK_FALSE", CKR_MECHANISM_INVALID);
        SessionCard card(session);
        Tarn5Token* token = card.Token();
        if (token == nullptr)
            return log.DeviceError();
        if (!token->IsAlgorithmSupported(pMechanism->mechanism, 0))
            return log.Error("Mechanism not supported", CKR_MECHANISM_INVALID);
        const char* reason = "";
        const SymmetricRule* rule = SymmetricRuleOf(pMechanism->mechanism);
        // An RSA mechanism has no symmetric rule and so no IV to check. Whether it suits the
        // wrapping key is left to the helper.
        CK_RV rv = rule == nullptr ? CKR_OK : CheckIv(*rule, *pMechanism, &reason);
        if (rv != CKR_OK)
            return log.Error(reason, rv);
        const CK_SLOT_ID slotId = session->info.slotID;
        rv = CheckObjectAccess(hKey, session->info.state, kAccessCrypto, gTokenInfo[slotId].userLoggedIn);
        if (rv != CKR_OK)
            return log.Error("CheckObjectAccess Error", rv);
        // Has to precede the lookups below, so that the object pointers are taken from the
        // reloaded lists.
        rv = RefreshKeys(session, token, {CKO_SECRET_KEY, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY}, &reason);
        if (rv != CKR_OK)
            return log.Error(reason, rv);

        // An object that exists but is not visible to this session is reported in the same way as
        // one that does not exist.
        const CK_OBJECT* wrappingKey = SlotObject(*session, hWrappingKey);
        if (wrappingKey == nullptr || !ObjectVisible(*wrappingKey, *session))
            return log.Text(" Exit ERROR: WRAPPER - OBJECT_GetAttribute Error ", CKR_WRAPPING_KEY_HANDLE_INVALID);
        CK_OBJECT_CLASS wrappingClass = 0;
        CK_KEY_TYPE wrappingType = 0;
        if (!ObjectUlong(wrappingKey, CKA_CLASS, &wrappingClass)
            || !ObjectUlong(wrappingKey, CKA_KEY_TYPE, &wrappingType))
            return log.Text(" Exit ERROR: WRAPPER - OBJECT_GetAttribute Error ", CKR_ATTRIBUTE_TYPE_INVALID);
        if (wrappingClass != CKO_SECRET_KEY && wrappingClass != CKO_PUBLIC_KEY)
            return log.Error("Wrapping Key can only be a public key or a secret key", CKR_FUNCTION_FAILED);
        if (!token->IsKeyTypeValid(wrappingType))
            return log.Error("Wrapping Key Type is not supported", CKR_FUNCTION_FAILED);
        // The attribute counts as false when the key lacks it, so a wrapping key has to permit
        // wrapping explicitly.
        if (!ObjectBool(wrappingKey, CKA_WRAP, false))
            return log.Error("Wrapping Key CKA_WRAP attribute is CK_FALSE", CKR_FUNCTION_FAILED);

        const CK_OBJECT* key = SlotObject(*session, hKey);
        if (key == nullptr)
            return log.Error("WRAPEE - OBJECT_GetAttribute Error", CKR_KEY_HANDLE_INVALID);
        CK_OBJECT_CLASS keyClass = 0;
        // The class must be readable and be a secret key; private keys are not wrapped here.
        if (!ObjectUlong(key, CKA_CLASS, &keyClass) || keyClass != CKO_SECRET_KEY)
            return log.Error("Only session secret key is wrappable 1", CKR_KEY_NOT_WRAPPABLE);
        // A missing CKA_TOKEN is read as a session key, which is wrappable, while a missing
        // CKA_EXTRACTABLE further down is read as a refusal.
        if (ObjectBool(key, CKA_TOKEN, false))
            return log.Error("Only session secret key is wrappable 2", CKR_KEY_NOT_WRAPPABLE);
        if (!ObjectBool(key, CKA_EXTRACTABLE, false))
            return log.Error("Key is not extractable", CKR_KEY_UNEXTRACTABLE);
        // The value is revealed after the extractable test, so that a key which may not leave is
        // not brought into the clear.
        const SecretBytes plain = PlainValueOf(*session, key);
        // 32 bytes is the length of an AES-256 key; a triple DES key has 24. A longer value is not
        // treated as a secret key of a kind handled here.
        if (plain.empty() || plain.size() > 32)
            return log.Error("WRAPEE - OBJECT_GetAttribute Error", CKR_KEY_HANDLE_INVALID);
        // Chosen by the class of the wrapping key, which was limited to these two above. Each
        // helper then refuses a mechanism that belongs to the other.
        return wrappingClass == CKO_SECRET_KEY
            ? WrapWithSecretKey(
                session, token, *pMechanism, wrappingKey, wrappingType, plain, pWrappedKey, pulWrappedKeyLen)
            : WrapWithPublicKey(session, token, *pMechanism, wrappingKey, plain, pWrappedKey, pulWrappedKeyLen);
    });
}

namespace {

// C_UnwrapKey hands these to SecretKeyTemplate together with the caller's template.
constexpr SecretKeyDefaults kUnwrapDefaults{
    true, // private
    true, // modifiable
    false, // sensitive
    true, // extractable
    true, true, true, true, true, true, true, // encrypt decrypt sign verify wrap unwrap derive
};

// The unwrapping secret key's decryption of the blob.
CK_RV UnwrapWithSecretKey(CK_SESSION_OBJECT* session, Tarn5Token* token, const CK_MECHANISM& mechanism,
    const CK_OBJECT* unwrappingKey, CK_KEY_TYPE unwrappingType, const uint8_t* wrapped, size_t length,
    CK_KEY_TYPE newType, SecretBytes* key, const char** reason)
{
    // Errors go back through reason and the return code instead of being logged here, since
    // C_UnwrapKey writes the exit line for both helpers.
    const SymmetricRule* rule = SymmetricRuleOf(mechanism.mechanism);
    if (rule == nullptr) {
        *reason = "Mechanism provided is not a symmetric one";
        return CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT;
    }
    CK_ULONG keyLength = 0;
    if (!ObjectUlong(unwrappingKey, CKA_VALUE_LEN, &keyLength)) {
        *reason = "CKA_VALUE_LEN - OBJECT_GetAttribute Error";
        return CKR_ATTRIBUTE_TYPE_INVALID;
    }
    const bool des = IsDes(*rule), single = IsSingleDes(*rule);
    // Wrapping asks merely that CKA_VALUE_LEN exists; here its value must also be a length that
    // the mechanism takes.
    if (!RuleTakesLength(*rule, keyLength)) {
        *reason = !des ? "AES key size range error" : single ? "DES key size range error" : "DES3 key size range error";
        return CKR_UNWRAPPING_KEY_SIZE_RANGE;
    }
    if (!RuleTakesKey(*rule, unwrappingType)) {
        *reason = !des ? "Mechanism provided is AES but wrapping key is not AES"
            : single   ? "Mechanism provided is Single DES but wrapping key is not Single DES"
                       : "Mechanism provided is Triple DES but wrapping key is not Triple DES";
        return CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT;
    }
    CipherOperation operation;
    DescribeSymmetric(unwrappingKey, *rule, static_cast<const uint8_t*>(mechanism.pParameter), &operation);
    if (operation.onToken && operation.keyIndex == 0) {
        *reason = "CKA_KEY_ID - OBJECT_GetAttribute Error";
        return CKR_ATTRIBUTE_TYPE_INVALID;
    }
    // The caller has made sure that length is a multiple of the block and within the limit for
    // wrapped secret keys, and decryption yields as many bytes as it gets.
    SecretBytes plain{Bytes(length)};
    if (!RunSymmetric(session, token, operation, false, wrapped, length, plain.data())) {
        *reason = operation.onToken ? "Device Error" : "SessionDecipher Error";
        return CKR_DEVICE_ERROR;
    }
    // The decrypted bytes can still end in fill: a 24-byte triple DES key wrapped under AES comes
    // back as 32 bytes. The block size and the new key's type go along so that the key can be
    // taken out of them.
    const CK_RV taken = KeyUnwrapping::FromSymmetric(plain.data(), plain.size(), rule->block, newType, key, reason);
    if (taken == CKR_OK)
        debug.LOG("C_UnwrapKey: Unwrap Secret Key with another Secret Key success");
    return taken;
}

// The unwrapping RSA private key's decryption of the blob.
CK_RV UnwrapWithPrivateKey(CK_SESSION_OBJECT* session, Tarn5Token* token, const CK_MECHANISM& mechanism,
    const CK_OBJECT* unwrappingKey, CK_KEY_TYPE unwrappingType, const uint8_t* wrapped, size_t length,
    CK_KEY_TYPE newType, SecretBytes* key, const char** reason)
{
    // Reached with a symmetric mechanism when the unwrapping key is a private key, because
    // C_UnwrapKey picks the helper by the key's class.
    if (!IsRsa(mechanism.mechanism)) {
        *reason = "mechanism != CKM_RSA_PKCS & != CKM_RSA_X_509";
        return CKR_MECHANISM_INVALID;
    }
    // A private key may also be of another kind, such as EC, and is stopped before DescribeRsa
    // looks for a modulus.
    if (unwrappingType != CKK_RSA) {
        *reason = "Mechanism is RSA but unwrapping key is not RSA";
        return CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT;
    }
    CipherOperation operation;
    if (DescribeRsa(unwrappingKey, true, token, mechanism.mechanism, &operation) != CKR_OK) {
        *reason = "Session OBJECT_GetAttribute Error";
        return CKR_KEY_HANDLE_INVALID;
    }
    // A card key without a usable record ID is refused before the card is asked, as in
    // WrapWithPublicKey.
    if (operation.onToken && KeyIdOf(unwrappingKey) == 0) {
        *reason = "Device Error";
        return CKR_DEVICE_ERROR;
    }
    // The modulus sets the block's length, for card and session keys alike.
    if (operation.length != length) {
        *reason = kWrappedLengthInvalid;
        return CKR_WRAPPED_KEY_LEN_RANGE;
    }
    // The buffer takes its size from the caller's length, which is known to equal the modulus
    // length at this point.
    SecretBytes block{Bytes(length)};
    if (!RunRsa(session, token, operation, false, wrapped, block.data())) {
        *reason = operation.onToken ? "AsymmetricDecrypt Error" : "Session RsaDecrypt";
        return CKR_DEVICE_ERROR;
    }
    // The mechanism goes along because the block differs: CKM_RSA_PKCS has padding that marks
    // where the key starts, while the raw mechanism gives a bare block in which the key's type has
    // to tell its length.
    return KeyUnwrapping::FromRsaBlock(mechanism.mechanism, block.data(), length, newType, key, reason);
}

} // namespace

// Decrypts the blob, takes the key out of it and stores it as a new object whose handle goes to
// *phKey. The template and both access rights are checked before the decryption, so a request that
// may not create the key does not make the card or host decrypt for it.
KYV_EXPORT CK_RV C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,
    unsigned char* pWrappedKey, unsigned long ulWrappedKeyLen, CK_ATTRIBUTE* pTemplate, unsigned long ulAttributeCount,
    CK_OBJECT_HANDLE* phKey)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_UnwrapKey", ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.Error("CryptoKi not Initialized", CKR_CRYPTOKI_NOT_INITIALIZED);
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        if (ulWrappedKeyLen == 0 || pTemplate == nullptr || pWrappedKey == nullptr || pMechanism == nullptr
            || phKey == nullptr)
            return log.Error("CKR_ARGUMENTS_BAD", CKR_ARGUMENTS_BAD);
        DebugShowTemplates(&debug, pTemplate, ulAttributeCount);
        // Comes before the template is read for its meaning, so the flags used further down have
        // passed this check.
        const CK_RV booleans = KeyTemplate(pTemplate, ulAttributeCount).CheckBooleans();
        if (booleans != CKR_OK)
            return log.Error("Boolean attribute invalid", booleans);
        CK_MECHANISM_INFO info{};
        if (GetMechanismInfo(pMechanism->mechanism, &info) != CKR_OK)
            return log.Error("GetMechanismInfo Error", CKR_MECHANISM_INVALID);
        if ((info.flags & CKF_UNWRAP) == 0)
            return log.Error("Mechanism cannot be used for Unwrap", CKR_MECHANISM_INVALID);
        // The new key's card records are written in several steps: one transaction holds them together.
        SessionCard card(session);
        Tarn5Token* token = card.Token();
        if (token == nullptr)
            return log.DeviceError();
        if (!token->IsAlgorithmSupported(pMechanism->mechanism, 0))
            return log.Error("Mechanism is not supported", CKR_MECHANISM_INVALID);
        const char* reason = "";
        if (const SymmetricRule* rule = SymmetricRuleOf(pMechanism->mechanism)) {
            // For AES, 40 bytes are refused and 32 or 48 pass this test. An RSA blob is not tested
            // here; its length is compared with the modulus in UnwrapWithPrivateKey.
            if (ulWrappedKeyLen % rule->block != 0)
                return log.Error(
                    IsDes(*rule) ? "WrappedKey Len not multiple of 8" : "WrappedKey Len not multiple of 16",
                    CKR_WRAPPED_KEY_LEN_RANGE);
            // Bounds the buffer that UnwrapWithSecretKey allocates from this length.
            if (ulWrappedKeyLen > KeyUnwrapping::kMaxSymmetricWrappedLength)
                return log.Error("WrappedKey Len too long for a secret key", CKR_WRAPPED_KEY_LEN_RANGE);
            const CK_RV iv = CheckIv(*rule, *pMechanism, &reason);
            if (iv != CKR_OK)
                return log.Error(reason, iv);
        }

        // A token key must still be the key the handle was given for.
        CK_OBJECT* unwrappingKey = nullptr;
        // A device error is the one result singled out here. The others are judged by the pointer,
        // which stays null when no object was found.
        if (ConfirmTokenObject(session, token, hUnwrappingKey, &unwrappingKey) == CKR_DEVICE_ERROR)
            return log.DeviceError();
        if (unwrappingKey == nullptr || !ObjectVisible(*unwrappingKey, *session))
            return log.Error("OBJECT_GetAttribute Error", CKR_UNWRAPPING_KEY_HANDLE_INVALID);
        CK_OBJECT_CLASS unwrappingClass = 0;
        CK_KEY_TYPE unwrappingType = 0;
        if (!ObjectUlong(unwrappingKey, CKA_CLASS, &unwrappingClass)
            || !ObjectUlong(unwrappingKey, CKA_KEY_TYPE, &unwrappingType))
            return log.Error("OBJECT_GetAttribute Error", CKR_ATTRIBUTE_TYPE_INVALID);
        if (unwrappingClass != CKO_PRIVATE_KEY && unwrappingClass != CKO_SECRET_KEY)
            return log.Text(
                " Exit - ERROR: Unwrapping Key can only be a private key or a secret key  ", CKR_FUNCTION_FAILED);
        if (!token->IsKeyTypeValid(unwrappingType))
            return log.Text(" Exit - ERROR: Unwrapping Key Type is not supported  ", CKR_FUNCTION_FAILED);
        // As with CKA_WRAP when wrapping, a key without the attribute counts as one that may not
        // unwrap.
        if (!ObjectBool(unwrappingKey, CKA_UNWRAP, false))
            return log.Error("Key to used for Unwrapping is invalid", CKR_FUNCTION_FAILED);

        const KeyTemplate view(pTemplate, ulAttributeCount);
        // The value comes from the blob and the length from the blob and key type, so a template
        // that names either one could contradict them.
        if (view.AnyGiven({CKA_VALUE, CKA_VALUE_LEN}))
            return log.Error("Key Value or Key Length was supplied", CKR_ATTRIBUTE_READ_ONLY);
        const SecretKeyTemplate t(pTemplate, ulAttributeCount, kUnwrapDefaults);
        // The class has to be stated; leaving it out is refused like a wrong one.
        if (!t.classGiven || t.objectClass != CKO_SECRET_KEY)
            return log.Error("Unwrap Key can only be a secret Key", CKR_ATTRIBUTE_VALUE_INVALID);
        CK_RV rv
            = t.Check("Secret Key attributes invalid", "Token Secret Keys are Sensitive and Non-Extractable", &reason);
        if (rv != CKR_OK)
            return log.Error(reason, rv);
        // The key type sets the new key's length, so it must be one the card keeps.
        if (!t.keyTypeGiven
            || (t.keyType != CKK_DES && t.keyType != CKK_DES2 && t.keyType != CKK_DES3 && t.keyType != CKK_AES))
            return log.Error("Template Inconsistent", CKR_TEMPLATE_INCONSISTENT);
        const CTokenInfo& slot = gTokenInfo[session->info.slotID];
        // Two separate rights are needed: this one for creating the new object, given its token
        // and private flags, and the next one for using the unwrapping key.
        rv = CheckCreateObjectAccess(CKO_SECRET_KEY, t.token, t.isPrivate, session->info.state, slot.userLoggedIn);
        if (rv != CKR_OK)
            return log.Error("CheckCreateObjectAccess Error", rv);
        rv = CheckObjectAccess(hUnwrappingKey, session->info.state, kAccessCrypto, slot.userLoggedIn);
        if (rv != CKR_OK)
            return log.Error("CheckObjectAccess Error", rv);

        // Filled by either helper. Its size, not one from the template, becomes the length of the
        // new object.
        SecretBytes value;
        rv = unwrappingClass == CKO_SECRET_KEY
            ? UnwrapWithSecretKey(session, token, *pMechanism, unwrappingKey, unwrappingType, pWrappedKey,
                ulWrappedKeyLen, t.keyType, &value, &reason)
            : UnwrapWithPrivateKey(session, token, *pMechanism, unwrappingKey, unwrappingType, pWrappedKey,
                ulWrappedKeyLen, t.keyType, &value, &reason);
        // Compares addresses, not text. It holds because UnwrapWithPrivateKey assigns this very
        // constant; the same words written as a new literal there might not match.
        if (reason == kWrappedLengthInvalid) // its exit line ends without a blank
            return log.Text(std::string(" Exit - ERROR: ") + kWrappedLengthInvalid, rv);
        if (rv != CKR_OK)
            return log.Error(reason, rv);
        // The key came from outside: it was neither always sensitive nor never extractable.
        auto object = t.NewObject(t.keyType, value.size(), false, false, false);
        // The object is moved into the call and must not be used afterwards. The handle in *phKey
        // is read below after success alone.
        rv = token->StoreSecretKey(
            session, std::move(object), t.keyType, value.data(), value.size(), phKey, {}, &reason);
        if (rv != CKR_OK)
            return log.Error(reason, rv);
        // Token and session keys are stored by the same call above; the branch changes nothing but
        // the log lines.
        if (t.token) {
            debug.LOG("C_UnwrapKey() - Token Secret Key Saved *phKey = ", *phKey);
            return log.Text(" Exit - OK ", CKR_OK);
        }
        debug.LOG("C_UnwrapKey() - Session *phKey = ", *phKey);
        return log.Ok();
    });
}
