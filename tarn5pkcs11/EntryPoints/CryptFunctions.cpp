// The encryption and decryption functions: RSA (PKCS #1 v1.5 and raw) and DES, triple DES and AES
// in ECB, CBC and CBC with PKCS #7 padding, on the card for token keys and on the host for session
// keys. Multi-part operations are ECB and CBC without padding, in whole blocks.
#include "Base/Mechanisms.h"
#include "Base/Pkcs11Helper.h"
#include "KyvPkcs11.h"
#include "Sessions/EntryFrame.h"
#include "Sessions/KeyCipher.h"
#include "Sessions/SessionCard.h"
#include "Sessions/SignatureKeys.h"
#include "Sessions/TokenObjectRefresh.h"
#include "Store/OpenSsl.h"
#include "Store/SlotObjects.h"

#include <openssl/crypto.h>

#include <string>

namespace {

// Splits the mechanisms into two families: these two set operation.rsa and work on one
// modulus-sized block, and the others are looked up as symmetric rules with a block size.
bool IsRsa(CK_MECHANISM_TYPE mechanism)
{
    return mechanism == CKM_RSA_PKCS || mechanism == CKM_RSA_X_509;
}

// The names and texts of one direction.
struct Direction {
    // Besides choosing the texts, this selects which half of the session's paired fields (encrypt
    // or decrypt) a shared function reads and writes.
    bool encrypt;
    const char* init;
    const char* single;
    const char* update;
    const char* final;
};
constexpr Direction kEncrypt{true, "C_EncryptInit", "C_Encrypt", "C_EncryptUpdate", "C_EncryptFinal"};
constexpr Direction kDecrypt{false, "C_DecryptInit", "C_Decrypt", "C_DecryptUpdate", "C_DecryptFinal"};

// Returns a reference into the session, not a copy, so the calls of one operation all work on the
// same stored state.
CipherOperation& OperationOf(CK_SESSION_OBJECT* session, bool encrypt)
{
    return encrypt ? session->encryptOperation : session->decryptOperation;
}

// Both flags at 0 mean that no operation runs in this direction. The two directions have separate
// flags, so a session can encrypt and decrypt at the same time.
void SetFlags(CK_SESSION_OBJECT* session, bool encrypt, uint8_t single, uint8_t multi)
{
    (encrypt ? session->encryptSingle : session->decryptSingle) = single;
    (encrypt ? session->encryptMulti : session->decryptMulti) = multi;
}

// Checks the mechanism, then the key, then the two against each other, and stores the operation
// only when everything has passed. The flags are raised last, so a failed Init leaves nothing that
// a later call could run.
CK_RV CipherInit(const Direction& d, CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey)
{
    const EntryLog log = EntryLog::Enter(d.init, ExitStyle::Dash);
    if (pcsc == nullptr)
        return log.NotInitialized();
    if (pMechanism == nullptr)
        return log.Error("pMechanism is NULL", CKR_ARGUMENTS_BAD);
    CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
    if (session == nullptr)
        return log.SessionInvalid();
    // A running operation goes on: a second Init neither replaces nor ends it.
    if (d.encrypt ? session->encryptSingle || session->encryptMulti : session->decryptSingle || session->decryptMulti)
        return log.Error("Operation Active", CKR_OPERATION_ACTIVE);
    SetFlags(session, d.encrypt, 0, 0);
    const CK_MECHANISM_TYPE type = pMechanism->mechanism;
    debug.LOG("Parameter: pMechanism mechanism: ", type);
    CK_MECHANISM_INFO info{};
    if (GetMechanismInfo(type, &info) != CKR_OK)
        return log.Error("GetMechanismInfo Error", CKR_MECHANISM_INVALID);
    if ((info.flags & (d.encrypt ? CKF_ENCRYPT : CKF_DECRYPT)) == 0)
        return log.Error(d.encrypt ? "Mechanism provided is not capable of Encryption"
                                   : "Mechanism provided is not capable of Decryption",
            CKR_MECHANISM_INVALID);
    const CK_OBJECT* key = SlotObject(*session, hKey);
    if (key == nullptr)
        return log.Text(" Exit ERROR: OBJECT_GetAttribute Error ", CKR_KEY_HANDLE_INVALID);
    if (!SignatureKeys::BoolAttribute(key, d.encrypt ? CKA_ENCRYPT : CKA_DECRYPT, false))
        return log.Error(d.encrypt ? "Key not capable of encryption" : "Key is not capable of decryption",
            CKR_KEY_FUNCTION_NOT_PERMITTED);
    SessionCard card(session);
    if (card.Token() == nullptr)
        return log.DeviceError();
    // A token key must still be the key the handle was given for.
    CK_OBJECT* confirmed = nullptr;
    // Only a device error is told apart here; other failures show up as a null confirmed object
    // and are reported as a bad key handle.
    if (ConfirmTokenObject(session, card.Token(), hKey, &confirmed) == CKR_DEVICE_ERROR)
        return log.DeviceError();
    if (confirmed == nullptr)
        return log.Text(" Exit ERROR: OBJECT_GetAttribute Error ", CKR_KEY_HANDLE_INVALID);
    // The class, type and length checks below read the confirmed object, not the one found by the
    // first lookup.
    key = confirmed;
    const CK_RV access
        = CheckObjectAccess(hKey, session->info.state, kAccessCrypto, gTokenInfo[session->info.slotID].userLoggedIn);
    if (access != CKR_OK)
        return log.Error("CheckObjectAccess Error", access);

    // Built in a local and copied to the session at the end, so that an early return cannot leave
    // a half-filled operation there.
    CipherOperation operation;
    operation.key = hKey;
    operation.mechanism = type;
    operation.onToken = SignatureKeys::BoolAttribute(key, CKA_TOKEN, false);
    const bool hasKeyId = SignatureKeys::BoolAttribute(key, CKA_KEY_ID, false);
    const CK_OBJECT_CLASS keyClass = SignatureKeys::UlongAttribute(key, CKA_CLASS, CK_UNAVAILABLE_INFORMATION);
    const CK_KEY_TYPE keyType = SignatureKeys::UlongAttribute(key, CKA_KEY_TYPE, CK_UNAVAILABLE_INFORMATION);
    if (IsRsa(type)) {
        // The direction fixes the half of the key pair: encryption takes the public key,
        // decryption the private one.
        if (keyClass != (d.encrypt ? CKO_PUBLIC_KEY : CKO_PRIVATE_KEY))
            return log.Error("Key Type Inconsistent", CKR_KEY_TYPE_INCONSISTENT);
        if (keyType != CKK_RSA)
            return log.Error("Mechanism is RSA but Key Type is not RSA", CKR_KEY_TYPE_INCONSISTENT);
        // Describe supplies the length that later serves as the RSA block size, and the key file
        // id.
        SignatureOperation described;
        if (SignatureKeys::Describe(key, !d.encrypt, card.Token(), &described) != CKR_OK)
            return log.Error("OBJECT_GetAttribute Error", CKR_KEY_HANDLE_INVALID);
        if (operation.onToken && !hasKeyId)
            return log.Error("Device Error", CKR_DEVICE_ERROR);
        operation.rsa = true;
        operation.length = described.length;
        operation.keyFileId = described.keyFileId;
    } else {
        if (keyClass != CKO_SECRET_KEY)
            return log.Error("Secret Key Type Inconsistent", CKR_KEY_TYPE_INCONSISTENT);
        // Asked for session keys as well, so a symmetric mechanism that the card does not support
        // is refused even when the key is not on the card.
        if (!card.Token()->IsAlgorithmSupported(type, 0))
            return log.Error("Mechanism not supported", CKR_MECHANISM_INVALID);
        const SymmetricRule* rule = SymmetricRuleOf(type);
        if (rule == nullptr)
            return log.Error("Mechanism not supported", CKR_MECHANISM_INVALID);
        // A chained mode needs its IV: never one that an earlier operation left behind.
        if (rule->cbc && (pMechanism->pParameter == nullptr || pMechanism->ulParameterLen != rule->block))
            return log.Error(rule->paramError, CKR_MECHANISM_PARAM_INVALID);
        if (!RuleTakesKey(*rule, keyType))
            return log.Error(rule->typeError, CKR_KEY_TYPE_INCONSISTENT);
        if (!RuleTakesLength(*rule, SignatureKeys::UlongAttribute(key, CKA_VALUE_LEN, 0)))
            return log.Error(rule->sizeError, CKR_KEY_SIZE_RANGE);
        if (operation.onToken && !hasKeyId)
            return log.Error("Device Error", CKR_DEVICE_ERROR);
        DescribeSymmetric(key, *rule, static_cast<const uint8_t*>(pMechanism->pParameter), &operation);
    }
    if (operation.onToken)
        session->cardOsVersion = card.Card()->Version();
    // The whole operation is replaced, so no field of an earlier one survives into this one.
    OperationOf(session, d.encrypt) = operation;
    (d.encrypt ? session->encryptKeyOnToken : session->decryptKeyOnToken) = operation.onToken;
    (d.encrypt ? session->encryptVerifyMechanism : session->decryptSignMechanism) = type;
    // Both ways are open until the first call chooses: a single-part call or an Update clears both
    // flags and sets again only its own. RSA and padded mechanisms get the multi-part flag too,
    // but CipherUpdate and CipherFinal turn them away and end the operation.
    SetFlags(session, d.encrypt, 1, 1);
    return log.Ok();
}

// A session key destroyed since the init, or one that ended with the login, ends the operation.
bool KeyStands(const CK_SESSION_OBJECT& session, const CipherOperation& operation)
{
    // The handle is looked up again on each call instead of keeping a pointer from the Init, which
    // could dangle once the object is gone.
    return SlotObject(session, operation.key) != nullptr;
}

// The length rules of the output: done true when the caller is answered now (the call re-armed).
CK_RV AnswerLength(CK_ULONG needed, uint8_t* armed, const unsigned char* output, CK_ULONG* outputLength, bool* done)
{
    *done = true;
    // A null output is a size query: it returns CKR_OK with the needed size, and the operation
    // stays usable. Only the flag passed in is set again, so after a size query through C_Encrypt
    // the operation can no longer switch to C_EncryptUpdate.
    if (output == nullptr) {
        *outputLength = needed;
        *armed = 1;
        return CKR_OK;
    }
    // With 256 bytes needed and room for 128, the caller gets CKR_BUFFER_TOO_SMALL and 256 in
    // outputLength, and can repeat the call with a larger buffer. A buffer of exactly the needed
    // size passes. Callers must rule out a null outputLength beforehand, since it is read here.
    if (*outputLength < needed) {
        *outputLength = needed;
        *armed = 1;
        return CKR_BUFFER_TOO_SMALL;
    }
    *done = false;
    return CKR_OK;
}

} // namespace

