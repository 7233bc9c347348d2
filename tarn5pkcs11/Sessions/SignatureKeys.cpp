/*
 * Checks a key for signing or verifying, copies its material into the session, and builds and
 * checks PSS encodings. Prepare confirms the key against the card, tests access, class, usage and
 * mechanism, and fills a SignatureOperation that describes the key without changing the session's
 * key fields. Load later finds the key again by the handle in that description and replaces the
 * session's key fields. The PSS functions take the hash and mechanism settings from the same
 * description and work on blocks of modulus size, leaving the RSA operation itself to the caller.
 */
#include "Sessions/SignatureKeys.h"

#include "Base/Pkcs11Helper.h"
#include "KyvPkcs11.h"
#include "Sessions/SessionCard.h"
#include "Sessions/TokenObjectRefresh.h"
#include "Store/Object.h"
#include "Store/OpenSsl.h"
#include "Store/SlotObjects.h"
#include "Token/Tarn5Token.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace {

// Gives null for an attribute that is missing, has no value, or records a length greater than the
// bytes it holds. The helpers below go through here, so they can read up to the recorded length.
const CK_ATTRIBUTE_NODE* Node(const CK_OBJECT* object, CK_ATTRIBUTE_TYPE type)
{
    const auto node = object->GetAttribute(type);
    return node && node->value && node->length <= node->value->size() ? node.get() : nullptr;
}

size_t LengthOf(const CK_OBJECT* object, CK_ATTRIBUTE_TYPE type)
{
    const CK_ATTRIBUTE_NODE* node = Node(object, type);
    return node == nullptr ? 0 : node->length;
}

const uint8_t* BytesOf(const CK_OBJECT* object, CK_ATTRIBUTE_TYPE type)
{
    const CK_ATTRIBUTE_NODE* node = Node(object, type);
    return node == nullptr ? nullptr : node->value->data();
}

// A value of any size other than a CK_ULONG counts as absent and gives the fallback; memcpy avoids
// relying on the alignment of the stored bytes.
CK_ULONG UlongOf(const CK_OBJECT* object, CK_ATTRIBUTE_TYPE type, CK_ULONG fallback)
{
    CK_ULONG value = fallback;
    if (LengthOf(object, type) == sizeof value)
        std::memcpy(&value, BytesOf(object, type), sizeof value);
    return value;
}

// Copies an attribute into a fixed field; false when absent or longer than the field.
bool CopyInto(const CK_OBJECT* object, CK_ATTRIBUTE_TYPE type, uint8_t* field, size_t capacity, size_t* length)
{
    const size_t size = LengthOf(object, type);
    if (size == 0 || size > capacity)
        return false;
    std::memcpy(field, BytesOf(object, type), size);
    *length = size;
    return true;
}

const EVP_MD* PssDigest(CK_MECHANISM_TYPE hash)
{
    // PSS takes the SHA family only.
    return hash == CKM_MD5 ? nullptr : DigestOf(hash);
}

// Returns 0 for a generator it does not list, CKG_MGF1_SHA224 among them; TakePssParameters
// refuses the parameters on that 0.
CK_MECHANISM_TYPE MgfHash(CK_RSA_PKCS_MGF_TYPE mgf)
{
    switch (mgf) {
    case CKG_MGF1_SHA1:
        return CKM_SHA_1;
    case CKG_MGF1_SHA256:
        return CKM_SHA256;
    case CKG_MGF1_SHA384:
        return CKM_SHA384;
    case CKG_MGF1_SHA512:
        return CKM_SHA512;
    default:
        return 0;
    }
}

