#pragma once

#include <p11-kit/pkcs11.h>

// One mechanism the module offers, with its key sizes and what it can do.
struct Tarn5Mechanism {
    CK_MECHANISM_TYPE type;
    CK_ULONG minKeySize;
    CK_ULONG maxKeySize;
    CK_FLAGS flags;
};

// The same for every slot and card, in the order of C_GetMechanismList.
extern const Tarn5Mechanism tarn5mechanism[34];

// The sizes and flags of the first entry of that type; CKR_MECHANISM_INVALID when none.
CK_RV GetMechanismInfo(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info);
