// The signature functions: RSA PKCS #1 v1.5 (with a DigestInfo, or with recovery), RSA PSS and
// ECDSA, on the card for token keys and on the host for session keys. Multi-part signing collects
// the data in the session's own buffer and signs it at the final call.
#include "Base/Mechanisms.h"
#include "KyvPkcs11.h"
#include "Sessions/EntryFrame.h"
#include "Sessions/SessionCard.h"
#include "Sessions/SignatureKeys.h"
#include "Store/KeyValueProtection.h"
#include "Store/OpenSsl.h"

#include <vector>

namespace {

// Signing state lives in the session between calls: Init has SignatureKeys::Prepare fill a
// SignatureOperation and then sets flags that say which call may follow. The signing calls clear
// their flag first, let AnswerLength set it again when only the length was asked or the buffer was
// too short, and then open the card. C_Sign and C_SignFinal both end in SignWith, which checks and
// loads the key, signs and clears it. Recovery has its own flag and operation, so it does not
// disturb an ordinary signature in progress.
constexpr size_t kMultiPartLimit = 2048;

// C_SignInit sets signMulti for every mechanism it accepts, so this test is what turns the others
// away. C_SignUpdate asks it first, and C_SignFinal asks again because it can be called with no
// update before it.
bool IsMultiPart(CK_MECHANISM_TYPE mechanism)
{
    return mechanism == CKM_SHA1_RSA_PKCS || mechanism == CKM_SHA256_RSA_PKCS || mechanism == CKM_SHA384_RSA_PKCS
        || mechanism == CKM_SHA512_RSA_PKCS || mechanism == CKM_ECDSA_SHA1;
}

// Leaves signOperation as it is. C_Sign depends on that: it calls this first and reads the
// operation afterwards.
void EndSign(CK_SESSION_OBJECT* session)
{
    session->signSingle = session->signMulti = 0;
    wipeBytes(session->signBuffer);
}

// The raw private-key operation on a block of k bytes.
bool PrivateOperation(CK_SESSION_OBJECT* session, Tarn5Token* token, bool onToken, const uint8_t* block, size_t k,
    uint8_t* out, size_t* outLength)
{
    // RSA decryption and signing are the same private-key exponentiation, so the decrypt call
    // turns an encoded block into a signature. Anything but exactly k bytes back counts as
    // failure.
    if (onToken)
        return token->AsymmetricDecrypt(session, block, k, out, outLength) && *outLength == k;
    // A named local, so that it lasts until the RsaDecrypt call in the return statement has
    // finished.
    const PlainKeyValue plain(session, KeyValueProtection::kRsaPrivateKey);
    return OpenSsl(&debug).RsaDecrypt(session, block, k, out, outLength) && *outLength == k;
}

// The signature of data (or of a hash) with the operation's key into out (operation.length bytes).
CK_RV SignWith(CK_SESSION_OBJECT* session, Tarn5Token* token, const SignatureOperation& operation, const uint8_t* data,
    size_t length, uint8_t* out)
{
    // Init and signing are separate calls, so the key is confirmed again before its values are
    // loaded, and a key that no longer stands is never loaded. Either failure gives
    // CKR_KEY_HANDLE_INVALID, which C_Sign logs differently from a failed signature with a session
    // key.
    if (!SignatureKeys::KeyStands(session, token, operation.key, operation.onToken)
        || !SignatureKeys::Load(session, operation, true))
        return CKR_KEY_HANDLE_INVALID;
    const size_t k = operation.length;
    // Starts at the size of out and is overwritten by the signing call. Each branch then demands
    // exactly k, so a short result is never passed on as a signature.
    size_t produced = k;
    bool done = false;
    // Tested before the key's location because PSS is encoded on the host for token and session
    // keys alike; PrivateOperation makes that choice later. The branches below can then assume a
    // mechanism other than PSS.
    if (operation.mechanism == CKM_RSA_PKCS_PSS) {
        // The PSS encoding on the host, then the raw private-key operation.
        if (length != SignatureKeys::PssHashLength(operation.pssHash)) {
            // The key is already loaded at this point and the Clear at the end is not reached from
            // here.
            SignatureKeys::Clear(session);
            return CKR_DATA_LEN_RANGE;
        }
        SecretBytes block{Bytes(k)};
        // The encoder needs the modulus length in bits, not just k, because PSS fills one bit less
        // than the modulus. A 2048-bit modulus has k = 256 and a 2047-bit encoding, which keeps
        // the block's value below the modulus. If encoding fails, the private key is not used.
        done = SignatureKeys::PssEncode(
                   operation, data, length, SignatureKeys::BitLength(session->modulus, k), block.data(), k)
            && PrivateOperation(session, token, operation.onToken, block.data(), k, out, &produced);
    } else if (operation.onToken) {
        // Takes RSA and EC token keys alike; the key type matters only for session keys, in the
        // branches below.
        done = token->AsymmetricSignHash(session, data, length, out, &produced) && produced == k;
    } else if (operation.keyType == CKK_EC) {
        const PlainKeyValue value(session, KeyValueProtection::kEcPrivateValue);
        // The private value right-aligned in its coordinate length.
        const size_t coordinate = k / 2;
        const size_t plain = session->keyLength;
        // An empty value, or one longer than the coordinate, skips the block and leaves done
        // false, so the caller gets CKR_DEVICE_ERROR. The upper bound also keeps coordinate -
        // plain from wrapping below zero.
        if (plain != 0 && plain <= coordinate) {
            uint8_t* field = session->ecPrivateValue.data();
            // With k = 64 the coordinate is 32; a 31-byte value moves up by one and byte 0 becomes
            // zero. The ranges overlap, hence memmove, and the move must come before the zero
            // fill, which would otherwise overwrite the start of the value.
            std::memmove(field + coordinate - plain, field, plain);
            std::memset(field, 0, coordinate - plain);
            // From here keyLength holds k, twice the coordinate, and no longer the length of the
            // private value: 64 in the example above, not 31 or 32.
            session->keyLength = k;
            done = OpenSsl(&debug).EccSign(session, data, length, out, &produced) && produced == k;
        }
    } else {
        const PlainKeyValue plain(session, KeyValueProtection::kRsaPrivateKey);
        done = OpenSsl(&debug).RsaSign(session, data, length, out, &produced) && produced == k;
    }
    // Reached by success and failure alike, so the loaded key is cleared before the result goes
    // back.
    SignatureKeys::Clear(session);
    return done ? CKR_OK : CKR_DEVICE_ERROR;
}

// The length rules of every signing call: done true when the caller is answered now.
CK_RV AnswerLength(CK_ULONG length, uint8_t* armed, unsigned char* signature, CK_ULONG* signatureLength, bool* done)
{
    *done = true;
    // A length query: a 2048-bit RSA key answers 256. The caller cleared its flags before coming
    // here, so setting this one again is what keeps the operation alive for the real call.
    if (signature == nullptr) {
        *signatureLength = length;
        *armed = 1;
        // CKR_OK is returned both here and when signing should go on, so callers have to test done
        // and not the return code.
        return CKR_OK;
    }
    // Offering 255 bytes for a 256-byte signature ends here with the length set to 256 and the
    // operation still open, so the caller can retry with a larger buffer.
    if (*signatureLength < length) {
        *signatureLength = length;
        *armed = 1;
        return CKR_BUFFER_TOO_SMALL;
    }
    *done = false;
    return CKR_OK;
}

} // namespace

