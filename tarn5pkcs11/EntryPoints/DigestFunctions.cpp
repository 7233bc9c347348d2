// The digest functions: SHA-1 and SHA-2 digests computed by the card. Multi-part digesting collects
// the data in the session's own buffer and hashes it at the final call.
#include "Base/Mechanisms.h"
#include "Sessions/EntryFrame.h"
#include "Sessions/SessionCard.h"

namespace {

// Multi-part data waits in memory until the final call: at most this much of it.
constexpr size_t kMultiPartLimit = 65536;

// Returns the session to having no digest: both flags drop and the collected data is wiped.
// digestLength is left as it was, which C_Digest relies on when it calls this before AnswerLength.
void EndDigest(CK_SESSION_OBJECT* session)
{
    session->digestSingle = session->digestMulti = 0;
    wipeBytes(session->dataBuffer);
    session->dataLength = 0;
}

// The length rules shared by C_Digest and C_DigestFinal: CKR_OK with done false when the caller
// must be answered now (a length query or a short buffer re-arm the call).
CK_RV AnswerLength(
    CK_SESSION_OBJECT* session, uint8_t* armed, unsigned char* digest, CK_ULONG* digestLength, bool* done)
{
    *done = true;
    // done stays true for both early answers, so the caller returns at once. Each reports the
    // needed length and sets the flag passed as armed, so the same call can be repeated. With
    // SHA-256, a 20-byte buffer gets CKR_BUFFER_TOO_SMALL and the length 32.
    if (digest == nullptr) {
        *digestLength = session->digestLength;
        *armed = 1;
        return CKR_OK;
    }
    if (*digestLength < session->digestLength) {
        *digestLength = session->digestLength;
        *armed = 1;
        return CKR_BUFFER_TOO_SMALL;
    }
    *done = false;
    return CKR_OK;
}

} // namespace

KYV_EXPORT CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_DigestInit", ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.NotInitialized();
        if (pMechanism == nullptr)
            return log.Error("pMechanism is NULL", CKR_ARGUMENTS_BAD);
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        // A running digest goes on: a second Init neither replaces nor ends it.
        if (session->digestSingle || session->digestMulti)
            return log.Error("Operation Active", CKR_OPERATION_ACTIVE);
        // Clears data left by an earlier digest. The flags are now 0, so a failure further down
        // leaves no operation active.
        EndDigest(session);
        debug.LOG("Parameter: pMechanism mechanism: ", pMechanism->mechanism);
        CK_MECHANISM_INFO info{};
        if (GetMechanismInfo(pMechanism->mechanism, &info) != CKR_OK)
            return log.Error("GetMechanismInfo Error", CKR_MECHANISM_INVALID);
        if ((info.flags & CKF_DIGEST) == 0)
            return log.Error("Mechanism Invalid", CKR_MECHANISM_INVALID);
        SessionCard card(session);
        if (card.Token() == nullptr)
            return log.Error("Device error", CKR_DEVICE_ERROR);
        if (!card.Token()->IsAlgorithmSupported(pMechanism->mechanism, 0))
            return log.Error("Mechanism Invalid", CKR_MECHANISM_INVALID);
        // GetHashLength receives only the session, so the mechanism must be stored there first.
        session->digestMechanism = pMechanism->mechanism;
        if (!card.Token()->GetHashLength(session))
            return log.Error("Device error", CKR_DEVICE_ERROR);
        // Both ways are open after Init. The first C_DigestUpdate closes the single-part one, so
        // C_Digest is then refused until a new Init.
        session->digestSingle = session->digestMulti = 1;
        return log.Ok();
    });
}

// Digests one message in a single call. The operation ends with this call whether it succeeds or
// fails, except for a length query or a short buffer, which keep it open.
KYV_EXPORT CK_RV C_Digest(CK_SESSION_HANDLE hSession, unsigned char* pData, unsigned long ulDataLen,
    unsigned char* pDigest, CK_ULONG* pulDigestLen)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_Digest", ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.NotInitialized();
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        if (!session->digestSingle)
            return log.Error("Operation not Initialized", CKR_OPERATION_NOT_INITIALIZED);
        // Ending first means that each error return below leaves no operation active. No collected
        // data is lost, since digestSingle is set only while nothing has been added.
        EndDigest(session);
        if (pulDigestLen == nullptr)
            return log.Error("pulDigestLen is NULL", CKR_ARGUMENTS_BAD);
        bool done = false;
        // Asked before the data is checked, so a length query may pass null data.
        const CK_RV answered = AnswerLength(session, &session->digestSingle, pDigest, pulDigestLen, &done);
        if (done)
            return answered == CKR_OK ? log.Ok() : log.Error("Buffer too small", answered);
        if (pData == nullptr || ulDataLen == 0)
            return log.Error("pData is NULL or ulDataLen is 0", CKR_ARGUMENTS_BAD);
        SessionCard card(session);
        if (card.Token() == nullptr)
            return log.Error("Device error", CKR_DEVICE_ERROR);
        // 64 bytes hold the longest SHA-2 digest. The caller's buffer is written only after the
        // card has succeeded.
        uint8_t digest[64];
        size_t length = 0;
        // The caller's buffer was measured against digestLength, so a result of another length is
        // refused before the copy.
        if (!card.Token()->GetDataHash(session, pData, ulDataLen, digest, &length) || length != session->digestLength)
            return log.Error("Device Error 1", CKR_DEVICE_ERROR);
        std::memcpy(pDigest, digest, length);
        *pulDigestLen = length;
        debug.LOGArrayHex("C_Digest() RESULT", digest, length);
        return log.Ok();
    });
}

