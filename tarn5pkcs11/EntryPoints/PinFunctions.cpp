// Login, logout and the PIN functions: frames around the token's PIN operations that keep the
// session's PIN cache, the slot's user-PIN cache and the slot's login flag in step.
#include "Base/Pcsc.h"
#include "KyvPkcs11.h"
#include "Sessions/EntryFrame.h"
#include "Sessions/InitState.h"
#include "Sessions/Session.h"
#include "Token/Tarn5Factory.h"
#include "Token/TokenRecords.h"

#include <openssl/crypto.h>

#include <ctime>
#include <string>

namespace {

constexpr uint8_t kAodFile[] = {0x51, 0x50};
constexpr uint8_t kDf4100[] = {0x41, 0x00};
constexpr uint8_t kSoPinRecord = 1;
constexpr uint8_t kUserPinRecord = 2;
constexpr int kPinBlocked = -100;

// vendor: C_KYV_Login, whose wrong PIN answers the tries left and whose flag bit 0 verifies the
// session's cached PIN.
CK_RV Login(const EntryLog& log, CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, const uint8_t* pPin,
    CK_ULONG ulPinLen, unsigned int flags, bool vendor)
{
    const auto pinIncorrect = [&](CK_RV code) {
        return vendor ? log.Text(" ERROR: Pin incorrect, retries Left ", code)
                      : log.Error(ExitStyle::Colon, "Error Code", code);
    };
    debug.LOG("Parameter: hSession = ", hSession);
    debug.LOG("Parameter: userType = ", userType);
    if (pcsc == nullptr)
        return log.NotInitialized();
    CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
    if (session == nullptr)
        return log.SessionInvalid();
    if (pPin == nullptr)
        return log.Error(ExitStyle::Colon, "Arguments Bad", CKR_ARGUMENTS_BAD);
    if (userType != CKU_SO && userType != CKU_USER)
        return log.Error(ExitStyle::Colon, "Invalid user type", CKR_USER_TYPE_INVALID);
    const bool user = userType == CKU_USER;
    // Only the user PIN is ever cached, so the short cut cannot accept an SO PIN as the user's.
    const bool verifyCached = vendor && user && (flags & 1) != 0;
    if (!verifyCached && !IsPinLengthPlausible(ulPinLen))
        return log.Error(ExitStyle::Colon, "PIN Len range", CKR_PIN_LEN_RANGE);
    // Every state rule that can refuse the login comes before any VERIFY, so a refused login
    // leaves no verified PIN on the card. Verifying the cached PIN again is what flag bit 0 is
    // for, so an existing user login does not stop it.
    const CK_RV allowed = PXR_CheckLogin(hSession, userType);
    if (allowed != CKR_OK && !(verifyCached && allowed == CKR_USER_ALREADY_LOGGED_IN))
        return log.Text(" Exit ", allowed);
    if (verifyCached && session->pinCache.GetLength() == 0)
        return pinIncorrect(CKR_PIN_INCORRECT); // no verified PIN to verify again
    const CK_SLOT_ID slotID = session->info.slotID;
    CTokenInfo& slot = gTokenInfo[slotID];
    slot.slotID = slotID;
    Tarn5Factory factory(pcsc, &session->hCard, &debug, &slot, Tarn5Factory::kTransaction, 0);
    if (!SessionCardStands(session))
        return log.Error(ExitStyle::Colon, "Another card is in the reader", CKR_DEVICE_REMOVED);
    if (factory.Token() == nullptr)
        return log.DeviceError();
    session->cardOsVersion = slot.cardOsVersion;
    Tarn5Token* token = factory.Token();
    if (!verifyCached && !(user ? token->IsPinLengthValid(ulPinLen) : token->IsSecurityOfficerPinLengthValid(ulPinLen)))
        return log.Error(ExitStyle::Colon, "PIN Len range", CKR_PIN_LEN_RANGE);

    int result = 0;
    if (user && !verifyCached && slot.userLoggedIn && session->pinCache.Matches(pPin, ulPinLen))
        result = 1;
    else if (verifyCached)
        result = token->AuthenticateUser(&session->pinCache, session->pinCache.GetLength());
    else if (user)
        result = token->AuthenticateUser(pPin, ulPinLen);
    else
        result = token->AuthenticateSecurityOfficer(pPin, ulPinLen);

    if (result < 1) {
        slot.userLoggedIn = 0;
        session->pinCache.Clear();
        if (result == kPinBlocked)
            return log.Text(" - ERROR: Pin is Locked ", CKR_PIN_LOCKED);
        if (result == 0)
            return log.Text(" - ERROR: Device Error ", CKR_DEVICE_ERROR);
        debug.LOG(
            vendor ? "C_KYV_Login(): Pin Incorrect, Retries Left = " : "C_Login(): Pin Incorrect, Retries Left = ",
            static_cast<unsigned long>(-result), "%lu");
        return pinIncorrect(vendor ? static_cast<CK_RV>(-result) : CKR_PIN_INCORRECT);
    }
    debug.LOG(vendor ? "C_KYV_Login(): Verify Success" : "C_Login() - VerifyPIN  Success");
    const CK_RV state = PXR_Login(hSession, userType);
    if ((state == CKR_OK || state == CKR_USER_ALREADY_LOGGED_IN) && user) {
        slot.userLoggedIn = 1;
        // With flag bit 0 the cached PIN was verified and stays; the caller's PIN was not.
        if (!verifyCached) {
            if (slot.pinCache != nullptr)
                slot.pinCache->Assign(ulPinLen, pPin);
            session->pinCache.Assign(ulPinLen, pPin);
        }
    }
    return log.Text(" Exit ", state);
}

CK_RV MapPinResult(int result, const EntryLog& log)
{
    if (result == kPinBlocked)
        return log.Error("Pin Locked", CKR_PIN_LOCKED);
    if (result < 0)
        return log.Error("Pin Incorrect", CKR_PIN_INCORRECT);
    return log.Error("Device Error", CKR_DEVICE_ERROR);
}

// The AOD record's PIN object, with the file selected; not loaded when the file is missing.
bool LoadPinObject(Tarn5* card, uint8_t record, TokenAODClass& pin, size_t* recordLength)
{
    Tarn5::FileInfoType info;
    if (!card->SelectFile(kAodFile, &info))
        return false;
    *recordLength = info.size[0];
    return pin.LoadFromCard(record, *recordLength) == 1;
}

} // namespace

