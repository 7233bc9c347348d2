// Login, logout and the PIN functions: frames around the token's PIN operations that keep the
// session's PIN cache, the slot's user-PIN cache and the slot's login flag in step.
#include "EntryFrame.h"
#include "InitState.h"
#include "KyvPkcs11.h"
#include "Pcsc.h"
#include "Session.h"
#include "Tarn5Factory.h"
#include "TokenRecords.h"

#include <openssl/crypto.h>

#include <ctime>
#include <string>

namespace {

// File identifiers, high byte first, as SelectFile takes them.
constexpr uint8_t kAodFile[] = {0x51, 0x50};
constexpr uint8_t kDf4100[] = {0x41, 0x00};
constexpr uint8_t kSoPinRecord = 1;
constexpr uint8_t kUserPinRecord = 2;
// A PIN operation's result for a blocked PIN. Other negative results are the tries left, negated,
// so this value has to be tested before them: otherwise it would read as 100 tries left.
constexpr int kPinBlocked = -100;

// One text for each way out of Login, so that C_Login and C_KYV_Login share one flow and differ in
// their log lines by table alone. The tables are filled by position: a field added or moved here
// must be added or moved in both of them.
struct LoginTexts {
    const char* notInitialized;
    const char* sessionInvalid;
    const char* argumentsBad;
    const char* userTypeInvalid;
    const char* deviceError;
    const char* pinLocked;
    const char* verifyDeviceError;
    const char* success;
    const char* exit;
    const char* pinIncorrect;
    const char* pinLenRange;
    const char* deviceRemoved;
};

const LoginTexts kLoginTexts = {"C_Login() Exit: ERROR - Cryptoki not Initialized ",
    "C_Login() Exit: ERROR - Session Handle Invalid ", "C_Login() Exit: ERROR - Arguments Bad ",
    "C_Login() Exit: ERROR - Invalid user type ", "C_Login() Exit: ERROR - Device Error ",
    "C_Login() - ERROR: Pin is Locked ", "C_Login() - ERROR: Device Error ", "C_Login() - VerifyPIN  Success",
    "C_Login() Exit ", "C_Login() Exit: ERROR - Error Code ", "C_Login() Exit: ERROR - PIN Len range ",
    "C_Login() Exit: ERROR - Another card is in the reader "};

const LoginTexts kVendorLoginTexts = {"C_KYV_Login() Exit - ERROR: Cryptoki not Initialized ",
    "C_KYV_Login() Exit - ERROR: Session Handle Invalid ", "C_KYV_Login() Exit: ERROR - Arguments Bad ",
    "C_KYV_Login() Exit: ERROR - Invalid user type ", "C_KYV_Login() Exit: ERROR - Device Error ",
    "C_KYV_Login() - ERROR: Pin is Locked ", "C_KYV_Login() - ERROR: Device Error ", "C_KYV_Login(): Verify Success",
    "C_KYV_Login() Exit ", "C_KYV_Login() ERROR: Pin incorrect, retries Left ",
    "C_KYV_Login() Exit: ERROR - PIN Len range ", "C_KYV_Login() Exit: ERROR - Another card is in the reader "};

// vendor: C_KYV_Login, whose wrong PIN answers the tries left and whose flag bit 0 verifies the
// session's cached PIN.
CK_RV Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, const uint8_t* pPin, CK_ULONG ulPinLen,
    unsigned int flags, bool vendor)
{
    // The checks run from cheap to costly: arguments, then login state, then the card. Only the
    // last stage can use up a PIN try.
    const LoginTexts& texts = vendor ? kVendorLoginTexts : kLoginTexts;
    debug.LOG("Parameter: hSession = ", hSession);
    debug.LOG("Parameter: userType = ", userType);
    if (pcsc == nullptr)
        return Exit(texts.notInitialized, CKR_CRYPTOKI_NOT_INITIALIZED);
    CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
    if (session == nullptr)
        return Exit(texts.sessionInvalid, CKR_SESSION_HANDLE_INVALID);
    // Also holds for the cached PIN: a caller that sets flag bit 0 must still pass a non-null
    // pointer, though neither its bytes nor the length are used then.
    if (pPin == nullptr)
        return Exit(texts.argumentsBad, CKR_ARGUMENTS_BAD);
    if (userType != CKU_SO && userType != CKU_USER)
        return Exit(texts.userTypeInvalid, CKR_USER_TYPE_INVALID);
    const bool user = userType == CKU_USER;
    // Only the user PIN is ever cached, so the short cut cannot accept an SO PIN as the user's.
    const bool verifyCached = vendor && user && (flags & 1) != 0;
    // This length test needs no card. The token's own rule, which differs for user and SO, follows
    // once the factory has produced a token.
    if (!verifyCached && !IsPinLengthPlausible(ulPinLen))
        return Exit(texts.pinLenRange, CKR_PIN_LEN_RANGE);
    // Every state rule that can refuse the login comes before any VERIFY, so a refused login
    // leaves no verified PIN on the card. Verifying the cached PIN again is what flag bit 0 is
    // for, so an existing user login does not stop it.
    const CK_RV allowed = PXR_CheckLogin(hSession, userType);
    if (allowed != CKR_OK && !(verifyCached && allowed == CKR_USER_ALREADY_LOGGED_IN))
        return Exit(texts.exit, allowed);
    if (verifyCached && session->pinCache.GetLength() == 0)
        return Exit(texts.pinIncorrect, CKR_PIN_INCORRECT); // no verified PIN to verify again
    const CK_SLOT_ID slotID = session->info.slotID;
    CTokenInfo& slot = gTokenInfo[slotID];
    slot.slotID = slotID;
    Tarn5Factory factory(pcsc, &session->hCard, &debug, &slot, Tarn5Factory::kTransaction, 0);
    // Asked before any PIN is sent, so that a PIN meant for the session's card is not tried, and a
    // try not lost, on another card put in the reader since.
    if (!SessionCardStands(session))
        return Exit(texts.deviceRemoved, CKR_DEVICE_REMOVED);
    if (factory.Token() == nullptr)
        return Exit(texts.deviceError, CKR_DEVICE_ERROR);
    session->cardOsVersion = slot.cardOsVersion;
    Tarn5Token* token = factory.Token();
    if (!verifyCached && !(user ? token->IsPinLengthValid(ulPinLen) : token->IsSecurityOfficerPinLengthValid(ulPinLen)))
        return Exit(texts.pinLenRange, CKR_PIN_LEN_RANGE);

    // From here on 1 or more means verified, 0 a device error, kPinBlocked a blocked PIN, and any
    // other negative number the tries left: -2 means two.
    int result = 0;
    // On a slot already logged in, a PIN that matches this session's cache counts as verified
    // without asking the card. The SO's PIN and the cached PIN of flag bit 0 go to the card every
    // time.
    if (user && !verifyCached && slot.userLoggedIn && session->pinCache.Matches(pPin, ulPinLen))
        result = 1;
    else if (verifyCached)
        result = token->AuthenticateUser(&session->pinCache, session->pinCache.GetLength());
    else if (user)
        result = token->AuthenticateUser(pPin, ulPinLen);
    else
        result = token->AuthenticateSecurityOfficer(pPin, ulPinLen);

    // Every failure, a device error or a wrong SO PIN included, ends the slot's login flag and
    // drops this session's cached PIN. A later C_KYV_Login with flag bit 0 on this session then
    // finds nothing to verify and answers CKR_PIN_INCORRECT without using the card.
    if (result < 1) {
        slot.userLoggedIn = 0;
        session->pinCache.Clear();
        if (result == kPinBlocked)
            return Exit(texts.pinLocked, CKR_PIN_LOCKED);
        if (result == 0)
            return Exit(texts.verifyDeviceError, CKR_DEVICE_ERROR);
        debug.LOG(
            vendor ? "C_KYV_Login(): Pin Incorrect, Retries Left = " : "C_Login(): Pin Incorrect, Retries Left = ",
            static_cast<unsigned long>(-result), "%lu");
        // With a result of -2, C_KYV_Login returns the number 2 and C_Login returns
        // CKR_PIN_INCORRECT. Callers of C_KYV_Login therefore have to read such a return value as
        // a count of tries, not as a CKR_ code.
        return Exit(texts.pinIncorrect, vendor ? static_cast<CK_RV>(-result) : CKR_PIN_INCORRECT);
    }
    debug.LOG(texts.success);
    // The library's session state follows only after the card has accepted the PIN.
    // CKR_USER_ALREADY_LOGGED_IN is no failure here: the PIN did verify, so the flag and the
    // caches are still brought up to date, and the code itself goes back to the caller.
    const CK_RV state = PXR_Login(hSession, userType);
    if ((state == CKR_OK || state == CKR_USER_ALREADY_LOGGED_IN) && user) {
        slot.userLoggedIn = 1;
        // With flag bit 0 the cached PIN was verified and stays; the caller's PIN was not.
        if (!verifyCached) {
            // A slot may have no PIN cache; the session's own copy is kept either way. An SO login
            // gets to neither.
            if (slot.pinCache != nullptr)
                slot.pinCache->Assign(ulPinLen, pPin);
            session->pinCache.Assign(ulPinLen, pPin);
        }
    }
    return Exit(texts.exit, state);
}

