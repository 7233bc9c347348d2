// Entry points of the PKCS #11 module: the frame every exported function shares, the library's
// initialisation and the function list.
#include "Store/LibraryState.h"

#include "Sessions/EntryFrame.h"

#include "Base/Pcsc.h"
#include "KyvPkcs11.h"
#include "Sessions/Session.h"
#include "Store/SlotObjects.h"

#include <cstring>

// Builds the library state in a fixed order: argument checks, PC/SC context, slot table, session
// list, reader list. Nothing global is changed until the arguments have passed, so a refused call
// leaves the library uninitialised and can be repeated.
KYV_EXPORT CK_RV C_Initialize(void* pInitArgs)
{
    // The body captures the arguments by reference and is run inside this call. The spelled-out
    // CK_RV return type gives every exit the same type, whether it returns a log helper's result
    // or a plain constant.
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_Initialize", ExitStyle::Colon);
        // A non-null pcsc is what marks the library as initialised; the other entry points test
        // the same pointer. A second call therefore keeps the slots and sessions as they are and
        // still answers an error.
        if (pcsc != nullptr) {
            // Only a context that no longer works is replaced (and released).
            pcsc->EnsureContext();
            return log.Error("Already Initialized", CKR_CRYPTOKI_ALREADY_INITIALIZED);
        }
        // Null arguments are allowed and skip all the checks below.
        if (pInitArgs != nullptr) {
            const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(pInitArgs);
            if (args->pReserved != nullptr) {
                debug.LOG("C_Initialize() : ERROR: Arguments Bad with pReserved = ",
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(args->pReserved)));
                return log.Text(" Exit: ERROR ", CKR_ARGUMENTS_BAD);
            }
            // The four mutex callbacks must come all together or not at all. Each comparison adds
            // 0 or 1, so a caller giving just CreateMutex and LockMutex reaches 2 and is refused,
            // while 0 and 4 pass.
            const int given = (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr)
                + (args->LockMutex != nullptr) + (args->UnlockMutex != nullptr);
            if (given != 0 && given != 4) {
                debug.LOG("C_Initialize(): CreateMutex = ",
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(args->CreateMutex)));
                debug.LOG("C_Initialize(): DestroyMutex = ",
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(args->DestroyMutex)));
                debug.LOG("C_Initialize(): LockMutex = ",
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(args->LockMutex)));
                debug.LOG("C_Initialize(): UnlockMutex = ",
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(args->UnlockMutex)));
                return log.Text(" - Exit: ERROR ", CKR_ARGUMENTS_BAD);
            }
        }
        pcsc = new Pcsc(&debug);
        // Only this one result stops initialisation; with any other the context object is kept and
        // the call goes on. The cast brings the constant to the type compared with LastResult().
        if (pcsc->LastResult() == static_cast<long>(SCARD_E_UNEXPECTED)) {
            delete pcsc;
            // Must follow the delete: a dangling pointer would make later calls take the library
            // for initialised, and would block another C_Initialize.
            pcsc = nullptr;
            return log.Error("Initialize Context Handle", CKR_GENERAL_ERROR);
        }
        // Ties each slot to its own entry in gPin. Login and C_SetPIN reach the slot's PIN cache
        // through this pointer, and the cleared flag keeps Login from taking its short cut on a
        // login from before.
        for (unsigned i = 0; i < kSlotCount; ++i) {
            gTokenInfo[i].userLoggedIn = 0;
            gTokenInfo[i].slotID = i;
            gTokenInfo[i].pinCache = &gPin[i];
        }
        g_SessionList.EmptyList();
        // Slot IDs are valid from here on, for consumers that open slot 0 without listing first.
        pcsc->ListReaders();
        return log.Ok();
    });
}

// Needs an initialised library, and that check comes before the one on pReserved, so an
// uninitialised call answers CKR_CRYPTOKI_NOT_INITIALIZED whatever it passes.
KYV_EXPORT CK_RV C_Finalize(void* pReserved)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_Finalize", ExitStyle::Colon);
        if (pcsc == nullptr)
            return log.NotInitialized();
        if (pReserved != nullptr)
            return log.ArgumentsBad();
        FinalizeLibrary();
        return log.Ok();
    });
}

KYV_EXPORT CK_RV C_GetInfo(CK_INFO_PTR pInfo)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_GetInfo", ExitStyle::Colon);
        if (pcsc == nullptr)
            return log.NotInitialized();
        if (pInfo == nullptr)
            return log.ArgumentsBad();
        // Clears the whole structure first, so no bytes of the caller's old memory remain in it.
        std::memset(pInfo, 0, sizeof *pInfo);
        // The interface version, 2.20, is split into major 2 and minor 20. Keep it equal to the
        // version at the head of PKCS_FunctionList, since callers can read either.
        pInfo->cryptokiVersion.major = 2;
        pInfo->cryptokiVersion.minor = 20;
        // Cryptoki text fields have a fixed width and no terminating null, which is why the
        // field's size goes along with the text.
        PadCopy(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "KYV");
        pInfo->flags = 0;
        PadCopy(pInfo->libraryDescription, sizeof pInfo->libraryDescription, "KYV TARN5 PKCS #11");
        // The module's own version, independent of the interface version above.
        pInfo->libraryVersion.major = 1;
        pInfo->libraryVersion.minor = 0;
        return log.Ok();
    });
}

