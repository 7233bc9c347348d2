// Slots, tokens and mechanisms: one slot per reader, the token answered from the slot record's
// caches and refreshed where the card's change counters say so, and the mechanism table.
#include "EntryFrame.h"
#include "KyvPkcs11.h"
#include "Mechanisms.h"
#include "Pcsc.h"
#include "Tarn5Factory.h"
#include "TokenInfo.h"

#include <cstdio>
#include <vector>

namespace {

// Answers slot, token and mechanism queries, using the reader's index in pcsc as the slot ID.
// C_GetSlotList refreshes the reader list, and the calls that take a slot ID test it here against
// the reader count and kSlotCount, the size of the per-slot arrays. The test dereferences pcsc, so
// each caller checks that for null first. Token information is delegated to ReadTokenInfo, the
// serial number is read from the card through a Tarn5Factory, and mechanisms come from a fixed
// table that is the same for every slot.
bool SlotValid(CK_SLOT_ID slotID)
{
    return slotID < pcsc->NumReaders() && slotID < kSlotCount;
}

} // namespace

KYV_EXPORT CK_RV C_GetSlotList(unsigned char tokenPresent, CK_SLOT_ID* pSlotList, CK_ULONG* pulCount)
{
    return Entry([&]() -> CK_RV {
        if (pcsc == nullptr)
            return Exit("C_GetSlotList() Exit: ERROR - Cryptoki not Initialized ", CKR_CRYPTOKI_NOT_INITIALIZED);
        if (pulCount == nullptr)
            return Exit("C_GetSlotList() Exit: ERROR - pulCount is NULL ", CKR_ARGUMENTS_BAD);
        // Readers are listed again on both the size query and the fetch, so the count can change
        // between a caller's two calls; the capacity check below covers a list that has grown.
        pcsc->ListReaders();
        // Readers beyond kSlotCount are left out, because their index would have no entry in the
        // per-slot arrays.
        const unsigned long readers = std::min<unsigned long>(pcsc->NumReaders(), kSlotCount);
        std::vector<CK_SLOT_ID> slots;
        // The reader's index is kept as the ID, so filtering leaves gaps: with cards in readers 0
        // and 2 of three, the result is 0 and 2 with a count of 2.
        for (unsigned long i = 0; i < readers; ++i)
            if (!tokenPresent || pcsc->IsCardPresent(i))
                slots.push_back(i);
        if (pSlotList == nullptr) {
            *pulCount = slots.size();
            return CKR_OK;
        }
        // On a short buffer the needed count is reported and pSlotList stays untouched: room for 1
        // with 2 slots found sets *pulCount to 2 and returns CKR_BUFFER_TOO_SMALL.
        if (*pulCount < slots.size()) {
            *pulCount = slots.size();
            return CKR_BUFFER_TOO_SMALL;
        }
        std::copy(slots.begin(), slots.end(), pSlotList);
        *pulCount = slots.size();
        return CKR_OK;
    });
}

KYV_EXPORT CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO* pInfo)
{
    return Entry([&]() -> CK_RV {
        debug.LOG_EnterFunc("C_GetSlotInfo() Enter");
        if (pcsc == nullptr)
            return Exit("C_GetSlotInfo() Exit: ERROR - Cryptoki not Initialized ", CKR_CRYPTOKI_NOT_INITIALIZED);
        if (pInfo == nullptr)
            return Exit("C_GetSlotInfo() Exit: ERROR - Arguments Bad ", CKR_ARGUMENTS_BAD);
        if (!SlotValid(slotID)) {
            debug.LOG("slotId = ", slotID);
            return Exit("C_GetSlotInfo() Exit: ERROR - Slot ID invalid ", CKR_SLOT_ID_INVALID);
        }
        // An empty reader is a normal answer here, not an error: presence is passed on as a bool
        // and no connection to the card is made.
        FillSlotInfo(pcsc->ReaderName(slotID), pcsc->IsCardPresent(slotID) != 0, pInfo);
        debug.LOG("RESULT FLAGS ", pInfo->flags);
        return Exit("C_GetSlotInfo() Exit: OK - ", CKR_OK);
    });
}

