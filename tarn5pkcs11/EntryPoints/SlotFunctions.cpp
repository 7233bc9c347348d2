// Slots, tokens and mechanisms: one slot per reader, the token answered from the slot record's
// caches and refreshed where the card's change counters say so, and the mechanism table.
#include "Base/Mechanisms.h"
#include "Base/Pcsc.h"
#include "KyvPkcs11.h"
#include "Sessions/EntryFrame.h"
#include "Sessions/TokenInfo.h"
#include "Token/Tarn5Factory.h"

#include <cstdio>
#include <vector>

namespace {

// Slot numbers are reader indexes, and they must stay below both the reader count and kSlotCount,
// the bound for the per-slot records in gTokenInfo. This check reads pcsc, so callers test that
// for null first. C_GetSlotList refreshes the reader list; the other functions here do not, and
// work with the list as it stands. Mechanism answers come from one table shared by all slots,
// while token information and the serial number are asked for by slot.
bool SlotValid(CK_SLOT_ID slotID)
{
    return slotID < pcsc->NumReaders() && slotID < kSlotCount;
}

} // namespace

KYV_EXPORT CK_RV C_GetSlotList(unsigned char tokenPresent, CK_SLOT_ID* pSlotList, CK_ULONG* pulCount)
{
    return Entry([&]() -> CK_RV {
        // Only the refusals are logged: consumers list slots often.
        const EntryLog log("C_GetSlotList", ExitStyle::Colon);
        if (pcsc == nullptr)
            return log.NotInitialized();
        if (pulCount == nullptr)
            return log.Error("pulCount is NULL", CKR_ARGUMENTS_BAD);
        // Must come before NumReaders is read, so that readers plugged in or removed since the
        // last call are counted.
        pcsc->ListReaders();
        // Readers beyond kSlotCount are left out, in line with SlotValid, which would refuse their
        // numbers.
        const unsigned long readers = std::min<unsigned long>(pcsc->NumReaders(), kSlotCount);
        std::vector<CK_SLOT_ID> slots;
        // The reader's index is kept as the slot number, so a filtered list can have gaps: three
        // readers with cards in the first and last give 0 and 2.
        for (unsigned long i = 0; i < readers; ++i)
            if (!tokenPresent || pcsc->IsCardPresent(i))
                slots.push_back(i);
        if (pSlotList == nullptr) {
            *pulCount = slots.size();
            return CKR_OK;
        }
        // pulCount carries the caller's room in and the number of slots out. On a short buffer
        // nothing is copied and the needed count is returned.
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
        const EntryLog log = EntryLog::Enter("C_GetSlotInfo", ExitStyle::Colon);
        if (pcsc == nullptr)
            return log.NotInitialized();
        if (pInfo == nullptr)
            return log.ArgumentsBad();
        if (!SlotValid(slotID)) {
            debug.LOG("slotId = ", slotID);
            return log.SlotInvalid();
        }
        // An empty reader is not an error here; card presence is passed on as a plain true or
        // false.
        FillSlotInfo(pcsc->ReaderName(slotID), pcsc->IsCardPresent(slotID) != 0, pInfo);
        debug.LOG("RESULT FLAGS ", pInfo->flags);
        return log.Ok();
    });
}

KYV_EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO* pInfo)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_GetTokenInfo", ExitStyle::Colon);
        if (pcsc == nullptr)
            return log.NotInitialized();
        if (pInfo == nullptr)
            return log.ArgumentsBad();
        if (!SlotValid(slotID))
            return log.SlotInvalid();
        return ReadTokenInfo(log, slotID, pInfo, TokenInfoQuery::kStandard);
    });
}

KYV_EXPORT CK_RV C_KYV_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_KYV_GetTokenInfo", ExitStyle::Colon);
        if (pcsc == nullptr)
            return log.NotInitialized();
        if (pInfo == nullptr)
            return log.ArgumentsBad();
        if (!SlotValid(slotID))
            return log.SlotInvalid();
        // Same checks as C_GetTokenInfo; only the query kind differs.
        return ReadTokenInfo(log, slotID, pInfo, TokenInfoQuery::kVendor);
    });
}

