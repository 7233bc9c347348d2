#pragma once

// Whether other programs changed the token's objects since this program last looked: the change
// markers of the object flags record (each kind's one-byte change counter, the change sequence
// and the memory counter) against the slot record's copies of them.
#include "Base/Token.h"

constexpr unsigned kEveryKind = (1u << 6) - 1;

// The kinds (bit ObjectFlagsLayout::KindIndex) that other programs changed since this program last
// looked, judged from the flags this call read; every kind when that cannot be told: never looked,
// a counter came round (the sequence moved more than the counters), or a program that keeps no
// counters changed the memory.
unsigned KindsChangedElsewhere(const CTokenInfo& slot);

// This program has looked: the markers of the flags this call read are the ones seen.
void SeeChangeMarkers(CTokenInfo& slot);

// This program's own write of the flags record (now in slot.tokenFlags) moved the counters of
// `kinds`, the sequence by as many, and the memory counter when `memory`: the copies move with
// them, so the write does not read as another program's change (and one made before it still
// does). Before the first look, the record as written becomes the one seen.
void SeeOwnChange(CTokenInfo& slot, unsigned kinds, bool memory);
