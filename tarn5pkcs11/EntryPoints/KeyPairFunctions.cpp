// C_GenerateKeyPair: RSA and EC key pairs, generated on the card as token objects.
#include "Base/Mechanisms.h"
#include "Sessions/EntryFrame.h"
#include "Sessions/Session.h"
#include "Store/KeyTemplate.h"
#include "Store/Object.h"
#include "Token/Tarn5Factory.h"

#include <cstring>

namespace {

// A CK_ULONG attribute of the template, or the fallback when it is absent or not 8 bytes.
CK_ULONG UlongOf(const KeyTemplate& t, CK_ATTRIBUTE_TYPE type, CK_ULONG fallback)
{
    CK_ULONG value = fallback;
    // The length test keeps the copy within the attribute's value, and memcpy is used because the
    // caller's pointer need not be aligned for a CK_ULONG.
    if (t.Length(type) == sizeof value)
        std::memcpy(&value, t.Bytes(type), sizeof value);
    return value;
}

} // namespace

// Both templates are checked for flags, class, storage and access before the card is involved. The
// card then has to be the session's own, the key types have to fit the mechanism, and the token
// generates the pair from the caller's templates and sets both handles.
KYV_EXPORT CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism,
    CK_ATTRIBUTE* pPublicKeyTemplate, unsigned long ulPublicKeyAttributeCount, CK_ATTRIBUTE* pPrivateKeyTemplate,
    unsigned long ulPrivateKeyAttributeCount, CK_OBJECT_HANDLE* phPublicKey, CK_OBJECT_HANDLE* phPrivateKey)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_GenerateKeyPair", ExitStyle::Dash);
        if (pcsc == nullptr)
            return log.NotInitialized();
        // Both template pointers are required, even when the matching count is zero.
        if (pMechanism == nullptr || pPublicKeyTemplate == nullptr || pPrivateKeyTemplate == nullptr
            || phPublicKey == nullptr || phPrivateKey == nullptr)
            return log.Error("Parameter Invalid", CKR_ARGUMENTS_BAD);
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        debug.LOG("Parameter: ulPublicKeyAttributeCount = ", ulPublicKeyAttributeCount);
        debug.LOG("Parameter: ulPrivateKeyAttributeCount = ", ulPrivateKeyAttributeCount);
        CK_MECHANISM_INFO info{};
        if (GetMechanismInfo(pMechanism->mechanism, &info) != CKR_OK)
            return log.Error("GetMechanismInfo Error", CKR_MECHANISM_INVALID);
        if ((info.flags & CKF_GENERATE_KEY_PAIR) == 0)
            return log.Error("Mechanism Invalid", CKR_MECHANISM_INVALID);
        const KeyTemplate pub(pPublicKeyTemplate, ulPublicKeyAttributeCount);
        const KeyTemplate pri(pPrivateKeyTemplate, ulPrivateKeyAttributeCount);
        // The private template is looked at only when the public one passed, so the first error
        // found is the one returned.
        CK_RV booleans = pub.CheckBooleans();
        if (booleans == CKR_OK)
            booleans = pri.CheckBooleans();
        if (booleans != CKR_OK)
            return log.Error("Boolean attribute invalid", booleans);
        // A missing class falls back to the expected one and passes; only a class that contradicts
        // its template is refused.
        if (UlongOf(pub, CKA_CLASS, CKO_PUBLIC_KEY) != CKO_PUBLIC_KEY
            || UlongOf(pri, CKA_CLASS, CKO_PRIVATE_KEY) != CKO_PRIVATE_KEY)
            return log.Error("Public or Private Key Object Class is invalid", CKR_TEMPLATE_INCONSISTENT);
        // A missing CKA_TOKEN counts as true here, whereas C_CreateObject takes it as false. Only
        // an explicit false asks for a session pair, and one such template is enough to refuse the
        // call.
        if (!pub.Bool(CKA_TOKEN, true) || !pri.Bool(CKA_TOKEN, true))
            return log.Error("Session keypair generation not supported", CKR_ATTRIBUTE_VALUE_INVALID);
        const CK_STATE state = session->info.state;
        const uint8_t loggedIn = gTokenInfo[session->info.slotID].userLoggedIn;
        // Each half is checked with its own privacy: without CKA_PRIVATE the public key counts as
        // public and the private key as private.
        CK_RV rv = CheckCreateObjectAccess(CKO_PUBLIC_KEY, true, pub.Bool(CKA_PRIVATE, false), state, loggedIn);
        if (rv != CKR_OK)
            return log.Error("Public key CheckCreateObjectAccess Error", rv);
        rv = CheckCreateObjectAccess(CKO_PRIVATE_KEY, true, pri.Bool(CKA_PRIVATE, true), state, loggedIn);
        if (rv != CKR_OK)
            return log.Error("Private Key CheckCreateObjectAccess Error", rv);

        CTokenInfo& slot = gTokenInfo[session->info.slotID];
        slot.slotID = session->info.slotID;
        // The factory is built before the card check and lives to the end of the call, so the
        // check and the generation run under the same one.
        Tarn5Factory factory(pcsc, &session->hCard, &debug, &slot, Tarn5Factory::kTransaction, 0);
        if (!SessionCardStands(session))
            return log.Error("Another card is in the reader", CKR_DEVICE_REMOVED);
        Tarn5Token* token = factory.Token();
        if (token == nullptr)
            return log.DeviceError();
        // Every pair mechanism other than EC takes the RSA path, so a third kind would need its
        // own branch here and at the generate call.
        const bool ec = pMechanism->mechanism == CKM_EC_KEY_PAIR_GEN;
        const CK_KEY_TYPE keyType = ec ? CKK_EC : CKK_RSA;
        // With CKM_EC_KEY_PAIR_GEN, CKK_RSA in either template is refused, while a template
        // without a key type passes.
        if (UlongOf(pub, CKA_KEY_TYPE, keyType) != keyType || UlongOf(pri, CKA_KEY_TYPE, keyType) != keyType)
            return log.Error(ec ? "Public or Private Key Type is not EC" : "Public or Private Key Type is not RSA",
                CKR_TEMPLATE_INCONSISTENT);
        // The token gets the caller's raw templates. The defaults assumed in the checks above are
        // not written into them.
        rv = ec ? token->GenerateEccKeyPair(session, pPublicKeyTemplate, ulPublicKeyAttributeCount, pPrivateKeyTemplate,
                 ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey)
                : token->GenerateRsaKeyPair(session, pPublicKeyTemplate, ulPublicKeyAttributeCount, pPrivateKeyTemplate,
                    ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey);
        if (rv != CKR_OK)
            return log.Text(" Exit - ERROR: ", rv);
        return log.Ok();
    });
}
