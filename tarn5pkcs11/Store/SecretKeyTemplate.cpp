/*
 * Settles what a new secret key will be from a caller's template, tests the result and builds the
 * object. The constructor only reads: a template attribute overrides the per-function default, and
 * nothing is refused yet. Check then applies the shared rules to the settled flags, and
 * SecretKeyLengthValid judges type and length separately. NewObject calls neither of them, so a
 * caller that wants a refusal has to ask before building.
 */
#include "Store/SecretKeyTemplate.h"

#include "Store/ObjectAttributes.h"

namespace {

// In bytes and inclusive; it bounds CKA_LABEL as well as CKA_ID.
constexpr size_t kMaxTokenSecretKeyIdLength = 32;

} // namespace

SecretKeyTemplate::SecretKeyTemplate(const CK_ATTRIBUTE* pTemplate, CK_ULONG count, const SecretKeyDefaults& d)
    : isPrivate(d.isPrivate)
    , modifiable(d.modifiable)
    , sensitive(d.sensitive)
    , extractable(d.extractable)
    , encrypt(d.encrypt)
    , decrypt(d.decrypt)
    , sign(d.sign)
    , verify(d.verify)
    , wrap(d.wrap)
    , unwrap(d.unwrap)
    , derive(d.derive)
{
    // Each flag already holds its default, which is passed back in as the fallback for an absent
    // attribute. CKA_TOKEN has no per-function default: left out, it means a session key.
    const TemplateView view(pTemplate, count);
    classGiven = view.Fixed(CKA_CLASS, &objectClass, sizeof objectClass);
    keyTypeGiven = view.Fixed(CKA_KEY_TYPE, &keyType, sizeof keyType);
    valueLengthGiven = view.Fixed(CKA_VALUE_LEN, &valueLength, sizeof valueLength);
    token = view.Bool(CKA_TOKEN, false);
    isPrivate = view.Bool(CKA_PRIVATE, isPrivate);
    modifiable = view.Bool(CKA_MODIFIABLE, modifiable);
    sensitive = view.Bool(CKA_SENSITIVE, sensitive);
    extractable = view.Bool(CKA_EXTRACTABLE, extractable);
    encrypt = view.Bool(CKA_ENCRYPT, encrypt);
    decrypt = view.Bool(CKA_DECRYPT, decrypt);
    sign = view.Bool(CKA_SIGN, sign);
    verify = view.Bool(CKA_VERIFY, verify);
    wrap = view.Bool(CKA_WRAP, wrap);
    unwrap = view.Bool(CKA_UNWRAP, unwrap);
    derive = view.Bool(CKA_DERIVE, derive);
    label = view.Value(CKA_LABEL);
    id = view.Value(CKA_ID);
}

CK_RV SecretKeyTemplate::Check(const char* usageText, const char* tokenText, const char** reason) const
{
    if (!(encrypt || decrypt || sign || verify || wrap || unwrap || derive)) {
        *reason = usageText;
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    if (!isPrivate) {
        *reason = "Private CK_FALSE, Secret key is a private object";
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    // Session keys skip this rule: sensitive and extractable together pass with token false, but
    // are refused with token true.
    if (token && (!sensitive || extractable)) {
        *reason = tokenText;
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    if (token && (id.Length() > kMaxTokenSecretKeyIdLength || label.Length() > kMaxTokenSecretKeyIdLength)) {
        *reason = "Token: CK_TRUE, CKA_ID / LABEL should be not exceed 32 bytes";
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    return CKR_OK;
}

// Type and length come from the parameters, not from the keyType and valueLength fields. CKA_VALUE
// is not among the attributes set here.
std::unique_ptr<CK_OBJECT> SecretKeyTemplate::NewObject(
    CK_KEY_TYPE type, CK_ULONG length, bool local, bool alwaysSensitive, bool neverExtractable) const
{
    auto object = std::make_unique<CK_OBJECT>();
    ObjectBuilder(object.get())
        .Ulong(CKA_CLASS, CKO_SECRET_KEY)
        .Bool(CKA_TOKEN, token)
        .Bytes(CKA_LABEL, label)
        .Bool(CKA_PRIVATE, isPrivate)
        .Bool(CKA_MODIFIABLE, modifiable)
        .Bool(CKA_EXTRACTABLE, extractable)
        .Bytes(CKA_ID, id)
        .Ulong(CKA_KEY_TYPE, type)
        .Bool(CKA_DERIVE, derive)
        .Bool(CKA_LOCAL, local)
        .Bool(CKA_SENSITIVE, sensitive)
        .Bool(CKA_ENCRYPT, encrypt)
        .Bool(CKA_DECRYPT, decrypt)
        .Bool(CKA_SIGN, sign)
        .Bool(CKA_VERIFY, verify)
        .Bool(CKA_WRAP, wrap)
        .Bool(CKA_UNWRAP, unwrap)
        .Bool(CKA_ALWAYS_SENSITIVE, alwaysSensitive)
        .Bool(CKA_NEVER_EXTRACTABLE, neverExtractable)
        .Ulong(CKA_VALUE_LEN, length);
    // The registry gets a plain pointer while ownership goes to the caller.
    gCryptokiObjectMaps.AddObject(object.get());
    return object;
}

// Lengths are in bytes and must match exactly: AES with 20 is refused, as is any length for
// CKK_GENERIC_SECRET.
bool SecretKeyLengthValid(CK_KEY_TYPE keyType, size_t length)
{
    switch (keyType) {
    case CKK_DES:
        return length == 8;
    case CKK_DES2:
        return length == 16;
    case CKK_DES3:
        return length == 24;
    case CKK_AES:
        return length == 16 || length == 24 || length == 32;
    default:
        return false;
    }
}
