// C_KYV_GenerateSharedSecret: ECDH with an EC private key stored on the card. The private value is
// read from the card under secure messaging, used on the host for this call only and wiped.
#include "Sessions/EntryFrame.h"
#include "Sessions/SessionCard.h"
#include "Sessions/TokenObjectRefresh.h"
#include "Store/ObjectAttributes.h"
#include "Store/OpenSsl.h"
#include "Store/SlotObjects.h"

namespace {

// Its refusals are worded "Exit ERROR: reason ".
CK_RV Refuse(const EntryLog& log, const char* reason, CK_RV code)
{
    return log.Text(std::string(" Exit ERROR: ") + reason + " ", code);
}

} // namespace

__attribute__((visibility("default"))) CK_RV C_KYV_GenerateSharedSecret(CK_SESSION_HANDLE hSession,
    CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pPeerPoint, CK_ULONG ulPeerPointLen, CK_BYTE_PTR pSecret)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_KYV_GenerateSharedSecret", ExitStyle::Colon);
        if (pcsc == nullptr)
            return Refuse(log, "Cryptoki not Initialized", CKR_CRYPTOKI_NOT_INITIALIZED);
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return Refuse(log, "Session Handle Invalid", CKR_SESSION_HANDLE_INVALID);
        const CK_SLOT_ID slotId = session->info.slotID;
        if (session->info.state != CKS_RW_USER_FUNCTIONS || !gTokenInfo[slotId].userLoggedIn)
            return Refuse(log, "User not logged in R/W session", CKR_USER_NOT_LOGGED_IN);
        if (pPeerPoint == nullptr || pSecret == nullptr)
            return Refuse(log, "pPeerPoint or pSecret is NULL", CKR_ARGUMENTS_BAD);
        SessionCard card(session);
        Tarn5Token* token = card.Token();
        if (token == nullptr)
            return log.DeviceError();
        // Only an EC private key of this slot's card that may derive: any other object's record
        // number would name another key file.
        // And still the key the handle was given for: another program may have put another in its record.
        CK_OBJECT* key = nullptr;
        if (ConfirmTokenObject(session, token, hKey, &key) == CKR_DEVICE_ERROR)
            return log.DeviceError();
        if (key == nullptr)
            return Refuse(log, "GetAttribute", CKR_OBJECT_HANDLE_INVALID);
        const DataObjectType keyId = ObjectBytes(key, CKA_KEY_ID);
        if (keyId.Length() != 1 || keyId.Data()[0] == 0)
            return Refuse(log, "GetAttribute", CKR_ATTRIBUTE_TYPE_INVALID);
        CK_OBJECT_CLASS keyClass = 0;
        CK_KEY_TYPE keyType = 0;
        if (!ObjectUlong(key, CKA_CLASS, &keyClass) || keyClass != CKO_PRIVATE_KEY
            || !ObjectUlong(key, CKA_KEY_TYPE, &keyType) || keyType != CKK_EC)
            return Refuse(log, "Key is not an EC private key", CKR_KEY_TYPE_INCONSISTENT);
        if (!ObjectBool(key, CKA_TOKEN, false) || SlotListHolding(slotId, hKey) == nullptr)
            return Refuse(log, "Key is not a key of this token", CKR_KEY_HANDLE_INVALID);
        if (!ObjectBool(key, CKA_DERIVE, true))
            return Refuse(log, "Key may not derive", CKR_KEY_FUNCTION_NOT_PERMITTED);
        // The curve is the key's: the peer's point must be one of the same curve.
        const DataObjectType params = ObjectBytes(key, CKA_EC_PARAMS);
        const uint8_t curve = params.Length() == 0 ? 0 : token->GetCurveIndicator(params.Data(), params.Length());
        size_t pointLength = 0, coordinate = 0;
        if (curve == 0 || !token->GetEccKeyLengths(curve, &pointLength, &coordinate)
            || OpenSsl::GetNid(2 * coordinate) == 0)
            return Refuse(log, "Curve of the key is not supported", CKR_KEY_TYPE_INCONSISTENT);
        if (ulPeerPointLen != 2 * coordinate)
            return Refuse(log, "Peer point is not a point of the key's curve", CKR_ATTRIBUTE_VALUE_INVALID);
        // A point off the curve would let a caller learn the private value piece by piece.
        if (!OpenSsl::IsCurvePoint(pPeerPoint, ulPeerPointLen))
            return Refuse(log, "Peer point is not on the key's curve", CKR_ATTRIBUTE_VALUE_INVALID);
        SecretBytes privateValue{Bytes(coordinate)};
        if (!token->GetPrivateKey(keyId.Data()[0], coordinate, privateValue.data()))
            return Refuse(log, "GetPrivateKey", CKR_DEVICE_ERROR);
        if (!OpenSsl(&debug).DeriveSharedSecret(privateValue.data(), pPeerPoint, ulPeerPointLen, pSecret))
            return Refuse(log, "DeriveSharedSecret", CKR_DEVICE_ERROR);
        return log.Text(" Exit OK ", CKR_OK);
    });
}
