// The vendor functions that change the token: its label, the user PIN under the SO's authority
// and initialisation from a CK_KYV_TOKEN_INFO record.
#include "Base/Pcsc.h"
#include "KyvPkcs11.h"
#include "Sessions/EntryFrame.h"
#include "Sessions/InitState.h"
#include "Sessions/Session.h"
#include "Token/Tarn5Factory.h"
#include "Token/TokenRecords.h"

namespace {

// C_KYV_UnblockUserPIN selects this file to read the user PIN's retry limit, then selects kPinFile
// before it authenticates and writes the PIN.
constexpr uint8_t kAodFile[] = {0x51, 0x50};
constexpr uint8_t kPinFile[] = {0x41, 0x01};
constexpr uint8_t kUserPinRecord = 2;
// A result of AuthenticateSecurityOfficer, which is read as follows: 1 or more is success, 0 is an
// error of the card or transport, this value is a blocked PIN, and another negative number is the
// tries left, so -3 means three.
constexpr int kPinBlocked = -100;

// C_KYV_InitToken asks this before it compares with kCardOsLyx. That later test would refuse these
// versions too, but with the general CKR_TOKEN_NOT_RECOGNIZED instead of CKR_KYV_CARD_OS_OLDER.
bool IsOlderCardOs(uint16_t version)
{
    return version == 0x9520 || version == 0x9530 || version == 0x9540;
}

// A retry limit the card can hold in four bits.
bool IsRetryLimitValid(CK_ULONG counter)
{
    // Zero would fit in four bits but is refused as well, since it leaves no try at all. 15, or
    // 0x0F, is the largest limit.
    return counter >= 1 && counter <= 15;
}

} // namespace

// Reads the token record from the card, changes its label field and writes the record back, so the
// other fields keep what the card holds.
KYV_EXPORT CK_RV C_KYV_SetTokenLabel(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pLabel, CK_ULONG ulLabelLen)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_KYV_SetTokenLabel", ExitStyle::Dash);
        debug.LOG("Parameter: hSession = ", hSession);
        // The length has not been checked yet, so the dump is capped: a caller that passes 500
        // gets 32 bytes logged.
        if (pLabel != nullptr)
            debug.LOGArrayHex("Parameter: pLabel = ", pLabel, std::min<CK_ULONG>(ulLabelLen, 32));
        if (pcsc == nullptr)
            return log.NotInitialized();
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        CTokenInfo& slot = gTokenInfo[session->info.slotID];
        slot.slotID = session->info.slotID;
        // The factory lives until the lambda returns, so loading and saving the record happen
        // under the same one.
        Tarn5Factory factory(pcsc, &session->hCard, &debug, &slot, Tarn5Factory::kTransaction, 0);
        if (factory.Token() == nullptr)
            return log.DeviceError();
        // The state belongs to the session, userLoggedIn to the slot, and both must agree. A
        // session of the security officer fails here, because its state is neither of the two user
        // states.
        const CK_STATE state = session->info.state;
        if ((state != CKS_RO_USER_FUNCTIONS && state != CKS_RW_USER_FUNCTIONS) || !slot.userLoggedIn)
            return log.Error("User not logged in", CKR_USER_NOT_LOGGED_IN);
        // More than 32 bytes must stop here, because the copy below goes into a 32-byte array. A
        // length of zero passes and yields a label of blanks.
        if (pLabel == nullptr || ulLabelLen > 32)
            return log.Error("Label argument should not be NULL", CKR_ARGUMENTS_BAD);
        TokenCIAClass tokenInfoFile(factory.Card());
        if (tokenInfoFile.LoadFromCard() != 1)
            return log.Error("LoadFromCard Error", CKR_DEVICE_ERROR);
        uint8_t label[32];
        // A token label in PKCS #11 is filled with blanks and has no terminating zero: "Demo"
        // becomes four letters and 28 blanks.
        std::memset(label, ' ', sizeof label);
        std::memcpy(label, pLabel, ulLabelLen);
        tokenInfoFile.label.Assign(sizeof label, label);
        if (tokenInfoFile.SaveToCard() != 1)
            return log.Error("SaveToCard Error", CKR_DEVICE_ERROR);
        // Every process rebuilds its cached label when the counter moves.
        factory.Token()->UpdateTokenInfoFlags(1);
        return log.Ok();
    });
}

