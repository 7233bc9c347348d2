#pragma once

// Templates and the object calls the module's card tests make: creating, searching, reading.
#include "ModuleCard.h"

#include <cstring>
#include <string>
#include <vector>

struct Attr {
    CK_ATTRIBUTE_TYPE type;
    std::vector<uint8_t> value;
};

inline Attr Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value)
{
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return {type, bytes};
}

inline Attr Bool(CK_ATTRIBUTE_TYPE type, bool value)
{
    return {type, {static_cast<uint8_t>(value ? 1 : 0)}};
}

inline Attr Bytes(CK_ATTRIBUTE_TYPE type, const std::string& text)
{
    return {type, std::vector<uint8_t>(text.begin(), text.end())};
}

inline std::vector<CK_ATTRIBUTE> Template(std::vector<Attr>& attributes)
{
    std::vector<CK_ATTRIBUTE> out;
    for (Attr& a : attributes)
        out.push_back({a.type, a.value.data(), static_cast<CK_ULONG>(a.value.size())});
    return out;
}

// The module's card fixture with the object calls the tests make.
class Tarn5ModuleObjectCard : public Tarn5ModuleCard {
protected:
    static CK_RV Create(CK_SESSION_HANDLE session, std::vector<Attr> attributes, CK_OBJECT_HANDLE* handle = nullptr)
    {
        auto t = Template(attributes);
        CK_OBJECT_HANDLE ignored = 0;
        return s_list->C_CreateObject(session, t.data(), t.size(), handle != nullptr ? handle : &ignored);
    }

    // Every handle a search finds, two at a time.
    static std::vector<CK_OBJECT_HANDLE> Find(CK_SESSION_HANDLE session, std::vector<Attr> attributes = {})
    {
        auto t = Template(attributes);
        std::vector<CK_OBJECT_HANDLE> found;
        EXPECT_EQ(s_list->C_FindObjectsInit(session, t.empty() ? nullptr : t.data(), t.size()), CKR_OK);
        for (;;) {
            CK_OBJECT_HANDLE batch[2];
            CK_ULONG count = 0;
            EXPECT_EQ(s_list->C_FindObjects(session, batch, 2, &count), CKR_OK);
            if (count == 0)
                break;
            found.insert(found.end(), batch, batch + count);
        }
        EXPECT_EQ(s_list->C_FindObjectsFinal(session), CKR_OK);
        return found;
    }

    static std::string Read(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
    {
        CK_ATTRIBUTE a{type, nullptr, 0};
        if (s_list->C_GetAttributeValue(session, object, &a, 1) != CKR_OK)
            return "<none>";
        std::string value(a.ulValueLen, '\0');
        a.pValue = value.data();
        EXPECT_EQ(s_list->C_GetAttributeValue(session, object, &a, 1), CKR_OK);
        return value;
    }
};