// MGF1: the mask of `length` bytes from the seed, XORed into out.
bool XorMgf1(const EVP_MD* md, const uint8_t* seed, size_t seedLength, uint8_t* out, size_t length)
{
    uint8_t block[EVP_MAX_MD_SIZE];
    // Each round hashes the seed with a big-endian four-byte counter. For 223 bytes and SHA-256 it
    // takes seven rounds, 7 * 32 = 224, and the last mask byte is dropped. XOR is its own inverse,
    // so the same call masks when encoding and unmasks when verifying.
    for (uint32_t counter = 0, done = 0; done < length; ++counter) {
        const uint8_t count[4] = {static_cast<uint8_t>(counter >> 24), static_cast<uint8_t>(counter >> 16),
            static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        unsigned produced = 0;
        const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) == 1
            && EVP_DigestUpdate(ctx, seed, seedLength) == 1 && EVP_DigestUpdate(ctx, count, 4) == 1
            && EVP_DigestFinal_ex(ctx, block, &produced) == 1;
        // Runs on failure as well as success; freeing a null context is allowed.
        EVP_MD_CTX_free(ctx);
        if (!ok)
            return false;
        for (unsigned i = 0; i < produced && done < length; ++i)
            out[done++] ^= block[i];
    }
    return true;
}

// H = Hash(8 zero bytes || mHash || salt)
bool SaltedHash(
    const EVP_MD* md, const uint8_t* hash, size_t hashLength, const uint8_t* salt, size_t saltLength, uint8_t* h)
{
    const uint8_t zeros[8] = {};
    unsigned produced = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool hashed = ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) == 1
        && EVP_DigestUpdate(ctx, zeros, sizeof zeros) == 1 && EVP_DigestUpdate(ctx, hash, hashLength) == 1
        && EVP_DigestUpdate(ctx, salt, saltLength) == 1 && EVP_DigestFinal_ex(ctx, h, &produced) == 1;
    EVP_MD_CTX_free(ctx);
    // The digest must be exactly as long as the message hash, since callers lay out the encoding
    // with hashLength as the size of H.
    return hashed && produced == hashLength;
}

bool IsEcdsa(CK_MECHANISM_TYPE mechanism)
{
    return mechanism == CKM_ECDSA || mechanism == CKM_ECDSA_SHA1;
}

} // namespace

