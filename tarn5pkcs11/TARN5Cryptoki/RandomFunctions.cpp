// Random numbers: from the platform's secure source; a caller's seed is accepted and not used.
#include "EntryFrame.h"
#include "Pkcs11Helper.h"
#include "Session.h"

// Each call runs its body inside Entry and checks in the same order: library initialised, session
// known, buffer not null. The first failure decides the return code, and Exit takes the log text
// together with that code. Seeding stops after the checks, while C_GenerateRandom goes on to fill
// the caller's buffer.
KYV_EXPORT CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, unsigned char* pSeed, unsigned long)
{
    return Entry([&]() -> CK_RV {
        debug.LOG_EnterFunc("C_SeedRandom() Enter");
        if (pcsc == nullptr)
            return Exit("C_SeedRandom() Exit - ERROR: Cryptoki not Initialized ", CKR_CRYPTOKI_NOT_INITIALIZED);
        if (PXR_GetSessionObject(hSession) == nullptr)
            return Exit("C_SeedRandom() Exit - ERROR: Session Handle Invalid ", CKR_SESSION_HANDLE_INVALID);
        // The seed length is an unnamed parameter, so a null seed is refused even when its length
        // is zero.
        if (pSeed == nullptr)
            return Exit("C_SeedRandom() Exit - ERROR: pSeed is NULL_PTR ", CKR_ARGUMENTS_BAD);
        return Exit("C_SeedRandom() Exit - OK: ", CKR_OK);
    });
}

KYV_EXPORT CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, unsigned char* pRandomData, unsigned long ulRandomLen)
{
    return Entry([&]() -> CK_RV {
        debug.LOG_EnterFunc("C_GenerateRandom() Enter");
        if (pcsc == nullptr)
            return Exit("C_GenerateRandom() Exit - ERROR: Cryptoki not Initialized ", CKR_CRYPTOKI_NOT_INITIALIZED);
        if (PXR_GetSessionObject(hSession) == nullptr)
            return Exit("C_GenerateRandom() Exit - ERROR: Session Handle Invalid ", CKR_SESSION_HANDLE_INVALID);
        // This test ignores ulRandomLen, so a null buffer with length 0 also gets
        // CKR_ARGUMENTS_BAD.
        if (pRandomData == nullptr)
            return Exit("C_GenerateRandom() Exit - ERROR: RandomData is NULL_PTR ", CKR_ARGUMENTS_BAD);
        Pkcs11Helper::SecureRandom(pRandomData, ulRandomLen);
        return Exit("C_GenerateRandom() Exit - OK: ", CKR_OK);
    });
}