KYV_EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO* pInfo)
{
    return Entry([&]() -> CK_RV {
        debug.LOG_EnterFunc("C_GetTokenInfo() Enter");
        if (pcsc == nullptr)
            return Exit("C_GetTokenInfo() Exit: ERROR - Cryptoki not Initialized ", CKR_CRYPTOKI_NOT_INITIALIZED);
        if (pInfo == nullptr)
            return Exit("C_GetTokenInfo() Exit: ERROR - Arguments Bad ", CKR_ARGUMENTS_BAD);
        if (!SlotValid(slotID))
            return Exit("C_GetTokenInfo() Exit: ERROR - Slot ID invalid ", CKR_SLOT_ID_INVALID);
        // Card presence is not tested at this level; whatever ReadTokenInfo returns goes back to
        // the caller unchanged. C_KYV_GetTokenInfo differs only in passing kVendor as the query.
        return ReadTokenInfo(slotID, pInfo, TokenInfoQuery::kStandard);
    });
}

KYV_EXPORT CK_RV C_KYV_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo)
{
    return Entry([&]() -> CK_RV {
        debug.LOG_EnterFunc("C_KYV_GetTokenInfo() Enter");
        if (pcsc == nullptr)
            return Exit("C_KYV_GetTokenInfo() Exit: ERROR - Cryptoki not Initialized ", CKR_CRYPTOKI_NOT_INITIALIZED);
        if (pInfo == nullptr)
            return Exit("C_KYV_GetTokenInfo() Exit: ERROR - Arguments Bad ", CKR_ARGUMENTS_BAD);
        if (!SlotValid(slotID))
            return Exit("C_KYV_GetTokenInfo() Exit: ERROR - Slot ID invalid ", CKR_SLOT_ID_INVALID);
        return ReadTokenInfo(slotID, pInfo, TokenInfoQuery::kVendor);
    });
}

KYV_EXPORT CK_RV C_KYV_GetSerialNumber(CK_SLOT_ID slotID, CK_CHAR_PTR pSerial)
{
    return Entry([&]() -> CK_RV {
        debug.LOG_EnterFunc("C_KYV_GetSerialNumber() Enter");
        debug.LOG("Parameter: slotID = ", slotID);
        if (pcsc == nullptr)
            return Exit(
                "C_KYV_GetSerialNumber() Exit - ERROR: Cryptoki not Initialized ", CKR_CRYPTOKI_NOT_INITIALIZED);
        if (pSerial == nullptr)
            return Exit("C_KYV_GetSerialNumber() Exit - ERROR: Arguments Bad ", CKR_ARGUMENTS_BAD);
        if (!SlotValid(slotID))
            return Exit("C_KYV_GetSerialNumber() Exit - ERROR: Slot ID invalid ", CKR_SLOT_ID_INVALID);
        // Presence is tested first, so no connection is tried on an empty reader. A failed
        // connection is reported as CKR_TOKEN_NOT_PRESENT too.
        if (!pcsc->IsCardPresent(slotID) || !pcsc->Connect(slotID))
            return Exit("C_KYV_GetSerialNumber() Exit: ERROR - Token not present ", CKR_TOKEN_NOT_PRESENT);
        SCARDHANDLE handle = pcsc->CardHandle(slotID);
        if (handle == 0)
            return Exit("C_KYV_GetSerialNumber() Exit: ERROR - hCard is NULL ", CKR_DEVICE_ERROR);
        // A reference, not a copy: the factory gets the address of the global slot record, with
        // its slotID already set.
        CTokenInfo& slot = gTokenInfo[slotID];
        slot.slotID = slotID;
        // The factory receives the address of the local handle, which is declared earlier and
        // therefore outlives it. The factory is destroyed on every return below, including the
        // error paths.
        Tarn5Factory factory(
            pcsc, &handle, &debug, &slot, Tarn5Factory::kTransaction | Tarn5Factory::kDisconnectAtEnd, 0);
        if (factory.Card() == nullptr)
            return Exit("C_KYV_GetSerialNumber() Exit: ERROR - Device Error ", CKR_DEVICE_ERROR);
        uint8_t serial[8] = {};
        // Goes in as the buffer's capacity and is then used as the number of serial bytes to
        // format.
        size_t length = sizeof serial;
        if (!factory.Card()->GetSerialNumber(serial, &length))
            return Exit("C_KYV_GetSerialNumber() Exit: ERROR - Get Serial Number Error ", CKR_DEVICE_ERROR);
        // Room for 16 hex digits and the terminator that snprintf writes.
        char text[17] = {};
        // Byte i lands at offset 2 * i, and the size 3 covers two digits and a terminator that the
        // next pair overwrites: 0x0A, 0xF3 gives "0AF3". The cap of 8 keeps the loop inside both
        // arrays.
        for (size_t i = 0; i < std::min<size_t>(length, 8); ++i)
            std::snprintf(text + 2 * i, 3, "%02X", serial[i]);
        // Only the digits are copied, without a terminator, so the caller's buffer must hold 16
        // characters for an 8-byte serial.
        std::memcpy(pSerial, text, 2 * std::min<size_t>(length, 8));
        return Exit("C_KYV_GetSerialNumber() Exit: OK - ", CKR_OK);
    });
}