namespace SignatureKeys {

CK_ULONG UlongAttribute(const CK_OBJECT* object, CK_ATTRIBUTE_TYPE type, CK_ULONG fallback)
{
    return UlongOf(object, type, fallback);
}

// Only the first byte counts, and any nonzero value is true. Prepare relies on this to test
// CKA_KEY_ID for a nonzero record number.
bool BoolAttribute(const CK_OBJECT* object, CK_ATTRIBUTE_TYPE type, bool fallback)
{
    return LengthOf(object, type) == 0 ? fallback : BytesOf(object, type)[0] != 0;
}

size_t PssHashLength(CK_MECHANISM_TYPE hash)
{
    const EVP_MD* md = PssDigest(hash);
    return md == nullptr ? 0 : static_cast<size_t>(EVP_MD_get_size(md));
}

CK_RV TakePssParameters(const CK_MECHANISM* mechanism, SignatureOperation* operation)
{
    if (mechanism->pParameter == nullptr || mechanism->ulParameterLen != sizeof(CK_RSA_PKCS_PSS_PARAMS))
        return CKR_MECHANISM_PARAM_INVALID;
    CK_RSA_PKCS_PSS_PARAMS params;
    std::memcpy(&params, mechanism->pParameter, sizeof params);
    // The salt limit also keeps the later sum of hash, salt and two bytes far from overflow.
    // Whether the salt fits the key is decided in PssLayoutFor, when the modulus size is known.
    if (PssDigest(params.hash_alg) == nullptr || MgfHash(params.mgf) == 0 || params.s_len > 512)
        return CKR_MECHANISM_PARAM_INVALID;
    operation->pssHash = params.hash_alg;
    operation->pssMgf = params.mgf;
    operation->pssSaltLength = params.s_len;
    return CKR_OK;
}

Bytes RawEcPoint(const uint8_t* value, size_t length)
{
    // Tells a bare point by its first byte and length: 04 marks an uncompressed point, looked up
    // without that byte, and 02 or 03 a compressed one, looked up by its whole length.
    const auto fits = [](const uint8_t* point, size_t size) {
        if (size == 0)
            return false;
        if (point[0] == 0x04)
            return OpenSsl::GetNid(size - 1) != 0;
        return (point[0] == 0x02 || point[0] == 0x03) && OpenSsl::GetNid(size) != 0;
    };
    if (value == nullptr)
        return {};
    // The bare form is tried first because 04 is both the mark of an uncompressed point and the
    // tag of a DER OCTET STRING; only the length tells them apart.
    if (fits(value, length))
        return Bytes(value, value + length);
    // 04 len point, or 04 81 len point.
    if (length > 2 && value[0] == 0x04) {
        // A 65-byte point arrives as 04 41 and the point, 2 + 65 = 67 bytes. A 133-byte point
        // needs the long form 04 81 85, 3 + 133 = 136 bytes. The header and content must fill the
        // value exactly, so trailing bytes are refused.
        const size_t header = value[1] == 0x81 ? 3 : 2;
        const size_t content = header == 3 ? (length > 2 ? value[2] : 0) : value[1];
        if ((value[1] < 0x80 || header == 3) && header + content == length && fits(value + header, content))
            return Bytes(value + header, value + length);
    }
    return {};
}

// Leading zero bytes are skipped, then the zero bits of the first nonzero byte are taken off: 00
// 5A leaves one byte, 8 bits, and 5A has one leading zero bit, giving 7. The inner loop ends
// because that byte is not zero; an empty or all-zero number gives 0.
size_t BitLength(const uint8_t* number, size_t length)
{
    size_t i = 0;
    while (i < length && number[i] == 0)
        ++i;
    if (i == length)
        return 0;
    size_t bits = (length - i) * 8;
    for (uint8_t top = number[i]; (top & 0x80) == 0; top = static_cast<uint8_t>(top << 1))
        --bits;
    return bits;
}

CK_RV Describe(const CK_OBJECT* key, bool privateSide, Tarn5Token* token, SignatureOperation* operation)
{
    operation->keyType = UlongOf(key, CKA_KEY_TYPE, CKK_RSA);
    operation->onToken = LengthOf(key, CKA_TOKEN) > 0 && BytesOf(key, CKA_TOKEN)[0] != 0;
    const uint8_t keyId = LengthOf(key, CKA_KEY_ID) > 0 ? BytesOf(key, CKA_KEY_ID)[0] : 0;
    // The key file's number is a base for its side plus the record number: record 5 gives 0x6205
    // for the private key and 0x6105 for the public one. A session key gets 0.
    operation->keyFileId = operation->onToken ? static_cast<uint16_t>((privateSide ? 0x6200 : 0x6100) + keyId) : 0;
    if (operation->keyType == CKK_RSA) {
        const size_t k = LengthOf(key, CKA_MODULUS);
        // The modulus must fit the session's fixed field, into which Load copies it.
        if (k == 0 || k > sizeof CK_SESSION_OBJECT::modulus)
            return CKR_KEY_TYPE_INCONSISTENT;
        operation->length = k;
        return CKR_OK;
    }
    if (privateSide) {
        uint8_t curve = 0;
        size_t pointLength = 0, privateLength = 0;
        // The order matters: the parameters must be present and at most 32 bytes before the card's
        // curve lookup, and the curve must be known before its lengths are asked for. A signature
        // is two numbers of the private key's length, so 32 bytes give 64.
        if (LengthOf(key, CKA_EC_PARAMS) == 0 || LengthOf(key, CKA_EC_PARAMS) > 32
            || (curve = token->GetCurveIndicator(BytesOf(key, CKA_EC_PARAMS), LengthOf(key, CKA_EC_PARAMS))) == 0
            || !token->GetEccKeyLengths(curve, &pointLength, &privateLength) || OpenSsl::GetNid(2 * privateLength) == 0)
            return CKR_KEY_TYPE_INCONSISTENT;
        operation->length = 2 * privateLength;
        return CKR_OK;
    }
    const Bytes point = RawEcPoint(BytesOf(key, CKA_EC_POINT), LengthOf(key, CKA_EC_POINT));
    if (point.empty())
        return CKR_KEY_TYPE_INCONSISTENT;
    // Both forms of a point describe the same signature length: an uncompressed 65-byte point
    // gives 65 - 1 = 64, and a compressed 33-byte one 2 * (33 - 1) = 64.
    operation->length = point[0] == 0x04 ? point.size() - 1 : 2 * (point.size() - 1);
    return CKR_OK;
}

// A session key has no record on the card that could have changed, so it always stands; a token
// key is confirmed again against the card.
bool KeyStands(CK_SESSION_OBJECT* session, Tarn5Token* token, CK_OBJECT_HANDLE key, bool onToken)
{
    CK_OBJECT* object = nullptr;
    return !onToken || ConfirmTokenObject(session, token, key, &object) == CKR_OK;
}

bool Load(CK_SESSION_OBJECT* session, const SignatureOperation& operation, bool privateSide)
{
    // The key is looked up before anything is cleared, so a handle that no longer exists leaves
    // the session's fields as they were.
    const CK_OBJECT* key = gCryptokiObjectMaps.GetObject(operation.key);
    if (key == nullptr)
        return false;
    Clear(session);
    (privateSide ? session->decryptSignMechanism : session->encryptVerifyMechanism) = operation.mechanism;
    session->keyFileId = operation.keyFileId;
    size_t length = 0;
    if (operation.keyType == CKK_RSA) {
        // The modulus must still have the length Describe recorded; otherwise the key no longer
        // matches the operation's sizes.
        if (!CopyInto(key, CKA_MODULUS, session->modulus, sizeof session->modulus, &length)
            || length != operation.length)
            return false;
        session->keyLength = length;
        size_t exponentLength = 0;
        uint8_t exponent[sizeof session->publicExponent];
        if (CopyInto(key, CKA_PUBLIC_EXPONENT, exponent, sizeof exponent, &exponentLength)) {
            // The exponent is right-aligned in its field, behind the zeros left by Clear: 01 00 01
            // lands in the last three bytes, with publicExponentLength 3. A missing exponent is no
            // error and leaves that length at 0.
            std::memcpy(session->publicExponent + sizeof exponent - exponentLength, exponent, exponentLength);
            session->publicExponentLength = exponentLength;
        }
        // The private half of a token key stays on the card and is reached through keyFileId, so
        // the modulus and public exponent are enough here.
        if (!privateSide || operation.onToken)
            return true;
        // The private values in their protected form: whole blocks, the exponent as long as the modulus.
        if (!CopyInto(
                key, CKA_PRIVATE_EXPONENT, session->privateExponent.data(), session->privateExponent.size(), &length)
            || length != session->keyLength)
            return false;
        const auto fields = session->CrtParts();
        const CK_ATTRIBUTE_TYPE types[] = {CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT};
        const size_t primeLength = LengthOf(key, CKA_PRIME_1);
        // The CRT values are used only as a full set, all five as long as CKA_PRIME_1. If one is
        // missing or differs, primeLength becomes 0 and the load still succeeds, since the private
        // exponent is already in place.
        bool crt = primeLength != 0;
        for (size_t i = 0; i < 5 && crt; ++i)
            crt = LengthOf(key, types[i]) == primeLength
                && CopyInto(key, types[i], fields[i]->data(), fields[i]->size(), &length);
        session->primeLength = crt ? primeLength : 0;
        return true;
    }
    // For an EC key on the card only the length is recorded; neither the point nor the private
    // value is copied.
    if (operation.onToken) {
        session->keyLength = operation.length;
        return true;
    }
    if (privateSide) {
        if (!CopyInto(key, CKA_VALUE, session->ecPrivateValue.data(), session->ecPrivateValue.size(), &length))
            return false;
        session->keyLength = length;
        return true;
    }
    const Bytes point = RawEcPoint(BytesOf(key, CKA_EC_POINT), LengthOf(key, CKA_EC_POINT));
    if (point.empty() || point.size() > sizeof session->ecPoint)
        return false;
    std::memcpy(session->ecPoint, point.data(), point.size());
    // For a public session key, keyLength is the length of the point including its form byte, not
    // the signature length held in operation.length.
    session->keyLength = point.size();
    return true;
}

// Wipes the key material and sets the lengths to 0, so nothing of a longer earlier key stays
// behind a shorter one. The mechanism and keyFileId are not touched, and Load sets them itself
// after calling this.
void Clear(CK_SESSION_OBJECT* session)
{
    session->privateExponent.Wipe();
    wipeMemory(session->modulus, sizeof session->modulus);
    for (SecretArray<256>* part : session->CrtParts())
        part->Wipe();
    session->ecPrivateValue.Wipe();
    wipeMemory(session->ecPoint, sizeof session->ecPoint);
    wipeMemory(session->publicExponent, sizeof session->publicExponent);
    session->keyLength = 0;
    session->primeLength = 0;
    session->publicExponentLength = 0;
}

// The digests and sizes of one PSS encoding; false when the parameters do not fit the key.
struct PssLayout {
    const EVP_MD* md = nullptr;
    const EVP_MD* mgf = nullptr;
    size_t emBits = 0;
    size_t emLength = 0;
    size_t saltLength = 0;
};

// The encoding is one bit shorter than the modulus, which keeps its value below it. For 2048 bits,
// emBits is 2047 and emLength 256; for 2049 bits it is 2048 and still 256, one byte less than k =
// 257. The size test refuses a 1024-bit key with a 64-byte hash and 64-byte salt, as 64 + 64 + 2 =
// 130 exceeds 128. Fewer than 2 modulus bits would leave no encoding, and 0 would wrap around.
bool PssLayoutFor(const SignatureOperation& operation, size_t hashLength, size_t modulusBits, size_t k, PssLayout* l)
{
    l->md = PssDigest(operation.pssHash);
    l->mgf = PssDigest(MgfHash(operation.pssMgf));
    if (l->md == nullptr || l->mgf == nullptr || static_cast<size_t>(EVP_MD_get_size(l->md)) != hashLength
        || modulusBits < 2)
        return false;
    l->emBits = modulusBits - 1;
    l->emLength = (l->emBits + 7) / 8;
    l->saltLength = operation.pssSaltLength;
    return l->emLength <= k && l->emLength >= hashLength + l->saltLength + 2;
}

bool PssEncode(const SignatureOperation& operation, const uint8_t* hash, size_t hashLength, size_t modulusBits,
    uint8_t* out, size_t k)
{
    PssLayout layout;
    if (!PssLayoutFor(operation, hashLength, modulusBits, k, &layout))
        return false;
    const EVP_MD* md = layout.md;
    const EVP_MD* mgf = layout.mgf;
    const size_t emBits = layout.emBits;
    const size_t emLength = layout.emLength;
    const size_t saltLength = layout.saltLength;
    SecretBytes salt{Bytes(saltLength)};
    if (saltLength != 0)
        Pkcs11Helper::SecureRandom(salt.data(), saltLength);
    uint8_t h[EVP_MAX_MD_SIZE];
    if (!SaltedHash(md, hash, hashLength, salt.data(), saltLength, h))
        return false;
    // EM = maskedDB || H || BC, DB = PS || 01 || salt
    std::memset(out, 0, k);
    uint8_t* em = out + (k - emLength);
    // For emLength 256, a 32-byte hash and a 32-byte salt, dbLength is 223: the 01 goes to byte
    // 190, the salt to 191 through 222, H to 223 through 254 and BC to 255.
    const size_t dbLength = emLength - hashLength - 1;
    em[dbLength - saltLength - 1] = 0x01;
    std::memcpy(em + dbLength - saltLength, salt.data(), saltLength);
    if (!XorMgf1(mgf, h, hashLength, em, dbLength))
        return false;
    // Done after masking, because the mask sets these bits at random. For 2048 bits the shift is
    // 2048 - 2047 = 1 and the mask 0x7F, which clears the top bit.
    em[0] &= static_cast<uint8_t>(0xFF >> (8 * emLength - emBits));
    std::memcpy(em + dbLength, h, hashLength);
    em[emLength - 1] = 0xBC;
    return true;
}

bool PssVerify(const SignatureOperation& operation, const uint8_t* hash, size_t hashLength, size_t modulusBits,
    const uint8_t* encoded, size_t k)
{
    PssLayout layout;
    if (!PssLayoutFor(operation, hashLength, modulusBits, k, &layout))
        return false;
    const EVP_MD* md = layout.md;
    const EVP_MD* mgf = layout.mgf;
    const size_t emBits = layout.emBits;
    const size_t emLength = layout.emLength;
    const size_t saltLength = layout.saltLength;
    // When the encoding is shorter than the modulus, the bytes ahead of it must be zero, as
    // PssEncode writes them.
    for (size_t i = 0; i < k - emLength; ++i)
        if (encoded[i] != 0)
            return false;
    const uint8_t* em = encoded + (k - emLength);
    // Selects the bits above emBits that must be zero: one spare bit gives a shift of 7 and the
    // mask 0x80. When no bits are spare, the test below skips the mask.
    const uint8_t topMask = static_cast<uint8_t>(0xFF << (8 - (8 * emLength - emBits)));
    if (em[emLength - 1] != 0xBC || (8 * emLength != emBits && (em[0] & topMask) != 0))
        return false;
    const size_t dbLength = emLength - hashLength - 1;
    const uint8_t* h = em + dbLength;
    // The block is unmasked in a copy, so the caller's buffer is not changed.
    Bytes db(em, em + dbLength);
    if (!XorMgf1(mgf, h, hashLength, db.data(), dbLength))
        return false;
    db[0] &= static_cast<uint8_t>(0xFF >> (8 * emLength - emBits));
    // With dbLength 223 and a 32-byte salt, bytes 0 through 189 must be zero and byte 190 must be
    // 01. The salt length must therefore be exactly the one in the parameters; it is not worked
    // out from the block.
    for (size_t i = 0; i + saltLength + 1 < dbLength; ++i)
        if (db[i] != 0)
            return false;
    if (db[dbLength - saltLength - 1] != 0x01)
        return false;
    uint8_t expected[EVP_MAX_MD_SIZE];
    return SaltedHash(md, hash, hashLength, db.data() + dbLength - saltLength, saltLength, expected)
        && std::memcmp(expected, h, hashLength) == 0;
}

CK_RV Prepare(CK_SESSION_OBJECT* session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE hKey, bool privateSide,
    bool recover, SignatureOperation* operation, const char** exitText)
{
    // The transaction lasts until this function returns, so the checks below all concern the same
    // card. exitText is written only on a refusal.
    SessionCard card(session);
    if (card.Token() == nullptr) {
        *exitText = "Exit: ERROR - Device Error ";
        return CKR_DEVICE_ERROR;
    }
    // A token key must still be the key the handle was given for: another program may have put
    // another key in its record.
    CK_OBJECT* key = nullptr;
    const CK_RV confirmed = ConfirmTokenObject(session, card.Token(), hKey, &key);
    if (confirmed == CKR_DEVICE_ERROR) {
        *exitText = "Exit: ERROR - Device Error ";
        return CKR_DEVICE_ERROR;
    }
    if (key == nullptr) {
        *exitText = privateSide ? "Exit - ERROR: Key handle invalid " : "Exit ERROR: OBJECT_GetAttribute Error ";
        return CKR_KEY_HANDLE_INVALID;
    }
    // The access check needs both the session's state and the slot's login mark, and comes before
    // the key's attributes are examined.
    const CK_RV access
        = CheckObjectAccess(hKey, session->info.state, kAccessCrypto, gTokenInfo[session->info.slotID].userLoggedIn);
    if (access != CKR_OK) {
        *exitText = "Exit - ERROR: CheckObjectAccess Error ";
        return access;
    }
    const CK_MECHANISM_TYPE type = mechanism->mechanism;
    *operation = SignatureOperation{};
    operation->key = hKey;
    operation->mechanism = type;
    const bool onToken = BoolAttribute(key, CKA_TOKEN, false);
    // An object without a class falls back to CKO_DATA, which matches neither kind of key and so
    // is refused.
    if (UlongAttribute(key, CKA_CLASS, CKO_DATA) != (privateSide ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY)) {
        *exitText = privateSide ? "Exit - ERROR: Key Type Inconsistent " : "Exit - ERROR: Key Type not Public Key ";
        return CKR_KEY_TYPE_INCONSISTENT;
    }
    const CK_ATTRIBUTE_TYPE usage
        = privateSide ? (recover ? CKA_SIGN_RECOVER : CKA_SIGN) : (recover ? CKA_VERIFY_RECOVER : CKA_VERIFY);
    if (!BoolAttribute(key, usage, false)) {
        *exitText = privateSide ? "Exit - ERROR: Key can't be used for Signing "
                                : "Exit - ERROR: Key can't be used for Verify ";
        return CKR_KEY_TYPE_INCONSISTENT;
    }
    // A card key's record number (one byte); 0 or absent names no key file.
    if (onToken && !BoolAttribute(key, CKA_KEY_ID, false)) {
        *exitText = privateSide ? "Exit - ERROR: PRIKEY ID INVALID " : "Exit - ERROR: PUBKEY ID INVALID ";
        return CKR_KEY_TYPE_INCONSISTENT;
    }
    // Recover operations skip the card's list of algorithms; the usage attribute above and the key
    // type checks below still apply to them.
    if (!recover && !card.Token()->IsAlgorithmSupported(type, privateSide ? 0 : 1)) {
        *exitText = "Exit - ERROR: Mechanism Invalid ";
        return CKR_MECHANISM_INVALID;
    }
    if (!onToken && (type == CKM_SHA384_RSA_PKCS || type == CKM_SHA512_RSA_PKCS)) {
        *exitText = "Exit - ERROR: Session SHA512/384 not supported ";
        return CKR_KEY_FUNCTION_NOT_PERMITTED;
    }
    // A missing key type gives a value that is neither EC nor RSA, so both branches refuse it.
    // Describe, which would take a missing type as RSA, is not reached then.
    const CK_KEY_TYPE keyType = UlongAttribute(key, CKA_KEY_TYPE, CK_UNAVAILABLE_INFORMATION);
    if (IsEcdsa(type)) {
        if (keyType != CKK_EC) {
            *exitText = "Exit - ERROR: Key Type not capable of ECDSA ";
            return CKR_KEY_TYPE_INCONSISTENT;
        }
        // The card of the slot decides, whichever session logged in.
        if (card.Card()->Version() != kCardOsLyx) {
            *exitText = "Exit - ERROR: TARN5 type does not suppport ECDSA ";
            return CKR_DEVICE_ERROR;
        }
    } else if (keyType != CKK_RSA) {
        *exitText = "Exit - ERROR: Key Type not capable of RSA operation ";
        return CKR_KEY_TYPE_INCONSISTENT;
    }
    if (type == CKM_RSA_PKCS_PSS) {
        const CK_RV params = TakePssParameters(mechanism, operation);
        if (params != CKR_OK) {
            *exitText = "Exit - ERROR: PSS parameters invalid ";
            return params;
        }
    }
    // Comes last because its size rules depend on the key type that has just been matched to the
    // mechanism.
    const CK_RV described = Describe(key, privateSide, card.Token(), operation);
    if (described != CKR_OK) {
        *exitText = "Exit - ERROR: Curve Indicator in invalid ";
        return described;
    }
    // The session is changed only after every check has passed, so a refused call leaves its
    // earlier card version in place.
    session->cardOsVersion = card.Card()->Version();
    return CKR_OK;
}

} // namespace SignatureKeys