KYV_EXPORT CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_SignInit", ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.NotInitialized();
        if (pMechanism == nullptr)
            return log.Error("pMechanism is NULL", CKR_ARGUMENTS_BAD);
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        // A running signature goes on: a second Init neither replaces nor ends it.
        if (session->signSingle || session->signMulti)
            return log.Error("Operation Active", CKR_OPERATION_ACTIVE);
        // Neither flag is set at this point, so the call matters for the buffer: an update that
        // stopped between clearing and setting signMulti could have left data in it.
        EndSign(session);
        CK_MECHANISM_INFO info{};
        if (GetMechanismInfo(pMechanism->mechanism, &info) != CKR_OK)
            return log.Error("GetMechanismInfo Error", CKR_MECHANISM_INVALID);
        // A mechanism can be in the table for other uses only, so being known is not enough.
        if ((info.flags & CKF_SIGN) == 0)
            return log.Error("Mechanism Invalid", CKR_MECHANISM_INVALID);
        debug.LOG("C_SignInit() - Mechanism = ", pMechanism->mechanism);
        const char* reason = "";
        // Prepare gets the session's own signOperation to fill. On refusal both flags are still 0,
        // so whatever it wrote there cannot be used by a later call.
        const CK_RV rv
            = SignatureKeys::Prepare(session, pMechanism, hKey, true, false, &session->signOperation, &reason);
        if (rv != CKR_OK)
            return log.Text(std::string(" ") + reason, rv);
        session->signKeyOnToken = session->signOperation.onToken;
        session->decryptSignMechanism = pMechanism->mechanism;
        // Both are set because the caller has not yet chosen: C_Sign needs signSingle,
        // C_SignUpdate and C_SignFinal need signMulti.
        session->signSingle = session->signMulti = 1;
        return log.Ok();
    });
}

