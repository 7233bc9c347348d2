#pragma once

// Shared by the token library's benchmarks: a PKCS #11 module loaded as a consumer loads it, and
// the simulated card on the first virtual reader of a private pcscd, whose own trace counts the
// commands it received.
#include "support/ChildProcess.h"
#include "support/VirtualReader.h"

#include <p11-kit/pkcs11.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

class TracedCard {
public:
    TracedCard()
        : m_trace(std::filesystem::temp_directory_path()
            / ("tarn5-bench-" + std::to_string(getpid()) + "-" + std::to_string(s_count++) + ".trace"))
    {
        Insert();
    }
    ~TracedCard()
    {
        m_process.reset();
        waitForCardState(testReaderName(), false);
        std::filesystem::remove(m_trace);
    }
    TracedCard(const TracedCard&) = delete;
    TracedCard& operator=(const TracedCard&) = delete;

    // A new card in the reader (the same image).
    void Insert()
    {
        m_process.reset();
        waitForCardState(testReaderName(), false);
        const char* port = std::getenv("VARNEL_VPCD_PORT");
        m_process = std::make_unique<ChildProcess>(
            std::vector<std::string>{TARN5_CARD_PATH, port ? port : "28963", "--trace", m_trace.string()});
        m_present = waitForCardState(testReaderName(), true);
    }
    bool Present() const { return m_present; }
    // Commands received so far.
    size_t Commands() const
    {
        std::ifstream in(m_trace);
        std::string line;
        size_t count = 0;
        while (std::getline(in, line))
            count += line.find(" C: ") != std::string::npos ? 1 : 0;
        return count;
    }

private:
    static inline int s_count = 0;
    std::filesystem::path m_trace;
    std::unique_ptr<ChildProcess> m_process;
    bool m_present = false;
};

class Pkcs11Module {
public:
    explicit Pkcs11Module(const char* path)
    {
        m_handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        auto getList
            = m_handle ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(m_handle, "C_GetFunctionList")) : nullptr;
        if (getList == nullptr || getList(&m_list) != CKR_OK)
            m_list = nullptr;
    }
    ~Pkcs11Module()
    {
        if (m_handle != nullptr)
            dlclose(m_handle);
    }
    Pkcs11Module(const Pkcs11Module&) = delete;
    Pkcs11Module& operator=(const Pkcs11Module&) = delete;

    CK_FUNCTION_LIST_PTR operator->() const { return m_list; }
    bool Loaded() const { return m_list != nullptr; }

private:
    void* m_handle = nullptr;
    CK_FUNCTION_LIST_PTR m_list = nullptr;
};