// Turns a PIN operation's result below 1 into the return code and its exit line; a successful
// result must not come here, as it would end as a device error. The blocked value is tested first
// because it is negative too: -100 gives CKR_PIN_LOCKED, -2 gives CKR_PIN_INCORRECT and 0 gives
// CKR_DEVICE_ERROR.
CK_RV MapPinResult(int result, const char* name)
{
    if (result == kPinBlocked)
        return Exit((std::string(name) + " Exit: ERROR - Pin Locked ").c_str(), CKR_PIN_LOCKED);
    if (result < 0)
        return Exit((std::string(name) + " Exit: ERROR - Pin Incorrect ").c_str(), CKR_PIN_INCORRECT);
    return Exit((std::string(name) + " Exit: ERROR - Device Error ").c_str(), CKR_DEVICE_ERROR);
}

// The AOD record's PIN object, with the file selected; not loaded when the file is missing.
bool LoadPinObject(Tarn5* card, uint8_t record, TokenAODClass& pin, size_t* recordLength)
{
    // recordLength is written only after the file was selected. A caller that starts it at 0 can
    // thus tell a missing file, where it stays 0, from a record that did not load although the
    // file is there; C_SetPIN relies on this.
    Tarn5::FileInfoType info;
    if (!card->SelectFile(kAodFile, &info))
        return false;
    *recordLength = info.size[0];
    return pin.LoadFromCard(record, *recordLength) == 1;
}

} // namespace