KYV_EXPORT CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, unsigned char* pPin, unsigned long ulPinLen)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_Login", ExitStyle::Colon);
        return Login(log, hSession, userType, pPin, ulPinLen, 0, false);
    });
}

KYV_EXPORT CK_RV C_KYV_Login(
    CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, unsigned int flags)
{
    return Entry([&]() -> CK_RV {
        // Its prologue's refusals are worded "Exit - ERROR:", the rest as C_Login words them.
        const EntryLog log = EntryLog::Enter("C_KYV_Login", ExitStyle::Dash);
        return Login(log, hSession, userType, pPin, ulPinLen, flags, true);
    });
}

KYV_EXPORT CK_RV C_Logout(CK_SESSION_HANDLE hSession)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_Logout", ExitStyle::Colon);
        if (pcsc == nullptr)
            return log.NotInitialized();
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        const CK_RV result = PXR_Logout(hSession);
        if (result != CKR_OK)
            return log.Error("Error Logging out from card", result);
        LogOutCard(session->info.slotID, session->hCard);
        return log.Ok();
    });
}

KYV_EXPORT CK_RV C_InitToken(CK_SLOT_ID slotID, unsigned char* pPin, unsigned long ulPinLen, unsigned char* pLabel)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_InitToken", ExitStyle::Colon);
        debug.LOG("Parameter: SlotID = ", slotID);
        if (pcsc == nullptr)
            return log.NotInitialized();
        if (slotID >= pcsc->NumReaders() || slotID >= kSlotCount)
            return log.SlotInvalid();
        EndSessionsOfChangedCard(slotID);
        if (SessionCount(slotID) != 0)
            return log.Error("Session Exists", CKR_SESSION_EXISTS);
        if (pPin == nullptr)
            return log.Error("pPin is NULL", CKR_ARGUMENTS_BAD);
        if (!IsPinLengthPlausible(ulPinLen))
            return log.Text(": ERROR - PIN Len range ", CKR_PIN_LEN_RANGE);
        if (!pcsc->IsCardPresent(slotID))
            return log.Error(ExitStyle::Dash, "Token not present", CKR_TOKEN_NOT_PRESENT);
        if (!pcsc->Connect(slotID) || pcsc->CardHandle(slotID) == 0)
            return log.Error(ExitStyle::Dash, "Cannot connect to Card", CKR_DEVICE_ERROR);
        CTokenInfo& slot = gTokenInfo[slotID];
        slot.fipsMode = kFipsModeUnknown;
        slot.slotID = slotID;
        SCARDHANDLE handle = pcsc->CardHandle(slotID);
        {
            Tarn5Factory factory(pcsc, &handle, &debug, &slot, Tarn5Factory::kTransaction, 0);
            if (slot.cardOsVersion != kCardOsLyx || factory.Token() == nullptr)
                return log.Error("Unknown Card", CKR_TOKEN_NOT_RECOGNIZED);
            const CK_RV status = InitialisationState(factory.Token());
            if (status == CKR_TOKEN_NOT_RECOGNIZED)
                return log.Error("Unknown Card", CKR_TOKEN_NOT_RECOGNIZED);
            if (status == CKR_DEVICE_ERROR)
                return log.DeviceError();
            if (status == CKR_OK && factory.Token()->AuthenticateSecurityOfficer(pPin, ulPinLen) < 1) {
                debug.LOG("C_InitToken(): ERROR - Cannot authenticate Security Officer");
                return CKR_PIN_INCORRECT;
            }
            if (factory.Token()->IsMasterFileExists())
                debug.LOG("C_InitToken(): Master File already exists!");
        }
        handle = pcsc->CardHandle(slotID);
        Tarn5Factory factory(
            pcsc, &handle, &debug, &slot, Tarn5Factory::kTransaction | Tarn5Factory::kDisconnectAtEnd, 0);
        auto* token = dynamic_cast<Tarn5LyxToken*>(factory.Token());
        if (token == nullptr)
            return log.DeviceError();
        if (!token->IsSecurityOfficerPinLengthValid(ulPinLen))
            return log.Text(": ERROR - PIN Len range ", CKR_PIN_LEN_RANGE);
        uint8_t label[32];
        std::memset(label, ' ', sizeof label);
        if (pLabel != nullptr)
            std::memcpy(label, pLabel, sizeof label);
        if (token->InitToken(slotID, label, pPin, ulPinLen) != 1) {
            const CK_RV refusal = WipeRefusal(*token);
            if (refusal == CKR_OK)
                return log.DeviceError();
            debug.LOG("C_InitToken(): ERROR - Cannot authenticate Security Officer");
            return refusal;
        }
        slot.fipsMode = kFipsModeUnknown; // the new layout's FIPS byte counts, not the old card's
        if (!AfterInitialisation(factory, slot))
            return log.DeviceError();
        return log.Ok();
    });
}