// Appends one part to the session's buffer; the card hashes nothing yet. An error after the flags
// are cleared ends the whole digest, so the caller must start again with C_DigestInit.
KYV_EXPORT CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, unsigned char* pPart, unsigned long ulPartLen)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_DigestUpdate", ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.NotInitialized();
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        if (!session->digestMulti)
            return log.Error("Operation not Initialized", CKR_OPERATION_NOT_INITIALIZED);
        // digestMulti is set again only once the part is stored, while digestSingle stays 0 to
        // shut out C_Digest.
        session->digestSingle = session->digestMulti = 0;
        if (pPart == nullptr || ulPartLen == 0) {
            EndDigest(session);
            return log.Text(" Exit - ERROR: pPart is NULL or ulPartLen is 0", CKR_ARGUMENTS_BAD);
        }
        // Comparing with the room left avoids a sum that could wrap for a huge part. With 65000
        // bytes held, 536 more fit exactly and 537 are refused. The held size must not exceed the
        // limit, or the subtraction itself would wrap.
        if (ulPartLen > kMultiPartLimit - session->dataBuffer.size()) {
            EndDigest(session);
            return log.Error("data is > 65536", CKR_DATA_LEN_RANGE);
        }
        // Nothing is sent to the card here, but a missing one ends the digest now instead of at
        // the final call.
        SessionCard card(session);
        if (card.Token() == nullptr) {
            EndDigest(session);
            return log.Error("Device error", CKR_DEVICE_ERROR);
        }
        session->dataBuffer.insert(session->dataBuffer.end(), pPart, pPart + ulPartLen);
        session->dataLength = session->dataBuffer.size();
        session->digestMulti = 1;
        return log.Ok();
    });
}

// The session and key handles are ignored, so a running digest is not disturbed.
KYV_EXPORT CK_RV C_DigestKey(CK_SESSION_HANDLE, CK_OBJECT_HANDLE)
{
    return Entry([]() -> CK_RV {
        const EntryLog log("C_DigestKey", ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.NotInitialized();
        return log.Text(" - Function Not Supported ", CKR_FUNCTION_NOT_SUPPORTED);
    });
}

// Hashes all the collected data in one card call and ends the digest.
KYV_EXPORT CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, unsigned char* pDigest, CK_ULONG* pulDigestLen)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_DigestFinal", ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.NotInitialized();
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        if (!session->digestMulti)
            return log.Error("Operation not Initialized", CKR_OPERATION_NOT_INITIALIZED);
        session->digestSingle = session->digestMulti = 0;
        if (pulDigestLen == nullptr) {
            EndDigest(session);
            return log.Error("pulDigestLen is NULL", CKR_ARGUMENTS_BAD);
        }
        bool done = false;
        // A length query or short buffer re-arms digestMulti and keeps the collected data, so the
        // repeated call hashes the same message.
        const CK_RV answered = AnswerLength(session, &session->digestMulti, pDigest, pulDigestLen, &done);
        if (done)
            return answered == CKR_OK ? log.Ok() : log.Error("Buffer Too Small", answered);
        // The card hashes no empty message: an empty one is refused as C_Digest refuses it.
        if (session->dataBuffer.empty()) {
            EndDigest(session);
            return log.Error("no data was digested", CKR_ARGUMENTS_BAD);
        }
        SessionCard card(session);
        uint8_t digest[64];
        size_t length = 0;
        // The token is tested first, so GetDataHash is not reached without one.
        const bool hashed = card.Token() != nullptr
            && card.Token()->GetDataHash(
                session, session->dataBuffer.data(), session->dataBuffer.size(), digest, &length)
            && length == session->digestLength;
        // Must follow the hashing, which reads the buffer wiped here. It runs before the results
        // are examined, so failures end the digest too.
        EndDigest(session);
        if (card.Token() == nullptr)
            return log.Error("Device error", CKR_DEVICE_ERROR);
        if (!hashed)
            return log.Error("Device Error 1", CKR_DEVICE_ERROR);
        std::memcpy(pDigest, digest, length);
        *pulDigestLen = length;
        return log.Ok();
    });
}