KYV_EXPORT CK_RV C_Sign(CK_SESSION_HANDLE hSession, unsigned char* pData, unsigned long ulDataLen,
    unsigned char* pSignature, CK_ULONG* pulSignatureLen)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_Sign", ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.NotInitialized();
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        if (!session->signSingle)
            return log.Error("Operation not Initialized", CKR_OPERATION_NOT_INITIALIZED);
        // Done before the arguments are checked, so any failure below ends the signature and needs
        // a new C_SignInit. Only a length query or a short buffer sets signSingle again, and
        // signMulti then stays 0, which rules out switching to C_SignUpdate.
        EndSign(session);
        const SignatureOperation& operation = session->signOperation;
        if (pulSignatureLen == nullptr)
            return log.Error("pulSignatureLen is NULL", CKR_ARGUMENTS_BAD);
        bool done = false;
        // Answered before pData is looked at and before the card is opened, so a length query may
        // pass null data and needs no card.
        const CK_RV answered = AnswerLength(operation.length, &session->signSingle, pSignature, pulSignatureLen, &done);
        if (done)
            return answered == CKR_OK ? log.Ok() : log.Error("Buffer too Small", answered);
        if (pData == nullptr)
            return log.Error("pData is NULL", CKR_ARGUMENTS_BAD);
        SessionCard card(session);
        if (card.Token() == nullptr)
            return log.DeviceError();
        if (ulDataLen == 0)
            return log.Error("ulDataLen is 0", CKR_DATA_LEN_RANGE);
        // These two mechanisms sign a hash made by the caller, so its length is checked here, for
        // session keys too. PSS is not in the test because SignWith compares the length with the
        // hash named in its parameters.
        if ((operation.mechanism == CKM_RSA_PKCS || operation.mechanism == CKM_ECDSA)
            && !card.Token()->IsHashLengthSupported(ulDataLen, 0))
            return log.Error("Hash not supported", CKR_DATA_INVALID);
        const CK_RV rv = SignWith(session, card.Token(), operation, pData, ulDataLen, pSignature);
        // Only a failed signing operation with a session key gets the session text. An invalid key
        // or a wrong PSS hash length is logged as a device error under its own code, wherever the
        // key is.
        if (rv != CKR_OK)
            return operation.onToken || rv != CKR_DEVICE_ERROR ? log.Error(ExitStyle::Colon, "Device Error", rv)
                                                               : log.Text(" ERROR: Session Sign hash ", rv);
        *pulSignatureLen = operation.length;
        debug.LOGArrayHex("C_Sign() - RESULT = ", pSignature, operation.length);
        return log.Text(" Exit: OK ", CKR_OK);
    });
}

