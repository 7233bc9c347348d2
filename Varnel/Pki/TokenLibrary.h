#pragma once

#include <KyvPkcs11.h>
#include <p11-kit/pkcs11.h>

#include <memory>
#include <string>

// The token library's functions that the client calls, bound by name from the module loaded at run
// time. Open fails when the module is missing or lacks any of them.
struct TokenLibrary {
    CK_RV (*C_Initialize)(void*) = nullptr;
    CK_RV (*C_Finalize)(void*) = nullptr;
    CK_RV (*C_GetSlotList)(CK_BBOOL, CK_SLOT_ID*, CK_ULONG*) = nullptr;
    CK_RV (*C_GetTokenInfo)(CK_SLOT_ID, CK_TOKEN_INFO*) = nullptr;
    CK_RV (*C_OpenSession)(CK_SLOT_ID, CK_FLAGS, void*, CK_NOTIFY, CK_SESSION_HANDLE*) = nullptr;
    CK_RV (*C_CloseSession)(CK_SESSION_HANDLE) = nullptr;
    CK_RV (*C_Login)(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR*, CK_ULONG) = nullptr;
    CK_RV (*C_Logout)(CK_SESSION_HANDLE) = nullptr;
    CK_RV (*C_SetPIN)(CK_SESSION_HANDLE, CK_UTF8CHAR*, CK_ULONG, CK_UTF8CHAR*, CK_ULONG) = nullptr;
    CK_RV (*C_CreateObject)(CK_SESSION_HANDLE, CK_ATTRIBUTE*, CK_ULONG, CK_OBJECT_HANDLE*) = nullptr;
    CK_RV (*C_DestroyObject)(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) = nullptr;
    CK_RV (*C_FindObjectsInit)(CK_SESSION_HANDLE, CK_ATTRIBUTE*, CK_ULONG) = nullptr;
    CK_RV (*C_FindObjects)(CK_SESSION_HANDLE, CK_OBJECT_HANDLE*, CK_ULONG, CK_ULONG*) = nullptr;
    CK_RV (*C_FindObjectsFinal)(CK_SESSION_HANDLE) = nullptr;
    CK_RV (*C_GetAttributeValue)(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE*, CK_ULONG) = nullptr;
    CK_RV (*C_KYV_GetSerialNumber)(CK_SLOT_ID, CK_CHAR*) = nullptr;
    CK_RV (*C_KYV_SetTokenLabel)(CK_SESSION_HANDLE, CK_UTF8CHAR*, CK_ULONG) = nullptr;
    CK_RV (*C_KYV_UnblockUserPIN)(CK_SESSION_HANDLE, CK_UTF8CHAR*, CK_ULONG, CK_UTF8CHAR*, CK_ULONG) = nullptr;
    CK_C_KYV_InitToken C_KYV_InitToken = nullptr;

    // The module by file name (searched as the dynamic loader searches) or by path; null when it
    // cannot be loaded or lacks a function.
    static std::shared_ptr<const TokenLibrary> open(const std::string& module);

    // The module's own file name.
    static constexpr const char* kModuleName = "libtarn5lyxpkcs11.so";

    std::shared_ptr<void> handle;
};
