/*
 * Runs one RSA block or a run of symmetric data with a key that lives on the card or in the
 * session. A static table ties each symmetric mechanism to its block, mode and accepted keys, and
 * DescribeSymmetric turns a rule and a key object into a CipherOperation. The two Run functions
 * check that the key still stands, load the session's shared key and IV fields from that
 * operation, and hand the data to the token or to OpenSSL. Because those fields are shared, they
 * are filled anew for each run, and the chaining value is kept in the operation between runs.
 */
#include "Sessions/KeyCipher.h"

#include "KyvPkcs11.h"
#include "Sessions/SignatureKeys.h"
#include "Store/KeyValueProtection.h"
#include "Store/ModuleLog.h"
#include "Store/OpenSsl.h"
#include "Token/Tarn5Token.h"

#include <cstring>

namespace {

// RuleTakesKey and RuleTakesLength compare against every slot, so a rule with one key type or one
// length repeats it instead of leaving a zero that would match. Triple DES lists 16 bytes for two
// keys and 24 for three.
constexpr SymmetricRule kRules[] = {
    {CKM_DES_ECB, 8, false, false, CKK_DES, CKK_DES, {8, 8, 8}, "Mechanism is Single DES but key is NOT Single DES",
        "DES Key Size Range", ""},
    {CKM_DES_CBC, 8, true, false, CKK_DES, CKK_DES, {8, 8, 8}, "Mechanism is Single DES but key is NOT Single DES",
        "DES Key Size Range", "Invalid parameter for DES CBC"},
    {CKM_DES_CBC_PAD, 8, true, true, CKK_DES, CKK_DES, {8, 8, 8}, "Mechanism is Single DES but key is NOT Single DES",
        "DES Key Size Range", "Invalid parameter for DES CBC"},
    {CKM_DES3_ECB, 8, false, false, CKK_DES2, CKK_DES3, {16, 24, 24},
        "Mechanism is Triple DES but key is NOT Triple DES", "DES3 Key Size Range", ""},
    {CKM_DES3_CBC, 8, true, false, CKK_DES2, CKK_DES3, {16, 24, 24},
        "Mechanism is Triple DES but key is NOT Triple DES", "DES3 Key Size Range", "Invalid parameter for DES3 CBC"},
    {CKM_DES3_CBC_PAD, 8, true, true, CKK_DES2, CKK_DES3, {16, 24, 24},
        "Mechanism is Triple DES but key is NOT Triple DES", "DES3 Key Size Range", "Invalid parameter for DES3 CBC"},
    {CKM_AES_ECB, 16, false, false, CKK_AES, CKK_AES, {16, 24, 32}, "Mechanism is AES but key is NOT AES",
        "AES Key Size Range", ""},
    {CKM_AES_CBC, 16, true, false, CKK_AES, CKK_AES, {16, 24, 32}, "Mechanism is AES but key is NOT AES",
        "AES Key Size Range", "Invalid parameter for AES CBC"},
    {CKM_AES_CBC_PAD, 16, true, true, CKK_AES, CKK_AES, {16, 24, 32}, "Mechanism is AES but key is NOT AES",
        "AES Key Size Range", "Invalid parameter for AES CBC"},
};

// SignatureKeys::Load takes a SignatureOperation, so the cipher operation's key fields are carried
// over into one.
SignatureOperation RsaKeyOf(const CipherOperation& operation)
{
    SignatureOperation key;
    key.key = operation.key;
    key.mechanism = operation.mechanism;
    key.keyType = CKK_RSA;
    key.length = operation.length;
    key.onToken = operation.onToken;
    key.keyFileId = operation.keyFileId;
    return key;
}

} // namespace

const SymmetricRule* SymmetricRuleOf(CK_MECHANISM_TYPE mechanism)
{
    for (const SymmetricRule& rule : kRules)
        if (rule.mechanism == mechanism)
            return &rule;
    return nullptr;
}

bool RuleTakesKey(const SymmetricRule& rule, CK_KEY_TYPE keyType)
{
    return keyType == rule.keyType || keyType == rule.otherKeyType;
}

bool RuleTakesLength(const SymmetricRule& rule, CK_ULONG length)
{
    return length == rule.lengths[0] || length == rule.lengths[1] || length == rule.lengths[2];
}

// Writes only the fields that apply: keyIndex for a token key, iv and ivLength for CBC with an IV
// given. The others keep what *out held, so pass a fresh operation.
void DescribeSymmetric(const CK_OBJECT* key, const SymmetricRule& rule, const uint8_t* iv, CipherOperation* out)
{
    out->key = key->handle;
    out->mechanism = rule.mechanism;
    out->onToken = SignatureKeys::BoolAttribute(key, CKA_TOKEN, false);
    if (out->onToken) {
        const auto id = key->GetAttribute(CKA_KEY_ID);
        out->keyIndex = id && id->value && !id->value->empty() ? id->value->data()[0] : 0;
    }
    out->block = rule.block;
    out->cbc = rule.cbc;
    out->padded = rule.padded;
    if (rule.cbc && iv != nullptr) {
        std::memcpy(out->iv.data(), iv, rule.block);
        out->ivLength = rule.block;
    }
}

