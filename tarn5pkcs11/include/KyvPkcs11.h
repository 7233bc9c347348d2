/* Vendor interface of the TARN5 LYX PKCS #11 module, shared by the module and its callers. */
#pragma once

#include <p11-kit/pkcs11.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Card states that C_KYV_GetTokenInfo, C_KYV_InitToken and token checks report. */
#define CKR_KYV_FIPS_TOKEN 0xF000000AUL
#define CKR_KYV_TOKEN_LAYOUT_OTHER 0xF000000BUL
#define CKR_KYV_TOKEN_LAYOUT_V4 0xF000000CUL
#define CKR_KYV_TOKEN_BLANK 0xF000000DUL
#define CKR_KYV_CARD_OS_NOT_READ 0xF000000EUL
#define CKR_KYV_CARD_OS_OLDER 0xF000000FUL

/* Vendor attributes. */
#define CKA_KEY_ID 0x80000002UL
#define CKA_DEFAULT_CERT 0x80000003UL

/* The token-initialisation record of C_KYV_InitToken; the caller owns it and its buffers. */
typedef struct CK_KYV_TOKEN_INFO {
    CK_UTF8CHAR_PTR pLabel;
    CK_UTF8CHAR_PTR pUserPin;
    CK_ULONG ulUserPinLen;
    CK_ULONG ulUserPinCounter;
    CK_ULONG ulReserved1;
    CK_ULONG ulReserved2;
    CK_UTF8CHAR_PTR pSoPin;
    CK_ULONG ulSoPinLen;
    CK_ULONG ulSoPinCounter;
    CK_ULONG ulReserved3;
    CK_ULONG ulReserved4;
    CK_ULONG ulReserved5;
    CK_ULONG ulClearCardEnable;
    CK_ULONG ulDirectoryRecords;
    CK_UTF8CHAR_PTR pCurrentSoPin;
    CK_ULONG ulCurrentSoPinLen;
} CK_KYV_TOKEN_INFO;
typedef CK_KYV_TOKEN_INFO* CK_KYV_TOKEN_INFO_PTR;

CK_RV C_KYV_SetTokenLabel(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pLabel, CK_ULONG ulLabelLen);
CK_RV C_KYV_UnblockUserPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pSOPin, CK_ULONG ulSOPinLen,
    CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewPinLen);
CK_RV C_KYV_InitToken(unsigned int flags, CK_SLOT_ID slotID, CK_KYV_TOKEN_INFO_PTR pInfo);
CK_RV C_KYV_GetSerialNumber(CK_SLOT_ID slotID, CK_CHAR_PTR pSerial);
CK_RV C_KYV_Login(
    CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, unsigned int flags);
CK_RV C_KYV_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo);
CK_RV C_KYV_SetDebugEnable(int enable, char* logPath);

typedef CK_RV (*CK_C_KYV_SetTokenLabel)(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG);
typedef CK_RV (*CK_C_KYV_UnblockUserPIN)(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG);
typedef CK_RV (*CK_C_KYV_InitToken)(unsigned int, CK_SLOT_ID, CK_KYV_TOKEN_INFO_PTR);
typedef CK_RV (*CK_C_KYV_GetSerialNumber)(CK_SLOT_ID, CK_CHAR_PTR);
typedef CK_RV (*CK_C_KYV_Login)(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG, unsigned int);
typedef CK_RV (*CK_C_KYV_GetTokenInfo)(CK_SLOT_ID, CK_TOKEN_INFO_PTR);
typedef CK_RV (*CK_C_KYV_SetDebugEnable)(int, char*);

/* The module's function list: the 68 standard entries followed by the seven vendor entries. */
typedef struct CK_KYV_FUNCTION_LIST {
    CK_FUNCTION_LIST standard;
    CK_C_KYV_SetTokenLabel C_KYV_SetTokenLabel;
    CK_C_KYV_UnblockUserPIN C_KYV_UnblockUserPIN;
    CK_C_KYV_InitToken C_KYV_InitToken;
    CK_C_KYV_GetSerialNumber C_KYV_GetSerialNumber;
    CK_C_KYV_Login C_KYV_Login;
    CK_C_KYV_GetTokenInfo C_KYV_GetTokenInfo;
    CK_C_KYV_SetDebugEnable C_KYV_SetDebugEnable;
} CK_KYV_FUNCTION_LIST;

#ifdef __cplusplus
}

/* ECDH with an EC private key of the token: pPeerPoint holds the peer's X and Y (no leading 04),
   each as long as a coordinate of the key's curve; pSecret receives the X coordinate of the shared
   point (32, 48 or 66 bytes). Exported under its C++ name only, not in the function list. */
CK_RV C_KYV_GenerateSharedSecret(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pPeerPoint,
    CK_ULONG ulPeerPointLen, CK_BYTE_PTR pSecret);
typedef CK_RV (*CK_C_KYV_GenerateSharedSecret)(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR);
#endif