// Sets a new user PIN after proving the SO PIN within the same call, so it asks for no login
// state. A return value from 1 to 14 is not a standard error code here but the number of SO PIN
// tries left.
KYV_EXPORT CK_RV C_KYV_UnblockUserPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pSOPin, CK_ULONG ulSOPinLen,
    CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewPinLen)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_KYV_UnblockUserPIN", ExitStyle::Dash);
        debug.LOG("Parameter: hSession = ", hSession);
        if (pSOPin == nullptr || pNewPin == nullptr || ulSOPinLen == 0 || ulNewPinLen == 0)
            return log.Error("CKR_ARGUMENTS_BAD", CKR_ARGUMENTS_BAD);
        if (pcsc == nullptr)
            return log.NotInitialized();
        // This check needs no card. The stricter one for the new PIN uses the rules of the token's
        // own class and so has to wait for the factory.
        if (!IsPinLengthPlausible(ulSOPinLen) || !IsPinLengthPlausible(ulNewPinLen))
            return log.Error("PIN Len Range Error", CKR_PIN_LEN_RANGE);
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return log.SessionInvalid();
        CTokenInfo& slot = gTokenInfo[session->info.slotID];
        slot.slotID = session->info.slotID;
        Tarn5Factory factory(pcsc, &session->hCard, &debug, &slot, Tarn5Factory::kTransaction, 0);
        Tarn5Token* token = factory.Token();
        if (token == nullptr)
            return log.DeviceError();
        if (!token->IsPinLengthValid(ulNewPinLen))
            return log.Error("PIN Len Range Error", CKR_PIN_LEN_RANGE);
        // The value written when the record cannot be read or holds a limit outside 1 to 15: 8 in
        // both half bytes.
        uint8_t tries = 0x88;
        Tarn5::FileInfoType info;
        if (factory.Card()->SelectFile(kAodFile, &info)) {
            TokenAODClass userPin(factory.Card());
            // Multiplying by 0x11 puts the limit into both half bytes: 3 becomes 0x33 and 10
            // becomes 0xAA. The range test keeps the product within one byte, since 15 gives 0xFF
            // and 16 would give 0x110.
            if (userPin.LoadFromCard(kUserPinRecord, info.size[0]) == 1 && userPin.retryLimit >= 1
                && userPin.retryLimit <= 15)
                tries = static_cast<uint8_t>(userPin.retryLimit * 0x11);
        }
        debug.LOG("C_KYV_UnblockUserPIN(): User PIN Retry Count = ", tries, "%02X");
        if (!factory.Card()->SelectFile(kPinFile, nullptr))
            return log.Error("SelectFile 4101 Error", CKR_DEVICE_ERROR);
        const int result = token->AuthenticateSecurityOfficer(pSOPin, ulSOPinLen);
        // The blocked result and 0 have to be sorted out first, because the code after them takes
        // what remains for a count of tries.
        if (result < 1) {
            if (result == kPinBlocked) {
                debug.LOG("C_KYV_UnblockUserPIN(): Pin is Locked");
                return log.Error("VerifyPIN Error", CKR_PIN_LOCKED);
            }
            if (result == 0) {
                debug.LOG("C_KYV_UnblockUserPIN(): Device Error");
                return log.Error("VerifyPIN Error", CKR_DEVICE_ERROR);
            }
            // A result of -3 is logged as 3 and returned as 3. One below -14 is returned
            // unchanged, which makes it a very large unsigned number.
            debug.LOG(
                "C_KYV_UnblockUserPIN(): Pin Incorrect, Retries Left: ", static_cast<unsigned long>(-result), "%lu");
            // The vendor contract: the tries left are the answer.
            return log.Error(
                "VerifyPIN Error", result >= -14 ? static_cast<CK_RV>(-result) : static_cast<CK_RV>(result));
        }
        if (!token->WritePinRecord(1, 0x81, tries, pNewPin, ulNewPinLen))
            return log.Error("WritePinRecord Error", CKR_DEVICE_ERROR);
        // The login and the cached PIN rest on the PIN that was just replaced, so both are dropped
        // once the card has taken the new one.
        slot.userLoggedIn = 0;
        if (slot.pinCache != nullptr)
            slot.pinCache->Clear();
        token->UpdateTokenInfoFlags(2);
        slot.tokenInfoStale = 1;
        return log.Ok();
    });
}

