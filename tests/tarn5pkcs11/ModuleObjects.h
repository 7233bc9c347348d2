#pragma once

// Templates and the object calls the module's card tests make: creating, searching, reading.
#include "LibcryptoKeys.h"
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
// Generates a P-256 token key pair with the ID through the given instance of the module.
inline CK_RV GenerateEcPair(CK_FUNCTION_LIST_PTR list, CK_SESSION_HANDLE session, const std::string& id,
    CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey)
{
    static const std::vector<uint8_t> kP256Params = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_BBOOL yes = CK_TRUE;
    std::vector<uint8_t> params = kP256Params, identifier(id.begin(), id.end());
    CK_ATTRIBUTE pub[] = {{CKA_EC_PARAMS, params.data(), params.size()}, {CKA_VERIFY, &yes, 1},
        {CKA_ID, identifier.data(), identifier.size()}};
    CK_ATTRIBUTE pri[] = {{CKA_SIGN, &yes, 1}, {CKA_ID, identifier.data(), identifier.size()}};
    return list->C_GenerateKeyPair(session, &mechanism, pub, 3, pri, 2, publicKey, privateKey);
}

class Tarn5ModuleObjectCard : public Tarn5ModuleCard {
protected:
    // A key pair on the token, with its public point as libcrypto reads it.
    struct Pair {
        CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE, privateKey = CK_INVALID_HANDLE;
        std::vector<uint8_t> point;
    };

    // The EC pair with the ID as a search finds it.
    static Pair FoundPair(CK_SESSION_HANDLE session, const std::string& id)
    {
        Pair pair;
        const auto publicKeys = Find(session, {Ulong(CKA_CLASS, CKO_PUBLIC_KEY), Bytes(CKA_ID, id)});
        const auto privateKeys = Find(session, {Ulong(CKA_CLASS, CKO_PRIVATE_KEY), Bytes(CKA_ID, id)});
        EXPECT_EQ(publicKeys.size(), 1u) << id;
        EXPECT_EQ(privateKeys.size(), 1u) << id;
        if (publicKeys.size() == 1 && privateKeys.size() == 1) {
            pair.publicKey = publicKeys[0];
            pair.privateKey = privateKeys[0];
            pair.point = RawPoint(ReadBytes(session, pair.publicKey, CKA_EC_POINT));
        }
        return pair;
    }

    // CKR_OK only for an ECDSA signature of the key that libcrypto verifies with the point;
    // CKR_SIGNATURE_INVALID for a signature of another key; else the module's refusal. With
    // initDone, the signature continues an operation already begun.
    static CK_RV SignsAs(
        CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, const std::vector<uint8_t>& point, bool initDone = false)
    {
        CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
        if (!initDone) {
            const CK_RV init = s_list->C_SignInit(session, &mechanism, key);
            if (init != CKR_OK)
                return init;
        }
        std::vector<uint8_t> hash(32, 0x5A), signature(64);
        CK_ULONG length = signature.size();
        const CK_RV signed_ = s_list->C_Sign(session, hash.data(), hash.size(), signature.data(), &length);
        if (signed_ != CKR_OK)
            return signed_;
        signature.resize(length);
        EVP_PKEY* publicKey = EcPublic("prime256v1", point);
        const bool verified = publicKey != nullptr && LibcryptoVerify(publicKey, nullptr, false, hash, signature);
        EVP_PKEY_free(publicKey);
        return verified ? CKR_OK : CKR_SIGNATURE_INVALID;
    }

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
