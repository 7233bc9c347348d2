// The token information of a slot: cached in the slot record, refreshed from the card when the
// card changed or its token-information or memory counter moved.
#include "Sessions/TokenInfo.h"

#include "Base/ObjectFlagsLayout.h"
#include "Base/Pcsc.h"
#include "Card/TarnFactory.h"
#include "KyvPkcs11.h"
#include "Sessions/EntryFrame.h"
#include "Token/Tarn5Factory.h"
#include "Token/TokenRecords.h"

#include <cstdio>
#include <string>

namespace {

constexpr uint8_t kAodFile[] = {0x51, 0x50};
constexpr uint8_t kUserPinRecord = 2;
constexpr int kSerialByte = 13;
constexpr int kTokenInfoCounterByte = 21;
constexpr int kMemoryCounterByte = 23;

// What a card of the family without a token of this library reports.
void FillFamily(CK_TOKEN_INFO* info)
{
    info->hardwareVersion.major = 5;
    info->flags = CKF_RNG;
    PadCopy(info->manufacturerID, sizeof info->manufacturerID, "Kyv Labs");
}

bool IsOlderCardOs(uint16_t version)
{
    return version == 0x9520 || version == 0x9530 || version == 0x9540;
}

void MarkCardChanged(CTokenInfo& slot)
{
    slot.reloadPublicData = slot.reloadPrivateData = 1;
    slot.reloadCertificates = slot.reloadPublicKeys = slot.reloadPrivateKeys = slot.reloadSecretKeys = 1;
    slot.tokenInfoStale = slot.memoryInfoStale = 1;
}

// Label, manufacturer, model, session counts, memory figures and versions, from the card. False
// when the token-information file could not be read: blanks are no label.
bool Rebuild(Tarn5Factory& factory, CTokenInfo& slot, CK_TOKEN_INFO* info)
{
    Tarn5* card = factory.Card();
    TokenCIAClass tokenInfoFile(card);
    if (tokenInfoFile.LoadFromCard() != 1)
        return false;
    std::memset(info->label, ' ', sizeof info->label);
    std::memset(info->manufacturerID, ' ', sizeof info->manufacturerID);
    std::memcpy(info->label, tokenInfoFile.label.Data(), std::min(tokenInfoFile.label.Length(), sizeof info->label));
    std::memcpy(info->manufacturerID, tokenInfoFile.manufacturer.Data(),
        std::min(tokenInfoFile.manufacturer.Length(), sizeof info->manufacturerID));
    factory.Token()->GetTokenName(info->model);
    info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulSessionCount = CK_UNAVAILABLE_INFORMATION;
    info->ulRwSessionCount = CK_UNAVAILABLE_INFORMATION;
    if (slot.memoryInfoStale)
        factory.Token()->GetTokenInfoPriPubMemory(info);
    info->hardwareVersion.major = 5;
    info->hardwareVersion.minor = 0;
    uint8_t osInfo[8] = {};
    if (card->GetCardOSVersion(osInfo)) {
        info->firmwareVersion.major = osInfo[5];
        info->firmwareVersion.minor = osInfo[6];
    }
    std::memset(info->utcTime, 0, sizeof info->utcTime);
    return true;
}

// A read the call needed failed: the card left part-way, or a device error.
CK_RV ReadFailed(const EntryLog& log, unsigned long departures, const char* text)
{
    if (Pcsc::CardDepartures() != departures)
        return log.Error("Token removed", CKR_DEVICE_REMOVED);
    return log.Text(text, CKR_DEVICE_ERROR);
}

CK_RV InitialisedTokenInfo(
    const EntryLog& log, unsigned long departures, Tarn5Factory& factory, CTokenInfo& slot, CK_TOKEN_INFO* info)
{
    const std::string name = std::string(log.Function()) + "()";
    Tarn5* card = factory.Card();
    uint8_t serial[8] = {};
    uint8_t tokenInfoCounter = 0;
    uint8_t memoryCounter = 0;
    uint32_t sequence = 0;
    bool pinDefault = true;
    if (factory.Token()->FlagsRead()) {
        std::memcpy(serial, slot.tokenFlags + kSerialByte, sizeof serial);
        tokenInfoCounter = slot.tokenFlags[kTokenInfoCounterByte];
        memoryCounter = slot.tokenFlags[kMemoryCounterByte];
        sequence = ObjectFlagsLayout::ChangeSequence(slot.tokenFlags);
        pinDefault = slot.tokenFlags[TokenFlagsByte::kUserPinCounter] == 0;
    } else {
        size_t length = sizeof serial;
        if (!card->GetSerialNumber(serial, &length) || length != sizeof serial)
            return ReadFailed(log, departures, " : ERROR - Retrieve Serial Number Error ");
    }
    CK_TOKEN_INFO& cached = slot.tokenInfo;
    unsigned char serialText[16];
    SerialNumberText(serial, sizeof serial, serialText);
    if (std::memcmp(serialText, cached.serialNumber, sizeof serialText) != 0) {
        // Another card of the family is in the reader.
        MarkCardChanged(slot);
        std::memcpy(cached.serialNumber, serialText, sizeof serialText);
    }
    if (tokenInfoCounter != slot.seenTokenInfoCounter)
        slot.tokenInfoStale = 1;
    // The one-byte memory counter comes round after 256 objects made or destroyed, each of which
    // moves the change sequence too: back at its value after that many moves, it proves nothing.
    if (memoryCounter != slot.seenMemoryCounter || sequence - slot.seenMemorySequence >= 256)
        slot.tokenInfoStale = slot.memoryInfoStale = 1;

    cached.flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
    cached.ulMaxPinLen = 16;
    cached.ulMinPinLen = 8;
    Tarn5::FileInfoType aodInfo;
    if (card->SelectFile(kAodFile, &aodInfo)) {
        TokenAODClass userPin(card);
        if (userPin.LoadFromCard(kUserPinRecord, aodInfo.size[0]) == 1) {
            cached.flags = userPin.GetUpdatedPINFlags(2, cached.flags);
            cached.ulMaxPinLen = userPin.GetPINMaxLen();
            cached.ulMinPinLen = userPin.GetPINMinLen();
        }
    }
    *info = cached;
    if (slot.tokenInfoStale) {
        // Rebuilt in the caller's record, so the first answer after loading is complete. A failed
        // read leaves the cache stale: the next call reads the card again.
        if (!Rebuild(factory, slot, info))
            return ReadFailed(log, departures, " : ERROR - Read Token Info File Error ");
        cached = *info;
        slot.tokenInfoStale = slot.memoryInfoStale = 0;
        slot.seenTokenInfoCounter = tokenInfoCounter;
        slot.seenMemoryCounter = memoryCounter;
        slot.seenMemorySequence = sequence;
    }
    if (!pinDefault) {
        debug.LOG((name + " - Setting Info Flag to User PIN not default").c_str());
        cached.flags &= ~CKF_USER_PIN_TO_BE_CHANGED;
        info->flags &= ~CKF_USER_PIN_TO_BE_CHANGED;
    }
    debug.LOG((name + " - Token Info Flag = ").c_str(), info->flags);
    debug.LOGArrayHexAscii((name + " - Label = ").c_str(), info->label, sizeof info->label);
    return CKR_OK;
}

} // namespace

