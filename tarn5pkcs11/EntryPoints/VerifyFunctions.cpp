// The verification functions: single-part verification and verification with recovery, on the
// card for token keys and on the host for session keys; no multi-part verification and no dual
// functions.
#include "Base/Mechanisms.h"
#include "KyvPkcs11.h"
#include "Sessions/EntryFrame.h"
#include "Sessions/SessionCard.h"
#include "Sessions/SignatureKeys.h"
#include "Store/OpenSsl.h"

#include <string>

namespace {

// The raw public-key operation on a signature of k bytes.
bool PublicOperation(
    CK_SESSION_OBJECT* session, Tarn5Token* token, bool onToken, const uint8_t* signature, size_t k, uint8_t* out)
{
    // The caller's buffer must hold k bytes. A result of another length counts as failure, because
    // the PSS check goes on to read exactly k bytes of it.
    size_t produced = 0;
    const bool done = onToken ? token->AsymmetricEncrypt(session, signature, k, out, &produced)
                              : OpenSsl(&debug).RsaEncrypt(session, signature, k, out, &produced);
    return done && produced == k;
}

// Loads the public key into the session, runs the check that fits the mechanism and the key's
// place, and clears the key again. False stands for a key that did not load and for a failed
// operation as well as for a wrong signature.
bool VerifyWith(CK_SESSION_OBJECT* session, Tarn5Token* token, const SignatureOperation& operation, const uint8_t* data,
    size_t length, const uint8_t* signature, size_t signatureLength)
{
    if (!SignatureKeys::Load(session, operation, false))
        return false;
    bool valid = false;
    // PSS is split in two: the public-key operation recovers the encoded message, on the card or
    // on the host, and the host then checks its padding against the data. This branch must come
    // first, since it serves card keys too.
    if (operation.mechanism == CKM_RSA_PKCS_PSS) {
        const size_t k = operation.length;
        Bytes encoded(k);
        // The exact bit length is taken from the modulus that Load put into the session, because k
        // alone does not fix it: moduli of 2041 and of 2048 bits both have k = 256, but their
        // encoded messages differ in the number of unused top bits.
        valid = PublicOperation(session, token, operation.onToken, signature, k, encoded.data())
            && SignatureKeys::PssVerify(
                operation, data, length, SignatureKeys::BitLength(session->modulus, k), encoded.data(), k);
    } else if (operation.onToken) {
        valid = token->AsymmetricVerify(session, data, length, signature, signatureLength);
    } else if (operation.keyType == CKK_EC) {
        valid = OpenSsl(&debug).EccVerify(session, data, length, signature, signatureLength);
    } else {
        valid = OpenSsl(&debug).RsaVerify(session, data, length, signature, signatureLength);
    }
    // Reached whether the check passed or failed, so the loaded key does not stay in the session
    // for the next operation.
    SignatureKeys::Clear(session);
    return valid;
}

} // namespace

// Resolves the mechanism and the key into session->verifyOperation, which C_Verify reads later.
// The active flag is set last, so a refused mechanism or key leaves no verification running.
KYV_EXPORT CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_VerifyInit", ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.NotInitialized();
        if (pMechanism == nullptr)
            return log.Error("pMechanism is NULL", CKR_ARGUMENTS_BAD);
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        // A running verification goes on: a second Init neither replaces nor ends it.
        if (session->verifyActive)
            return log.Error("Operation Active", CKR_OPERATION_ACTIVE);
        CK_MECHANISM_INFO info{};
        if (GetMechanismInfo(pMechanism->mechanism, &info) != CKR_OK)
            return log.Error("GetMechanismInfo Error", CKR_MECHANISM_INVALID);
        // Being known is not enough: a mechanism that only digests passes the lookup above and is
        // refused here.
        if ((info.flags & CKF_VERIFY) == 0)
            return log.Error("Mechanism Invalid", CKR_MECHANISM_INVALID);
        debug.LOG("C_VerifyInit() - Mechanism = ", pMechanism->mechanism);
        // Prepare replaces this text when it refuses; it ends up in the exit line of the log.
        const char* reason = "";
        const CK_RV rv
            = SignatureKeys::Prepare(session, pMechanism, hKey, false, false, &session->verifyOperation, &reason);
        if (rv != CKR_OK)
            return log.Text(std::string(" ") + reason, rv);
        session->verifyKeyOnToken = session->verifyOperation.onToken;
        session->encryptVerifyMechanism = pMechanism->mechanism;
        session->verifyActive = 1;
        return log.Ok();
    });
}

