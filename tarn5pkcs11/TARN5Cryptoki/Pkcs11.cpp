// Entry points of the PKCS #11 module.
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstring>

// Answers C_GetInfo from constants alone, reading no shared state and taking no lock.
#define KYV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void padCopy(unsigned char* field, size_t size, const char* text)
{
    // Filling with spaces first leaves the rest of the field padded and unterminated: "KYV" in a
    // 32-byte field is followed by 29 spaces, and longer text is cut at the field size.
    std::memset(field, ' ', size);
    std::memcpy(field, text, std::min(size, std::strlen(text)));
}

} // namespace

KYV_EXPORT CK_RV C_GetInfo(CK_INFO_PTR info)
{
    if (info == nullptr)
        return CKR_ARGUMENTS_BAD;
    std::memset(info, 0, sizeof *info);
    info->cryptokiVersion.major = 2;
    info->cryptokiVersion.minor = 20;
    padCopy(info->manufacturerID, sizeof info->manufacturerID, "KYV");
    padCopy(info->libraryDescription, sizeof info->libraryDescription, "KYV TARN5 PKCS #11");
    info->libraryVersion.major = 1;
    info->libraryVersion.minor = 0;
    return CKR_OK;
}