KYV_EXPORT CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, unsigned char* pPin, unsigned long ulPinLen)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_InitPIN", ExitStyle::Colon);
        debug.LOG("Parameter: hSession = ", hSession);
        if (pcsc == nullptr)
            return log.NotInitialized();
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        if (pPin == nullptr || ulPinLen == 0)
            return log.Error("Pin Invalid", CKR_PIN_INVALID);
        if (session->info.state != CKS_RW_SO_FUNCTIONS)
            return log.Error("R/W Security Officer not logged in", CKR_USER_NOT_LOGGED_IN);
        if (!IsPinLengthPlausible(ulPinLen))
            return log.Error(" TARN5 Pin Len Range Error", CKR_PIN_LEN_RANGE);
        CTokenInfo& slot = gTokenInfo[session->info.slotID];
        slot.slotID = session->info.slotID;
        Tarn5Factory factory(pcsc, &session->hCard, &debug, &slot, Tarn5Factory::kTransaction, 0);
        if (!SessionCardStands(session))
            return log.Error("Another card is in the reader", CKR_DEVICE_REMOVED);
        Tarn5Token* token = factory.Token();
        if (token == nullptr)
            return log.DeviceError();
        if (!token->IsPinLengthValid(ulPinLen))
            return log.Error(" TARN5 Pin Len Range Error", CKR_PIN_LEN_RANGE);
        // The factory PIN is the old PIN: once the user PIN was changed, by the user or by an earlier
        // C_InitPIN, that would be a wrong try, so the card is not asked at all.
        TokenAODClass userPin(factory.Card());
        size_t recordLength = 0;
        const bool loaded = LoadPinObject(factory.Card(), kUserPinRecord, userPin, &recordLength);
        const bool changed = token->FlagsRead() && slot.tokenFlags[TokenFlagsByte::kUserPinCounter] != 0;
        if (changed || (loaded && (!userPin.IsPINDefault() || userPin.PinSetSinceInitialisation()))
            || (!loaded && !token->FlagsRead()))
            return log.Error("User PIN is no longer the factory PIN", CKR_FUNCTION_FAILED);
        const std::string& factoryPin = Tarn5LyxToken::FactoryUserPin();
        const int result = token->ChangeUserCode(
            reinterpret_cast<const uint8_t*>(factoryPin.data()), factoryPin.size(), pPin, ulPinLen);
        if (result <= 0)
            return log.Error("Failed to change the PIN", CKR_DEVICE_ERROR);
        // The new PIN still counts as one the user must change, so the default bit stays; the record
        // notes when the SO set it, which is what refuses a second C_InitPIN before it costs a try.
        if (loaded && factory.Card()->SelectFile(kDf4100, nullptr)
            && LoadPinObject(factory.Card(), kUserPinRecord, userPin, &recordLength)) {
            userPin.StampPinChange(std::time(nullptr));
            if (!userPin.SaveToCard(kUserPinRecord, recordLength))
                debug.LOG("C_InitPIN(): the user PIN record could not be updated");
        }
        slot.tokenInfoStale = 1;
        return log.Ok();
    });
}