// Takes the hash or data and the signature in one call and ends the operation that C_VerifyInit
// began, whatever the outcome. A caller has to call C_VerifyInit again before the next signature.
KYV_EXPORT CK_RV C_Verify(CK_SESSION_HANDLE hSession, unsigned char* pData, unsigned long ulDataLen,
    unsigned char* pSignature, unsigned long ulSignatureLen)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_Verify", ExitStyle::Dash);
        if (pcsc == nullptr) {
            debug.LOG("C_Verify() Exit - ERROR: Cryptoki not Initialized");
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        }
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        if (!session->verifyActive)
            return log.Error("Operation not Initialized", CKR_OPERATION_NOT_INITIALIZED);
        // Cleared before the arguments are looked at, so that even a null pointer or a wrong
        // length ends the operation. There is no size query here that would have to keep it alive.
        session->verifyActive = 0;
        // A reference into the session, not a copy. It stays usable after the flag is cleared,
        // because clearing the flag leaves the description in place.
        const SignatureOperation& operation = session->verifyOperation;
        if (pData == nullptr || pSignature == nullptr)
            return log.ArgumentsBad();
        // Must hold before VerifyWith runs: its PSS branch reads operation.length bytes of the
        // signature without looking at the length the caller gave. For a 2048-bit RSA key that is
        // 256 bytes.
        if (ulSignatureLen != operation.length)
            return log.Error("Signature has invalid length", CKR_SIGNATURE_LEN_RANGE);
        SessionCard card(session);
        if (card.Token() == nullptr)
            return log.DeviceError();
        if (ulDataLen == 0)
            return log.Error("ulDataLen Range", CKR_DATA_LEN_RANGE);
        // These two mechanisms do no hashing of their own, so the length of the data is the one
        // thing that can be checked against what the token supports.
        if ((operation.mechanism == CKM_RSA_PKCS || operation.mechanism == CKM_ECDSA)
            && !card.Token()->IsHashLengthSupported(ulDataLen, 1))
            return log.Error("Hash not supported", CKR_DATA_INVALID);
        // The data for this mechanism is a finished hash, so its length has to match the hash
        // named in the parameters: with SHA-256, 32 bytes pass and 33 are refused.
        if (operation.mechanism == CKM_RSA_PKCS_PSS && ulDataLen != SignatureKeys::PssHashLength(operation.pssHash))
            return log.Error("ulDataLen Range", CKR_DATA_LEN_RANGE);
        // The key was resolved in C_VerifyInit and may have gone since then, so the stored handle
        // is checked again before the key is used.
        if (!SignatureKeys::KeyStands(session, card.Token(), operation.key, operation.onToken))
            return log.Error("Key handle invalid", CKR_KEY_HANDLE_INVALID);
        // A card or host operation that fails is reported as an invalid signature too, since
        // VerifyWith returns a plain bool. The two branches differ in the log line but not in the
        // code.
        if (!VerifyWith(session, card.Token(), operation, pData, ulDataLen, pSignature, ulSignatureLen))
            return operation.onToken ? log.Error(ExitStyle::Colon, "Signature is invalid", CKR_SIGNATURE_INVALID)
                                     : log.Text(" ERROR: Session Verify Signature ", CKR_SIGNATURE_INVALID);
        return log.Text(" Exit - Sucess ", CKR_OK);
    });
}

// Refuses without looking at the session, so a verification begun with C_VerifyInit stays active
// and can still be finished with C_Verify.
KYV_EXPORT CK_RV C_VerifyUpdate(CK_SESSION_HANDLE, unsigned char*, unsigned long)
{
    return Entry([]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_VerifyUpdate", ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.NotInitialized();
        return log.Ok("Function Not Supported", CKR_FUNCTION_NOT_SUPPORTED);
    });
}

KYV_EXPORT CK_RV C_VerifyFinal(CK_SESSION_HANDLE, unsigned char*, unsigned long)
{
    return Entry([]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_VerifyFinal", ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.NotInitialized();
        return log.Ok("Function Not Supported", CKR_FUNCTION_NOT_SUPPORTED);
    });
}

// Unlike C_VerifyInit, this drops a running operation: the flag is cleared before the mechanism is
// checked, so a second call replaces the first, and a failed one leaves nothing active.
KYV_EXPORT CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_VerifyRecoverInit", ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.NotInitialized();
        if (pMechanism == nullptr)
            return log.Error("pMechanism is NULL", CKR_ARGUMENTS_BAD);
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        session->verifyRecoverActive = 0;
        CK_MECHANISM_INFO info{};
        if (GetMechanismInfo(pMechanism->mechanism, &info) != CKR_OK)
            return log.Error("GetMechanismInfo Error", CKR_MECHANISM_INVALID);
        // Recovery is limited to CKM_RSA_PKCS, whose padding marks where the data begins. Another
        // mechanism is refused here even if its flags allow recovery.
        if ((info.flags & CKF_VERIFY_RECOVER) == 0 || pMechanism->mechanism != CKM_RSA_PKCS)
            return log.Error("Mechanism Invalid", CKR_MECHANISM_INVALID);
        const char* reason = "";
        const CK_RV rv
            = SignatureKeys::Prepare(session, pMechanism, hKey, false, true, &session->verifyRecoverOperation, &reason);
        if (rv != CKR_OK)
            return log.Text(std::string(" ") + reason, rv);
        session->verifyRecoverActive = 1;
        return log.Ok();
    });
}