void FillSlotInfo(const char* readerName, bool cardPresent, CK_SLOT_INFO* info)
{
    std::memset(info, 0, sizeof *info);
    info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (cardPresent ? CKF_TOKEN_PRESENT : 0);
    PadCopy(info->slotDescription, sizeof info->slotDescription, readerName != nullptr ? readerName : "");
    if (std::memcmp(info->slotDescription, "KYV ", 4) == 0)
        PadCopy(info->manufacturerID, sizeof info->manufacturerID, "KYV");
    else
        std::memcpy(info->manufacturerID, info->slotDescription, sizeof info->manufacturerID);
}

void SerialNumberText(const uint8_t* serial, size_t length, unsigned char* output)
{
    char text[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(text, sizeof text, "%02X", serial[i]);
        output[2 * i] = static_cast<unsigned char>(text[0]);
        output[2 * i + 1] = static_cast<unsigned char>(text[1]);
    }
}

CK_RV ReadTokenInfo(const EntryLog& log, CK_SLOT_ID slotID, CK_TOKEN_INFO* info, TokenInfoQuery query)
{
    const bool vendor = query == TokenInfoQuery::kVendor;
    std::memset(info, 0, sizeof *info);
    if (!pcsc->Connect(slotID))
        return log.Error("Token not present", CKR_TOKEN_NOT_PRESENT);
    SCARDHANDLE handle = pcsc->CardHandle(slotID);
    if (handle == 0)
        return log.Error("hCard is NULL", CKR_DEVICE_ERROR);
    CTokenInfo& slot = gTokenInfo[slotID];
    slot.slotID = slotID;
    if (vendor)
        slot.fipsMode = kFipsModeUnknown; // the FIPS byte is read again
    const unsigned long departures = Pcsc::CardDepartures();
    Tarn5Factory factory(pcsc, &handle, &debug, &slot, Tarn5Factory::kTransaction | Tarn5Factory::kDisconnectAtEnd, 0);

    CK_RV state = CKR_TOKEN_NOT_RECOGNIZED;
    if (slot.cardOsVersion == kCardOsLyx && factory.Token() != nullptr) {
        state = factory.Token()->CheckInitializationStatus();
        if (state == CKR_OK) {
            const CK_RV result = InitialisedTokenInfo(log, departures, factory, slot, info);
            if (result != CKR_OK) {
                std::memset(info, 0, sizeof *info); // no half-read record
                return result;
            }
            // The reads that may fail leave defaults in place; a card gone part-way is no answer.
            if (Pcsc::CardDepartures() != departures) {
                std::memset(info, 0, sizeof *info);
                return log.Error("Token removed", CKR_DEVICE_REMOVED);
            }
            if (vendor)
                return log.Text(" Exit: OK", slot.fipsMode == 1 ? CKR_KYV_FIPS_TOKEN : CKR_OK);
            return log.Ok();
        }
        // A blank card or another layout: a card of the family that can be initialised.
        if (state != CKR_TOKEN_NOT_RECOGNIZED && state != CKR_KYV_CARD_OS_NOT_READ)
            FillFamily(info);
    } else if (vendor && IsOlderCardOs(slot.cardOsVersion)) {
        FillFamily(info);
        state = CKR_KYV_CARD_OS_OLDER;
    } else if (vendor && slot.cardOsVersion == kCardOsUnreadable) {
        state = CKR_KYV_CARD_OS_NOT_READ;
    }
    if (!vendor)
        return log.Error("Unknown Card", CKR_TOKEN_NOT_RECOGNIZED);
    TarnFactory probe(pcsc, handle, &debug, &slot);
    uint8_t serial[8] = {};
    // Only a card this call holds is asked.
    if (factory.TransactionHeld() && probe.GetSerialNumber(slot.cardOsVersion, serial)) {
        const size_t length = IsOlderCardOs(slot.cardOsVersion) ? 6 : 8;
        std::memset(info->serialNumber, ' ', sizeof info->serialNumber);
        SerialNumberText(serial, length, info->serialNumber);
    }
    return log.Error("Unknown Card", state);
}