KYV_EXPORT CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_GetFunctionStatus", ExitStyle::Colon);
        if (pcsc == nullptr)
            return log.NotInitialized();
        // Parallel functions are a leftover of early Cryptoki, so the answer is fixed. The handle
        // is not looked at, and even an unknown one gets this code.
        return log.Text(" Exit - OK: Function Not Parallel ", CKR_FUNCTION_NOT_PARALLEL);
    });
}

KYV_EXPORT CK_RV C_CancelFunction(CK_SESSION_HANDLE)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_CancelFunction", ExitStyle::Colon);
        if (pcsc == nullptr)
            return log.NotInitialized();
        return log.Text(" Exit - OK: Function Not Parallel ", CKR_FUNCTION_NOT_PARALLEL);
    });
}

// Works without pcsc, so logging can be switched on before C_Initialize and capture that call too.
KYV_EXPORT CK_RV C_KYV_SetDebugEnable(int enable, char* logPath)
{
    return Entry([&]() -> CK_RV {
        // Only the low byte of enable is passed on: 1 stays 1, but 256 would arrive as 0.
        debug.SetEnable(static_cast<unsigned char>(enable), logPath);
        return CKR_OK;
    });
}

KYV_EXPORT CK_RV C_OpenSession(
    CK_SLOT_ID slotID, CK_FLAGS flags, void* pApplication, CK_NOTIFY Notify, CK_SESSION_HANDLE* phSession)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_OpenSession", ExitStyle::Colon);
        debug.LOG("Parameter: slotID = ", slotID);
        debug.LOG("Parameter: flags = ", flags);
        if (pcsc == nullptr)
            return log.Error("Cryptoki not Initialized -", CKR_CRYPTOKI_NOT_INITIALIZED);
        // Slot IDs count from 0, so with two readers 0 and 1 pass and 2 is refused. The second
        // limit keeps the ID inside the slot tables, however many readers are attached.
        if (slotID >= pcsc->NumReaders() || slotID >= kSlotCount)
            return log.SlotInvalid();
        // Cryptoki makes this flag mandatory and gives its absence an error code of its own, hence
        // the test ahead of the general flag check.
        if ((flags & CKF_SERIAL_SESSION) == 0)
            return log.Error("Session Parallel Not Supported -", CKR_SESSION_PARALLEL_NOT_SUPPORTED);
        // With the serial bit (4) already required, only 4 and 6, the latter adding read/write
        // (2), get through; 5 is refused. Inverting after the cast makes the mask as wide as
        // CK_FLAGS, so high bits are caught as well.
        if ((flags & ~CK_FLAGS(CKF_SERIAL_SESSION | CKF_RW_SESSION)) != 0 || phSession == nullptr)
            return log.ArgumentsBad();
        if (!pcsc->IsCardPresent(slotID))
            return log.Error("Token not present", CKR_TOKEN_NOT_PRESENT);
        const CK_RV result = OpenSessionOnCard(slotID, flags, pApplication, Notify, phSession);
        // Singled out for its log text only; both error branches hand the result back unchanged.
        if (result == CKR_TOKEN_NOT_RECOGNIZED)
            return log.Error("Unknown Card", result);
        if (result != CKR_OK)
            return log.Error("Creating Session ID failed, Error Code -", result);
        // The handle is read only here, after success, because the failing paths have returned.
        debug.LOG("C_OpenSession() *phSession = ", *phSession);
        return log.Ok();
    });
}

KYV_EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE hSession)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_CloseSession", ExitStyle::Colon);
        debug.LOG("Parameter: hSession = ", hSession);
        if (pcsc == nullptr)
            return log.NotInitialized();
        // The handle is not checked beforehand; a bad one is reported through this result.
        const CK_RV result = PXR_CloseSession(hSession);
        if (result != CKR_OK)
            return log.Error("Error Closing Session, Error Code", result);
        return log.Ok();
    });
}

// Does not ask whether a card is present, so sessions can still be closed after the card was
// pulled.
KYV_EXPORT CK_RV C_CloseAllSessions(CK_SLOT_ID slotID)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_CloseAllSessions", ExitStyle::Colon);
        debug.LOG("Parameter: slotID = ", slotID);
        if (pcsc == nullptr)
            return log.NotInitialized();
        if (slotID >= pcsc->NumReaders() || slotID >= kSlotCount)
            return log.SlotInvalid();
        // Comes first, as in C_InitToken, so that sessions belonging to an earlier card are dealt
        // with before the rest are closed.
        EndSessionsOfChangedCard(slotID);
        const CK_RV result = PXR_CloseAllSessions(slotID);
        if (result != CKR_OK)
            return log.Error("Error Closing All Sessions", result);
        return log.Ok();
    });
}