KYV_EXPORT CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, unsigned char* pOldPin, unsigned long ulOldLen,
    unsigned char* pNewPin, unsigned long ulNewLen)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_SetPIN", ExitStyle::Colon);
        debug.LOG("Parameter: hSession = ", hSession);
        if (pcsc == nullptr)
            return log.NotInitialized();
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        if (pOldPin == nullptr || pNewPin == nullptr)
            return log.ArgumentsBad();
        const CK_STATE state = session->info.state;
        if (state == CKS_RO_PUBLIC_SESSION || state == CKS_RO_USER_FUNCTIONS)
            return log.Error("The current session is Read-Only", CKR_SESSION_READ_ONLY);
        if (!IsPinLengthPlausible(ulOldLen) || !IsPinLengthPlausible(ulNewLen))
            return log.Error("PIN Len range", CKR_PIN_LEN_RANGE);
        const bool so = state == CKS_RW_SO_FUNCTIONS;
        CTokenInfo& slot = gTokenInfo[session->info.slotID];
        slot.slotID = session->info.slotID;
        Tarn5Factory factory(pcsc, &session->hCard, &debug, &slot, Tarn5Factory::kTransaction, 0);
        if (!SessionCardStands(session))
            return log.Error("Another card is in the reader", CKR_DEVICE_REMOVED);
        Tarn5Token* token = factory.Token();
        if (token == nullptr)
            return log.DeviceError();
        TokenAODClass pin(factory.Card());
        size_t recordLength = 0;
        if (!LoadPinObject(factory.Card(), so ? kSoPinRecord : kUserPinRecord, pin, &recordLength) && recordLength == 0)
            return log.DeviceError();
        // The user's new PIN is held to its AOD record's bounds; the SO's to the token's rule for SO
        // PINs, which initialisation applies too (a FIPS token's SO record describes its 24-byte key,
        // not the 8-byte secret).
        const bool oldValid = so ? token->IsSecurityOfficerPinLengthValid(ulOldLen) : token->IsPinLengthValid(ulOldLen);
        const bool newValid = so ? token->IsSecurityOfficerPinLengthValid(ulNewLen)
            : pin.Loaded()       ? ulNewLen >= pin.GetPINMinLen() && ulNewLen <= pin.GetPINMaxLen()
                                 : token->IsPinLengthValid(ulNewLen);
        if (!oldValid || !newValid)
            return log.Error(so ? "TARN5 SO Pin Len Range Error" : "TARN5 User Pin Len Range Error", CKR_PIN_LEN_RANGE);
        const int result = so
            ? token->ChangeSecurityOfficerCode(pOldPin, ulOldLen, pNewPin, ulNewLen, pin.retryLimit * 0x11)
            : token->ChangeUserCode(pOldPin, ulOldLen, pNewPin, ulNewLen);
        if (result < 1)
            return MapPinResult(result, log);
        if (so) {
            // Only the user PIN is cached; the SO's default bit goes now the PIN was changed.
            if (pin.IsPINDefault() && factory.Card()->SelectFile(kDf4100, nullptr)) {
                pin.SetPINInit(false);
                Tarn5::FileInfoType info;
                if (!factory.Card()->SelectFile(kAodFile, &info) || !pin.SaveToCard(kSoPinRecord, info.size[0]))
                    return log.DeviceError();
            }
        } else {
            // Every process sees through the counter that the PIN is no longer the default.
            token->UpdateTokenInfoFlags(2);
            slot.userLoggedIn = 0;
            if (slot.pinCache != nullptr)
                slot.pinCache->Clear();
            session->pinCache.Clear();
        }
        slot.tokenInfoStale = 1;
        return log.Ok();
    });
}
