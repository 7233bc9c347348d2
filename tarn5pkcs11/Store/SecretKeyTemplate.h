#pragma once

// The template of a new secret key made by the library (generated, unwrapped or derived): its
// attributes with the function's defaults, the checks the three share and the new object.
#include "Base/Global.h"
#include "Store/Object.h"

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <memory>

// What an attribute the template leaves out means, per function.
struct SecretKeyDefaults {
    bool isPrivate;
    bool modifiable;
    bool sensitive;
    bool extractable;
    bool encrypt, decrypt, sign, verify, wrap, unwrap, derive;
};

class SecretKeyTemplate {
public:
    // Attributes set one by one, by a caller that read the template with its own rules.
    SecretKeyTemplate() = default;
    // A CK_BBOOL counts only as one byte; the class, key type and value length only as a CK_ULONG.
    SecretKeyTemplate(const CK_ATTRIBUTE* pTemplate, CK_ULONG count, const SecretKeyDefaults& defaults);

    // The checks of every new secret key: a usage, private, and a token key sensitive,
    // non-extractable and with CKA_ID and CKA_LABEL of at most 32 bytes. reason: the refusal's text
    // (usageText or tokenText for those two refusals).
    CK_RV Check(const char* usageText, const char* tokenText, const char** reason) const;

    // The new object with its twenty attributes, registered under a new handle.
    std::unique_ptr<CK_OBJECT> NewObject(
        CK_KEY_TYPE keyType, CK_ULONG length, bool local, bool alwaysSensitive, bool neverExtractable) const;

    bool classGiven = false;
    CK_OBJECT_CLASS objectClass = CKO_SECRET_KEY;
    bool keyTypeGiven = false;
    CK_KEY_TYPE keyType = 0;
    bool valueLengthGiven = false;
    CK_ULONG valueLength = 0;
    bool token = false;
    bool isPrivate = true, modifiable = true, sensitive = true, extractable = false;
    bool encrypt = false, decrypt = false, sign = false, verify = false, wrap = false, unwrap = false, derive = false;
    DataObjectType label, id;
};

// The lengths a secret key type takes (DES 8, DES2 16, DES3 24, AES 16/24/32); false for another type.
bool SecretKeyLengthValid(CK_KEY_TYPE keyType, size_t length);
