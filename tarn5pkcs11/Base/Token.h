#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>

class CPinCache;

constexpr unsigned kSlotCount = 20;
constexpr uint16_t kCardOsLyx = 0x95C0;
constexpr uint16_t kCardOsNotProbed = 0xFFFF;
constexpr uint16_t kCardOsUnreadable = 0xFF00;
constexpr uint8_t kFipsModeUnknown = 255;

// Every kind of token keeps its PINs within these lengths (a FIPS token's are 8 bytes), so a PIN
// outside them is refused before any card command and never costs a try.
constexpr size_t kPinLengthMin = 4;
constexpr size_t kPinLengthMax = 20;
constexpr bool IsPinLengthPlausible(size_t length)
{
    return length >= kPinLengthMin && length <= kPinLengthMax;
}

// Bytes of the first 25 bytes of the object flags record that the library reads at every access.
namespace TokenFlagsByte {
constexpr int kUserPinCounter = 22;
constexpr int kFips = 24;
} // namespace TokenFlagsByte

// Why a class of token objects loads again (the slot's reload flags): it decides which objects keep
// their handles. After this program's own change an unchanged object keeps its handle; after another
// program's change only one whose key material or value shows it is the same.
enum ObjectReload : uint8_t {
    kObjectsLoaded = 0,
    kReloadOwnChange = 1,
    kReloadOtherChange = 2,
};

// The record of one slot (index = slot ID). It outlives C_Finalize: token information, reload flags
// and card-OS version survive, and the card-change checks of the factory refresh them.
struct CTokenInfo {
    unsigned long readerCount = 0;
    unsigned long slotID = 0;
    uint8_t objectFlagsRead = 0;
    uint8_t tokenFlags[25] = {};
    uint8_t objectFlags[132] = {};
    uint8_t reloadPublicData = 1;
    uint8_t reloadPrivateData = 1;
    uint8_t reloadCertificates = 1;
    uint8_t reloadPublicKeys = 1;
    uint8_t reloadPrivateKeys = 1;
    uint8_t reloadSecretKeys = 1;
    // The change markers of the flags record as this program last saw them (ChangeMarkers.h): each
    // kind's change counter (bytes 4 to 9: certificates, public keys, private keys, secret keys,
    // public and private data objects), the change sequence and the memory change counter, which
    // every object made or destroyed moves. What moved since is other programs' change: this
    // program's own changes move the seen values with them.
    uint8_t seenChangeCounters[6] = {};
    uint32_t seenChangeSequence = 0;
    uint8_t seenObjectMemoryCounter = 0;
    bool changeMarkersSeen = false;
    uint8_t tokenInfoStale = 1;
    uint8_t memoryInfoStale = 1;
    uint8_t seenTokenInfoCounter = 0;
    uint8_t seenMemoryCounter = 255;
    // The change sequence at the last rebuild of tokenInfo.
    uint32_t seenMemorySequence = 0;
    CK_TOKEN_INFO tokenInfo = {};
    uint8_t userLoggedIn = 0;
    uint8_t seenPinCounter = 0;
    uint16_t cardOsVersion = kCardOsNotProbed;
    uint8_t fipsMode = kFipsModeUnknown;
    uint8_t outsideDf4100 = 0;
    CPinCache* pinCache = nullptr;
    uint8_t freshCard = 1;
    // The reader's card-event count when this record's card was first seen; 0 before any card.
    uint32_t cardEvents = 0;
    bool cardSeen = false;
    // Counts the cards this record has described: a session of another card has ended.
    uint32_t cardEpoch = 0;
    // The card left during a call: an answer without status bytes (no card answers that way) or
    // the service saying so. The call that saw it answers that the device was removed; the next
    // call takes whatever card is in the reader as a new one.
    bool cardLeft = false;
    // The serial in the flags record of this record's card, once read.
    uint8_t cardSerial[8] = {};
    bool cardSerialKnown = false;

    // The card may have changed: everything read from it must be read again, and no login or
    // PIN of the old card stands for the new one.
    void ResetForNewCard(unsigned long currentReaderCount, uint32_t currentCardEvents)
    {
        fipsMode = kFipsModeUnknown;
        cardOsVersion = kCardOsNotProbed;
        userLoggedIn = 0;
        ClearCachedPin();
        readerCount = currentReaderCount;
        cardEvents = currentCardEvents;
        if (cardSeen)
            ++cardEpoch; // the first card seen replaces none
        cardSeen = true;
        cardSerialKnown = false;
        freshCard = 1;
        reloadPublicData = reloadPrivateData = 1;
        reloadCertificates = reloadPublicKeys = reloadPrivateKeys = reloadSecretKeys = 1;
        changeMarkersSeen = false;
        tokenInfoStale = 1;
        memoryInfoStale = 1;
    }
    void ClearCachedPin();
};