KYV_EXPORT CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey)
{
    return Entry([&]() -> CK_RV { return CipherInit(kEncrypt, hSession, pMechanism, hKey); });
}

KYV_EXPORT CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey)
{
    return Entry([&]() -> CK_RV { return CipherInit(kDecrypt, hSession, pMechanism, hKey); });
}

// Encrypts a whole message in one call. The output size is settled before pData is examined, so a
// size query may pass a null pData. For RSA the size is the modulus length whatever the input; for
// the symmetric modes it follows from ulDataLen, so a length that breaks the block rule fails even
// as a query.
KYV_EXPORT CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, unsigned char* pData, unsigned long ulDataLen,
    unsigned char* pEncryptedData, CK_ULONG* pulEncryptedDataLen)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter(kEncrypt.single, ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.NotInitialized();
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        if (!session->encryptSingle)
            return log.Error("Operation not Initialized", CKR_OPERATION_NOT_INITIALIZED);
        // Cleared before the remaining checks, so that every later return ends the operation,
        // errors included. The exceptions are the two answers from AnswerLength, which raise the
        // single-part flag again.
        SetFlags(session, true, 0, 0);
        CipherOperation& operation = session->encryptOperation;
        if (pulEncryptedDataLen == nullptr)
            return log.Error("pulEncryptedDataLen is NULL", CKR_ARGUMENTS_BAD);
        // The host-side lookup comes before the card is opened, so a destroyed key is reported
        // without touching the card. The check through SignatureKeys::KeyStands follows once the
        // card is available.
        if (!KeyStands(*session, operation))
            return log.Error("Key handle invalid", CKR_KEY_HANDLE_INVALID);
        SessionCard card(session);
        if (card.Token() == nullptr)
            return log.DeviceError();
        if (!SignatureKeys::KeyStands(session, card.Token(), operation.key, operation.onToken))
            return log.Error("Key handle invalid", CKR_KEY_HANDLE_INVALID);
        bool done = false;
        if (operation.rsa) {
            const size_t k = operation.length;
            const CK_RV answered = AnswerLength(k, &session->encryptSingle, pEncryptedData, pulEncryptedDataLen, &done);
            if (done)
                return answered == CKR_OK ? log.Ok() : log.Error("Buffer too Small", answered);
            if (pData == nullptr)
                return log.Error("pData is NULL", CKR_ARGUMENTS_BAD);
            if (ulDataLen == 0)
                return log.Error("Datalength is 0", CKR_DATA_LEN_RANGE);
            // The zero fill matters: it supplies the leading 00 byte, the 00 separator in front of
            // the message, and for raw RSA the left padding of data shorter than the modulus.
            Bytes block(k, 0);
            if (operation.mechanism == CKM_RSA_X_509) {
                if (ulDataLen > k)
                    return log.Error("Datalength is greater than the public key modulus len", CKR_DATA_LEN_RANGE);
            } else {
                // PKCS #1 v1.5 needs 11 bytes besides the message: 00, 02, at least eight random
                // bytes and a 00. The test for k < 11 comes first because k - 11 would wrap
                // around. A 256-byte modulus takes at most 245 bytes.
                if (k < 11 || ulDataLen > k - 11)
                    return log.Error("RSA Data Length Range", CKR_DATA_LEN_RANGE);
                block[1] = 0x02;
                // The random bytes must not be zero, since the first zero after the 02 marks the
                // start of the message; a zero is therefore drawn again. With k = 256 and 32 bytes
                // of data, positions 2 to 222 are filled, 223 stays 00 and the message starts at
                // 224.
                for (size_t i = 2; i < k - ulDataLen - 1; ++i)
                    do
                        Pkcs11Helper::SecureRandom(&block[i], 1);
                    while (block[i] == 0);
            }
            // The data is aligned to the end of the block for both RSA mechanisms.
            std::memcpy(block.data() + k - ulDataLen, pData, ulDataLen);
            if (!RunRsa(session, card.Token(), operation, true, block.data(), pEncryptedData))
                return log.Error("Asymmetric Encrypt", CKR_DEVICE_ERROR);
            *pulEncryptedDataLen = k;
            return log.Text(" Exit - OK ", CKR_OK);
        }
        if (ulDataLen == 0)
            return log.Error("ulDataLen is 0", CKR_DATA_LEN_RANGE);
        const size_t block = operation.block;
        if (!operation.padded && ulDataLen % block != 0)
            return log.Error("ulDataLen % blocksize", CKR_DATA_LEN_RANGE);
        // PKCS #7: always a fill, a whole block when the data is aligned.
        const size_t fill = operation.padded ? block - ulDataLen % block : 0;
        const size_t size = ulDataLen + fill;
        const CK_RV answered = AnswerLength(size, &session->encryptSingle, pEncryptedData, pulEncryptedDataLen, &done);
        if (done)
            return answered == CKR_OK ? log.Ok() : log.Error("Buffer too Small", answered);
        if (pData == nullptr)
            return log.Error("pData is NULL", CKR_ARGUMENTS_BAD);
        // The input is copied because the fill has to follow it directly, and the caller's buffer
        // has no room promised beyond ulDataLen.
        SecretBytes input(pData, ulDataLen);
        input.resize(size);
        // Each fill byte holds the fill length, so 12 missing bytes become twelve 0C bytes. A fill
        // of 0 writes nothing.
        std::memset(input.data() + ulDataLen, static_cast<int>(fill), fill);
        if (!RunSymmetric(session, card.Token(), operation, true, input.data(), size, pEncryptedData))
            return log.Error("Symmetric Encrypt", CKR_DEVICE_ERROR);
        *pulEncryptedDataLen = size;
        return log.Text(" Exit - OK ", CKR_OK);
    });
}

