/*
 * Loads the library at TARN5_MODULE_PATH once per test suite and closes it after the last test.
 * The handle and function list are static, so a suite's tests share one module and whatever state
 * it keeps between them.
 */
#pragma once

// The built module loaded with dlopen and bound through C_GetFunctionList, as a consumer loads it.
#include "KyvPkcs11.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

class Tarn5LoadedModule : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_handle = dlopen(TARN5_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s_handle, nullptr) << dlerror();
        auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(s_handle, "C_GetFunctionList"));
        ASSERT_NE(getList, nullptr);
        ASSERT_EQ(getList(&s_list), CKR_OK) << "allowed before C_Initialize";
    }
    static void TearDownTestSuite()
    {
        if (s_handle != nullptr)
            dlclose(s_handle);
        s_handle = nullptr;
    }

    template <typename F> static F Symbol(const char* name) { return reinterpret_cast<F>(dlsym(s_handle, name)); }
    // The cast relies on the module's list really being the larger vendor structure.
    static const CK_KYV_FUNCTION_LIST* Vendor() { return reinterpret_cast<const CK_KYV_FUNCTION_LIST*>(s_list); }

    static inline void* s_handle = nullptr;
    static inline CK_FUNCTION_LIST_PTR s_list = nullptr;
};
