// Random numbers: from the platform's secure source; a caller's seed is accepted and not used.
#include "Base/Pkcs11Helper.h"
#include "Sessions/EntryFrame.h"
#include "Sessions/Session.h"

// Both entry points run their body inside Entry and refuse in the same order: library not
// initialized, unknown session, null buffer. A call with several mistakes is therefore told only
// of the first. Seeding ends after these checks and changes nothing in the session, while
// generating goes on to fill the caller's own buffer.
KYV_EXPORT CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, unsigned char* pSeed, unsigned long)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_SeedRandom", ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.NotInitialized();
        if (PXR_GetSessionObject(hSession) == nullptr)
            return log.SessionInvalid();
        if (pSeed == nullptr)
            return log.Error("pSeed is NULL_PTR", CKR_ARGUMENTS_BAD);
        return log.Ok();
    });
}

KYV_EXPORT CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, unsigned char* pRandomData, unsigned long ulRandomLen)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_GenerateRandom", ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.NotInitialized();
        if (PXR_GetSessionObject(hSession) == nullptr)
            return log.SessionInvalid();
        // A null buffer is refused even when ulRandomLen is 0.
        if (pRandomData == nullptr)
            return log.Error("RandomData is NULL_PTR", CKR_ARGUMENTS_BAD);
        Pkcs11Helper::SecureRandom(pRandomData, ulRandomLen);
        return log.Ok();
    });
}