// Decrypts a whole message in one call. The plaintext goes into a private buffer first and reaches
// pData only after the padding has been accepted and removed, so a rejected message leaves pData
// unwritten.
KYV_EXPORT CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, unsigned char* pEncryptedData, unsigned long ulEncryptedDataLen,
    unsigned char* pData, CK_ULONG* pulDataLen)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter(kDecrypt.single, ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.NotInitialized();
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        if (!session->decryptSingle)
            return log.Error("Operation not Initialized", CKR_OPERATION_NOT_INITIALIZED);
        SetFlags(session, false, 0, 0);
        CipherOperation& operation = session->decryptOperation;
        if (pulDataLen == nullptr)
            return log.Error("pulDataLen NULL", CKR_ARGUMENTS_BAD);
        if (!KeyStands(*session, operation))
            return log.Error("Key handle invalid", CKR_KEY_HANDLE_INVALID);
        if (ulEncryptedDataLen == 0)
            return log.Error("ulEncryptedDataLen is 0", CKR_ENCRYPTED_DATA_LEN_RANGE);
        SessionCard card(session);
        if (card.Token() == nullptr)
            return log.DeviceError();
        if (!SignatureKeys::KeyStands(session, card.Token(), operation.key, operation.onToken))
            return log.Error("Key handle invalid", CKR_KEY_HANDLE_INVALID);
        // Later padding code relies on this: together with the refusal of an empty input, it
        // guarantees at least one full block to look at.
        if (!operation.rsa && ulEncryptedDataLen % operation.block != 0)
            return log.Error("Data Length Range", CKR_ENCRYPTED_DATA_LEN_RANGE);
        bool done = false;
        // The true length is unknown until the padding has been read, so the ciphertext length is
        // demanded as an upper bound. For 32 bytes of padded AES a query answers 32, and a buffer
        // of 20 is refused even if the message turns out to have 20 bytes.
        const CK_RV answered = AnswerLength(ulEncryptedDataLen, &session->decryptSingle, pData, pulDataLen, &done);
        if (done)
            return answered == CKR_OK ? log.Ok() : log.Error("Buffer too Small", answered);
        if (pEncryptedData == nullptr)
            return log.Error("pEncryptedData is NULL", CKR_ARGUMENTS_BAD);
        SecretBytes plain{Bytes(ulEncryptedDataLen)};
        size_t start = 0, length = ulEncryptedDataLen;
        if (operation.rsa) {
            if (ulEncryptedDataLen != operation.length)
                return log.Error("Data Length Range", CKR_ENCRYPTED_DATA_LEN_RANGE);
            // One private-key operation; a bad padding is an error, found in constant time.
            if (!RunRsa(session, card.Token(), operation, false, pEncryptedData, plain.data()))
                return log.Error(
                    operation.onToken ? "Token AsymmetricDecrypt" : "Session RsaDecrypt", CKR_DEVICE_ERROR);
            // Raw RSA skips this branch and returns the full block, leading zeros included.
            if (operation.mechanism == CKM_RSA_PKCS) {
                // 0 can serve as the failure value because a message never starts at the beginning
                // of the block: the padding header stands there.
                start = Pkcs1MessageStart(plain.data(), length);
                if (start == 0)
                    return log.Error("Encrypted Data Invalid", CKR_ENCRYPTED_DATA_INVALID);
                length -= start;
            }
        } else {
            if (!RunSymmetric(session, card.Token(), operation, false, pEncryptedData, length, plain.data()))
                return log.Error(
                    operation.onToken ? "Token SymmetricDecrypt" : "Token SessionDecipher", CKR_DEVICE_ERROR);
            if (operation.padded) {
                // Strict PKCS #7: 1 to block-size bytes, all of the fill's value.
                const size_t fill = plain[length - 1];
                unsigned bad = static_cast<unsigned>(fill == 0 || fill > operation.block);
                // Runs over one whole block whatever the claimed fill is, collecting mismatches
                // instead of stopping at the first. The bound also keeps the index inside the
                // buffer when the last byte claims, say, 200. A block ending in 04 04 04 04 passes
                // and loses four bytes; one ending in 03 04 04 04 is rejected.
                for (size_t i = 0; i < operation.block; ++i)
                    bad |= static_cast<unsigned>(i < fill && plain[length - 1 - i] != fill);
                if (bad)
                    return log.Error("Encrypted Data Invalid", CKR_ENCRYPTED_DATA_INVALID);
                // The result can be 0: a single block made up of fill only decrypts to an empty
                // message.
                length -= fill;
            }
        }
        // Only the message is copied, and pulDataLen then drops from the upper bound to the real
        // length.
        std::memcpy(pData, plain.data() + start, length);
        *pulDataLen = length;
        debug.LOG("C_Decrypt() - Data Length : ", static_cast<unsigned long>(length));
        return log.Text(" Exit - OK ", CKR_OK);
    });
}

