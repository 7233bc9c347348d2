#pragma once

#include "Platform/Bytes.h"

#include <span>

// One ATR pattern of the PKI cards: the bytes the mask keeps must equal the pattern.
struct PkiAtrStruct {
    Bytes atr;
    Bytes atrMask; // as long as atr
};

// The ATR patterns of the PKI cards, in the order they are tried.
std::span<const PkiAtrStruct> pkiAtrs();

// True when the ATR, ANDed byte by byte with one entry's mask over the shorter of the two
// lengths, equals that entry's pattern, length included: a shorter ATR never matches, bytes
// beyond the mask are ignored. Pure; callable from any thread.
bool matchesPkiAtr(const Bytes& atr, std::span<const PkiAtrStruct> table = pkiAtrs());