// Works in two stages, with a factory for each. The first checks the card, the current SO PIN and
// the new values; the second sets the requested mode in the slot and runs KYVInitToken. The slot's
// former version and mode come back if the second stage fails up to and including KYVInitToken.
KYV_EXPORT CK_RV C_KYV_InitToken(unsigned int flags, CK_SLOT_ID slotID, CK_KYV_TOKEN_INFO_PTR pInfo)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_KYV_InitToken", ExitStyle::Dash);
        debug.LOG("Parameter: slotID = ", slotID);
        debug.LOG("Parameter: flag = ", flags);
        if (pcsc == nullptr)
            return log.NotInitialized();
        // Two limits apply: the readers present, and the size of the slot table that slotID
        // indexes below.
        if (slotID >= pcsc->NumReaders() || slotID >= kSlotCount)
            return log.SlotInvalid();
        // This comes before the count, so that sessions it ends do not block the initialisation.
        EndSessionsOfChangedCard(slotID);
        if (SessionCount(slotID) != 0)
            return log.Error("Session Exists", CKR_SESSION_EXISTS);
        if (pInfo == nullptr)
            return log.ArgumentsBad();
        // A missing current SO PIN is no error yet. Whether it is needed depends on the state of
        // the card, which is read further down.
        if (pInfo->pCurrentSoPin != nullptr && pInfo->ulCurrentSoPinLen != 0
            && !IsPinLengthPlausible(pInfo->ulCurrentSoPinLen))
            return log.Text(": ERROR - SO PIN Len range ", CKR_PIN_LEN_RANGE);
        if (!pcsc->IsCardPresent(slotID))
            return log.Error("Token not present", CKR_TOKEN_NOT_PRESENT);
        if (!pcsc->Connect(slotID) || pcsc->CardHandle(slotID) == 0)
            return log.Error("Cannot connect to Card", CKR_DEVICE_ERROR);
        const bool fips = (flags & 1) != 0;
        CTokenInfo& slot = gTokenInfo[slotID];
        slot.fipsMode = kFipsModeUnknown;
        slot.slotID = slotID;
        SCARDHANDLE handle = pcsc->CardHandle(slotID);
        {
            // The block destroys this factory before the slot's mode is changed and the second
            // factory is built.
            Tarn5Factory factory(pcsc, &handle, &debug, &slot, Tarn5Factory::kTransaction, 0);
            if (IsOlderCardOs(slot.cardOsVersion))
                return log.Error(ExitStyle::Colon, "Unknown Card", CKR_KYV_CARD_OS_OLDER);
            if (slot.cardOsVersion == kCardOsUnreadable)
                return log.Error(ExitStyle::Colon, "Unknown Card", CKR_KYV_CARD_OS_NOT_READ);
            Tarn5Token* token = factory.Token();
            if (slot.cardOsVersion != kCardOsLyx || token == nullptr)
                return log.Error(ExitStyle::Colon, "Unknown Card", CKR_TOKEN_NOT_RECOGNIZED);
            const CK_RV status = InitialisationState(token);
            if (status == CKR_TOKEN_NOT_RECOGNIZED)
                return log.Error(ExitStyle::Colon, "Unknown Card", CKR_TOKEN_NOT_RECOGNIZED);
            if (status == CKR_DEVICE_ERROR)
                return log.Error("Device Error", CKR_DEVICE_ERROR);
            // CKR_OK means that the card already holds an initialised token, and replacing it
            // takes that token's SO PIN.
            if (status == CKR_OK) {
                if (pInfo->pCurrentSoPin == nullptr || pInfo->ulCurrentSoPinLen == 0)
                    return log.Text(": ERROR - Cannot authenticate Security Officer", CKR_ARGUMENTS_BAD);
                const int result = token->AuthenticateSecurityOfficer(pInfo->pCurrentSoPin, pInfo->ulCurrentSoPinLen);
                if (result == kPinBlocked)
                    return log.Text(": ERROR - Cannot authenticate Security Officer", CKR_PIN_LOCKED);
                // Only the card's refusal of the PIN is a wrong PIN; 0 is a card or transport error.
                if (result == 0)
                    return log.Text(": ERROR - Cannot authenticate Security Officer", CKR_DEVICE_ERROR);
                if (result < 1)
                    return log.Text(": ERROR - Cannot authenticate Security Officer", CKR_PIN_INCORRECT);
            }
            if (pInfo->pUserPin == nullptr || pInfo->pSoPin == nullptr)
                return log.Error(ExitStyle::Colon, "PIN is NULL", CKR_ARGUMENTS_BAD);
            // The new PINs follow the rules of the mode asked for, not those of the card's present token.
            Tarn5LyxToken lyxRules;
            Tarn5LyxTokenFips fipsRules;
            // The cast gives both branches the common base type, without which the conditional
            // could not bind to one reference.
            Tarn5Token& rules = fips ? static_cast<Tarn5Token&>(fipsRules) : lyxRules;
            debug.LOG("Check SO PIN Length ", pInfo->ulSoPinLen);
            if (!rules.IsSecurityOfficerPinLengthValid(pInfo->ulSoPinLen))
                return log.Text(": ERROR - SO PIN Len range ", CKR_PIN_LEN_RANGE);
            debug.LOG("Check User PIN Length ", pInfo->ulUserPinLen);
            if (!rules.IsPinLengthValid(pInfo->ulUserPinLen))
                return log.Text(": ERROR - User PIN Len range ", CKR_PIN_LEN_RANGE);
            // The card keeps a retry limit in four bits: a limit it cannot hold is refused.
            if (!IsRetryLimitValid(pInfo->ulSoPinCounter) || !IsRetryLimitValid(pInfo->ulUserPinCounter))
                return log.Error("Retry limit out of range", CKR_ARGUMENTS_BAD);
            const uint8_t mf[] = {0x3F, 0x00};
            factory.Card()->SelectFile(mf, nullptr);
        }
        // Only now that every check passed does the slot claim the mode asked for, so that the
        // next factory picks the classes of that mode.
        const uint16_t previousOs = slot.cardOsVersion;
        const uint8_t previousFips = slot.fipsMode;
        slot.cardOsVersion = kCardOsLyx;
        slot.fipsMode = fips ? 1 : 0;
        // Not called when AfterInitialisation fails: KYVInitToken has succeeded by then, so the
        // new mode is the one that matches the card.
        auto restore = [&] {
            slot.cardOsVersion = previousOs;
            slot.fipsMode = previousFips;
        };
        handle = pcsc->CardHandle(slotID);
        Tarn5Factory factory(
            pcsc, &handle, &debug, &slot, Tarn5Factory::kTransaction | Tarn5Factory::kDisconnectAtEnd, kCardOsLyx);
        // The first cast accepts a plain or a FIPS token, the second tells them apart. With fips
        // true and a plain token the test reads false != true and refuses; with fips false and a
        // FIPS token it refuses as well.
        auto* token = dynamic_cast<Tarn5LyxToken*>(factory.Token());
        // The token must be of the mode asked for: a FIPS request never leaves a plain token.
        if (token == nullptr || (dynamic_cast<Tarn5LyxTokenFips*>(token) != nullptr) != fips) {
            restore();
            return log.DeviceError();
        }
        const int result = token->KYVInitToken(slotID, pInfo);
        if (result != 1) {
            restore();
            // Asked before the general error is returned, so that a refused SO authentication
            // during the wipe gets its own code.
            const CK_RV refusal = WipeRefusal(*token);
            if (refusal != CKR_OK)
                return log.Text(": ERROR - Cannot authenticate Security Officer", refusal);
            // A negative result becomes a CK_RV with all bits set; other failures become
            // CKR_DEVICE_ERROR.
            return log.Error("Device Error", result < 0 ? ~CK_RV(0) : CKR_DEVICE_ERROR);
        }
        if (!AfterInitialisation(factory, slot))
            return log.Error("SelectFile 4100 Error", CKR_DEVICE_ERROR);
        return log.Ok();
    });
}