KYV_EXPORT CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, unsigned char* pPart, unsigned long ulPartLen)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_SignUpdate", ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.NotInitialized();
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        if (!session->signMulti)
            return log.Error("Operation not Initialized", CKR_OPERATION_NOT_INITIALIZED);
        // signMulti is set again only after the part has been stored, so any refusal ends the
        // operation. signSingle stays 0, and C_Sign is refused once an update has been made.
        session->signSingle = session->signMulti = 0;
        if (pPart == nullptr) {
            EndSign(session);
            return log.Error("pPart is NULL", CKR_ARGUMENTS_BAD);
        }
        if (!IsMultiPart(session->signOperation.mechanism)) {
            EndSign(session);
            return log.Error("Mechanism is Not Supported in multipart signing", CKR_FUNCTION_FAILED);
        }
        // The card signs at most this much: more is refused now, not collected until the final call.
        if (ulPartLen > kMultiPartLimit - session->signBuffer.size()) {
            // With 2000 bytes collected, 48 more fit and 49 are refused. Comparing with the room
            // left, instead of adding the lengths, cannot overflow for a huge ulPartLen, and the
            // buffer never exceeds the limit, so the subtraction does not wrap.
            EndSign(session);
            return log.Error("data is > 2048", CKR_DATA_LEN_RANGE);
        }
        // A part of length 0 is accepted and adds nothing; if no other data follows, C_SignFinal
        // refuses with CKR_DATA_LEN_RANGE.
        session->signBuffer.insert(session->signBuffer.end(), pPart, pPart + ulPartLen);
        session->signMulti = 1;
        return log.Ok();
    });
}

KYV_EXPORT CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, unsigned char* pSignature, CK_ULONG* pulSignatureLen)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_SignFinal", ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.NotInitialized();
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        if (!session->signMulti)
            return log.Error("Operation not Initialized", CKR_OPERATION_NOT_INITIALIZED);
        // Only the flags are cleared here, not the buffer as in C_Sign: after a length query or a
        // short buffer the next C_SignFinal still needs the collected data.
        session->signSingle = session->signMulti = 0;
        const SignatureOperation& operation = session->signOperation;
        if (pulSignatureLen == nullptr) {
            EndSign(session);
            return log.Error("pulSignatureLen is NULL", CKR_ARGUMENTS_BAD);
        }
        bool done = false;
        const CK_RV answered = AnswerLength(operation.length, &session->signMulti, pSignature, pulSignatureLen, &done);
        if (done)
            return answered == CKR_OK ? log.Ok() : log.Error("Buffer too small", answered);
        // Every path from here ends the operation and releases what it collected.
        const std::vector<uint8_t> collected = std::move(session->signBuffer);
        EndSign(session);
        SessionCard card(session);
        if (card.Token() == nullptr)
            return log.DeviceError();
        // Reached when C_SignFinal directly follows C_SignInit with a mechanism such as
        // CKM_RSA_PKCS, since no update was there to refuse it.
        if (!IsMultiPart(operation.mechanism))
            return log.Error("Mechanism is Not Supported in multipart signing", CKR_FUNCTION_FAILED);
        if (collected.empty())
            return log.Error(ExitStyle::Colon, "No data available", CKR_DATA_LEN_RANGE);
        if (collected.size() > kMultiPartLimit)
            return log.Error(ExitStyle::Colon, "data is > 2048", CKR_DATA_LEN_RANGE);
        const CK_RV rv = SignWith(session, card.Token(), operation, collected.data(), collected.size(), pSignature);
        // Unlike in C_Sign, every failure with a session key gets the session text here, including
        // an invalid key handle.
        if (rv != CKR_OK)
            return operation.onToken ? log.Error(ExitStyle::Colon, "Device Error", rv)
                                     : log.Text(" ERROR: Session Sign hash ", rv);
        *pulSignatureLen = operation.length;
        debug.LOGArrayHex("C_SignFinal() - RESULT = ", pSignature, operation.length);
        return log.Ok();
    });
}