KYV_EXPORT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO* pInfo)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_GetSessionInfo", ExitStyle::Colon);
        debug.LOG("Parameter: hSession = ", hSession);
        if (pcsc == nullptr)
            return log.NotInitialized();
        if (pInfo == nullptr)
            return log.ArgumentsBad();
        const CK_RV result = PXR_GetSessionInfo(hSession, pInfo);
        if (result != CKR_OK)
            return log.Text(" Exit: ERROR - Error Getting Session Information, Error Code  ", result);
        // Keeps the three lowest bits, among them read/write (2) and serial (4), and hides higher
        // ones from the caller: 0x16 becomes 6.
        pInfo->flags &= 7;
        return log.Ok();
    });
}

KYV_EXPORT CK_RV C_GetOperationState(CK_SESSION_HANDLE, unsigned char*, CK_ULONG*)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_GetOperationState", ExitStyle::Colon);
        if (pcsc == nullptr)
            return log.NotInitialized();
        // The output buffer and length are left untouched, so callers must go by the return code.
        return log.Text(" Exit: OK - Function Not Supported  ", CKR_FUNCTION_NOT_SUPPORTED);
    });
}

KYV_EXPORT CK_RV C_SetOperationState(
    CK_SESSION_HANDLE, unsigned char*, unsigned long, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_SetOperationState", ExitStyle::Colon);
        if (pcsc == nullptr)
            return log.NotInitialized();
        // The log words this as a normal exit, but the code passed along is still an error for the
        // caller.
        return log.Ok("Function Not Supported", CKR_FUNCTION_NOT_SUPPORTED);
    });
}

namespace {

// Reports Cryptoki 2.20: loaders that require major version 2 refuse a module reporting 1.0.
CK_KYV_FUNCTION_LIST PKCS_FunctionList = {
    {
        {2, 20},
        C_Initialize,
        C_Finalize,
        C_GetInfo,
        C_GetFunctionList,
        C_GetSlotList,
        C_GetSlotInfo,
        C_GetTokenInfo,
        C_GetMechanismList,
        C_GetMechanismInfo,
        C_InitToken,
        C_InitPIN,
        C_SetPIN,
        C_OpenSession,
        C_CloseSession,
        C_CloseAllSessions,
        C_GetSessionInfo,
        C_GetOperationState,
        C_SetOperationState,
        C_Login,
        C_Logout,
        C_CreateObject,
        C_CopyObject,
        C_DestroyObject,
        C_GetObjectSize,
        C_GetAttributeValue,
        C_SetAttributeValue,
        C_FindObjectsInit,
        C_FindObjects,
        C_FindObjectsFinal,
        C_EncryptInit,
        C_Encrypt,
        C_EncryptUpdate,
        C_EncryptFinal,
        C_DecryptInit,
        C_Decrypt,
        C_DecryptUpdate,
        C_DecryptFinal,
        C_DigestInit,
        C_Digest,
        C_DigestUpdate,
        C_DigestKey,
        C_DigestFinal,
        C_SignInit,
        C_Sign,
        C_SignUpdate,
        C_SignFinal,
        C_SignRecoverInit,
        C_SignRecover,
        C_VerifyInit,
        C_Verify,
        C_VerifyUpdate,
        C_VerifyFinal,
        C_VerifyRecoverInit,
        C_VerifyRecover,
        C_DigestEncryptUpdate,
        C_DecryptDigestUpdate,
        C_SignEncryptUpdate,
        C_DecryptVerifyUpdate,
        C_GenerateKey,
        C_GenerateKeyPair,
        C_WrapKey,
        C_UnwrapKey,
        C_DeriveKey,
        C_SeedRandom,
        C_GenerateRandom,
        C_GetFunctionStatus,
        C_CancelFunction,
        C_WaitForSlotEvent,
    },
    C_KYV_SetTokenLabel,
    C_KYV_UnblockUserPIN,
    C_KYV_InitToken,
    C_KYV_GetSerialNumber,
    C_KYV_Login,
    C_KYV_GetTokenInfo,
    C_KYV_SetDebugEnable,
};

} // namespace

// Has no initialisation check, because applications fetch this table first and call C_Initialize
// through it. They receive a pointer into the module's single static table, which they must not
// free and which lasts only while the module is loaded.
KYV_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_GetFunctionList", ExitStyle::Colon);
        if (ppFunctionList == nullptr)
            return log.ArgumentsBad();
        *ppFunctionList = &PKCS_FunctionList.standard;
        return log.Ok();
    });
}
