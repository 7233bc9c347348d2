#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>

class EntryLog;

enum class TokenInfoQuery { kStandard, kVendor };

// C_GetTokenInfo and C_KYV_GetTokenInfo after their argument checks: zeroes *info, answers from
// the slot record's cached token information and reads from the card only what its change
// counters say has changed. The standard query answers CKR_TOKEN_NOT_RECOGNIZED for any card
// without a token of this library (with hardware version 5 for a card of the family); the vendor
// query answers the card's state as a vendor code. Writes the exit line to the caller's log.
CK_RV ReadTokenInfo(const EntryLog& log, CK_SLOT_ID slotID, CK_TOKEN_INFO* info, TokenInfoQuery query);

// The slot of a reader: its name padded to the description, the maker's own readers ("KYV ...")
// named as such, versions 0.0. No card command.
void FillSlotInfo(const char* readerName, bool cardPresent, CK_SLOT_INFO* info);

// The card serial as upper-case hexadecimal, two characters per byte.
void SerialNumberText(const uint8_t* serial, size_t length, unsigned char* output);