KYV_EXPORT CK_RV C_SignRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_SignRecoverInit", ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.NotInitialized();
        if (pMechanism == nullptr)
            return log.Error("pMechanism is NULL", CKR_ARGUMENTS_BAD);
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        // Unlike C_SignInit, a second call is not refused: it drops the pending recovery, even if
        // it then fails itself.
        session->signRecoverActive = 0;
        CK_MECHANISM_INFO info{};
        if (GetMechanismInfo(pMechanism->mechanism, &info) != CKR_OK)
            return log.Error("GetMechanismInfo Error", CKR_MECHANISM_INVALID);
        // Recovery is PKCS #1 v1.5 type 1 only: no block here is a PSS encoding.
        if ((info.flags & CKF_SIGN_RECOVER) == 0 || pMechanism->mechanism != CKM_RSA_PKCS)
            return log.Error("Mechanism Invalid", CKR_MECHANISM_INVALID);
        const char* reason = "";
        const CK_RV rv
            = SignatureKeys::Prepare(session, pMechanism, hKey, true, true, &session->signRecoverOperation, &reason);
        if (rv != CKR_OK)
            return log.Text(std::string(" ") + reason, rv);
        session->signRecoverActive = 1;
        return log.Ok();
    });
}

KYV_EXPORT CK_RV C_SignRecover(CK_SESSION_HANDLE hSession, unsigned char* pData, unsigned long ulDataLen,
    unsigned char* pSignature, CK_ULONG* pulSignatureLen)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_SignRecover", ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.NotInitialized();
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        if (!session->signRecoverActive)
            return log.Error("Operation not Initialized", CKR_OPERATION_NOT_INITIALIZED);
        // As in C_Sign, the operation ends here unless AnswerLength sets the flag again.
        session->signRecoverActive = 0;
        const SignatureOperation& operation = session->signRecoverOperation;
        if (pulSignatureLen == nullptr)
            return log.Error("pulSignatureLen is NULL", CKR_ARGUMENTS_BAD);
        bool done = false;
        const CK_RV answered
            = AnswerLength(operation.length, &session->signRecoverActive, pSignature, pulSignatureLen, &done);
        if (done)
            return answered == CKR_OK ? log.Ok() : log.Error("Buffer too Small", answered);
        if (pData == nullptr)
            return log.Error("pData is NULL", CKR_ARGUMENTS_BAD);
        SessionCard card(session);
        if (card.Token() == nullptr)
            return log.DeviceError();
        // PKCS #1 v1.5 padding takes at least 11 bytes: 00 01, eight FF bytes and a closing 00. A
        // 256-byte modulus leaves room for 245 bytes of data. The first test keeps the unsigned
        // subtraction from wrapping for a shorter length.
        if (operation.length < 11 || ulDataLen > operation.length - 11)
            return log.Error("ulDataLen Range", CKR_DATA_LEN_RANGE);
        // Recovery does not go through SignWith, so it repeats the same order: confirm the key,
        // load it, sign, clear.
        if (!SignatureKeys::KeyStands(session, card.Token(), operation.key, operation.onToken)
            || !SignatureKeys::Load(session, operation, true))
            return log.Error("Key handle invalid", CKR_KEY_HANDLE_INVALID);
        size_t produced = operation.length;
        bool signed_ = false;
        if (operation.onToken) {
            signed_ = card.Token()->AsymmetricSignRecover(session, pData, ulDataLen, pSignature, &produced);
        } else {
            const PlainKeyValue plain(session, KeyValueProtection::kRsaPrivateKey);
            signed_ = OpenSsl(&debug).RsaSignRecover(session, pData, ulDataLen, pSignature, &produced);
        }
        // Comes before the result is examined, so a failed signature clears the key too.
        SignatureKeys::Clear(session);
        if (!signed_ || produced != operation.length)
            return operation.onToken ? log.DeviceError() : log.Text(" ERROR: Session Sign hash ", CKR_DEVICE_ERROR);
        *pulSignatureLen = produced;
        debug.LOGArrayHex("C_SignRecover() - RESULT = ", pSignature, produced);
        return log.Text(" Exit: OK ", CKR_OK);
    });
}