// Recovers the signed data with the public key. The length of the data is unknown until the
// padding is removed, so the key operation runs in full for a size query as well, and once more
// for the call that fetches the data.
KYV_EXPORT CK_RV C_VerifyRecover(CK_SESSION_HANDLE hSession, unsigned char* pSignature, unsigned long ulSignatureLen,
    unsigned char* pData, CK_ULONG* pulDataLen)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_VerifyRecover", ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.NotInitialized();
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        if (!session->verifyRecoverActive)
            return log.Error("Operation not Initialized", CKR_OPERATION_NOT_INITIALIZED);
        // Ends the operation for now. The two cases below in which the caller is expected to call
        // again set the flag back.
        session->verifyRecoverActive = 0;
        const SignatureOperation& operation = session->verifyRecoverOperation;
        if (pulDataLen == nullptr || pSignature == nullptr)
            return log.Error("Arguments invalid", CKR_ARGUMENTS_BAD);
        if (ulSignatureLen != operation.length)
            return log.Error("ulSignatureLen invalid", CKR_SIGNATURE_LEN_RANGE);
        SessionCard card(session);
        if (card.Token() == nullptr)
            return log.DeviceError();
        if (!SignatureKeys::KeyStands(session, card.Token(), operation.key, operation.onToken))
            return log.Error("Key handle invalid", CKR_KEY_HANDLE_INVALID);
        // The recovered data cannot be longer than the modulus, so a buffer of that length is
        // enough.
        Bytes recovered(operation.length);
        size_t recoveredLength = 0;
        bool valid = SignatureKeys::Load(session, operation, false);
        if (valid)
            valid = operation.onToken ? card.Token()->AsymmetricVerifyRecover(
                        session, pSignature, ulSignatureLen, recovered.data(), &recoveredLength)
                                      : OpenSsl(&debug).RsaVerifyRecover(
                                          session, pSignature, ulSignatureLen, recovered.data(), &recoveredLength);
        // Runs even when Load failed, so that no part of the key remains in the session.
        SignatureKeys::Clear(session);
        if (!valid)
            return operation.onToken ? log.Error("Token Verify Recover", CKR_SIGNATURE_INVALID)
                                     : log.Text(" ERROR: Session Verify Recover ", CKR_SIGNATURE_INVALID);
        // The caller's capacity has to be saved first, because the same variable now receives the
        // real length.
        const CK_ULONG given = *pulDataLen;
        *pulDataLen = recoveredLength;
        // A size query: with 51 recovered bytes the caller gets 51 and CKR_OK, and the operation
        // stays open for the second call.
        if (pData == nullptr) {
            session->verifyRecoverActive = 1;
            return log.Ok("pData == NULL", CKR_OK);
        }
        // With room for 20 bytes and 51 recovered, nothing is copied, the length reads 51 and the
        // caller can repeat the call with a larger buffer.
        if (given < recoveredLength) {
            session->verifyRecoverActive = 1;
            return log.Error("Buffer too small", CKR_BUFFER_TOO_SMALL);
        }
        std::memcpy(pData, recovered.data(), recoveredLength);
        return log.Ok();
    });
}

// Defines an exported function that refuses. The # operator turns the name into the text for the
// log. Unlike C_VerifyUpdate it does not test pcsc, so the answer is the same before
// initialisation.
#define DUAL_FUNCTION(name)                                                                                            \
    KYV_EXPORT CK_RV name(CK_SESSION_HANDLE, unsigned char*, unsigned long, unsigned char*, CK_ULONG*)                 \
    {                                                                                                                  \
        return Entry([]() -> CK_RV {                                                                                   \
            return EntryLog::Enter(#name, ExitStyle::Dash).Ok("Function Not Supported", CKR_FUNCTION_NOT_SUPPORTED);   \
        });                                                                                                            \
    }

DUAL_FUNCTION(C_DigestEncryptUpdate)
DUAL_FUNCTION(C_DecryptDigestUpdate)
DUAL_FUNCTION(C_SignEncryptUpdate)
DUAL_FUNCTION(C_DecryptVerifyUpdate)