// Passes no flags and vendor as false, so the cached PIN is never used in place of the caller's,
// and a wrong PIN answers the standard code.
KYV_EXPORT CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, unsigned char* pPin, unsigned long ulPinLen)
{
    return Entry([&]() -> CK_RV {
        debug.LOG_EnterFunc("C_Login() Enter");
        return Login(hSession, userType, pPin, ulPinLen, 0, false);
    });
}

KYV_EXPORT CK_RV C_KYV_Login(
    CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, unsigned int flags)
{
    return Entry([&]() -> CK_RV {
        debug.LOG_EnterFunc("C_KYV_Login() Enter");
        return Login(hSession, userType, pPin, ulPinLen, flags, true);
    });
}

KYV_EXPORT CK_RV C_Logout(CK_SESSION_HANDLE hSession)
{
    return Entry([&]() -> CK_RV {
        debug.LOG_EnterFunc("C_Logout() Enter");
        if (pcsc == nullptr)
            return Exit("C_Logout() Exit: ERROR - Cryptoki not Initialized ", CKR_CRYPTOKI_NOT_INITIALIZED);
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return Exit("C_Logout() Exit: ERROR - Session Handle Invalid ", CKR_SESSION_HANDLE_INVALID);
        // The session state decides first: when PXR_Logout refuses, the function returns before
        // LogOutCard is reached.
        const CK_RV result = PXR_Logout(hSession);
        if (result != CKR_OK)
            return Exit("C_Logout() Exit: ERROR - Error Logging out from card ", result);
        LogOutCard(session->info.slotID, session->hCard);
        return Exit("C_Logout() Exit: OK - ", CKR_OK);
    });
}

