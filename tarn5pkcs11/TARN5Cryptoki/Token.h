#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>

class CPinCache;

constexpr unsigned kSlotCount = 20;
constexpr uint16_t kCardOsLyx = 0x95C0;
constexpr uint16_t kCardOsNotProbed = 0xFFFF;
constexpr uint16_t kCardOsUnreadable = 0xFF00;
constexpr uint8_t kFipsModeUnknown = 255;

// Bytes of the first 25 bytes of the object flags record that the library reads at every access.
namespace TokenFlagsByte {
constexpr int kUserPinCounter = 22;
constexpr int kFips = 24;
} // namespace TokenFlagsByte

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
    uint8_t seenPublicDataCounter = 0;
    uint8_t seenPrivateDataCounter = 0;
    uint8_t reloadCertificates = 1;
    uint8_t reloadPublicKeys = 1;
    uint8_t reloadPrivateKeys = 1;
    uint8_t reloadSecretKeys = 1;
    uint8_t seenCertificateCounter = 0;
    uint8_t seenPublicKeyCounter = 0;
    uint8_t seenPrivateKeyCounter = 0;
    uint8_t seenSecretKeyCounter = 0;
    uint8_t tokenInfoStale = 1;
    uint8_t memoryInfoStale = 1;
    uint8_t seenTokenInfoCounter = 0;
    uint8_t seenMemoryCounter = 255;
    CK_TOKEN_INFO tokenInfo = {};
    uint8_t userLoggedIn = 0;
    uint8_t seenPinCounter = 0;
    uint16_t cardOsVersion = kCardOsNotProbed;
    uint8_t fipsMode = kFipsModeUnknown;
    uint8_t outsideDf4100 = 0;
    CPinCache* pinCache = nullptr;
    uint8_t freshCard = 1;

    // The card may have changed: everything read from it must be read again.
    void ResetForNewCard(unsigned long currentReaderCount)
    {
        fipsMode = kFipsModeUnknown;
        cardOsVersion = kCardOsNotProbed;
        userLoggedIn = 0;
        readerCount = currentReaderCount;
        freshCard = 1;
        reloadPublicData = reloadPrivateData = 1;
        reloadCertificates = reloadPublicKeys = reloadPrivateKeys = reloadSecretKeys = 1;
        tokenInfoStale = 1;
        memoryInfoStale = 1;
    }
};