bool RunRsa(CK_SESSION_OBJECT* session, Tarn5Token* token, const CipherOperation& operation, bool encrypt,
    const uint8_t* block, uint8_t* out)
{
    // The modulus length is both the input size and the exact output size: 256 for a 2048-bit key.
    // A result of any other length counts as a failure.
    const size_t k = operation.length;
    // A token key that another program replaced since the operation began is not used.
    if (!SignatureKeys::KeyStands(session, token, operation.key, operation.onToken)
        || !SignatureKeys::Load(session, RsaKeyOf(operation), !encrypt))
        return false;
    size_t produced = 0;
    bool done = false;
    if (operation.onToken) {
        done = encrypt ? token->AsymmetricEncrypt(session, block, k, out, &produced)
                       : token->AsymmetricDecrypt(session, block, k, out, &produced);
    } else if (encrypt) {
        done = OpenSsl(&debug).RsaEncrypt(session, block, k, out, &produced);
    } else {
        // Only the private operation needs this guard; its scope ends with the branch, before
        // Clear runs.
        const PlainKeyValue plain(session, KeyValueProtection::kRsaPrivateKey);
        done = OpenSsl(&debug).RsaDecrypt(session, block, k, out, &produced);
    }
    // Reached whether or not the operation succeeded, so the loaded key does not stay in the
    // session.
    SignatureKeys::Clear(session);
    return done && produced == k;
}

// Adds and strips no padding: success needs exactly as many bytes out as in, so a caller with a
// padded mechanism handles the padding itself.
bool RunSymmetric(CK_SESSION_OBJECT* session, Tarn5Token* token, CipherOperation& operation, bool encrypt,
    const uint8_t* in, size_t length, uint8_t* out)
{
    // A token key that another program replaced since the operation began is not used.
    if (!SignatureKeys::KeyStands(session, token, operation.key, operation.onToken))
        return false;
    (encrypt ? session->encryptVerifyMechanism : session->decryptSignMechanism) = operation.mechanism;
    session->iv = operation.iv;
    session->ivLength = operation.ivLength;
    size_t produced = 0;
    bool done = false;
    if (operation.onToken) {
        session->keyIndex = operation.keyIndex;
        done = encrypt ? token->SymmetricEncrypt(session, in, length, out, &produced)
                       : token->SymmetricDecrypt(session, in, length, out, &produced);
        // The next call must chain from the last ciphertext block, which is the output when
        // encrypting and the input when decrypting. For 32 bytes of AES, bytes 16 to 31 become the
        // new IV. The length test keeps the subtraction from going below zero on empty input.
        if (done && operation.cbc && length >= operation.block)
            std::memcpy(operation.iv.data(), (encrypt ? out : in) + length - operation.block, operation.block);
    } else {
        const CK_OBJECT* key = gCryptokiObjectMaps.GetObject(operation.key);
        const auto value = key == nullptr ? nullptr : key->GetAttribute(CKA_VALUE);
        if (value && value->value && value->length <= session->keyValue.size()
            && value->length <= value->value->size()) {
            // The stated length has passed both bounds here, the session's buffer and the bytes
            // really stored; a value stating 24 with 16 stored is refused and done stays false.
            std::memcpy(session->keyValue.data(), value->value->data(), value->length);
            session->keyLength = value->length;
            {
                const PlainKeyValue plain(session, KeyValueProtection::kSecretValue);
                OpenSsl ssl(&debug);
                done = encrypt ? ssl.SessionEncipher(session, in, length, out, &produced)
                               : ssl.SessionDecipher(session, in, length, out, &produced);
            }
            // On the host path the chaining value is taken back from the session, where the cipher
            // call worked on it.
            operation.iv = session->iv;
        }
    }
    // The operation already holds the value for the next call, so the session's copy can go.
    session->iv.Wipe();
    return done && produced == length;
}

// Folds every check into flags instead of returning early, and reads the whole block whatever it
// holds. The block needs at least two bytes. With 00 02, eight non-zero bytes and 00 at index 10,
// the result is 11, the smallest offset possible, so 0 is free to mean failure. A separator in the
// last byte gives k, an empty message.
size_t Pkcs1MessageStart(const uint8_t* block, size_t k)
{
    unsigned good = static_cast<unsigned>(block[0] == 0) & static_cast<unsigned>(block[1] == 2);
    size_t zeroIndex = 0;
    unsigned looking = 1;
    for (size_t i = 2; i < k; ++i) {
        const unsigned isZero = static_cast<unsigned>(block[i] == 0);
        const unsigned take = looking & isZero;
        zeroIndex = take ? i : zeroIndex;
        looking &= ~isZero & 1u;
    }
    // Padding fills indexes 2 to 9 at least, so a first zero at 9 means only seven bytes and is
    // refused.
    good &= static_cast<unsigned>(zeroIndex >= 10);
    // If looking is still 1, no separator was found.
    good &= ~looking & 1u;
    return good ? zeroIndex + 1 : 0;
}
