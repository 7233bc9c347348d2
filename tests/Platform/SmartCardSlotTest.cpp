// PC/SC reader states as slot states.
#include "Platform/SmartCardSlot.h"

#include <PCSC/winscard.h>

#include <gtest/gtest.h>

namespace {

TEST(SmartCardSlot, PcscStatesMapOntoSlotStates)
{
    // The mapping has to test flag bits rather than whole values: PC/SC may add INUSE, EXCLUSIVE
    // or CHANGED, and it keeps a card event count in the upper 16 bits, here 3. UNAWARE is 0, so
    // no bit test can find it. MUTE comes together with PRESENT and must win over it.
    const std::pair<DWORD, SlotState> cases[] = {
        {SCARD_STATE_EMPTY, SlotState::empty},
        {SCARD_STATE_PRESENT, SlotState::validCard},
        {SCARD_STATE_PRESENT | SCARD_STATE_INUSE | (3u << 16), SlotState::validCard},
        {SCARD_STATE_PRESENT | SCARD_STATE_EXCLUSIVE, SlotState::validCard},
        {SCARD_STATE_PRESENT | SCARD_STATE_MUTE, SlotState::muteCard},
        {SCARD_STATE_UNKNOWN | SCARD_STATE_CHANGED, SlotState::missing},
        {SCARD_STATE_UNAVAILABLE, SlotState::missing},
        {SCARD_STATE_IGNORE, SlotState::missing},
        {SCARD_STATE_UNAWARE, SlotState::probing},
    };
    for (const auto& [pcsc, slot] : cases)
        EXPECT_EQ(slotStateFromPcsc(pcsc), slot) << std::hex << pcsc;
}

} // namespace
