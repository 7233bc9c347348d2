#pragma once

// The built module loaded with dlopen as a consumer loads it, with the simulated card on the first
// virtual reader of the private pcscd: the fixture and helpers of the module's card tests.
#include "LoadedModule.h"
#include "SimCard.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

inline CK_UTF8CHAR* Text(const char* text)
{
    return reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(text));
}

inline std::string Field(const unsigned char* bytes, size_t size)
{
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

inline std::string Padded(const std::string& text, size_t width)
{
    return text + std::string(width - text.size(), ' ');
}

inline size_t CountCommands(const std::vector<std::string>& commands, const std::string& prefix)
{
    return size_t(
        std::count_if(commands.begin(), commands.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

// The dump lines of a file: its own and those of its records.
inline std::string FileOf(const std::string& dump, const std::string& fid)
{
    const std::string start = "\n" + dump;
    size_t at = start.find("\n" + fid + " ");
    if (at == std::string::npos)
        return "";
    std::string lines;
    for (size_t line = at + 1; line < start.size();) {
        const size_t end = start.find('\n', line);
        const std::string text = start.substr(line, end == std::string::npos ? std::string::npos : end - line);
        if (line != at + 1 && text.rfind("  ", 0) != 0)
            break;
        lines += text + "\n";
        if (end == std::string::npos)
            break;
        line = end + 1;
    }
    return lines;
}

class Tarn5ModuleCard : public Tarn5LoadedModule {
protected:
    void Start(std::vector<std::string> options = {})
    {
        m_card = std::make_unique<SimCard>(std::move(options));
        ASSERT_TRUE(m_card->Present());
        ASSERT_EQ(s_list->C_Initialize(nullptr), CKR_OK);
        CK_ULONG count = 0;
        ASSERT_EQ(s_list->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
        ASSERT_GE(count, 2u);
        m_card->TakeCommands();
    }
    void TearDown() override
    {
        s_list->C_Finalize(nullptr);
        m_card.reset();
    }

    CK_SESSION_HANDLE Open(CK_FLAGS flags = CKF_SERIAL_SESSION | CKF_RW_SESSION)
    {
        CK_SESSION_HANDLE session = 0;
        EXPECT_EQ(s_list->C_OpenSession(0, flags, nullptr, nullptr, &session), CKR_OK);
        return session;
    }

    static CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE type, const char* pin)
    {
        return s_list->C_Login(session, type, Text(pin), std::strlen(pin));
    }

    // An attribute's value; empty (with a test failure) when the object has none.
    static std::vector<uint8_t> ReadBytes(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
    {
        CK_ATTRIBUTE a{type, nullptr, 0};
        EXPECT_EQ(s_list->C_GetAttributeValue(session, object, &a, 1), CKR_OK);
        std::vector<uint8_t> value(a.ulValueLen == CK_UNAVAILABLE_INFORMATION ? 0 : a.ulValueLen);
        a.pValue = value.data();
        EXPECT_EQ(s_list->C_GetAttributeValue(session, object, &a, 1), CKR_OK);
        return value;
    }

    // The card's files, read after a call of the module has let go of the card.
    std::string CardDump()
    {
        return m_card->Dump([] {
            CK_TOKEN_INFO info{};
            s_list->C_GetTokenInfo(0, &info);
        });
    }

    std::unique_ptr<SimCard> m_card;
};