// Works in two stages, each with its own factory. The first, without a transaction, identifies the
// card and, where the token's state calls for it, verifies the SO PIN; it ends with the inner
// block. The second holds a transaction while the token is laid out and disconnects at its end.
// The order of checks matters: whatever can be refused without the card is refused before the
// reader is connected.
KYV_EXPORT CK_RV C_InitToken(CK_SLOT_ID slotID, unsigned char* pPin, unsigned long ulPinLen, unsigned char* pLabel)
{
    return Entry([&]() -> CK_RV {
        debug.LOG_EnterFunc("C_InitToken() Enter");
        debug.LOG("Parameter: SlotID = ", slotID);
        if (pcsc == nullptr)
            return Exit("C_InitToken() Exit: ERROR - Cryptoki not Initialized ", CKR_CRYPTOKI_NOT_INITIALIZED);
        // The ID indexes gTokenInfo below, so it must lie under both bounds. IDs count from 0:
        // with two readers, 0 and 1 can pass and 2 is refused.
        if (slotID >= pcsc->NumReaders() || slotID >= kSlotCount)
            return Exit("C_InitToken() Exit: ERROR - Slot ID invalid ", CKR_SLOT_ID_INVALID);
        // Has to come before the count: sessions left from a card that is gone would otherwise
        // refuse the new card with CKR_SESSION_EXISTS.
        EndSessionsOfChangedCard(slotID);
        if (SessionCount(slotID) != 0)
            return Exit("C_InitToken() Exit: ERROR - Session Exists ", CKR_SESSION_EXISTS);
        if (pPin == nullptr)
            return Exit("C_InitToken() Exit: ERROR - pPin is NULL ", CKR_ARGUMENTS_BAD);
        if (!IsPinLengthPlausible(ulPinLen))
            return Exit("C_InitToken(): ERROR - PIN Len range ", CKR_PIN_LEN_RANGE);
        if (!pcsc->IsCardPresent(slotID))
            return Exit("C_InitToken() Exit - ERROR: Token not present ", CKR_TOKEN_NOT_PRESENT);
        if (!pcsc->Connect(slotID) || pcsc->CardHandle(slotID) == 0)
            return Exit("C_InitToken() Exit - ERROR: Cannot connect to Card ", CKR_DEVICE_ERROR);
        CTokenInfo& slot = gTokenInfo[slotID];
        // A mode noted for an earlier card must not carry over into the factory built below.
        slot.fipsMode = kFipsModeUnknown;
        slot.slotID = slotID;
        SCARDHANDLE handle = pcsc->CardHandle(slotID);
        {
            Tarn5Factory factory(pcsc, &handle, &debug, &slot, 0, 0);
            // Only this card system goes on, which fits the cast to Tarn5LyxToken in the second
            // stage. The version is looked at after the factory was built on the slot, not before.
            if (slot.cardOsVersion != kCardOsLyx || factory.Token() == nullptr)
                return Exit("C_InitToken() Exit: ERROR - Unknown Card ", CKR_TOKEN_NOT_RECOGNIZED);
            const CK_RV status = InitialisationState(factory.Token());
            if (status == CKR_TOKEN_NOT_RECOGNIZED)
                return Exit("C_InitToken() Exit: ERROR - Unknown Card ", CKR_TOKEN_NOT_RECOGNIZED);
            if (status == CKR_DEVICE_ERROR)
                return Exit("C_InitToken() Exit: ERROR - Device Error ", CKR_DEVICE_ERROR);
            // CKR_OK is the state in which the caller must prove the existing SO PIN before
            // anything is laid out anew. A state that is neither CKR_OK nor one of the two errors
            // above goes on without this step. In both cases the same PIN is later handed to
            // InitToken.
            if (status == CKR_OK && factory.Token()->AuthenticateSecurityOfficer(pPin, ulPinLen) < 1) {
                debug.LOG("C_InitToken(): ERROR - Cannot authenticate Security Officer");
                return CKR_PIN_INCORRECT;
            }
            // Noted in the log only: an existing layout does not stop the initialisation.
            if (factory.Token()->IsMasterFileExists())
                debug.LOG("C_InitToken(): Master File already exists!");
        }
        // The factories work on a pointer to this local copy, so it is read afresh from the reader
        // before the second one is built.
        handle = pcsc->CardHandle(slotID);
        Tarn5Factory factory(
            pcsc, &handle, &debug, &slot, Tarn5Factory::kTransaction | Tarn5Factory::kDisconnectAtEnd, 0);
        // The cast gives null both for a missing token and for one of another type, so the single
        // test below covers the two cases.
        auto* token = dynamic_cast<Tarn5LyxToken*>(factory.Token());
        if (token == nullptr)
            return Exit("C_InitToken() Exit: ERROR - Device Error ", CKR_DEVICE_ERROR);
        if (!token->IsSecurityOfficerPinLengthValid(ulPinLen))
            return Exit("C_InitToken(): ERROR - PIN Len range ", CKR_PIN_LEN_RANGE);
        // The label is a fixed field of 32 bytes, filled with blanks and without a terminator. The
        // caller's buffer must therefore hold all 32 bytes, already padded; a null label gives 32
        // blanks.
        uint8_t label[32];
        std::memset(label, ' ', sizeof label);
        if (pLabel != nullptr)
            std::memcpy(label, pLabel, sizeof label);
        if (token->InitToken(slotID, label, pPin, ulPinLen) != 1)
            return Exit("C_InitToken() Exit: ERROR - Device Error ", CKR_DEVICE_ERROR);
        slot.fipsMode = kFipsModeUnknown; // the new layout's FIPS byte counts, not the old card's
        // Runs while the second factory is still in scope, and after the reset of the FIPS mode,
        // which must not be left from before the new layout.
        if (!AfterInitialisation(factory, slot))
            return Exit("C_InitToken() Exit: ERROR - Device Error ", CKR_DEVICE_ERROR);
        return Exit("C_InitToken() Exit: OK - ", CKR_OK);
    });
}