namespace {

// Processes one part of a multi-part operation. Parts must be whole blocks, so nothing is held
// back between calls and each part yields as many bytes as it brings in. Any error ends the
// operation, and the caller has to start again with an Init.
CK_RV CipherUpdate(const Direction& d, CK_SESSION_HANDLE hSession, const unsigned char* in, unsigned long inLength,
    unsigned char* out, CK_ULONG* outLength)
{
    const EntryLog log = EntryLog::Enter(d.update, ExitStyle::Dash);
    if (pcsc == nullptr)
        return log.NotInitialized();
    CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
    if (session == nullptr)
        return log.SessionInvalid();
    // A reference, because the flag is cleared below, raised again by AnswerLength for a size
    // query or a short buffer, and raised at the end after a success.
    uint8_t& multi = d.encrypt ? session->encryptMulti : session->decryptMulti;
    if (!multi)
        return log.Error("Operation Not Initialized", CKR_OPERATION_NOT_INITIALIZED);
    // The single-part flag goes down as well and is not raised again here, so C_Encrypt or
    // C_Decrypt cannot take over once an Update has been made.
    SetFlags(session, d.encrypt, 0, 0);
    CipherOperation& operation = OperationOf(session, d.encrypt);
    if (operation.rsa || operation.padded)
        return log.Error("Mechanism not Supported", CKR_FUNCTION_FAILED);
    if (outLength == nullptr)
        return log.Error(d.encrypt ? "pulEncryptedPartLen NULL" : "pulPartLen NULL", CKR_ARGUMENTS_BAD);
    if (!KeyStands(*session, operation))
        return log.Error("Key handle invalid", CKR_KEY_HANDLE_INVALID);
    // With a 16-byte block, 32 bytes are taken while 20 are refused, as is an empty part. The
    // error code depends on the direction because the input is plaintext in one and ciphertext in
    // the other.
    if (inLength == 0 || inLength % operation.block != 0)
        return log.Error("Data Length Range", d.encrypt ? CKR_DATA_LEN_RANGE : CKR_ENCRYPTED_DATA_LEN_RANGE);
    bool done = false;
    // Answered before the card is opened, so a size query costs no card access.
    const CK_RV answered = AnswerLength(inLength, &multi, out, outLength, &done);
    if (done)
        return answered == CKR_OK ? log.Ok() : log.Error("Buffer too Small", answered);
    if (in == nullptr)
        return log.Error(d.encrypt ? "pPart is NULL" : "pEncryptedPart is NULL", CKR_ARGUMENTS_BAD);
    SessionCard card(session);
    if (card.Token() == nullptr)
        return log.DeviceError();
    if (!SignatureKeys::KeyStands(session, card.Token(), operation.key, operation.onToken))
        return log.Error("Key handle invalid", CKR_KEY_HANDLE_INVALID);
    if (!RunSymmetric(session, card.Token(), operation, d.encrypt, in, inLength, out))
        return log.Error(d.encrypt ? "Encrypt Operation Error" : "Decrypt Error", CKR_DEVICE_ERROR);
    *outLength = inLength;
    // Reached only when the part has been processed; this keeps the operation open for the next
    // Update or the Final.
    multi = 1;
    return log.Ok();
}

// Closes a multi-part operation. As CipherUpdate holds no bytes back, there is no last part to
// produce: the length is set to 0, and neither the key nor the card is needed. Calling it directly
// after the Init, without any Update, also succeeds.
CK_RV CipherFinal(const Direction& d, CK_SESSION_HANDLE hSession, CK_ULONG* outLength)
{
    const EntryLog log = EntryLog::Enter(d.final, ExitStyle::Dash);
    if (pcsc == nullptr)
        return log.NotInitialized();
    CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
    if (session == nullptr)
        return log.SessionInvalid();
    if (!(d.encrypt ? session->encryptMulti : session->decryptMulti))
        return log.Error("Operation not Initialized", CKR_OPERATION_NOT_INITIALIZED);
    // The operation is over from here on, even if one of the checks below returns an error.
    SetFlags(session, d.encrypt, 0, 0);
    const CipherOperation& operation = OperationOf(session, d.encrypt);
    if (operation.rsa || operation.padded)
        return log.Error("Mechanism not Supported", CKR_FUNCTION_FAILED);
    if (outLength == nullptr)
        return log.Error(d.encrypt ? "pulLastEncryptedPartLen is NULL" : "pulLastPartLen is NULL", CKR_ARGUMENTS_BAD);
    *outLength = 0;
    return log.Ok();
}

} // namespace

KYV_EXPORT CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, unsigned char* pPart, unsigned long ulPartLen,
    unsigned char* pEncryptedPart, CK_ULONG* pulEncryptedPartLen)
{
    return Entry([&]() -> CK_RV {
        return CipherUpdate(kEncrypt, hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
    });
}

KYV_EXPORT CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, unsigned char* pEncryptedPart,
    unsigned long ulEncryptedPartLen, unsigned char* pPart, CK_ULONG* pulPartLen)
{
    return Entry([&]() -> CK_RV {
        return CipherUpdate(kDecrypt, hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
    });
}

// The output buffer stays unnamed because CipherFinal has nothing to write to it; only the length
// is reported.
KYV_EXPORT CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, unsigned char*, CK_ULONG* pulLastEncryptedPartLen)
{
    return Entry([&]() -> CK_RV { return CipherFinal(kEncrypt, hSession, pulLastEncryptedPartLen); });
}

KYV_EXPORT CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, unsigned char*, CK_ULONG* pulLastPartLen)
{
    return Entry([&]() -> CK_RV { return CipherFinal(kDecrypt, hSession, pulLastPartLen); });
}
