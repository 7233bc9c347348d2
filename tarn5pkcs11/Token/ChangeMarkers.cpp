#include "Token/ChangeMarkers.h"

#include "Base/ObjectFlagsLayout.h"

#include <bitset>

using namespace ObjectFlagsLayout;

unsigned KindsChangedElsewhere(const CTokenInfo& slot)
{
    if (!slot.changeMarkersSeen)
        return kEveryKind;
    unsigned kinds = 0;
    uint32_t counted = 0;
    for (size_t k = 0; k < kKindCount; ++k) {
        const auto moved = static_cast<uint8_t>(slot.tokenFlags[kFirstChangeByte + k] - slot.seenChangeCounters[k]);
        if (moved != 0)
            kinds |= 1u << k;
        counted += moved;
    }
    // Every writer that keeps the sequence moves it by exactly its counters' moves; a counter that
    // came round shows fewer. A program of an earlier version moves counters without it: every kind
    // is read again then, which no sequence of changes can fool into "unchanged".
    if (ChangeSequence(slot.tokenFlags) - slot.seenChangeSequence != counted)
        return kEveryKind;
    const bool memoryMoved = slot.tokenFlags[kMemoryCounterByte] != slot.seenObjectMemoryCounter;
    return kinds == 0 && memoryMoved ? kEveryKind : kinds;
}

void SeeChangeMarkers(CTokenInfo& slot)
{
    for (size_t k = 0; k < kKindCount; ++k)
        slot.seenChangeCounters[k] = slot.tokenFlags[kFirstChangeByte + k];
    slot.seenChangeSequence = ChangeSequence(slot.tokenFlags);
    slot.seenObjectMemoryCounter = slot.tokenFlags[kMemoryCounterByte];
    slot.changeMarkersSeen = true;
}

void SeeOwnChange(CTokenInfo& slot, unsigned kinds, bool memory)
{
    if (!slot.changeMarkersSeen) {
        // Nothing of the card was loaded before (a look sees the markers first): the record as
        // this program wrote it is what it knows.
        SeeChangeMarkers(slot);
        return;
    }
    for (size_t k = 0; k < kKindCount; ++k)
        if (kinds & (1u << k))
            ++slot.seenChangeCounters[k];
    slot.seenChangeSequence += static_cast<uint32_t>(std::bitset<kKindCount>(kinds).count());
    if (memory)
        ++slot.seenObjectMemoryCounter;
}