// Sets the user PIN on behalf of the SO by changing it from the factory PIN, which the library
// knows, to the one given. It therefore works only as long as the factory PIN still stands, and
// most of the function finds that out without spending a try on the card.
KYV_EXPORT CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, unsigned char* pPin, unsigned long ulPinLen)
{
    return Entry([&]() -> CK_RV {
        debug.LOG_EnterFunc("C_InitPIN() Enter");
        debug.LOG("Parameter: hSession = ", hSession);
        if (pcsc == nullptr)
            return Exit("C_InitPIN() Exit: ERROR - Cryptoki not Initialized ", CKR_CRYPTOKI_NOT_INITIALIZED);
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return Exit("C_InitPIN() Exit: ERROR - Session Handle Invalid ", CKR_SESSION_HANDLE_INVALID);
        // A null or empty PIN answers CKR_PIN_INVALID; a PIN of any other unsuitable length
        // answers CKR_PIN_LEN_RANGE, here or by the token's rule further down.
        if (pPin == nullptr || ulPinLen == 0)
            return Exit("C_InitPIN() Exit: ERROR - Pin Invalid ", CKR_PIN_INVALID);
        if (session->info.state != CKS_RW_SO_FUNCTIONS)
            return Exit("C_InitPIN() Exit: ERROR - R/W Security Officer not logged in ", CKR_USER_NOT_LOGGED_IN);
        if (!IsPinLengthPlausible(ulPinLen))
            return Exit("C_InitPIN() Exit: ERROR -  TARN5 Pin Len Range Error ", CKR_PIN_LEN_RANGE);
        CTokenInfo& slot = gTokenInfo[session->info.slotID];
        slot.slotID = session->info.slotID;
        Tarn5Factory factory(pcsc, &session->hCard, &debug, &slot, Tarn5Factory::kTransaction, 0);
        if (!SessionCardStands(session))
            return Exit("C_InitPIN() Exit: ERROR - Another card is in the reader ", CKR_DEVICE_REMOVED);
        Tarn5Token* token = factory.Token();
        if (token == nullptr)
            return Exit("C_InitPIN() Exit: ERROR - Device Error ", CKR_DEVICE_ERROR);
        if (!token->IsPinLengthValid(ulPinLen))
            return Exit("C_InitPIN() Exit: ERROR -  TARN5 Pin Len Range Error ", CKR_PIN_LEN_RANGE);
        // The factory PIN is the old PIN: once the user PIN was changed, by the user or by an earlier
        // C_InitPIN, that would be a wrong try, so the card is not asked at all.
        TokenAODClass userPin(factory.Card());
        size_t recordLength = 0;
        const bool loaded = LoadPinObject(factory.Card(), kUserPinRecord, userPin, &recordLength);
        // Two witnesses are heard: the user PIN counter in the flags and the PIN's AOD record.
        // Either one can refuse, so a counter of 1 is enough even if the record still says
        // default. When one cannot be read, the other decides alone; when neither can, the call is
        // refused, since nothing shows that the factory PIN still stands.
        const bool changed = token->FlagsRead() && slot.tokenFlags[TokenFlagsByte::kUserPinCounter] != 0;
        if (changed || (loaded && (!userPin.IsPINDefault() || userPin.PinSetSinceInitialisation()))
            || (!loaded && !token->FlagsRead()))
            return Exit("C_InitPIN() Exit: ERROR - User PIN is no longer the factory PIN ", CKR_FUNCTION_FAILED);
        const std::string& factoryPin = Tarn5LyxToken::FactoryUserPin();
        const int result = token->ChangeUserCode(
            reinterpret_cast<const uint8_t*>(factoryPin.data()), factoryPin.size(), pPin, ulPinLen);
        if (result <= 0)
            return Exit("C_InitPIN() Exit: ERROR - Failed to change the PIN ", CKR_DEVICE_ERROR);
        // The new PIN still counts as one the user must change, so the default bit stays; the record
        // notes when the SO set it, which is what refuses a second C_InitPIN before it costs a try.
        if (loaded && factory.Card()->SelectFile(kDf4100, nullptr)
            && LoadPinObject(factory.Card(), kUserPinRecord, userPin, &recordLength)) {
            // The card already has the new PIN at this point, so a record that cannot be saved is
            // only logged and the call still succeeds. The record was loaded again after the
            // change, so the stamp goes onto its present content.
            userPin.StampPinChange(std::time(nullptr));
            if (!userPin.SaveToCard(kUserPinRecord, recordLength))
                debug.LOG("C_InitPIN(): the user PIN record could not be updated");
        }
        // Set once the card has taken the new PIN; the refusals above leave it as it was.
        slot.tokenInfoStale = 1;
        return Exit("C_InitPIN() Exit: OK - ", CKR_OK);
    });
}