KYV_EXPORT CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE* pMechanismList, CK_ULONG* pulCount)
{
    return Entry([&]() -> CK_RV {
        debug.LOG_EnterFunc("C_GetMechanismList() Enter");
        if (pcsc == nullptr)
            return Exit("C_GetMechanismList() Exit: ERROR - Cryptoki not Initialized ", CKR_CRYPTOKI_NOT_INITIALIZED);
        if (!SlotValid(slotID))
            return Exit("C_GetMechanismList() Exit: ERROR - Slot ID invalid ", CKR_SLOT_ID_INVALID);
        if (pulCount == nullptr)
            return Exit("C_GetMechanismList() Exit: ERROR - Arguments Bad ", CKR_ARGUMENTS_BAD);
        // Taken from the table itself, so the reported count follows when a mechanism is added or
        // removed.
        const CK_ULONG count = std::size(tarn5mechanism);
        if (pMechanismList == nullptr) {
            *pulCount = count;
            return Exit("C_GetMechanismList() Exit: OK - pMech is NULL ", CKR_OK);
        }
        // The capacity is checked before anything is written, so a short buffer gets the required
        // count and no partial list.
        if (*pulCount < count) {
            *pulCount = count;
            return Exit("C_GetMechanismList() Exit: ERROR - Buffer too Small ", CKR_BUFFER_TOO_SMALL);
        }
        for (CK_ULONG i = 0; i < count; ++i)
            pMechanismList[i] = tarn5mechanism[i].type;
        *pulCount = count;
        return Exit("C_GetMechanismList() Exit: OK - ", CKR_OK);
    });
}

KYV_EXPORT CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* pInfo)
{
    return Entry([&]() -> CK_RV {
        debug.LOG_EnterFunc("C_GetMechanismInfo() Enter");
        if (pcsc == nullptr)
            return Exit("C_GetMechanismInfo() Exit: ERROR - Cryptoki not Initialized ", CKR_CRYPTOKI_NOT_INITIALIZED);
        if (!SlotValid(slotID))
            return Exit("C_GetMechanismInfo() Exit: ERROR - Slot ID invalid ", CKR_SLOT_ID_INVALID);
        if (pInfo == nullptr)
            return Exit("C_GetMechanismInfo() Exit: ERROR - Arguments Bad ", CKR_ARGUMENTS_BAD);
        // Any result other than CKR_OK is reported to the caller as CKR_MECHANISM_INVALID.
        if (GetMechanismInfo(type, pInfo) != CKR_OK)
            return Exit("C_GetMechanismInfo() Exit: ERROR - Mechanism Invalid ", CKR_MECHANISM_INVALID);
        return Exit("C_GetMechanismInfo() Exit: OK - ", CKR_OK);
    });
}

// Slot events are not reported; consumers poll C_GetSlotList.
KYV_EXPORT CK_RV C_WaitForSlotEvent(CK_FLAGS, CK_SLOT_ID*, void*)
{
    return Entry([&]() -> CK_RV {
        debug.LOG_EnterFunc("C_WaitForSlotEvent() Enter");
        // Before initialisation the caller gets CKR_CRYPTOKI_NOT_INITIALIZED rather than
        // CKR_FUNCTION_NOT_SUPPORTED.
        if (pcsc == nullptr)
            return Exit("C_WaitForSlotEvent() Exit: ERROR - Cryptoki not Initialized ", CKR_CRYPTOKI_NOT_INITIALIZED);
        debug.LOG("C_WaitForSlotEvent() Function Not Supported");
        return Exit("C_WaitForSlotEvent() Exit: OK - ", CKR_FUNCTION_NOT_SUPPORTED);
    });
}
