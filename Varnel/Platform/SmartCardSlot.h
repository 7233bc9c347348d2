#pragma once

#include <PCSC/wintypes.h>

#include <cstdint>
#include <string>
#include <vector>

// The state of a reader's slot, numbered as the card code expects it.
enum class SlotState : int {
    missing = 0, // the reader is gone or its state cannot be had
    empty = 1,
    probing = 2, // nothing PC/SC reports; kept for the numbering
    muteCard = 3, // a card that does not answer
    validCard = 4,
};

// What a reader's slot shows: its state and, with a card, the card's answer to reset.
struct SlotStatus {
    SlotState state = SlotState::missing;
    std::vector<uint8_t> atr;

    bool operator==(const SlotStatus&) const = default;
};

struct ReaderStatus {
    std::string name;
    SlotStatus status;
};

// A PC/SC event state as a slot state: unknown, ignored or unavailable readers are missing,
// a mute card counts before a present one.
SlotState slotStateFromPcsc(DWORD eventState);