// The session's state picks the PIN: the SO's in an SO session, the user's in any other read/write
// session, including one where nobody is logged in. The card itself judges the old PIN as part of
// the change.
KYV_EXPORT CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, unsigned char* pOldPin, unsigned long ulOldLen,
    unsigned char* pNewPin, unsigned long ulNewLen)
{
    return Entry([&]() -> CK_RV {
        debug.LOG_EnterFunc("C_SetPIN() Enter");
        debug.LOG("Parameter: hSession = ", hSession);
        if (pcsc == nullptr)
            return Exit("C_SetPIN() Exit: ERROR - Cryptoki not Initialized ", CKR_CRYPTOKI_NOT_INITIALIZED);
        CK_SESSION_OBJECT* session = PXR_GetSessionObject(hSession);
        if (session == nullptr)
            return Exit("C_SetPIN() Exit: ERROR - Session Handle Invalid ", CKR_SESSION_HANDLE_INVALID);
        if (pOldPin == nullptr || pNewPin == nullptr)
            return Exit("C_SetPIN() Exit: ERROR - Arguments Bad ", CKR_ARGUMENTS_BAD);
        const CK_STATE state = session->info.state;
        if (state == CKS_RO_PUBLIC_SESSION || state == CKS_RO_USER_FUNCTIONS)
            return Exit("C_SetPIN() Exit: ERROR - The current session is Read-Only ", CKR_SESSION_READ_ONLY);
        if (!IsPinLengthPlausible(ulOldLen) || !IsPinLengthPlausible(ulNewLen))
            return Exit("C_SetPIN() Exit: ERROR - PIN Len range ", CKR_PIN_LEN_RANGE);
        const bool so = state == CKS_RW_SO_FUNCTIONS;
        CTokenInfo& slot = gTokenInfo[session->info.slotID];
        slot.slotID = session->info.slotID;
        Tarn5Factory factory(pcsc, &session->hCard, &debug, &slot, Tarn5Factory::kTransaction, 0);
        if (!SessionCardStands(session))
            return Exit("C_SetPIN() Exit: ERROR - Another card is in the reader ", CKR_DEVICE_REMOVED);
        Tarn5Token* token = factory.Token();
        if (token == nullptr)
            return Exit("C_SetPIN() Exit: ERROR - Device Error ", CKR_DEVICE_ERROR);
        TokenAODClass pin(factory.Card());
        size_t recordLength = 0;
        // Fails only when the file could not be selected or gives no length. With the file there
        // but the record unreadable, the user's change goes on, and the new PIN's length is then
        // held to the token's rule.
        if (!LoadPinObject(factory.Card(), so ? kSoPinRecord : kUserPinRecord, pin, &recordLength) && recordLength == 0)
            return Exit("C_SetPIN() Exit: ERROR - Device Error ", CKR_DEVICE_ERROR);
        // The user's new PIN is held to its AOD record's bounds; the SO's to the token's rule for SO
        // PINs, which initialisation applies too (a FIPS token's SO record describes its 24-byte key,
        // not the 8-byte secret).
        const bool oldValid = so ? token->IsSecurityOfficerPinLengthValid(ulOldLen) : token->IsPinLengthValid(ulOldLen);
        // Both record bounds are inclusive: with a minimum of 6 and a maximum of 12, lengths 6 and
        // 12 pass and 13 is refused.
        const bool newValid = so ? token->IsSecurityOfficerPinLengthValid(ulNewLen)
            : pin.Loaded()       ? ulNewLen >= pin.GetPINMinLen() && ulNewLen <= pin.GetPINMaxLen()
                                 : token->IsPinLengthValid(ulNewLen);
        if (!oldValid || !newValid)
            return Exit(so ? "C_SetPIN() Exit: ERROR - TARN5 SO Pin Len Range Error "
                           : "C_SetPIN() Exit: ERROR - TARN5 User Pin Len Range Error ",
                CKR_PIN_LEN_RANGE);
        // The factor 0x11 repeats a retry limit of 0 to 15 in both halves of one byte: 3 becomes
        // 0x33. A limit of 16 would give 0x110 and no longer fit a byte.
        const int result = so
            ? token->ChangeSecurityOfficerCode(pOldPin, ulOldLen, pNewPin, ulNewLen, pin.retryLimit * 0x11)
            : token->ChangeUserCode(pOldPin, ulOldLen, pNewPin, ulNewLen);
        if (result < 1)
            return MapPinResult(result, "C_SetPIN()");
        if (so) {
            // Only the user PIN is cached; the SO's default bit goes now the PIN was changed.
            if (pin.IsPINDefault() && factory.Card()->SelectFile(kDf4100, nullptr)) {
                // Changes the loaded copy only; SaveToCard writes it back after the AOD file has
                // been selected again. The SO PIN itself is already changed by then, so
                // CKR_DEVICE_ERROR from this step does not mean that the old PIN still holds.
                pin.SetPINInit(false);
                Tarn5::FileInfoType info;
                if (!factory.Card()->SelectFile(kAodFile, &info) || !pin.SaveToCard(kSoPinRecord, info.size[0]))
                    return Exit("C_SetPIN() Exit: ERROR - Device Error ", CKR_DEVICE_ERROR);
            }
        } else {
            // Every process sees through the counter that the PIN is no longer the default.
            token->UpdateTokenInfoFlags(2);
            // The cached PIN is the old one now and verifying it again would cost a try, so both
            // caches are emptied instead of being given the new PIN. The next login has to bring
            // the new PIN and have the card verify it.
            slot.userLoggedIn = 0;
            if (slot.pinCache != nullptr)
                slot.pinCache->Clear();
            session->pinCache.Clear();
        }
        slot.tokenInfoStale = 1;
        return Exit("C_SetPIN() Exit: OK - ", CKR_OK);
    });
}