KYV_EXPORT CK_RV C_KYV_GetSerialNumber(CK_SLOT_ID slotID, CK_CHAR_PTR pSerial)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_KYV_GetSerialNumber", ExitStyle::Colon);
        debug.LOG("Parameter: slotID = ", slotID);
        if (pcsc == nullptr)
            return log.Error(ExitStyle::Dash, "Cryptoki not Initialized", CKR_CRYPTOKI_NOT_INITIALIZED);
        if (pSerial == nullptr)
            return log.Error(ExitStyle::Dash, "Arguments Bad", CKR_ARGUMENTS_BAD);
        if (!SlotValid(slotID))
            return log.Error(ExitStyle::Dash, "Slot ID invalid", CKR_SLOT_ID_INVALID);
        // A card that is present but cannot be connected is reported as absent too.
        if (!pcsc->IsCardPresent(slotID) || !pcsc->Connect(slotID))
            return log.Error("Token not present", CKR_TOKEN_NOT_PRESENT);
        SCARDHANDLE handle = pcsc->CardHandle(slotID);
        if (handle == 0)
            return log.Error("hCard is NULL", CKR_DEVICE_ERROR);
        CTokenInfo& slot = gTokenInfo[slotID];
        slot.slotID = slotID;
        // The factory asks for a transaction and a disconnect at its end. As a local of this call
        // it ends on every return below, failures included.
        Tarn5Factory factory(
            pcsc, &handle, &debug, &slot, Tarn5Factory::kTransaction | Tarn5Factory::kDisconnectAtEnd, 0);
        if (factory.Card() == nullptr)
            return log.DeviceError();
        uint8_t serial[8] = {};
        size_t length = sizeof serial;
        if (!factory.Card()->GetSerialNumber(serial, &length))
            return log.Error("Get Serial Number Error", CKR_DEVICE_ERROR);
        // Eight bytes make 16 hex digits, plus one place for the terminator.
        char text[17] = {};
        // Each step writes two digits and a terminator, which the next step overwrites: 0A then 3F
        // gives "0A3F". The size of 3 covers exactly that, and the last terminator lands at index
        // 16.
        for (size_t i = 0; i < std::min<size_t>(length, 8); ++i)
            std::snprintf(text + 2 * i, 3, "%02X", serial[i]);
        // The terminator is not copied. The caller needs room for 16 characters when the serial
        // has eight bytes and must not read the result as a C string.
        std::memcpy(pSerial, text, 2 * std::min<size_t>(length, 8));
        return log.Ok();
    });
}

KYV_EXPORT CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE* pMechanismList, CK_ULONG* pulCount)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_GetMechanismList", ExitStyle::Colon);
        if (pcsc == nullptr)
            return log.NotInitialized();
        if (!SlotValid(slotID))
            return log.SlotInvalid();
        if (pulCount == nullptr)
            return log.ArgumentsBad();
        const CK_ULONG count = std::size(tarn5mechanism);
        // The slot is checked first, so even a count query needs a valid slot number, though the
        // count is the same for each.
        if (pMechanismList == nullptr) {
            *pulCount = count;
            return log.Ok("pMech is NULL", CKR_OK);
        }
        if (*pulCount < count) {
            *pulCount = count;
            return log.Error("Buffer too Small", CKR_BUFFER_TOO_SMALL);
        }
        for (CK_ULONG i = 0; i < count; ++i)
            pMechanismList[i] = tarn5mechanism[i].type;
        *pulCount = count;
        return log.Ok();
    });
}

KYV_EXPORT CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* pInfo)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_GetMechanismInfo", ExitStyle::Colon);
        if (pcsc == nullptr)
            return log.NotInitialized();
        if (!SlotValid(slotID))
            return log.SlotInvalid();
        if (pInfo == nullptr)
            return log.ArgumentsBad();
        // The slot number plays no part in this lookup; it was only checked for validity.
        if (GetMechanismInfo(type, pInfo) != CKR_OK)
            return log.Error("Mechanism Invalid", CKR_MECHANISM_INVALID);
        return log.Ok();
    });
}

// Slot events are not reported; consumers poll C_GetSlotList.
KYV_EXPORT CK_RV C_WaitForSlotEvent(CK_FLAGS, CK_SLOT_ID*, void*)
{
    return Entry([&]() -> CK_RV {
        const EntryLog log = EntryLog::Enter("C_WaitForSlotEvent", ExitStyle::Colon);
        if (pcsc == nullptr)
            return log.NotInitialized();
        debug.LOG("C_WaitForSlotEvent() Function Not Supported");
        // The call is logged through Ok although the code returned to the caller is
        // CKR_FUNCTION_NOT_SUPPORTED.
        return log.Ok(CKR_FUNCTION_NOT_SUPPORTED);
    });
}
