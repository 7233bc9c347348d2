/*
 * Loads a token library module at run time and resolves the functions the client calls into one
 * shared object. The result is all or nothing: either each listed function is bound, or the caller
 * gets null and a printed reason. The bound pointers are usable only while the module stays
 * loaded, which the object's handle ensures.
 */
#include "Pki/TokenLibrary.h"

#include <dlfcn.h>

#include <cstdio>

namespace {

// The target's own type drives the cast, so a member declared with the wrong signature would still
// bind without complaint.
template <typename Function> bool bind(void* handle, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
}

} // namespace

std::shared_ptr<const TokenLibrary> TokenLibrary::open(const std::string& module)
{
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::printf("Failed to load %s: %s\n", module.c_str(), dlerror());
        return nullptr;
    }
    auto library = std::make_shared<TokenLibrary>();
    // Ownership passes to the object before any binding, so the early return for an incomplete
    // module also closes it.
    library->handle = std::shared_ptr<void>(handle, [](void* h) { dlclose(h); });
    // Stops at the first name that is not found, leaving the later members unbound.
    const bool complete = bind(handle, "C_Initialize", library->C_Initialize)
        && bind(handle, "C_Finalize", library->C_Finalize) && bind(handle, "C_GetSlotList", library->C_GetSlotList)
        && bind(handle, "C_GetTokenInfo", library->C_GetTokenInfo)
        && bind(handle, "C_OpenSession", library->C_OpenSession)
        && bind(handle, "C_CloseSession", library->C_CloseSession) && bind(handle, "C_Login", library->C_Login)
        && bind(handle, "C_Logout", library->C_Logout) && bind(handle, "C_SetPIN", library->C_SetPIN)
        && bind(handle, "C_CreateObject", library->C_CreateObject)
        && bind(handle, "C_DestroyObject", library->C_DestroyObject)
        && bind(handle, "C_FindObjectsInit", library->C_FindObjectsInit)
        && bind(handle, "C_FindObjects", library->C_FindObjects)
        && bind(handle, "C_FindObjectsFinal", library->C_FindObjectsFinal)
        && bind(handle, "C_GetAttributeValue", library->C_GetAttributeValue)
        && bind(handle, "C_KYV_GetSerialNumber", library->C_KYV_GetSerialNumber)
        && bind(handle, "C_KYV_SetTokenLabel", library->C_KYV_SetTokenLabel)
        && bind(handle, "C_KYV_UnblockUserPIN", library->C_KYV_UnblockUserPIN)
        && bind(handle, "C_KYV_InitToken", library->C_KYV_InitToken);
    if (!complete) {
        std::printf("%s lacks a function the client needs\n", module.c_str());
        return nullptr;
    }
    return library;
}
